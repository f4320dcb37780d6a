// The framework log: one process-wide facade that every module logs through.
//
// A record has a level, a target (the module path of the code that logs, such as
// "tesk_clap_adapter::abi::entry_callbacks") and a message. Ordinary code uses the
// macros below; they test the filter before formatting anything:
//
//     TESK_LOG_INFO("kestrane_core_device::settings", "loaded {} presets", count);
//
// Code on the host's audio thread must not use these: it writes to the real-time
// ring instead (tesk_log/rt.hpp), which never locks, allocates or makes a system call.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tesk_log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Whether a record of this level and target would pass the filter. No lock, no allocation.
bool log_level_enabled(Level level, std::string_view target) noexcept;

// Filters, formats and writes one record. Never throws.
void log(Level level, std::string_view target, std::string_view message) noexcept;

// Writes one record whatever the level filter says (for the few lines that must reach the
// file even when their level is filtered out, such as a host quirk noticed once).
void log_always(Level level, std::string_view target, std::string_view message) noexcept;

template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (!log_level_enabled(level, target)) {
    return;
  }
  try {
    log(level, target, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // Formatting failed (out of memory): the record is lost, the caller goes on.
  }
}

}  // namespace tesk_log

#define TESK_LOG_ERROR(target, ...) ::tesk_log::logf(::tesk_log::Level::Error, target, __VA_ARGS__)
#define TESK_LOG_WARN(target, ...) ::tesk_log::logf(::tesk_log::Level::Warn, target, __VA_ARGS__)
#define TESK_LOG_INFO(target, ...) ::tesk_log::logf(::tesk_log::Level::Info, target, __VA_ARGS__)
#define TESK_LOG_DEBUG(target, ...) ::tesk_log::logf(::tesk_log::Level::Debug, target, __VA_ARGS__)
#define TESK_LOG_TRACE(target, ...) ::tesk_log::logf(::tesk_log::Level::Trace, target, __VA_ARGS__)
