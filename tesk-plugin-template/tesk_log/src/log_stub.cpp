// Minimal backend so that modules can link before the file log lands; replaced by the
// file logger and the real-time ring.
#include <cstdio>

#include "tesk_log/log.hpp"
#include "tesk_log/rt.hpp"

namespace tesk_log {

bool log_level_enabled(Level level, std::string_view) noexcept { return level <= Level::Info; }

void log(Level level, std::string_view target, std::string_view message) noexcept {
  static constexpr const char* names[] = {"", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
  std::fprintf(stderr, "[%s %.*s] %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

void log_always(Level level, std::string_view target, std::string_view message) noexcept {
  log(level, target, message);
}

bool rt_log_enabled(Level, std::string_view) noexcept { return false; }

void write_rt_log_text(Level, std::string_view, std::string_view) noexcept {}

}  // namespace tesk_log
