/*
 * Writes support archives from real log and report files, then reads them back with libzip to
 * compare entry names, contents, manifest lines and ZIP headers. The fixture keeps logs, reports
 * and the support folder apart; a test fills them, builds a request and options, runs
 * write_support_file and inspects the result through read_archive and manifest_lines. The options
 * carry a fixed clock, a counted flush and a collector backed by a real file log. start_log has to
 * run before the live log path is used and before options() when logs should go in. The first
 * tests cover naming and time formatting without an archive.
 */
#include "marrowick_support_file/support_file.hpp"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fault_injection.hpp"
#include "support/support_test_support.hpp"
#include "tesk_log/file_logger.hpp"

namespace marrowick_support_file {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::set_mtime;
using testing::write_file;
using testing::write_sized;

// Five of these make 5,242,880 bytes, the max_log_bytes figure expected in the manifest.
constexpr std::uint64_t kMiB = 1'048'576;

// Just the last path component names an entry. A backslash is no separator on Linux, so
// "a:b\c.log" is one component and becomes "a_b_c.log". The byte 0xff is not valid UTF-8, and such
// a name is replaced whole by "file" rather than patched.
TEST(SupportEntryNames, SanitizedLastComponent) {
  const std::pair<fs::path, std::string_view> cases[] = {
      {"/logs/Kestrane Latest.log", "Kestrane Latest.log"},
      {"/logs/a:b\\c.log", "a_b_c.log"},
      {"/logs/bad\xff.log", "file"},
      {"/", "file"},
      {"", "file"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(archive_entry_name(path), name) << path;
  EXPECT_EQ(sanitize_entry_name("a/b:c\\d"), "a_b_c_d");
  // Index 0 is the live log and goes directly below logs/; the later index 3 lands in
  // logs/archived/.
  EXPECT_EQ(log_entry_name(0, "/x/Kestrane Latest.log"), "logs/Kestrane Latest.log");
  EXPECT_EQ(log_entry_name(3, "/x/k:1.log"), "logs/archived/k_1.log");
}

// POSIX TZ strings count the offset westward, so "UTC-01:30" lies ahead of UTC and "UTC+05" behind
// it. tzset has to follow each change of TZ for the C library to pick it up.
TEST(SupportManifestTime, Rfc3339WithOffsetAndShortFraction) {
  ::setenv("TZ", "UTC-01:30", 1);  // 90 minutes east
  ::tzset();
  const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1714555812));  // 2024-05-01T09:30:12Z
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // 09:30:12 UTC plus 1:30 gives 11:00:12. A whole second prints no fraction.
  EXPECT_EQ(format_rfc3339_local(base), "2024-05-01T11:00:12+01:30");
  EXPECT_EQ(format_rfc3339_local(base + milliseconds(500)), "2024-05-01T11:00:12.500+01:30");
  // The fraction takes the shortest of three, six or nine digits that loses nothing: 1500
  // microseconds are 1.5 ms, so three digits are too few and six are written.
  EXPECT_EQ(format_rfc3339_local(base + microseconds(1500)), "2024-05-01T11:00:12.001500+01:30");
  EXPECT_EQ(format_rfc3339_local(base + nanoseconds(7)), "2024-05-01T11:00:12.000000007+01:30");
  ::setenv("TZ", "UTC+05", 1);
  ::tzset();
  // Five hours west turns 09:30:12 into 04:30:12, with a negative offset.
  EXPECT_EQ(format_rfc3339_local(base), "2024-05-01T04:30:12-05:00");
  ::unsetenv("TZ");
  ::tzset();
}

// One entry as read back from the archive.
struct Entry {
  std::string name;
  std::string content;
  std::uint16_t method = 0;
  // Compared with deflated_size to find out which compression level was used.
  std::uint64_t compressed_size = 0;
  // libzip derives this from the DOS date and time of the entry, read as local time.
  std::time_t mtime = 0;
};

// Problems are recorded as test failures but do not stop the caller, and an archive that cannot be
// opened gives an empty vector. Callers therefore check the number of entries before they index
// into the result.
std::vector<Entry> read_archive(const fs::path& path) {
  int error = 0;
  // ZIP_CHECKCONS makes libzip refuse an archive whose headers disagree with each other.
  // zip_discard closes without writing anything back, so reading cannot alter the file under test.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error),
                                                          &zip_discard);
  EXPECT_NE(archive, nullptr) << "zip error " << error;
  std::vector<Entry> entries;
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
    zip_stat_t stat;
    EXPECT_EQ(zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat), 0);
    // The buffer gets the uncompressed size, so one zip_fread can fill it.
    Entry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method, stat.comp_size, stat.mtime};
    zip_file_t* file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      EXPECT_EQ(zip_fread(file, entry.content.data(), entry.content.size()), static_cast<zip_int64_t>(stat.size));
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Keeps the archive's order, so comparing the names checks the order of the entries too.
std::vector<std::string> entry_names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Returns no lines unless manifest.txt is the very first entry, which makes a misplaced manifest
// fail in the callers.
std::vector<std::string> manifest_lines(const std::vector<Entry>& entries) {
  std::vector<std::string> lines;
  if (entries.empty() || entries[0].name != "manifest.txt") return lines;
  const std::string& text = entries[0].content;
  // The loop below collects only text that a newline ends; without this check an unterminated last
  // line would vanish unnoticed.
  EXPECT_TRUE(text.ends_with('\n'));
  std::size_t start = 0;
  // For "a\nb\n" start goes 0, 2, 4, giving "a" and "b"; the search from 4 finds nothing and ends
  // the loop. Empty lines are kept.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Size of a raw deflate stream of the data at a compression level, as libzip makes it.
std::uint64_t deflated_size(const std::string& data, int level) {
  z_stream stream{};
  // Negative window bits select a raw stream without the zlib header and checksum, as ZIP stores
  // it. The window, memory level and strategy also affect the output size, so they must equal
  // libzip's for the sizes to be comparable.
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is an upper limit for this stream's settings, so a single deflate call with
  // Z_FINISH can complete.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib declares next_in without const by default, though deflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  const auto size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

// The same arguments give the same text, so a test can call this again for the expected content
// instead of keeping a copy. The changing numbers among repeated words make the size after
// compression depend on the level.
std::string log_text(std::size_t lines, int seed) {
  std::string text;
  std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (std::size_t i = 0; i < lines; ++i) {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition, so the
    // sequence is the same on every platform.
    state = state * 1103515245u + 12345u;
    // The remainder of 1000 keeps the milliseconds at three digits. The id skips the lowest eight
    // bits, which repeat after short periods in such a generator.
    text += fmt::format("2024-05-01T09:30:12.{:03}Z INFO kestrane_core_device::settings value={} id={}\n", i % 1000,
                        state % 977, (state >> 8) % 31);
  }
  return text;
}

// This is kNow as the manifest prints it when the local zone has offset zero. Change the two
// together.
constexpr std::string_view kStamp = "2024-05-01T09:30:12.345+00:00";
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1714555812) + std::chrono::milliseconds(345));

