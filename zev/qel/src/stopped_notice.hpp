// The notice a web view leaves in the host's window when its helper has ended: a child
// window of the host's window, drawn by the plug-in process itself with plain X11 and Xft
// over a connection of its own, served through the host loop's fd callbacks. It follows the
// host's window's size, asks for the editor back when clicked or when the host's window is
// shown again after it was hidden, and goes with the web view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zev_qel/web_view.hpp"

namespace zev_qel::detail {

class StoppedNoticeWindow {
 public:
  // Opens the notice over the whole of `parent`; null (logged) when the display or the
  // parent window cannot be reached. Main thread.
  static std::unique_ptr<StoppedNoticeWindow> open(std::uint64_t parent, double scale, StoppedNotice notice,
                                                   const std::string& web_view_id);
  ~StoppedNoticeWindow();
  StoppedNoticeWindow(const StoppedNoticeWindow&) = delete;
  StoppedNoticeWindow& operator=(const StoppedNoticeWindow&) = delete;

  // The notice's own X11 window (for tests and logs).
  std::uint64_t window() const noexcept;

  struct State;

 private:
  explicit StoppedNoticeWindow(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zev_qel::detail
