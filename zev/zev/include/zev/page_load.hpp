// How far the page of one web view has loaded.
//
// The builder makes one `PageLoadMonitor` per web view and installs a page-load handler that
// records the wrapper's navigation events in it; the web-view handle and whoever asks it
// (the GUI host's session, the diagnostics watchdog) share it and read the last state. Used
// on the GUI thread only.
//
//     auto monitor = web_view.page_load_monitor();
//     if (monitor->state() != zev::PageLoadState::Finished) report_slow_page();
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace zev {

inline constexpr std::string_view kPageLoadLogTarget = "zev::page_load";

// The wrapper's navigation event: 0 when a navigation has committed, 1 when it finished.
enum class PageLoadPhase : std::uint8_t { Started = 0, Finished = 1 };

enum class PageLoadState : std::uint8_t { NotStarted = 0, Started = 1, Finished = 2 };

// "NotStarted", "Started", "Finished".
std::string_view debug_name(PageLoadState state) noexcept;

class PageLoadMonitor {
 public:
  static std::shared_ptr<PageLoadMonitor> create() { return std::make_shared<PageLoadMonitor>(); }

  // Stores the phase plus one and logs "WebView page load state: {}" at info level.
  void record(PageLoadPhase phase) noexcept;
  // The same, under the name the GUI host uses.
  void set(PageLoadPhase phase) noexcept { record(phase); }
  PageLoadState state() const noexcept { return state_; }

 private:
  PageLoadState state_ = PageLoadState::NotStarted;
};

}  // namespace zev
