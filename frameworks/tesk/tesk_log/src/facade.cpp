// The process-wide log: the one installed file log behind the facade functions.
#include <atomic>
#include <mutex>

#include "tesk_log/file_logger.hpp"
#include "tesk_log/log.hpp"
#include "tesk_log/rt_ring.hpp"

namespace tesk_log {
namespace {

// The most verbose level admitted before a logger is registered: none.
std::atomic<std::uint8_t> g_level_cache{0};
// Registered once and never freed: records may arrive from any thread until the process ends.
std::atomic<FileLogger*> g_logger{nullptr};

std::shared_ptr<FileLoggerState>& installed_state() {
  static std::shared_ptr<FileLoggerState> state;
  return state;
}

}  // namespace

bool log_level_enabled(Level level, std::string_view target) noexcept {
  if (const auto* logger = g_logger.load(std::memory_order_acquire)) {
    return logger->enabled(level, target);
  }
  return static_cast<std::uint8_t>(level) <= g_level_cache.load(std::memory_order_acquire);
}

void log(Level level, std::string_view target, std::string_view message) noexcept {
  if (auto* logger = g_logger.load(std::memory_order_acquire)) {
    logger->log(level, target, message);
  }
}

void log_always(Level level, std::string_view target, std::string_view message) noexcept {
  if (auto* logger = g_logger.load(std::memory_order_acquire)) {
    logger->log(level, target, message, true);
  }
}

std::shared_ptr<FileLoggerState> install_file_logger(LogConfig config) {
  static std::once_flag once;
  std::call_once(once, [&config] {
    ensure_rt_log_ring();  // so that the audio thread never allocates it
    auto state = FileLoggerState::create(std::move(config));
    // The filter is built here, on the installing thread, so that the first records of
    // every level already meet it and the audio thread never builds it.
    auto* logger = new FileLogger(state, LevelFilter::from_environment(), log_style_wants_colour());
    g_level_cache.store(logger->max_level(), std::memory_order_release);
    g_logger.store(logger, std::memory_order_release);
    installed_state() = std::move(state);
  });
  return installed_state();
}

std::shared_ptr<FileLoggerState> take_writer_hold(const std::shared_ptr<FileLoggerState>& state) {
  if (state) {
    state->add_writer_user();
  }
  return state;
}

void release_writer_hold(std::shared_ptr<FileLoggerState> hold) {
  if (hold) {
    hold->remove_writer_user();
  }
}

LogResult<void> flush_pending_logs_blocking() {
  const auto* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) {
    return {};
  }
  return logger->state()->flush_pending();
}

LogResult<std::vector<std::filesystem::path>> collect_recent_log_files(std::uint32_t max_files,
                                                                       std::uint64_t max_bytes) {
  const auto* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) {
    return std::unexpected(LogError{LogErrorKind::Other, 0, "tesk_log is not writing to a log file"});
  }
  return logger->state()->collect_recent(max_files, max_bytes);
}

}  // namespace tesk_log
