// The file log: the backend behind tesk_log/log.hpp.
//
// The entry installs it once per process with the product's LogConfig; every record that
// passes the level filter becomes one line on standard error and in the live log file
// "<application> Latest.log". At the first opening in a process the previous live file is
// archived as "<application> YYYYMMDD_hhmmss_mmm.log" and at most 30 archives are kept.
// While writer holds exist (one per plug-in entry with live instances) a thread named
// "tesk-log-writer" takes lines from a bounded queue of 4096 and drains the real-time
// ring; otherwise lines are written by the thread that logs.
//
//     auto state = tesk_log::install_file_logger(tesk_log::LogConfig::default_folder("Kestrane"));
//     auto hold = tesk_log::take_writer_hold(state);   // first instance created
//     ...
//     tesk_log::release_writer_hold(std::move(hold));  // last instance destroyed
//
// Nothing here waits without a bound: flushing and stopping the writer give up after a
// time limit, and a standard error that is full, broken or closed never keeps a line out
// of the file nor raises SIGPIPE.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tesk_log/level_filter.hpp"
#include "tesk_log/log.hpp"

namespace tesk_log {

class RtLogRing;

inline constexpr std::size_t kLogQueueCapacity = 4096;
inline constexpr std::size_t kMaxLogArchives = 30;
inline constexpr unsigned kArchiveNameAttempts = 1000;
inline constexpr std::string_view kLiveLogSuffix = " Latest.log";
inline constexpr const char* kLogWriterThreadName = "tesk-log-writer";
inline constexpr const char* kLogDirVariable = "TESK_LOG_DIR";

enum class LogConfigMode : std::uint8_t { DefaultFolder = 0, Folder = 1, FilePath = 2, Disabled = 3 };

struct LogConfig {
  LogConfigMode mode = LogConfigMode::Disabled;
  std::string application_name;
  std::filesystem::path folder;
  std::filesystem::path file_path;

  static LogConfig default_folder(std::string application_name);
  static LogConfig in_folder(std::filesystem::path folder, std::string application_name);
  static LogConfig file(std::filesystem::path path);
  static LogConfig disabled();
};

enum class LogErrorKind : std::uint8_t { AlreadyExists, TimedOut, Io, Other };

struct LogError {
  LogErrorKind kind = LogErrorKind::Other;
  int os_error = 0;
  std::string message;

  const std::string& display() const noexcept { return message; }
};

template <class T>
using LogResult = std::expected<T, LogError>;

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

struct FileLoggerOptions {
  std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
  EnvLookup environment;                                         // default: the process environment
  int stderr_fd = 2;
  RtLogRing* ring = nullptr;  // default: the process's ring
  std::chrono::milliseconds flush_timeout{5000};
  std::chrono::milliseconds stop_timeout{1000};
  std::chrono::milliseconds stderr_timeout{50};
  // Runs on the writer thread before each queued line is written (tests stall it here).
  std::function<void()> before_queued_line;
};

// "a/b " → "a_b"; control characters and "*/:<>?\| become underscores, white space is
// trimmed, an empty result is "Application".
std::string sanitize_application_name(std::string_view name);

// Where the live file of this configuration lives; nullopt: no file. DefaultFolder takes the
// folder in TESK_LOG_DIR when that is an absolute path in valid UTF-8, else the user's state
// folder; a relative TESK_LOG_DIR is ignored like a relative XDG_STATE_HOME.
std::optional<std::filesystem::path> live_log_path(const LogConfig& config, const EnvLookup& environment);

// Local time of the instant as YYYYMMDD_hhmmss_mmm.
std::string format_log_file_stamp(std::chrono::system_clock::time_point when);
std::string format_log_file_stamp();

// Whether a file name is one of this application's archives: "<prefix> <stamp>.log" or
// "<prefix> <stamp>-<n>.log", n from 1 to 999. Other files of a shared folder never match.
bool is_log_archive_name(std::string_view name, std::string_view prefix) noexcept;

// The shared state of one file log. The process has one (install_file_logger); tests
// build their own.
class FileLoggerState : public std::enable_shared_from_this<FileLoggerState> {
  struct Passkey {};

 public:
  static std::shared_ptr<FileLoggerState> create(LogConfig config, FileLoggerOptions options = {});
  FileLoggerState(Passkey, LogConfig config, FileLoggerOptions options);
  ~FileLoggerState();
  FileLoggerState(const FileLoggerState&) = delete;
  FileLoggerState& operator=(const FileLoggerState&) = delete;

  // One whole formatted line: queued while the writer runs, written directly otherwise.
  LogResult<std::size_t> write(std::string_view line);
  LogResult<void> flush();

  void add_writer_user();
  void remove_writer_user();
  std::uint32_t writer_users() const noexcept { return writer_users_.load(std::memory_order_acquire); }
  bool writer_running() const noexcept { return writer_present_.load(std::memory_order_acquire); }

  // Every line written before the call is in the sink when it returns successfully.
  LogResult<void> flush_pending();
  // The live file, then archives newest first, within max(max_files, 1) files and
  // max_bytes (the live file is kept even when larger).
  LogResult<std::vector<std::filesystem::path>> collect_recent(std::uint32_t max_files, std::uint64_t max_bytes);

  // Resolves the live file (archiving and pruning) if that has not happened yet.
  void resolve_live_file();
  // The canonical path of the live file once resolved; nullopt without one.
  std::optional<std::filesystem::path> live_path() const;

  std::chrono::system_clock::time_point now() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<std::uint32_t> writer_users_{0};
  std::atomic<bool> writer_present_{false};

};

// The object the facade hands records to.
class FileLogger {
 public:
  FileLogger(std::shared_ptr<FileLoggerState> state, LevelFilter filter, bool colour);

  bool enabled(Level level, std::string_view target) const noexcept { return filter_.enabled(level, target); }
  std::uint8_t max_level() const noexcept { return filter_.max_level(); }
  // Filters (unless ignore_filter), formats and writes one record; errors are ignored.
  void log(Level level, std::string_view target, std::string_view message, bool ignore_filter = false) noexcept;
  const std::shared_ptr<FileLoggerState>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<FileLoggerState> state_;
  LevelFilter filter_;
  bool colour_;
};

// Installs the process's file log once; later calls return the first state (a later
// configuration is ignored). Null when installation failed.
std::shared_ptr<FileLoggerState> install_file_logger(LogConfig config);

std::shared_ptr<FileLoggerState> take_writer_hold(const std::shared_ptr<FileLoggerState>& state);
void release_writer_hold(std::shared_ptr<FileLoggerState> hold);

// Succeeds at once without an installed log; fails with a timed-out error instead of
// waiting for ever.
LogResult<void> flush_pending_logs_blocking();
LogResult<std::vector<std::filesystem::path>> collect_recent_log_files(std::uint32_t max_files,
                                                                       std::uint64_t max_bytes);

}  // namespace tesk_log

template <>
struct fmt::formatter<tesk_log::LogError> : fmt::formatter<std::string_view> {
  auto format(const tesk_log::LogError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
