/*
 * Pins down the exact text of log lines and the rules for names and paths around them. The line
 * tests format one record at a fixed time and compare it byte for byte, including how foreign text
 * is escaped. The others cover the archive stamp, cleaning an application name, recognising its
 * archives and choosing the live file from a configuration and an environment, without touching
 * the disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "support/log_test_support.hpp"
#include "tesk_log/file_logger.hpp"
#include "tesk_log/line_format.hpp"

namespace tesk_log {
namespace {

using testing::fixed_time;

// Formats into an empty buffer, so the result is the complete record with its closing newline.
std::string line_of(Level level, std::string_view target, std::string_view message, bool colour = false) {
  fmt::memory_buffer out;
  append_log_line(out, fixed_time(), level, target, message, colour);
  return fmt::to_string(out);
}

TEST(LogLine, HeaderPadsTheLevelAndLeavesOutAnEmptyTarget) {
  struct Case {
    Level level;
    std::string_view target;
    std::string_view expected;
  };
  // Levels are padded to five characters. Without a target the separating space is left out but
  // the padding stays, which gives "INFO ]".
  const Case cases[] = {
      {Level::Error, "a::b", "[2024-05-01T09:30:12Z ERROR a::b] hello\n"},
      {Level::Warn, "a::b", "[2024-05-01T09:30:12Z WARN  a::b] hello\n"},
      {Level::Info, "a::b", "[2024-05-01T09:30:12Z INFO  a::b] hello\n"},
      {Level::Debug, "a::b", "[2024-05-01T09:30:12Z DEBUG a::b] hello\n"},
      {Level::Trace, "a::b", "[2024-05-01T09:30:12Z TRACE a::b] hello\n"},
      {Level::Info, "", "[2024-05-01T09:30:12Z INFO ] hello\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_of(c.level, c.target, "hello"), c.expected);
  }
}

TEST(LogLine, LineBreaksBecomeIndentedContinuationLines) {
  // Four spaces mark a continuation, so a line that starts with a bracket is always the start of a
  // record.
  EXPECT_EQ(line_of(Level::Info, "t", "one\ntwo\nthree"),
            "[2024-05-01T09:30:12Z INFO  t] one\n    two\n    three\n");
}

TEST(LogLine, OutsideTextCannotForgeLinesOrTerminalCodes) {
  struct Case {
    std::string_view target;
    std::string_view message;
    std::string_view expected;
  };
  const Case cases[] = {
      {"t", "a\rb", "[2024-05-01T09:30:12Z INFO  t] a\\rb\n"},
      {"t", "\x1b[31mred", "[2024-05-01T09:30:12Z INFO  t] \\x1b[31mred\n"},
      {"t", std::string_view("nul\0x", 5), "[2024-05-01T09:30:12Z INFO  t] nul\\x00x\n"},
      {"t", "del\x7f", "[2024-05-01T09:30:12Z INFO  t] del\\x7f\n"},
      {"t", "c1 \xc2\x85 ls \xe2\x80\xa8", "[2024-05-01T09:30:12Z INFO  t] c1 \\u{85} ls \\u{2028}\n"},
      {"t", "bad \xff byte", "[2024-05-01T09:30:12Z INFO  t] bad \\xff byte\n"},
      {"t", "tab\tok, caf\xc3\xa9", "[2024-05-01T09:30:12Z INFO  t] tab\tok, caf\xc3\xa9\n"},
      {"t", "x\n[2024-05-01T09:30:12Z ERROR core] forged",
       "[2024-05-01T09:30:12Z INFO  t] x\n    [2024-05-01T09:30:12Z ERROR core] forged\n"},
      {"page\n[x ERROR y] z", "m", "[2024-05-01T09:30:12Z INFO  page\\n[x ERROR y] z] m\n"},
      {"a\tb", "m", "[2024-05-01T09:30:12Z INFO  a\\tb] m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_of(Level::Info, c.target, c.message), c.expected) << c.message;
  }
}

TEST(LogLine, ColourOnlyWhenAsked) {
  EXPECT_EQ(line_of(Level::Info, "t", "m").find('\x1b'), std::string::npos);
  // Colour wraps the padded level only, with the reset after the padding, so the columns stay the
  // same on screen.
  EXPECT_EQ(line_of(Level::Info, "t", "m", true), "[2024-05-01T09:30:12Z \x1b[32mINFO \x1b[0m t] m\n");
}

// Switches the time zone of the whole process while it lives. tzset() has to follow each change
// for the C library to take it up.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    // An empty old_ stands for a variable that was not set, so it is removed again.
    old_.empty() ? (void)::unsetenv("TZ") : (void)::setenv("TZ", old_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string old_;
};

// The stamp is local time, with milliseconds always as three digits: taking 345 ms off the fixed
// time gives 000, not 0.
TEST(LogFileStamp, LocalDateTimeAndMilliseconds) {
  {
    TimeZone utc("UTC");
    EXPECT_EQ(format_log_file_stamp(fixed_time()), "20240501_093012_345");
    EXPECT_EQ(format_log_file_stamp(fixed_time() - std::chrono::milliseconds(345)), "20240501_093012_000");
  }
  // In POSIX zone texts the sign is reversed: JST-9 lies nine hours ahead of UTC, so 09:30 becomes
  // 18:30.
  TimeZone tokyo("JST-9");
  EXPECT_EQ(format_log_file_stamp(fixed_time()), "20240501_183012_345");
}

TEST(ApplicationName, Sanitized) {
  // Spaces at both ends go, including the Unicode ones, and characters unfit for a file name
  // become one underscore each. A leading tab turns into an underscore instead of being trimmed,
  // and a name with nothing left falls back to "Application".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Kestrane", "Kestrane"},
      {" a/b ", "a_b"},
      {"   ", "Application"},
      {"", "Application"},
      {"x:y*z?<>|\"\\", "x_y_z______"},
      {"\tname", "_name"},
      {"\xc2\xa0K\xe3\x80\x80", "K"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(sanitize_application_name(name), expected) << name;
  }
}

TEST(ArchiveName, OnlyThisApplicationsStampedNames) {
  // The stamp must follow the name directly, which keeps the files of "Kestrane Pro" apart from
  // those of "Kestrane". Suffixes run from 1 to 999 without leading zeros, the same range that
  // archiving tries. A plain number with milliseconds, even negative, also counts as a stamp.
  const std::pair<std::string_view, bool> cases[] = {
      {"Kestrane 20240501_093012_345.log", true},
      {"Kestrane 20240501_093012_345-1.log", true},
      {"Kestrane 20240501_093012_345-999.log", true},
      {"Kestrane 1714555812_345.log", true},
      {"Kestrane -5_000.log", true},
      {"Kestrane Latest.log", false},
      {"Kestrane 20240501_093012_345-1000.log", false},
      {"Kestrane 20240501_093012_345-01.log", false},
      {"Kestrane 20240501_093012_345.txt", false},
      {"Kestrane Pro 20240501_093012_345.log", false},
      {"Kestrane Pro Latest.log", false},
      {"Kestrane notes.log", false},
      {"Kestrane20240501_093012_345.log", false},
      {"Other 20240501_093012_345.log", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_log_archive_name(name, "Kestrane"), expected) << name;
  }
}

TEST(LiveLogPath, ByModeAndEnvironment) {
  namespace fs = std::filesystem;
  using Env = std::map<std::string, std::string>;
  struct Case {
    LogConfig config;
    Env env;
    std::optional<fs::path> expected;
  };
  // TESK_LOG_DIR comes first and is used as the folder itself; then XDG_STATE_HOME, then
  // .local/state under HOME, both with subfolders added. A relative, empty or badly encoded value
  // is passed over as if unset. The name ".." gives no path, so it cannot lead out of the folder.
  const Case cases[] = {
      {LogConfig::default_folder("Kestrane"), {{"HOME", "/h"}},
       fs::path("/h/.local/state/Marrowick/Kestrane/Kestrane Latest.log")},
      {LogConfig::default_folder("Kestrane"), {{"HOME", "/h"}, {"TESK_LOG_DIR", "/d"}},
       fs::path("/d/Kestrane Latest.log")},
      {LogConfig::default_folder("Kestrane"), {{"HOME", "/h"}, {"TESK_LOG_DIR", "/d\xff"}},
       fs::path("/h/.local/state/Marrowick/Kestrane/Kestrane Latest.log")},
      {LogConfig::default_folder("Kestrane"), {{"HOME", "/h"}, {"TESK_LOG_DIR", ""}},
       fs::path("/h/.local/state/Marrowick/Kestrane/Kestrane Latest.log")},
      {LogConfig::default_folder("Kestrane"), {{"HOME", "/h"}, {"TESK_LOG_DIR", "logs"}},
       fs::path("/h/.local/state/Marrowick/Kestrane/Kestrane Latest.log")},
      {LogConfig::default_folder("Kestrane"), {{"TESK_LOG_DIR", "./logs"}}, std::nullopt},
      {LogConfig::default_folder("Kestrane"), {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}},
       fs::path("/s/Marrowick/Kestrane/Kestrane Latest.log")},
      {LogConfig::default_folder("Kestrane"), {{"XDG_STATE_HOME", "/s"}}, fs::path("/s/Marrowick/Kestrane/Kestrane Latest.log")},
      {LogConfig::default_folder("Kestrane"), {{"HOME", "/h"}, {"XDG_STATE_HOME", "s"}},
       fs::path("/h/.local/state/Marrowick/Kestrane/Kestrane Latest.log")},
      {LogConfig::default_folder("Kestrane"), {{"HOME", "h"}, {"XDG_STATE_HOME", ""}}, std::nullopt},
      {LogConfig::default_folder(" a/b "), {{"TESK_LOG_DIR", "/d"}}, fs::path("/d/a_b Latest.log")},
      {LogConfig::default_folder(".."), {{"HOME", "/h"}}, std::nullopt},
      {LogConfig::default_folder("Kestrane"), {}, std::nullopt},
      {LogConfig::in_folder("/f", "Kestrane"), {{"HOME", "/h"}}, fs::path("/f/Kestrane Latest.log")},
      {LogConfig::file("/x/my.log"), {{"HOME", "/h"}}, fs::path("/x/my.log")},
      {LogConfig::disabled(), {{"HOME", "/h"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&c](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      // Keeps a variable that is set but empty distinct from a missing one, so the code under test
      // has to deal with both.
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(live_log_path(c.config, env), c.expected);
  }
}

}  // namespace
}  // namespace tesk_log
