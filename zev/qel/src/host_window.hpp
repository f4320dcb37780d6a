// The window of the plug-in's own process that an editor keeps in the host's window for its
// whole life (its holder): the helper's window is placed inside it, never straight into the
// host's window. Some hosts adopt the first window placed in theirs and are destroyed with it
// (Ardour gives a VST3 editor a GTK 2 socket, which does); a helper or a page's web process
// that ends then takes only its own window, and the host's window stays for the notice that
// says so and for the editor that comes back.
//
// The holder fills the host's window and follows its size, draws nothing of its own (its
// background is the host window's), and shows the stopped editor's notice when asked. It is
// made over an X connection of its own, served through the host loop's fd callbacks, on the
// host's main thread. Web views built into one host window share its holder; a pin
// (`HostWindowPin`) keeps it between one web view and the next.
//
//     auto holder = HostWindow::acquire(parent, id);     // the helper's parent: holder->window()
//     holder->show_notice(1, std::move(notice), scale, fonts, id);
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "stopped_notice.hpp"
#include "zev_qel/error.hpp"
#include "zev_qel/web_view.hpp"

namespace zev_qel::detail {

class HostWindow : public std::enable_shared_from_this<HostWindow> {
 public:
  // The holder in `host_window`: the one already there, else a new one. Main thread.
  static std::expected<std::shared_ptr<HostWindow>, QelError> acquire(std::uint64_t host_window,
                                                                      std::string_view web_view_id);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // The holder's X11 window (the helper's parent) and the host's.
  std::uint64_t window() const noexcept;
  std::uint64_t host_window() const noexcept;
  // Whether the holder is still there (the host has not destroyed its window).
  bool alive() const noexcept;
  // Takes the host window's size now (it also follows it whenever its events are served), so
  // that a helper that reads the holder's size next sees the host's.
  void follow_host_size();

  // Shows `notice` over the whole of the holder for the web view `owner` (replacing any notice
  // shown), until `remove_notice(owner)`. False (logged) when it cannot be drawn.
  bool show_notice(std::uint64_t owner, StoppedNotice notice, double scale, std::shared_ptr<NoticeFonts> fonts,
                   std::string_view web_view_id);
  void remove_notice(std::uint64_t owner);
  // The notice's X11 window while `owner`'s notice is shown, else 0.
  std::uint64_t notice_window(std::uint64_t owner) const noexcept;

  struct State;
  explicit HostWindow(std::unique_ptr<State> state);

 private:
  static std::expected<std::shared_ptr<HostWindow>, QelError> make(std::uint64_t host_window,
                                                                   std::string_view web_view_id);
  void serve();
  std::unique_ptr<State> state_;
};

}  // namespace zev_qel::detail
