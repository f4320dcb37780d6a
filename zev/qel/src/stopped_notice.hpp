// The notice a web view leaves in the host's window when its page is gone (its helper or its
// page's web process ended): a window of its own inside the editor's holder window
// (host_window.hpp), drawn by the plug-in process itself with plain X11 and Xft over the
// holder's X connection, on the host's main thread.
//
// Which text the notice shows depends on the fonts at hand (the user's language first, then
// English). Finding that out is fontconfig's first use in many hosts: it reads its
// configuration and caches, or scans the fonts when the cache is cold, which took a host's
// thread near a second. So the choice is made on a thread of its own as soon as the texts are
// known (`NoticeFonts::prepare`). Drawing the notice then takes a few steps, each in a host
// callback of its own (`NoticeDrawing::step`): its window with the notice's ground at once,
// then each font opened with the glyphs of its text, then the text drawn.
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
  // Makes the notice's window, a child of `holder` of `width` x `height`, on `display`, with
  // the notice's ground and no text yet; null (logged) when the window cannot be made. Main
  // thread.
  static std::unique_ptr<NoticeDrawing> create(_XDisplay* display, unsigned long holder, int width, int height,
                                               double scale, std::vector<StoppedNotice::Text> texts,
                                               std::shared_ptr<const NoticeFonts> prepared, std::string_view web_view_id);
  ~NoticeDrawing();
  NoticeDrawing(const NoticeDrawing&) = delete;
  NoticeDrawing& operator=(const NoticeDrawing&) = delete;

  unsigned long window() const noexcept;
  void resize(int width, int height);
  // Takes the next step towards the drawn notice: the fonts of the text that `prepared` chose
  // (chosen here when it has not), one at a time with the glyphs of their text, then the text
  // drawn. True while steps remain. Main thread.
  bool step();
  // Draws the whole notice again (at an Expose, after a resize), once its fonts are open.
  void paint();

  struct State;

 private:
  explicit NoticeDrawing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zev_qel::detail
