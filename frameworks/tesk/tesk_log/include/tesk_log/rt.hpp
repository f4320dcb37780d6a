// The real-time log ring: the only way audio-thread code logs.
//
// A write reserves a slot of a preallocated 4096-slot ring with one atomic addition and
// copies level, target and message into it; the file log's writer thread drains the ring
// into the live log file. Nothing here locks, allocates, waits or makes a system call.
//
//     if (tesk_log::rt_log_enabled(tesk_log::Level::Debug, kTarget)) {
//       tesk_log::write_rt_log(tesk_log::Level::Debug, kTarget, "queue busy fd={}", frames);
//     }
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "tesk_log/log.hpp"

namespace tesk_log {

// False while the ring does not accept records (no plug-in instance exists); otherwise the
// file log's level test.
bool rt_log_enabled(Level level, std::string_view target) noexcept;

// Copies one record into the ring; the message is cut to 256 bytes at a UTF-8 boundary and
// the target to 96 bytes. Returns whether the record was queued: it is dropped while the ring
// does not accept records, and lost when another writer holds its slot.
bool write_rt_log_text(Level level, std::string_view target, std::string_view message) noexcept;

template <class... Args>
bool write_rt_log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  char buffer[256];
  try {
    auto result = fmt::format_to_n(buffer, sizeof buffer, format, std::forward<Args>(args)...);
    const auto used = result.size < sizeof buffer ? result.size : sizeof buffer;
    return write_rt_log_text(level, target, std::string_view(buffer, used));
  } catch (...) {
    return false;
  }
}

}  // namespace tesk_log
