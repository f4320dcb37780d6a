// How this module writes its lines: through the framework log, with an optional observer
// that sees every line before the level filter (tests check the exact texts with it).
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "tesk_log/log.hpp"

namespace tesk_zev_gui::detail {

using LogObserver = void (*)(tesk_log::Level level, std::string_view target, std::string_view message);

// Installs (or with null removes) the observer. Process-wide.
void set_log_observer(LogObserver observer) noexcept;
LogObserver log_observer() noexcept;
bool log_wanted(tesk_log::Level level, std::string_view target) noexcept;

template <class... Args>
void gui_log(tesk_log::Level level, std::string_view target, fmt::format_string<Args...> format,
             Args&&... args) noexcept {
  const auto observer = log_observer();
  const bool enabled = tesk_log::log_level_enabled(level, target);
  if (observer == nullptr && !enabled) {
    return;
  }
  try {
    const auto message = fmt::format(format, std::forward<Args>(args)...);
    if (observer != nullptr) {
      observer(level, target, message);
    }
    if (enabled) {
      tesk_log::log(level, target, message);
    }
  } catch (...) {
  }
}

}  // namespace tesk_zev_gui::detail

#define ZEV_GUI_DEBUG(target, ...) ::tesk_zev_gui::detail::gui_log(::tesk_log::Level::Debug, target, __VA_ARGS__)
#define ZEV_GUI_INFO(target, ...) ::tesk_zev_gui::detail::gui_log(::tesk_log::Level::Info, target, __VA_ARGS__)
#define ZEV_GUI_WARN(target, ...) ::tesk_zev_gui::detail::gui_log(::tesk_log::Level::Warn, target, __VA_ARGS__)
#define ZEV_GUI_ERROR(target, ...) ::tesk_zev_gui::detail::gui_log(::tesk_log::Level::Error, target, __VA_ARGS__)
