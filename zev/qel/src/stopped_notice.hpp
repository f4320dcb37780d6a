// The notice a web view leaves in the host's window when its page is gone (its helper or its
// page's web process ended): a window of its own inside the editor's holder window
// (host_window.hpp), drawn by the plug-in process itself with plain X11 and Xft over the
// holder's X connection, on the host's main thread.
//
// Which text the notice shows depends on the fonts at hand (the user's language first, then
// English). Finding that out is fontconfig's first use in many hosts: it reads its
// configuration and caches, or scans the fonts when the cache is cold, which can take a host's
// thread hundreds of milliseconds. So the choice is made on a thread of its own as soon as the
// texts are known (`NoticeFonts::prepare`), and drawing the notice later only opens the fonts
// of the chosen text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zev_qel/web_view.hpp"

struct _XDisplay;

namespace zev_qel::detail {

class NoticeFonts {
 public:
  // Starts choosing for `texts` on a thread of its own and returns at once. Any thread.
  static std::shared_ptr<NoticeFonts> prepare(std::vector<StoppedNotice::Text> texts);
  // The entry of the texts to show, once chosen: the first whose characters the fonts for its
  // language draw completely, else the last. Any thread.
  std::optional<std::size_t> chosen() const;

  struct Choice;

 private:
  mutable std::mutex mutex_;
  std::optional<std::size_t> chosen_;
};

class NoticeDrawing {
 public:
  // Makes the notice's window, a child of `holder` of `width` x `height`, on `display`, and
  // opens the fonts of the text `prepared` chose (or chooses now when it has not yet); null
  // (logged) when the window cannot be made. Main thread.
  static std::unique_ptr<NoticeDrawing> create(_XDisplay* display, unsigned long holder, int width, int height,
                                               double scale, std::vector<StoppedNotice::Text> texts,
                                               const NoticeFonts* prepared, std::string_view web_view_id);
  ~NoticeDrawing();
  NoticeDrawing(const NoticeDrawing&) = delete;
  NoticeDrawing& operator=(const NoticeDrawing&) = delete;

  unsigned long window() const noexcept;
  void resize(int width, int height);
  // Draws the whole notice (at an Expose, after a resize).
  void paint();

  struct State;

 private:
  explicit NoticeDrawing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zev_qel::detail
