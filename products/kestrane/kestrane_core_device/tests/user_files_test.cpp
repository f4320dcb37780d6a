// The settings and preset files as other processes and other users meet them: the probe program
// (tests/probe/user_file_probe.cpp) reads and changes them in a process of its own, as a user
// that is not root when the tests run as root (root reads and writes whatever the permissions
// say, so only another user meets a file it may not read or write).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kalvor_test_support/files.hpp"
#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/small_tmpfs.hpp"
#include "kalvor_test_support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kalvor_test_support::read_file;

constexpr std::string_view kSettings = R"({"schema_version": 5, "frame_rate": 60})";
constexpr std::string_view kPresets =
    R"({"schema_version": 1, "presets": [{"id": "user:1", "name": "Mine", "values": {"input_gain": 0.5,
    "output_gain": 0.5, "saturation": 0.5, "threshold": 0.5, "dry_wet": 1.0, "oversampling_mode": "off",
    "adaa_enabled": true}}]})";

// A user and group id that no account has.
uid_t unused_id() {
  for (uid_t id = 47000; id < 60000; ++id) {
    if (::getpwuid(id) == nullptr && ::getgrgid(static_cast<gid_t>(id)) == nullptr) return id;
  }
  return 47047;
}

bool traversable_by_anyone(fs::path folder) {
  for (; folder != folder.root_path(); folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class UserFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(home_.enter("user_files"));
    // The probe's user must reach the folder: below the test's own folder when every folder
    // above it lets anyone through, else in a folder of its own in /tmp.
    root_ = home_.root();
    if (!traversable_by_anyone(root_.parent_path())) {
      std::string pattern = "/tmp/kestrane_user_files_XXXXXX";
      ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
      root_ = pattern;
      own_root_ = true;
    }
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    folder_ = root_ / "config" / "Marrowick" / "Kestrane";
    fs::create_directories(folder_);
    fs::create_directories(root_ / "log");
    fs::create_directories(root_ / "meet");
    if (::geteuid() == 0) uid_ = unused_id();
  }
  void TearDown() override {
    if (own_root_) fs::remove_all(root_);
    home_.leave();
  }

  // Gives the probe's user the folders it works in (and their files).
  void hand_over() {
    if (!uid_) return;
    for (const fs::path& top : {root_ / "config", root_ / "log", root_ / "meet"}) {
      ASSERT_EQ(::lchown(top.c_str(), *uid_, static_cast<gid_t>(*uid_)), 0);
      for (const auto& entry : fs::recursive_directory_iterator(top)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), *uid_, static_cast<gid_t>(*uid_)), 0) << entry.path();
      }
    }
  }

  kalvor_test_support::RunOutcome probe(std::vector<std::string> args, bool as_other_user = true) const {
    std::vector<std::string> command{USER_FILE_PROBE, "--log", (root_ / "log" / "probe.log").string()};
    if (as_other_user && uid_) command.insert(command.end(), {"--as-uid", std::to_string(*uid_)});
    command.insert(command.end(), args.begin(), args.end());
    return kalvor_test_support::run_program(
        command, {{"XDG_CONFIG_HOME", (root_ / "config").string()}, {"HOME", (root_ / "home").string()}});
  }

  std::string log() const { return read_file(root_ / "log" / "probe.log"); }

  kalvor_test_support::TempHome home_;
  fs::path root_;
  bool own_root_ = false;
  fs::path folder_;
  std::optional<uid_t> uid_;
};

// A file the user may not read, or made read-only, stays exactly as it is: the editor reads the
// defaults (or no presets) and says why, and a change fails with the reason instead of
// replacing the file. The log names the file too.
TEST_F(UserFilesTest, AFileThatCannotBeReadOrWrittenStaysAndTheChangeSaysWhy) {
  struct Case {
    const char* name;
    std::string_view content;
    mode_t mode;
    std::vector<std::string> look;    // a command that only reads
    std::string looked;               // what it prints first
    std::vector<std::string> change;  // a command that changes the file
    const char* what;                 // how the messages name the file
    const char* saving;               // the change's failure before the path
  };
  const Case cases[] = {
      {"settings.json", kSettings, 0000, {"settings-load"}, "frame_rate=30 hover_help=shown", {"settings-set", "frame_rate=30"},
       "Kestrane settings file", "Failed to save Kestrane global settings"},
      {"settings.json", kSettings, 0444, {"settings-load"}, "frame_rate=60 hover_help=shown", {"settings-set", "frame_rate=30"},
       "Kestrane settings file", "Failed to save Kestrane global settings"},
      {"user_presets.json", kPresets, 0000, {"presets-list"}, "presets=0", {"presets-create", "New"},
       "Kestrane user preset file", "Failed to save Kestrane user presets"},
      {"user_presets.json", kPresets, 0444, {"presets-list"}, "presets=1", {"presets-create", "New"},
       "Kestrane user preset file", "Failed to save Kestrane user presets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {:04o}", c.name, c.mode));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const fs::path file = folder_ / c.name;
    std::ofstream(file, std::ios::binary) << c.content;
    ASSERT_NO_FATAL_FAILURE(hand_over());
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const bool unreadable = (c.mode & 0444) == 0;
    const std::string reason = unreadable ? "the file cannot be read: Permission denied" : "the file is read-only";
    const std::string notice =
        fmt::format("notice user_file.unreadable {} cannot be read: {}: Permission denied", c.what, file.string());

    const auto looked = probe(c.look);
    EXPECT_EQ(looked.exit_code, 0) << looked.out << looked.err;
    EXPECT_TRUE(looked.out.starts_with(c.looked + "\n")) << looked.out;
    EXPECT_EQ(looked.out.find(notice) != std::string::npos, unreadable) << looked.out;

    const auto changed = probe(c.change);
    EXPECT_EQ(changed.exit_code, 1) << changed.out << changed.err;
    EXPECT_NE(changed.out.find(fmt::format("error [INTERNAL] {}: {}: {}\n", c.saving, file.string(), reason)),
              std::string::npos)
        << changed.out;

    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(read_file(file), c.content);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    EXPECT_EQ(mode_of(file), c.mode);
    EXPECT_NE(log().find(file.string() + ": " + (unreadable ? "Permission denied" : reason)), std::string::npos) << log();
    for (const auto& entry : fs::directory_iterator(folder_)) {
      EXPECT_TRUE(entry.path() == file || entry.path().extension() == ".lock") << entry.path();
    }
  }
}

