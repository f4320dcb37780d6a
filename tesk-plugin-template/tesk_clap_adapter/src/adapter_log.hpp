// How this module writes its lines: framework-log lines for main-thread code, real-time
// ring lines for code that may run on the audio thread. An optional observer sees every
// line before the filters (tests use it to check the exact texts).
#pragma once

#include <atomic>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "tesk_log/log.hpp"
#include "tesk_log/rt.hpp"

namespace tesk_clap_adapter::detail {

enum class LogSink : unsigned char { File, Ring };

using LogObserver = void (*)(LogSink sink, tesk_log::Level level, std::string_view target, std::string_view message);

// Installs (or with null removes) the observer. Process-wide.
void set_log_observer(LogObserver observer) noexcept;
LogObserver log_observer() noexcept;

template <class... Args>
void file_log(tesk_log::Level level, std::string_view target, fmt::format_string<Args...> format,
              Args&&... args) noexcept {
  const auto observer = log_observer();
  const bool enabled = tesk_log::log_level_enabled(level, target);
  if (observer == nullptr && !enabled) {
    return;
  }
  try {
    const auto message = fmt::format(format, std::forward<Args>(args)...);
    if (observer != nullptr) {
      observer(LogSink::File, level, target, message);
    }
    if (enabled) {
      tesk_log::log(level, target, message);
    }
  } catch (...) {
  }
}

// Real-time safe: formats into a stack buffer, never allocates.
template <class... Args>
void ring_log(tesk_log::Level level, std::string_view target, fmt::format_string<Args...> format,
              Args&&... args) noexcept {
  const auto observer = log_observer();
  const bool enabled = tesk_log::rt_log_enabled(level, target);
  if (observer == nullptr && !enabled) {
    return;
  }
  char buffer[256];
  try {
    auto result = fmt::format_to_n(buffer, sizeof buffer, format, std::forward<Args>(args)...);
    const std::string_view message(buffer, result.size < sizeof buffer ? result.size : sizeof buffer);
    if (observer != nullptr) {
      observer(LogSink::Ring, level, target, message);
    }
    if (enabled) {
      tesk_log::write_rt_log_text(level, target, message);
    }
  } catch (...) {
  }
}

}  // namespace tesk_clap_adapter::detail

namespace tesk_clap_adapter {

// Targets shared by several files: the copies across the C boundary, and the instance's own
// lines that are not about one extension.
inline constexpr std::string_view kFfiTarget = "tesk_clap_adapter::abi::ffi";
inline constexpr std::string_view kAbiTarget = "tesk_clap_adapter::abi";

}  // namespace tesk_clap_adapter
