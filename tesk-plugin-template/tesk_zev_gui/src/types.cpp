/*
 * Supplies the small shared pieces of the GUI layer: the log observer hook, the text forms of
 * configurations, errors and results, the default clock and the thread numbers. The text forms
 * build on one another, from a result to its error and from a configuration to its API name. The
 * observer, the clock and the thread counter are process-wide state.
 */
#include "tesk_zev_gui/types.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "gui_log.hpp"

namespace tesk_zev_gui {

namespace detail {
namespace {
// Atomic, so the observer can be swapped while other threads are logging.
std::atomic<LogObserver> g_observer{nullptr};
}
void set_log_observer(LogObserver observer) noexcept { g_observer.store(observer); }
LogObserver log_observer() noexcept { return g_observer.load(); }
// An installed observer makes a message wanted even when its level is disabled for the target.
bool log_wanted(tesk_log::Level level, std::string_view target) noexcept {
  return log_observer() != nullptr || tesk_log::log_level_enabled(level, target);
}
}  // namespace detail

std::string_view debug_name(GuiApi api) noexcept {
  switch (api) {
    case GuiApi::Cocoa:
      return "Cocoa";
    case GuiApi::Win32:
      return "Win32";
    case GuiApi::X11:
      return "X11";
  }
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

std::string debug_form(const GuiConfig& config) {
  // Doubled braces print as single ones: "GuiConfig { api: X11, is_floating: false }".
  return fmt::format("GuiConfig {{ api: {}, is_floating: {} }}", debug_name(config.api), config.is_floating);
}

std::string debug_form(const PluginError& error) {
  using Kind = PluginError::Kind;
  switch (error.kind()) {
    case Kind::InvalidParameter:
      return "InvalidParameter";
    case Kind::InvalidState:
      return "InvalidState";
    case Kind::UnsupportedHostGuiThreadingModel:
      return "UnsupportedHostGuiThreadingModel";
    case Kind::RequiresInactive:
      return "RequiresInactive";
    case Kind::Message:
      break;
  }
  // Quotes and backslashes get a backslash in front, so the message a"b prints as Message("a\"b").
  // Other characters, line breaks included, pass through as they are.
  std::string quoted;
  for (char c : error.display()) {
    if (c == '"' || c == '\\') {
      quoted.push_back('\\');
    }
    quoted.push_back(c);
  }
  return fmt::format("Message(\"{}\")", quoted);
}

std::string debug_form(const GuiResult& result) {
  return result ? std::string("Ok(())") : fmt::format("Err({})", debug_form(result.error()));
}

namespace {
class SteadyGuiClock final : public GuiClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};
}  // namespace

std::shared_ptr<GuiClock> steady_gui_clock() {
  // Created on the first call and then shared by later callers; the initialisation of a local
  // static is thread-safe.
  static const auto clock = std::make_shared<SteadyGuiClock>();
  return clock;
}

std::uint64_t gui_thread_number() noexcept {
  static std::atomic<std::uint64_t> next{1};
  // A thread draws its number on its first call and keeps it. Counting starts at 1, and the number
  // of a finished thread is not handed out again, unlike a system thread id.
  thread_local const std::uint64_t number = next.fetch_add(1);
  return number;
}

}  // namespace tesk_zev_gui
