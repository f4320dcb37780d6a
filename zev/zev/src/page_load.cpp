/*
 * Records how far the page has loaded and logs each change.
 */
#include "zev/page_load.hpp"

#include "tesk_log/log.hpp"

namespace zev {

std::string_view debug_name(PageLoadState state) noexcept {
  switch (state) {
    case PageLoadState::NotStarted:
      return "NotStarted";
    case PageLoadState::Started:
      return "Started";
    case PageLoadState::Finished:
      return "Finished";
  }
  return "NotStarted";
}

void PageLoadMonitor::record(PageLoadPhase phase) noexcept {
  // Phase 0 becomes state 1 and phase 1 becomes state 2, so both enums must keep matching order.
  auto next = static_cast<PageLoadState>(static_cast<std::uint8_t>(phase) + 1);
  TESK_LOG_INFO(kPageLoadLogTarget, "WebView page load state: {}", debug_name(next));
  state_ = next;
}

}  // namespace zev