// Each test gets its own logs_ folder and paths below the base fixture's root_ and home_. The
// support folder is not created here, so tests that do not fill it also show that the writer makes
// it.
class SupportArchive : public testing::SupportFolderTest {
 protected:
  void SetUp() override {
    // Has to come first, since the paths below are built from the base fixture's members.
    testing::SupportFolderTest::SetUp();
    logs_ = root_ / "logs";
    fs::create_directories(logs_);
    folder_ = home_ / ".cache/Marrowick/Kestrane/Support";
    archive_ = folder_ / "Kestrane Support.zip";
    use_report_override();
  }

  // A real file log in logs_, whose collection decides which files go in.
  void start_log() {
    // Replaces the state of an earlier call, which lets one test start over with a fresh folder.
    log_state_ = tesk_log::FileLoggerState::create(tesk_log::LogConfig::in_folder(logs_, "Kestrane"));
    log_state_->resolve_live_file();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(log_state_->live_path());
  }
  // Requires a successful start_log: the pointer is null before it and the path is set by
  // resolve_live_file.
  fs::path live() const { return *log_state_->live_path(); }
  // Archived logs are named by their stamp; `age` orders them (higher is older).
  fs::path archived(int age, std::uint64_t size) {
    // Age 1 gives second 58 and age 2 gives 57, so a higher age sorts earlier by name. Ages from 0
    // to 59 keep the two-digit seconds valid.
    const auto path = logs_ / fmt::format("Kestrane 20240101_0000{:02}_000.log", 59 - age);
    write_sized(path, size, static_cast<char>('a' + age % 26));
    // The modification time falls with the age as well, so name order and time order agree.
    set_mtime(path, 100'000 - age);
    return path;
  }

  SupportFileRequest request() const {
    return SupportFileRequest{folder_, {}, "Kestrane", testing::kOverrideVariable};
  }
  // Captures the log state as it is at the call. Without an earlier start_log the collector
  // returns an empty list and the archive gets no logs.
  SupportFileOptions options() const {
    SupportFileOptions o;
    o.logs.flush = [this]() -> std::expected<void, std::string> {
      ++flushes_;
      return {};
    };
    // Copying the shared pointer keeps the log state alive for as long as the options hold the
    // callback.
    o.logs.collect = [state = log_state_](std::uint32_t files, std::uint64_t bytes)
        -> std::expected<std::vector<fs::path>, std::string> {
      if (!state) return std::vector<fs::path>{};
      auto collected = state->collect_recent(files, bytes);
      // The callback reports errors as plain text, so the log's own error type is turned into a
      // string here.
      if (!collected) return std::unexpected(collected.error().display());
      return *collected;
    };
    // A fixed clock makes the created_at line predictable.
    o.now = [] { return kNow; };
    return o;
  }

  fs::path logs_, folder_, archive_;
  std::shared_ptr<tesk_log::FileLoggerState> log_state_;
  // Mutable because options() is const and its flush callback still has to count.
  mutable int flushes_ = 0;
};

// The user's cache folder (XDG_CACHE_HOME when it is absolute, else ~/.cache), never ~/Library.
TEST(SupportFileFolder, InTheUsersCacheFolderOrFailsWithoutHome) {
  kalvor_test_support::ScopedEnv home("HOME");
  kalvor_test_support::ScopedEnv cache("XDG_CACHE_HOME");
  struct Case {
    std::optional<std::string> home, cache;
    std::optional<fs::path> expected;  // none: "$HOME is not set"
  };
  // An absolute XDG_CACHE_HOME wins and works even without HOME. The relative "c" is ignored,
  // which leads back to .cache below HOME, and the relative HOME "someone" gives the same error as
  // a missing one.
  const Case cases[] = {
      {"/home/someone", std::nullopt, "/home/someone/.cache/Marrowick/Kestrane/Support"},
      {"/home/someone", "/c", "/c/Marrowick/Kestrane/Support"},
      {"/home/someone", "c", "/home/someone/.cache/Marrowick/Kestrane/Support"},
      {std::nullopt, "/c", "/c/Marrowick/Kestrane/Support"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"someone", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.cache.value_or("(unset)"));
    // Both variables are set or removed in every round, otherwise values of the previous case
    // would leak into the next.
    c.home ? home.set(*c.home) : home.unset();
    c.cache ? cache.set(*c.cache) : cache.unset();
    const auto folder = support_file_folder("Kestrane");
    if (c.expected) {
      EXPECT_EQ(folder, *c.expected);
    } else {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().display(), "[INTERNAL] $HOME is not set");
    }
  }
}