// A save that fails on the disk (a full one, for real on a small tmpfs when the test may mount
// one; or a write that fails at its end) leaves the file as it was and no temporary file, says
// why, and is in the log with the file's path and the reason, so that the support file shows it.
TEST_F(UserFilesTest, ASaveThatFailsOnTheDiskIsLoggedWithThePathAndTheReason) {
  struct File {
    const char* name;
    std::string_view content;
    std::vector<std::string> change;
    const char* saving;  // the change's failure before the path
    const char* logged;  // the log line before the path
  };
  const File files[] = {
      {"settings.json", kSettings, {"settings-set", "frame_rate=30"}, "Failed to save Kestrane global settings",
       "Kestrane settings not saved"},
      {"user_presets.json", kPresets, {"presets-create", "New"}, "Failed to save Kestrane user presets",
       "Kestrane user presets not saved"},
  };
  struct Disk {
    const char* what;
    bool full;                        // a full tmpfs over the config folder, else the failure below
    std::vector<std::string> option;  // for the probe
    const char* reason;
  };
  const Disk disks[] = {
      {"full disk", true, {}, "No space left on device"},
      {"write fails at its end", false, {"--fail-rename", std::to_string(EIO)}, "Input/output error"},
  };
  for (const auto& disk : disks) {
    for (const auto& f : files) {
      SCOPED_TRACE(fmt::format("{}, {}", disk.what, f.name));
      std::optional<kalvor_test_support::SmallTmpfs> tmpfs;
      if (disk.full) {
        auto mounted = kalvor_test_support::SmallTmpfs::mount(root_ / "config", 64 * 1024);
        if (!mounted) {
          std::printf("the %s case is left out: %s\n", disk.what, mounted.error().c_str());
          continue;
        }
        tmpfs.emplace(std::move(*mounted));
      }
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      const fs::path file = folder_ / f.name;
      std::ofstream(file, std::ios::binary) << f.content;
      fs::remove(root_ / "log" / "probe.log");
      ASSERT_NO_FATAL_FAILURE(hand_over());
      if (tmpfs) tmpfs->fill();

      std::vector<std::string> args = disk.option;
      args.insert(args.end(), f.change.begin(), f.change.end());
      const auto changed = probe(args);
      EXPECT_EQ(changed.exit_code, 1) << changed.out << changed.err;
      EXPECT_NE(changed.out.find(fmt::format("error [INTERNAL] {}: {}: {}\n", f.saving, file.string(), disk.reason)),
                std::string::npos)
          << changed.out;
      EXPECT_NE(log().find(fmt::format("{}: {}: {}", f.logged, file.string(), disk.reason)), std::string::npos) << log();
      EXPECT_EQ(read_file(file), f.content);
      for (const auto& entry : fs::directory_iterator(folder_)) {
        EXPECT_TRUE(entry.path() == file || entry.path().extension() == ".lock") << entry.path();
      }
    }
  }
}

// Two hosts (or a host's sandboxed plug-ins) change different things at once: both changes reach
// the file. The probes overlap where it matters: each has loaded the file before the other
// saves, unless the file's lock keeps the second from loading until the first has saved.
TEST_F(UserFilesTest, TwoProcessesChangingTheFileAtOnceBothLand) {
  struct Case {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::vector<std::string> expected;  // in the file afterwards
  };
  const Case cases[] = {
      {"settings.json", {"settings-set", "frame_rate=60"}, {"settings-set", "hover_help=hidden"},
       {"\"frame_rate\": 60", "\"hover_help\": \"hidden\""}},
      {"user_presets.json", {"presets-create", "From A"}, {"presets-create", "From B"},
       {"\"name\": \"From A\"", "\"name\": \"From B\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::remove_all(root_ / "meet");
    fs::create_directories(root_ / "meet");
    const std::string meet = (root_ / "meet").string();
    auto with_meeting = [&](const std::vector<std::string>& command, const char* me, const char* other) {
      std::vector<std::string> args{"--meet", meet, me, other};
      args.insert(args.end(), command.begin(), command.end());
      return args;
    };
    kalvor_test_support::RunOutcome a, b;
    std::thread first([&] { a = probe(with_meeting(c.first, "a", "b"), false); });
    std::thread second([&] { b = probe(with_meeting(c.second, "b", "a"), false); });
    first.join();
    second.join();
    EXPECT_EQ(a.exit_code, 0) << a.out << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.out << b.err;
    const std::string text = read_file(folder_ / c.name);
    for (const auto& expected : c.expected) EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

}  // namespace
