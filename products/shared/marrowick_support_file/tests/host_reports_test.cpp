/*
 * These tests check which crash reports of audio hosts are picked up, starting with how a file
 * name is matched to a host and going on to how collect_host_diagnostic_reports sorts what it
 * finds into included, skipped_large and skipped_unreadable. The name tests need no files. The
 * others run on SupportFolderTest, which gives them a root, a home and a report folder and leaves
 * the override variable unset. A test therefore calls use_report_override, sets the variable
 * itself or passes a folder list when it wants something searched.
 */
#include "marrowick_support_file/host_reports.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fault_injection.hpp"
#include "support/support_test_support.hpp"

namespace marrowick_support_file {
namespace {

namespace fs = std::filesystem;
using testing::SupportFolderTest;
using testing::set_mtime;
using testing::write_file;
using testing::write_sized;

constexpr std::uint64_t MiB = 1'048'576;

// The process name ends where a separator and a year begin, and separators and spaces left at its
// end are dropped, so "Pro Tools _-2024-05-01.ips" gives "Pro Tools". In "abc2025_x-1999.ips" the
// cut comes at "-1999", because the 2025 follows a letter. "Live_2" and "Live_18000.ips" hold no
// such year and come back whole, extension included.
TEST(HostReportNames, ProcessNamePart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Live_2025-03-01-101112_Studio.ips", "Live"},
      {"REAPER-2025-01-02.crash", "REAPER"},
      {"Pro Tools _-2024-05-01.ips", "Pro Tools"},
      {"2025-01-01_Live.ips", ""},
      {"MyLiveRig.ips", "MyLiveRig.ips"},
      {"abc2025_x-1999.ips", "abc2025_x"},
      {"Live_2", "Live_2"},
      {"Live_18000.ips", "Live_18000.ips"},
  };
  for (const auto& [name, part] : cases) EXPECT_EQ(process_name_part(name), part) << name;
}

TEST(HostReportNames, ExtensionsAndHosts) {
  // A host name may stand anywhere in the process part and in any case, which is why
  // "MyLiveRig.ips" and "_usr_bin_qtractor.0.crash" match. "2025-01-01_Live.ips" does not, since
  // its process part is empty and the Live after the date is not looked at. The extension must fit
  // too, again in any case, and a name with the byte 0xff, which is never valid UTF-8, is refused.
  const std::pair<std::string_view, bool> cases[] = {
      {"Live_2025-03-01-101112_Studio.ips", true}, {"REAPER-2025-01-02.crash", true},
      {"Cubase.IPS", true},                        {"bitwig-2024-01-01.Diag", true},
      {"Studio One_2024.hang", true},              {"MyLiveRig.ips", true},
      {"2025-01-01_Live.ips", false},              {"Live.txt", false},
      {"Live", false},                             {"Kestrane-2024-01-01.ips", false},
      {"Safari_2024-01-01.crash", false},          {"Live\xff.ips", false},
      {"vstscanner_2024.ips", true},               {"AUHostingService-2024.ips", true},
      // Linux hosts, by the names of their programs and as the system's crash reporter names them.
      {"ardour-2025-03-01.crash", true},           {"Ardour8_2025-03-01.crash", true},
      {"qtractor_2025-03-01.crash", true},         {"_usr_bin_qtractor.0.crash", true},
      {"carla-2025-03-01.crash", true},            {"carla-bridge-native_2025.crash", true},
      {"lmms-2025-03-01.crash", true},             {"zrythm_2025-03-01.crash", true},
      {"bitwig-studio_2025-03-01.crash", true},    {"BitwigAudioEngine-X64-AVX2_2025.crash", true},
      {"reaper-2025-03-01.crash", true},           {"_opt_REAPER_reaper.1000.crash", true},
      {"_usr_bin_bash.0.crash", false},            {"ardour-2025-03-01.log", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_host_report_name(name), expected) << name;
  // The size, both ends and one inner position pin the list, so adding, removing or moving a host
  // can mean changing these numbers as well.
  EXPECT_EQ(host_names().size(), 31u);
  EXPECT_EQ(host_names().front(), "Ableton");
  EXPECT_EQ(host_names()[25], "VSTScanner");
  EXPECT_EQ(host_names().back(), "Zrythm");
}

using HostReports = SupportFolderTest;

// Keeps the order of the paths, so a comparison checks the sorting as well as the choice, and
// drops the folders to keep the expected lists short.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// Reports are taken from newest to oldest until eight are in. The eight here come to 8 MiB, below
// the 10 MiB that the next test shows to fit, so it is the count that ends the list. The 12 MiB
// report is too large by itself and uses up none of the eight places.
TEST_F(HostReports, NewestEightWithinBudgetFromTheOverrideFolder) {
  use_report_override();
  // A 12 MiB newest report, then ten of 1 MiB, plus files that do not qualify.
  write_sized(reports_ / "Live-2025-01-20.ips", 12 * MiB);
  // At 2000 this report is newer than the others, which run from 1000 to 1009, so it is considered
  // first and must not stop the ones after it.
  set_mtime(reports_ / "Live-2025-01-20.ips", 2000);
  for (int i = 0; i < 10; ++i) {
    const auto path = reports_ / fmt::format("REAPER-2025-01-{:02}.crash", i + 1);
    write_sized(path, MiB);
    // Report 01 gets time 1000 and report 10 gets 1009, so a higher number means newer, and 01 and
    // 02 are the two that drop out.
    set_mtime(path, 1000 + i);
  }
  write_file(reports_ / "Safari-2025-01-01.crash", "x");
  write_file(reports_ / "notes.txt", "x");
  fs::create_directories(reports_ / "Live-2025-01-01.ips");  // a folder, not a report
  // Were links followed, this one would count as a second copy of report 10 and push report 03 out
  // of the eight.
  fs::create_symlink(reports_ / "REAPER-2025-01-10.crash", reports_ / "REAPER-2026-01-01.crash");
  // Reports in HOME are not scanned while the override is set.
  write_file(home_ / "Library/Logs/DiagnosticReports/Live-2025-02-01.ips", "x");

  const auto selection = collect_host_diagnostic_reports(testing::kOverrideVariable);
  EXPECT_EQ(names(selection.included),
            (std::vector<std::string>{"REAPER-2025-01-10.crash", "REAPER-2025-01-09.crash", "REAPER-2025-01-08.crash",
                                      "REAPER-2025-01-07.crash", "REAPER-2025-01-06.crash", "REAPER-2025-01-05.crash",
                                      "REAPER-2025-01-04.crash", "REAPER-2025-01-03.crash"}));
  ASSERT_EQ(selection.skipped_large.size(), 1u);
  EXPECT_EQ(selection.skipped_large[0], (LargeReport{reports_ / "Live-2025-01-20.ips", 12 * MiB}));
  EXPECT_TRUE(selection.skipped_unreadable.empty());
}

// Taken by age, 6 MiB goes in, 5 MiB would make 11 and is skipped, and 4 MiB makes exactly 10,
// which still fits. The empty report then adds nothing to a full budget and is included. A report
// that does not fit is passed over without ending the search.
TEST_F(HostReports, BudgetIsExactAndSmallerLaterReportsStillFit) {
  use_report_override();
  write_sized(reports_ / "Live-1.ips", 6 * MiB);
  set_mtime(reports_ / "Live-1.ips", 30);
  write_sized(reports_ / "Live-2.ips", 5 * MiB);
  set_mtime(reports_ / "Live-2.ips", 20);
  write_sized(reports_ / "Live-3.ips", 4 * MiB);
  set_mtime(reports_ / "Live-3.ips", 10);
  write_sized(reports_ / "Live-4.ips", 0);
  set_mtime(reports_ / "Live-4.ips", 5);
  const auto selection = collect_host_diagnostic_reports(testing::kOverrideVariable);
  EXPECT_EQ(names(selection.included), (std::vector<std::string>{"Live-1.ips", "Live-3.ips", "Live-4.ips"}));
  EXPECT_EQ(selection.skipped_large, (std::vector<LargeReport>{{reports_ / "Live-2.ips", 5 * MiB}}));
}

// An override that leads nowhere does not fall back to the folders below HOME, where a matching
// report is waiting. A missing folder is not recorded as unreadable either, unlike a path that
// exists but is no folder.
TEST_F(HostReports, OverrideEmptyOrMissingGivesNothing) {
  write_file(home_ / "Library/Logs/DiagnosticReports/Live-2025-02-01.ips", "x");
  for (const fs::path& folder : {reports_, root_ / "missing"}) {
    ::setenv(testing::kOverrideVariable, folder.c_str(), 1);
    const auto selection = collect_host_diagnostic_reports(testing::kOverrideVariable);
    EXPECT_TRUE(selection.included.empty());
    EXPECT_TRUE(selection.skipped_large.empty());
    EXPECT_TRUE(selection.skipped_unreadable.empty());
  }
}

// The folder list is passed in directly, with the override unset. Retired lies inside the other
// folder, yet Live-b.ips is expected once, so a scan must not go down into subfolders.
TEST_F(HostReports, SystemFoldersInTheirOrderAndUnreadableFolderRecorded) {
  const fs::path user = root_ / "reports";
  const std::vector<fs::path> folders{user / "Retired", user};
  write_file(user / "Live-a.ips", "a");
  write_file(user / "Retired" / "Live-b.ips", "b");
  set_mtime(user / "Live-a.ips", 100);
  // Sorted by path, Live-a.ips would come first, so the expected order can only hold if the sort
  // by time is stable.
  set_mtime(user / "Retired" / "Live-b.ips", 100);  // equal times keep the scan order
  auto selection = collect_host_diagnostic_reports(testing::kOverrideVariable, folders);
  EXPECT_EQ(selection.included, (std::vector<fs::path>{user / "Retired" / "Live-b.ips", user / "Live-a.ips"}));

  fs::remove_all(user / "Retired");
  // A plain file at the folder's path makes opening the listing fail. That is recorded under
  // "read_dir", and the next folder is still searched.
  write_file(user / "Retired", "not a folder");
  selection = collect_host_diagnostic_reports(testing::kOverrideVariable, folders);
  EXPECT_EQ(selection.included, (std::vector<fs::path>{user / "Live-a.ips"}));
  EXPECT_EQ(selection.skipped_unreadable,
            (std::vector<UnreadableReport>{{user / "Retired", "read_dir", "Not a directory"}}));
}

// An entry that cannot be read is recorded, and the reports after it are still found.
TEST_F(HostReports, AnEntryThatCannotBeReadIsRecordedAndTheListingGoesOn) {
  // Armed faults are global to the program, so this guard is declared before anything is armed and
  // clears them however the test ends.
  testing::InjectedFaults faults;
  use_report_override();
  write_file(reports_ / "Live-2025-01-01.ips", "a");
  // The fault replaces the first read and consumes no entry, so Live-2025-01-01.ips is still there
  // for the next one. The record names the folder, because a failed read yields no entry name.
  testing::fail_next_readdir(reports_, EIO);
  const auto selection = collect_host_diagnostic_reports(testing::kOverrideVariable);
  EXPECT_EQ(names(selection.included), (std::vector<std::string>{"Live-2025-01-01.ips"}));
  EXPECT_EQ(selection.skipped_unreadable,
            (std::vector<UnreadableReport>{{reports_, "read_dir_entry", std::strerror(EIO)}}));
}

// Linux keeps no crash reports of other programs in a common folder: without the override
// nothing is searched, neither the macOS folders below HOME nor any relative to the working
// folder.
TEST_F(HostReports, WithoutTheOverrideNothingIsSearched) {
  write_file(home_ / "Library/Logs/DiagnosticReports/Live-2025-01-01.ips", "a");
  write_file(home_ / "Library/Logs/DiagnosticReports/Retired/Live-2025-01-02.ips", "b");
  write_file(root_ / "Library/Logs/DiagnosticReports/Live-2025-01-03.ips", "c");
  const fs::path before = fs::current_path();
  // From root_, a relative "Library/Logs/DiagnosticReports" would reach the third report, which an
  // empty HOME could otherwise lead to.
  fs::current_path(root_);
  // "home" is only a marker for the real home_ path, while the empty string is set as it is.
  for (const char* home : {"", "home"}) {
    SCOPED_TRACE(home);
    ::setenv("HOME", *home ? home_.c_str() : home, 1);
    const auto selection = collect_host_diagnostic_reports(testing::kOverrideVariable);
    EXPECT_TRUE(selection.included.empty());
    EXPECT_TRUE(selection.skipped_large.empty());
    EXPECT_TRUE(selection.skipped_unreadable.empty());
  }
  // The working folder belongs to the whole process, so it is put back before TearDown leaves the
  // temporary folder.
  fs::current_path(before);
}

}  // namespace
}  // namespace marrowick_support_file