// One complete run with logs, two usable reports, an oversized report and leftovers in the support
// folder. It fixes the entry order: manifest, live log, archived logs newest first, then reports
// newest first.
TEST_F(SupportArchive, EntriesManifestAndFormat) {
  start_log();
  const std::string live_text = log_text(400, 1) + "page said: \\u003cscript\\u003e\n";
  write_file(live(), live_text);
  archived(1, 300);
  archived(2, 200);
  write_file(reports_ / "Live-2025-01-02.ips", log_text(50, 2));
  // 2000 against 1000 below makes this report the newer one, so it comes first in the archive.
  set_mtime(reports_ / "Live-2025-01-02.ips", 2000);
  write_file(reports_ / "REAPER-2025-01-01.crash", "");
  set_mtime(reports_ / "REAPER-2025-01-01.crash", 1000);
  // Past the size limit for reports, so it gets no entry and appears in the manifest only as
  // skipped, with its size.
  write_sized(reports_ / "Cubase-2025-01-03.ips", 11 * kMiB);
  // Old content of the folder goes, links as links.
  write_file(folder_ / "Kestrane Support.zip", "old");
  write_file(folder_ / "stray.txt", "x");
  // A nested folder shows that the cleanup goes below the top level.
  write_file(folder_ / "sub/deeper/file", "x");

  auto written = write_support_file(request(), options());
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, archive_);
  EXPECT_EQ(flushes_, 1);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename().string());
  // Besides the old content, this also rules out a temporary file left behind by the writer.
  EXPECT_EQ(left, (std::vector<std::string>{"Kestrane Support.zip"}));

  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  // The mask keeps just the permission bits; the folder and the archive must be open to their
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(archive_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto entries = read_archive(archive_);
  EXPECT_EQ(entry_names(entries),
            (std::vector<std::string>{"manifest.txt", "logs/Kestrane Latest.log",
                                      "logs/archived/Kestrane 20240101_000058_000.log",
                                      "logs/archived/Kestrane 20240101_000057_000.log",
                                      "host-diagnostic-reports/Live-2025-01-02.ips",
                                      "host-diagnostic-reports/REAPER-2025-01-01.crash"}));
  EXPECT_EQ(manifest_lines(entries),
            (std::vector<std::string>{
                "max_log_bytes=5242880 oversized_logs_include_tail=true",
                fmt::format("created_at={}", kStamp),
                "included_log_files=3",
                fmt::format("log_file=logs/Kestrane Latest.log size={}", live_text.size()),
                "log_file=logs/archived/Kestrane 20240101_000058_000.log size=300",
                "log_file=logs/archived/Kestrane 20240101_000057_000.log size=200",
                "included_host_diagnostic_reports=2",
                "skipped_large_host_diagnostic_reports=1",
                "skipped_unreadable_host_diagnostic_reports=0",
                fmt::format("host_diagnostic_report=host-diagnostic-reports/Live-2025-01-02.ips size={}",
                            log_text(50, 2).size()),
                "host_diagnostic_report=host-diagnostic-reports/REAPER-2025-01-01.crash size=0",
                fmt::format("skipped_large_host_diagnostic_report=Cubase-2025-01-03.ips size={}", 11 * kMiB),
            }));
  // Stops the test before the indexed accesses below could run past the end.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[1].content, live_text);  // escaped page text stays as the log wrote it
  EXPECT_EQ(entries[4].content, log_text(50, 2));

  // 1980-01-01 is the earliest date a DOS timestamp can hold. tm_year counts from 1900, hence 80,
  // and tm_isdst -1 lets mktime work out daylight saving. mktime is used because libzip converts
  // the stamp as local time too.
  std::tm local_1980{};
  local_1980.tm_year = 80;
  local_1980.tm_mday = 1;
  local_1980.tm_isdst = -1;
  const std::time_t dos_epoch = std::mktime(&local_1980);
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entry.mtime, dos_epoch);
  }
  // Level 6: the stored streams have the size zlib gives at level 6, not at 1 or 9.
  ASSERT_NE(deflated_size(live_text, 6), deflated_size(live_text, 1));
  // If the sizes of two levels were equal, the comparison with level 6 would prove nothing, so the
  // sample text must tell them apart.
  ASSERT_NE(deflated_size(live_text, 6), deflated_size(live_text, 9));
  EXPECT_EQ(entries[1].compressed_size, deflated_size(live_text, 6));
  EXPECT_EQ(entries[0].compressed_size, deflated_size(entries[0].content, 6));

  // No ZIP64 records anywhere; every header needs at most version 2.0.
  const std::string bytes = read_file(archive_);
  // These signatures start the ZIP64 end record and its locator.
  EXPECT_EQ(bytes.find("PK\x06\x06"), std::string::npos);
  EXPECT_EQ(bytes.find("PK\x06\x07"), std::string::npos);
  // Walks the central directory headers by their signature. Bytes 6 and 7 hold the version needed:
  // 20 means 2.0, enough for deflate, while a ZIP64 entry would ask for 45.
  for (std::size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4) {
    EXPECT_LE(static_cast<unsigned char>(bytes[at + 6]), 20u);  // version needed to extract
    EXPECT_EQ(bytes[at + 7], 0);
  }
}

