#include "host_window.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform_os/unique_fd.hpp"
#include "tesk_log/log.hpp"
#include "x_error_trap.hpp"
#include "zev_host_loop/host_loop.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace zev_qel {

namespace detail {

struct HostWindowPinState {
  std::uint64_t host_window = 0;
  // The holder once a web view has made it; kept while the pin lives.
  std::shared_ptr<HostWindow> holder;
};

namespace {

// The holders and pins by host window. Main thread only.
struct Entry {
  std::weak_ptr<HostWindow> holder;
  std::weak_ptr<HostWindowPinState> pin;
};
std::map<std::uint64_t, Entry>& entries() {
  static auto* map = new std::map<std::uint64_t, Entry>();
  return *map;
}

void forget_unused_entries() {
  std::erase_if(entries(), [](const auto& entry) { return entry.second.holder.expired() && entry.second.pin.expired(); });
}

}  // namespace

struct NoticeSlot {
  std::uint64_t owner = 0;
  std::unique_ptr<NoticeDrawing> drawing;
  std::move_only_function<void()> reopen;
};

struct HostWindow::State {
  std::uint64_t id = 0;  // for logs: the host window
  Display* display = nullptr;
  // Written to have the holder served in the next host callback: the notice's next step (each
  // step of drawing it stays short), or events that a wait for the server (XSync) read into
  // Xlib's queue, for which the connection's fd would not wake.
  platform_os::UniqueFd wake_fd;
  zev_host_loop::FdWatch wake_watch;
  bool step_asked = false;
  Window host = 0;
  Window holder = 0;
  int width = 1;
  int height = 1;
  bool gone = false;
  // The host's windows from its window up to the top level, watched for their size (the first)
  // and for being shown again.
  std::vector<Window> ancestors;
  bool viewable = false;
  std::optional<NoticeSlot> notice;
  zev_host_loop::FdWatch watch;

  ~State() {
    watch.release_and_close();
    if (wake_watch) {
      wake_watch.release_and_close();
      (void)wake_fd.release();  // the host loop closes it once the host has let go of it
    }
    if (display == nullptr) return;
    {
      XErrorTrap trap(display);
      notice.reset();
      for (Window w : ancestors) XSelectInput(display, w, NoEventMask);
      // The helper's window inside goes with it (the helper finds out and lets go of it).
      if (holder != 0 && !gone) XDestroyWindow(display, holder);
    }
    XCloseDisplay(display);
  }

  bool holder_viewable() {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, holder, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd && ::write(wake_fd.get(), &one, sizeof one) != sizeof one && errno != EAGAIN) {
      TESK_LOG_WARN(kLogTarget, "zev web view: the editor's window cannot ask for its next turn: {}", std::strerror(errno));
    }
  }
  void ask_for_step() {
    step_asked = true;
    wake();
  }
  // Called last by whatever waited for the server: events it read meanwhile are served next.
  void settle() {
    XFlush(display);
    if (XQLength(display) > 0) wake();
  }

