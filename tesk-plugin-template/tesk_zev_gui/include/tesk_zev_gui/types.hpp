// What the GUI host shares with its neighbours: the host's window API and parent window,
// the size constraints of an editor, the clock of the recreate wait, and the debug forms
// of errors and results that its log lines print.
//
//     tesk_zev_gui::ParentWindow parent{tesk_zev_gui::GuiApi::X11, window_id};
//     TESK_LOG_DEBUG(target, "result={}", tesk_zev_gui::debug_form(result));   // Err(InvalidState)
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tesk_clap_adapter/gui.hpp"
#include "tesk_clap_adapter/plugin_error.hpp"

namespace tesk_zev_gui {

using tesk_clap_adapter::GuiApi;
using tesk_clap_adapter::GuiConfig;
using tesk_clap_adapter::PluginError;

using GuiResult = std::expected<void, PluginError>;

// The window API a runtime is built for. X11 is this platform's native embedding.
inline constexpr GuiApi kNativeGuiApi = GuiApi::X11;

// "Cocoa", "Win32", "X11".
std::string_view debug_name(GuiApi api) noexcept;
// GuiConfig { api: X11, is_floating: false }
std::string debug_form(const GuiConfig& config);
// InvalidState, or Message("text").
std::string debug_form(const PluginError& error);
// Ok(()), or Err(...) around the error's form.
std::string debug_form(const GuiResult& result);

// The host's parent window as set_parent gives it: the NSView pointer, the Win32 handle or
// the X11 window id, stored unchanged; checked only when a runtime is built.
struct ParentWindow {
  GuiApi api = kNativeGuiApi;
  std::uint64_t handle = 0;
  friend bool operator==(const ParentWindow&, const ParentWindow&) = default;
};

// A parent window as the runtime factory receives it: checked and converted.
struct ParentWindowHandle {
  GuiApi api = kNativeGuiApi;
  std::uint64_t handle = 0;  // the X11 window id fits 32 bits
};

struct GuiSizeConstraints {
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
};

// The monotonic clock of the recreate wait; tests give the controller a fake one.
class GuiClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~GuiClock() = default;
  virtual Instant now() const = 0;
  // One blocking sleep of the calling thread.
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

std::shared_ptr<GuiClock> steady_gui_clock();

// A process-unique, non-zero number of the calling thread, rendered as ThreadId(n).
std::uint64_t gui_thread_number() noexcept;

}  // namespace tesk_zev_gui