// Without the override the archive holds no host reports on Linux, and its manifest lists
// none, even with reports in the macOS folders below HOME.
TEST_F(SupportArchive, WithoutTheOverrideTheManifestListsNoHostReports) {
  ::unsetenv(testing::kOverrideVariable);
  write_file(home_ / "Library/Logs/DiagnosticReports/Live-2025-01-02.ips", "report");
  write_file(home_ / "Library/Logs/DiagnosticReports/Retired/REAPER-2025-01-01.crash", "report");
  auto written = write_support_file(request(), options());
  ASSERT_TRUE(written) << written.error().display();
  const auto entries = read_archive(*written);
  // start_log was not called, so no logs are collected and the manifest stands alone.
  EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"manifest.txt"}));
  const auto lines = manifest_lines(entries);
  for (const char* expected : {"included_host_diagnostic_reports=0", "skipped_large_host_diagnostic_reports=0",
                               "skipped_unreadable_host_diagnostic_reports=0"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  // The count lines begin with "included_" or "skipped_", so this prefix matches only the record
  // of an included report.
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("host_diagnostic_report=")) << line;
}

// The live log is served first and archived logs share what is left of the 5 MiB. A live log that
// is too large keeps its tail, whereas an archived log goes in whole or not at all.
TEST_F(SupportArchive, LogBudgetCases) {
  struct Case {
    const char* name;
    std::uint64_t live_size;
    std::vector<std::uint64_t> archived_sizes;  // newest first
    std::vector<std::uint64_t> archived_included;
    // Smaller than live_size only where the head is cut off.
    std::uint64_t live_archived_bytes;  // bytes of the live file in the archive
  };
  // In the third case 1 MiB + 1 and 2 MiB leave one byte less than the next 2 MiB need, so that
  // log is passed over, yet the 1-byte log after it still fits. In the second case 1 + 2 + 2 MiB
  // fill the budget exactly. The last case uses only 300 bytes: there the number of files is the
  // limit, 29 archived logs plus the live one making 30.
  const Case cases[] = {
      {"one huge live log", 8 * kMiB, {kMiB, kMiB}, {}, 5 * kMiB},
      {"exactly at the limit", kMiB, {2 * kMiB, 2 * kMiB, 2 * kMiB}, {2 * kMiB, 2 * kMiB}, kMiB},
      {"one byte over, a later small one fits", kMiB + 1, {2 * kMiB, 2 * kMiB, 1}, {2 * kMiB, 1}, kMiB + 1},
      {"many small", 10, std::vector<std::uint64_t>(40, 10), std::vector<std::uint64_t>(29, 10), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logs of the previous case would count against the budget, so the folder is emptied before a
    // new log state is created in it.
    fs::remove_all(logs_);
    fs::create_directories(logs_);
    start_log();
    std::string live_text(static_cast<std::size_t>(c.live_size), 'L');
    live_text.front() = 'F';  // the first byte shows whether the head was cut
    write_file(live(), live_text);
    // Ages start at 1 for the first size, which keeps the list newest first.
    for (std::size_t i = 0; i < c.archived_sizes.size(); ++i) archived(static_cast<int>(i + 1), c.archived_sizes[i]);

    auto written = write_support_file(request(), options());
    ASSERT_TRUE(written) << written.error().display();
    const auto entries = read_archive(archive_);
    // The 2 stands for the manifest and the live log.
    ASSERT_EQ(entries.size(), 2 + c.archived_included.size());
    // For the 8 MiB log this skips the first 3 MiB, so the leading 'F' must be gone; in the other
    // cases it starts at 0 and the 'F' must be there.
    EXPECT_EQ(entries[1].content, live_text.substr(live_text.size() - c.live_archived_bytes));
    std::uint64_t total = entries[1].content.size();
    for (std::size_t i = 0; i < c.archived_included.size(); ++i) {
      EXPECT_EQ(entries[2 + i].content.size(), c.archived_included[i]);
      EXPECT_TRUE(entries[2 + i].name.starts_with("logs/archived/"));
      total += entries[2 + i].content.size();
    }
    EXPECT_LE(total, kLogBudgetBytes);
    const auto lines = manifest_lines(entries);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], fmt::format("included_log_files={}", 1 + c.archived_included.size()));
    // The manifest gives the size of the log on disk, 8 MiB in the first case, even though only 5
    // MiB of it are in the archive.
    EXPECT_EQ(lines[3], fmt::format("log_file=logs/Kestrane Latest.log size={}", c.live_size));
  }
}