  void resize_to(int w, int h) {
    width = std::max(w, 1);
    height = std::max(h, 1);
    XResizeWindow(display, holder, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (notice && notice->drawing) notice->drawing->resize(width, height);
  }
};

HostWindow::HostWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
HostWindow::~HostWindow() = default;

std::uint64_t HostWindow::window() const noexcept { return state_->holder; }
std::uint64_t HostWindow::host_window() const noexcept { return state_->host; }
bool HostWindow::alive() const noexcept { return !state_->gone; }

void HostWindow::follow_host_size() {
  State& s = *state_;
  if (s.gone) return;
  {
    XErrorTrap trap(s.display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(s.display, s.host, &attributes) != 0 && !trap.failed() &&
        (attributes.width != s.width || attributes.height != s.height)) {
      s.resize_to(attributes.width, attributes.height);
    }
  }
  s.settle();
}

// Serves the holder's connection: the host window's size, its windows shown again, the
// notice's drawing and clicks. A click on the notice, or the holder shown again after it was
// hidden (hosts that keep the editor while its window is closed), asks for the editor back.
void HostWindow::serve() {
  auto self = shared_from_this();  // asking for the editor back may drop its last web view
  State& s = *state_;
  bool reopen = false;
  if (s.wake_fd) {
    std::uint64_t count = 0;
    (void)!::read(s.wake_fd.get(), &count, sizeof count);
  }
  const bool step = std::exchange(s.step_asked, false);
  // Until no event is left in Xlib's queue: a wait for the server's answers (XSync) reads the
  // events that came meanwhile into the queue, and the connection's fd would not wake for them.
  do {
    bool repaint = false;
    XErrorTrap trap(s.display);
    while (XPending(s.display) > 0) {
      XEvent event{};
      XNextEvent(s.display, &event);
      const Window notice = s.notice && s.notice->drawing ? s.notice->drawing->window() : 0;
      switch (event.type) {
        case Expose:
          if (notice != 0 && event.xexpose.window == notice && event.xexpose.count == 0) repaint = true;
          break;
        case ButtonRelease:
          if (notice != 0 && event.xbutton.window == notice && event.xbutton.button == Button1) reopen = true;
          break;
        case ConfigureNotify:
          if (event.xconfigure.window == s.host &&
              (event.xconfigure.width != s.width || event.xconfigure.height != s.height)) {
            s.resize_to(event.xconfigure.width, event.xconfigure.height);
            repaint = true;
          }
          break;
        case DestroyNotify:
          if (event.xdestroywindow.window == s.holder) s.gone = true;
          break;
        case MapNotify:
        case UnmapNotify: {
          if (s.gone) break;
          const bool now = s.holder_viewable();
          if (now && !s.viewable && s.notice) reopen = true;
          s.viewable = now;
          break;
        }
        default:
          break;
      }
    }
    if (repaint && s.notice && s.notice->drawing) s.notice->drawing->paint();
  } while (XQLength(s.display) > 0);
  // One step of the notice's drawing at a time; the next comes with the next callback.
  if (step && s.notice && s.notice->drawing) {
    bool more = false;
    {
      XErrorTrap trap(s.display);
      more = s.notice->drawing->step();
    }
    if (more) s.ask_for_step();
  }
  s.settle();
  if (reopen && s.notice && s.notice->reopen) s.notice->reopen();
}

bool HostWindow::show_notice(std::uint64_t owner, StoppedNotice notice, double scale,
                             std::shared_ptr<NoticeFonts> fonts, std::string_view web_view_id) {
  State& s = *state_;
  s.notice.reset();
  if (s.gone) {
    TESK_LOG_WARN(kLogTarget, "zev web view {}: the host's window is gone; no stopped editor's notice", web_view_id);
    return false;
  }
  {
    XErrorTrap trap(s.display);
    auto drawing = NoticeDrawing::create(s.display, s.holder, s.width, s.height, scale, std::move(notice.texts),
                                         std::move(fonts), web_view_id);
    if (!drawing) return false;
    s.notice = NoticeSlot{owner, std::move(drawing), std::move(notice.reopen)};
    s.viewable = s.holder_viewable();
  }
  // Its text in the next callbacks, one step each.
  s.ask_for_step();
  TESK_LOG_INFO(kLogTarget, "zev web view {}: the host's window shows that the editor stopped", web_view_id);
  return true;
}

void HostWindow::remove_notice(std::uint64_t owner) {
  State& s = *state_;
  if (!s.notice || s.notice->owner != owner) return;
  {
    XErrorTrap trap(s.display);
    s.notice.reset();
  }
  s.settle();
}

std::uint64_t HostWindow::notice_window(std::uint64_t owner) const noexcept {
  const State& s = *state_;
  return s.notice && s.notice->owner == owner && s.notice->drawing ? s.notice->drawing->window() : 0;
}

std::expected<std::shared_ptr<HostWindow>, QelError> HostWindow::make(std::uint64_t host_window,
                                                                      std::string_view web_view_id) {
  auto state = std::make_unique<HostWindow::State>();
  state->id = host_window;
  state->host = static_cast<Window>(host_window);
  state->display = XOpenDisplay(nullptr);
  if (state->display == nullptr) {
    return std::unexpected(QelError::window_handle_unavailable("no X display for the editor's window"));
  }
  Display* display = state->display;
  {
    XErrorTrap trap(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, state->host, &attributes) == 0 || trap.failed()) {
      return std::unexpected(QelError::window_handle_unavailable("the host's window is not there"));
    }
    state->width = std::max(attributes.width, 1);
    state->height = std::max(attributes.height, 1);
    // The host's background shows through; nothing is drawn into the holder itself.
    XSetWindowAttributes set{};
    set.background_pixmap = ParentRelative;
    set.event_mask = StructureNotifyMask;
    state->holder = XCreateWindow(display, state->host, 0, 0, static_cast<unsigned>(state->width),
                                  static_cast<unsigned>(state->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixmap | CWEventMask, &set);
    // The host's windows up to the top level, for their size and for being shown again.
    for (Window w = state->host;;) {
      XSelectInput(display, w, StructureNotifyMask);
      state->ancestors.push_back(w);
      Window root = 0, up = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, w, &root, &up, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      if (up == 0 || up == root) break;
      w = up;
    }
    XMapWindow(display, state->holder);
    if (trap.failed()) {
      return std::unexpected(QelError::window_handle_unavailable("the editor's window could not be placed in the host's"));
    }
    state->viewable = state->holder_viewable();
  }
  // The host watches a copy of the connection's fd, closed only once the host has let go of it
  // (closing the display at once must not free a number the host still watches).
  platform_os::UniqueFd watched(::fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0));
  if (!watched) return std::unexpected(QelError::io_error(std::strerror(errno)));
  auto holder = std::make_shared<HostWindow>(std::move(state));
  std::weak_ptr<HostWindow> weak = holder;
  auto watch = zev_host_loop::HostLoop::watch_fd(watched.get(), zev_host_loop::kFdRead, [weak](zev_host_loop::FdEvents) {
    if (auto self = weak.lock()) self->serve();
  });
  if (!watch) return std::unexpected(QelError::window_handle_unavailable(watch.error().display()));
  holder->state_->watch = std::move(*watch);
  (void)watched.release();  // the host loop closes it once the host has let go of it
  holder->state_->wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (holder->state_->wake_fd) {
    auto wake = zev_host_loop::HostLoop::watch_fd(holder->state_->wake_fd.get(), zev_host_loop::kFdRead,
                                                  [weak](zev_host_loop::FdEvents) {
                                                    if (auto self = weak.lock()) self->serve();
                                                  });
    if (wake) holder->state_->wake_watch = std::move(*wake);
  }
  if (!holder->state_->wake_watch) {
    TESK_LOG_WARN(kLogTarget, "zev web view {}: the editor's window cannot ask for turns of its own; its notice is "
                  "drawn when its window is next shown", web_view_id);
  }
  holder->state_->settle();
  TESK_LOG_DEBUG(kLogTarget, "zev web view {}: the editor's window {:#x} placed in the host's window {:#x}",
                 web_view_id, holder->window(), host_window);
  return holder;
}