// Every case changes the working options in one place and compares the full message. Flush and
// collect errors have their own prefix; errors while the archive is made name its path, followed
// by the system's or libzip's reason.
TEST_F(SupportArchive, FailuresNameTheirStep) {
  start_log();
  write_file(live(), "live");
  struct Case {
    const char* name;
    std::function<void(SupportFileOptions&)> arrange;
    std::string message;
  };
  const std::string archive_error = fmt::format("[INTERNAL] Failed to create Kestrane support file: {}: ", archive_.string());
  const Case cases[] = {
      {"flush", [](SupportFileOptions& o) { o.logs.flush = []() -> std::expected<void, std::string> { return std::unexpected("timed out"); }; },
       "[INTERNAL] Failed to flush support logs: timed out"},
      {"collect",
       [](SupportFileOptions& o) {
         o.logs.collect = [](std::uint32_t, std::uint64_t) -> std::expected<std::vector<fs::path>, std::string> {
           return std::unexpected("no log");
         };
       },
       "[INTERNAL] Failed to collect Kestrane log files: no log"},
      {"log deleted after listing",
       [this](SupportFileOptions& o) {
         // A collected log that is gone by the time it is copied fails the whole run, unlike a
         // host report that disappears.
         o.logs.collect = [this](std::uint32_t, std::uint64_t) -> std::expected<std::vector<fs::path>, std::string> {
           return std::vector<fs::path>{live(), logs_ / "gone.log"};
         };
       },
       archive_error + "No such file or directory"},
      {"live log is a link",
       [this](SupportFileOptions& o) {
         // The link leads to a perfectly readable log, so the error comes from refusing links and
         // not from the target.
         fs::create_symlink(live(), logs_ / "link.log");
         o.logs.collect = [this](std::uint32_t, std::uint64_t) -> std::expected<std::vector<fs::path>, std::string> {
           return std::vector<fs::path>{logs_ / "link.log"};
         };
       },
       archive_error + "Too many levels of symbolic links"},
      {"duplicate entry names",
       [this](SupportFileOptions& o) {
         // Both logs reduce to logs/archived/same.log, since only the last component is kept;
         // libzip refuses the second entry of that name.
         write_file(logs_ / "a" / "same.log", "1");
         write_file(logs_ / "b" / "same.log", "2");
         o.logs.collect = [this](std::uint32_t, std::uint64_t) -> std::expected<std::vector<fs::path>, std::string> {
           return std::vector<fs::path>{live(), logs_ / "a" / "same.log", logs_ / "b" / "same.log"};
         };
       },
       archive_error + "File already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    c.arrange(o);
    auto written = write_support_file(request(), o);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), c.message);
  }
}

// What goes missing between the scan and the copy, or cannot be read, costs the user only that
// part: a report gone since the scan is a "metadata" record of the manifest, a size that
// cannot be read counts as 0, and an entry of the old folder that cannot be read does not stop
// the cleanup.
TEST_F(SupportArchive, FilesThatGoWrongDuringTheRunCostOnlyThemselves) {
  testing::InjectedFaults faults;
  start_log();
  write_file(live(), "live");
  write_file(reports_ / "Live-2025-01-02.ips", "kept");
  write_file(reports_ / "Live-2025-01-01.ips", "gone");
  // The kept report is the newer one, so the failing report is handled as an older file beside it.
  set_mtime(reports_ / "Live-2025-01-02.ips", 200);
  set_mtime(reports_ / "Live-2025-01-01.ips", 100);
  write_file(folder_ / "old.zip", "old");
  testing::fail_open(reports_ / "Live-2025-01-01.ips", ENOENT);
  // The log holds 4 bytes, but the manifest says size=0 while the entry itself stays in the
  // archive.
  testing::fail_fstat(live(), EIO);
  testing::fail_next_readdir(folder_, EIO);

  auto written = write_support_file(request(), options());
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_FALSE(fs::exists(folder_ / "old.zip"));
  const auto entries = read_archive(archive_);
  EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"manifest.txt", "logs/Kestrane Latest.log",
                                                            "host-diagnostic-reports/Live-2025-01-02.ips"}));
  const auto lines = manifest_lines(entries);
  const std::vector<std::string> expected = {
      "max_log_bytes=5242880 oversized_logs_include_tail=true",
      fmt::format("created_at={}", kStamp),
      "included_log_files=1",
      "log_file=logs/Kestrane Latest.log size=0",
      "included_host_diagnostic_reports=1",
      "skipped_large_host_diagnostic_reports=0",
      "skipped_unreadable_host_diagnostic_reports=1",
      "host_diagnostic_report=host-diagnostic-reports/Live-2025-01-02.ips size=4",
      fmt::format("skipped_unreadable_host_diagnostic_report=Live-2025-01-01.ips operation=metadata error={}",
                  std::strerror(ENOENT)),
  };
  // Comparing the whole list also fixes the order of the lines and rules out extra ones.
  EXPECT_EQ(lines, expected);
}