std::expected<std::shared_ptr<HostWindow>, QelError> HostWindow::acquire(std::uint64_t host_window,
                                                                         std::string_view web_view_id) {
  forget_unused_entries();
  Entry& entry = entries()[host_window];
  if (auto holder = entry.holder.lock(); holder && holder->alive()) return holder;
  auto made = make(host_window, web_view_id);
  if (!made) return made;
  entry.holder = *made;
  if (auto pin = entry.pin.lock()) pin->holder = *made;
  return made;
}

}  // namespace detail

HostWindowPin::HostWindowPin(std::shared_ptr<detail::HostWindowPinState> state) : state_(std::move(state)) {}
HostWindowPin::HostWindowPin(HostWindowPin&&) noexcept = default;
HostWindowPin& HostWindowPin::operator=(HostWindowPin&&) noexcept = default;
HostWindowPin::~HostWindowPin() = default;

HostWindowPin pin_host_window(WindowHandle parent) {
  if (parent.kind != WindowHandleKind::X11 || parent.handle == 0) return HostWindowPin();
  detail::forget_unused_entries();
  auto& entry = detail::entries()[parent.handle];
  auto state = entry.pin.lock();
  if (!state) {
    state = std::make_shared<detail::HostWindowPinState>();
    state->host_window = parent.handle;
    entry.pin = state;
  }
  if (auto holder = entry.holder.lock()) state->holder = std::move(holder);
  return HostWindowPin(std::move(state));
}

}  // namespace zev_qel