// Links planted in the support folder, the log folder and the report folder are never
// followed: nothing outside is read into the archive or deleted.
TEST_F(SupportArchive, PlantedLinksAreNotFollowed) {
  start_log();
  write_file(live(), "live");
  const fs::path outside = root_ / "outside";
  write_file(outside / "secret" / "Live-2025-01-01.ips", "secret report");
  write_file(outside / "keep.txt", "keep");
  write_file(outside / "Kestrane 20240101_000001_000.log", "secret log");
  fs::create_directories(folder_);
  fs::create_symlink(outside, folder_ / "folder-link");
  fs::create_symlink(outside / "keep.txt", folder_ / "file-link");
  fs::create_symlink(outside / "secret" / "Live-2025-01-01.ips", reports_ / "Live-2025-01-01.ips");
  // A link to a folder under a report's name: neither it nor the report inside the folder may
  // reach the archive.
  fs::create_symlink(outside / "secret", reports_ / "Live-2025-01-02.ips");
  // Named like a genuine archived log, so the name alone cannot be what keeps it out.
  fs::create_symlink(outside / "Kestrane 20240101_000001_000.log", logs_ / "Kestrane 20240101_000001_000.log");

  auto written = write_support_file(request(), options());
  ASSERT_TRUE(written) << written.error().display();
  // symlink_status looks at the link itself; a plain exists would follow it and answer for the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "folder-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "file-link")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  EXPECT_EQ(read_file(outside / "secret" / "Live-2025-01-01.ips"), "secret report");
  EXPECT_EQ(entry_names(read_archive(archive_)), (std::vector<std::string>{"manifest.txt", "logs/Kestrane Latest.log"}));

  // The support folder itself replaced by a link: the run fails and the target stays.
  fs::remove_all(folder_);
  // Now the link stands where the folder is expected. Cleaning or writing through it would hit the
  // outside folder, so the run has to stop before either.
  fs::create_symlink(outside, folder_);
  auto refused = write_support_file(request(), options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            fmt::format("[INTERNAL] Failed to create Kestrane support file folder: {}: Not a directory",
                        folder_.string()));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "Kestrane Support.zip"));
}

}  // namespace
}  // namespace marrowick_support_file
