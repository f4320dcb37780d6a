#include "stopped_notice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform_os/unique_fd.hpp"
#include "tesk_log/log.hpp"
#include "zev_host_loop/host_loop.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fontconfig/fontconfig.h>

namespace zev_qel::detail {

namespace {

// Xlib reports errors through one handler for the whole process, which the host uses too.
// Ours is set only around our own requests, which are finished (XSync) before the host's is
// put back; errors of other connections go on to the host's handler.
Display* trapped_display = nullptr;
int trapped_errors = 0;
XErrorHandler host_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == trapped_display) {
    ++trapped_errors;
    return 0;
  }
  return host_handler != nullptr ? host_handler(display, event) : 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    trapped_display = display;
    trapped_errors = 0;
    host_handler = XSetErrorHandler(on_x_error);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(host_handler);
    trapped_display = nullptr;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Whether a request made so far failed (waits for the server's answers).
  bool failed() {
    XSync(display_, False);
    return trapped_errors > 0;
  }

 private:
  Display* display_;
};

std::vector<FcChar32> code_points(std::string_view text) {
  std::vector<FcChar32> out;
  const auto* at = reinterpret_cast<const FcChar8*>(text.data());
  int left = static_cast<int>(text.size());
  while (left > 0) {
    FcChar32 c = 0;
    const int used = FcUtf8ToUcs4(at, &c, left);
    if (used <= 0) break;
    out.push_back(c);
    at += used;
    left -= used;
  }
  return out;
}

bool draws_all(Display* display, XftFont* font, std::string_view text) {
  for (FcChar32 c : code_points(text)) {
    if (c > 0x20 && !XftCharExists(display, font, c)) return false;
  }
  return true;
}

// Lengths in bytes of the UTF-8 characters of `text`, from `from`.
std::size_t char_length(std::string_view text, std::size_t from) {
  const auto lead = static_cast<unsigned char>(text[from]);
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, text.size() - from);
}

}  // namespace

struct StoppedNoticeWindow::State {
  std::string id;
  StoppedNotice notice;
  double scale = 1.0;
  Display* display = nullptr;
  Window parent = 0;
  Window window = 0;
  int width = 0;
  int height = 0;
  Visual* visual = nullptr;
  Colormap colormap = 0;
  XftDraw* draw = nullptr;
  XftFont* title_font = nullptr;
  XftFont* body_font = nullptr;
  XftColor title_colour{};
  XftColor body_colour{};
  bool colours = false;
  unsigned long background = 0;
  std::size_t text = 0;  // the entry of notice.texts shown
  // The host's windows from the parent up to the top level, watched for being shown again.
  std::vector<Window> ancestors;
  bool viewable = true;
  zev_host_loop::FdWatch watch;

  ~State() {
    watch.release_and_close();
    if (display == nullptr) return;
    {
      ErrorTrap trap(display);
      for (Window w : ancestors) XSelectInput(display, w, NoEventMask);
      if (draw != nullptr) XftDrawDestroy(draw);
      if (colours) {
        XftColorFree(display, visual, colormap, &title_colour);
        XftColorFree(display, visual, colormap, &body_colour);
      }
      if (title_font != nullptr) XftFontClose(display, title_font);
      if (body_font != nullptr) XftFontClose(display, body_font);
      if (window != 0) XDestroyWindow(display, window);
    }
    XCloseDisplay(display);
  }

  bool is_viewable() {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  XftFont* open_font(const std::string& language, int pixels, bool bold) {
    std::string pattern = "sans-serif:pixelsize=" + std::to_string(pixels);
    if (bold) pattern += ":weight=bold";
    if (!language.empty()) pattern += ":lang=" + language;
    return XftFontOpenName(display, DefaultScreen(display), pattern.c_str());
  }

  // The first text that the fonts for its language draw completely, with those fonts.
  void choose_text() {
    const int title_pixels = static_cast<int>(std::lround(17 * scale));
    const int body_pixels = static_cast<int>(std::lround(13 * scale));
    for (std::size_t i = 0; i < notice.texts.size(); ++i) {
      const auto& t = notice.texts[i];
      XftFont* title = open_font(t.language, title_pixels, true);
      XftFont* body = open_font(t.language, body_pixels, false);
      const bool last = i + 1 == notice.texts.size();
      if (title != nullptr && body != nullptr &&
          (last || (draws_all(display, title, t.title) && draws_all(display, body, t.body)))) {
        title_font = title;
        body_font = body;
        text = i;
        return;
      }
      if (title != nullptr) XftFontClose(display, title);
      if (body != nullptr) XftFontClose(display, body);
    }
  }

  int text_width(XftFont* font, std::string_view s) {
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display, font, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()),
                       &extents);
    return extents.xOff;
  }

  // `s` in lines no wider than `limit`: broken at spaces, and inside a word only where the
  // word alone is wider (texts without spaces, as Japanese and Chinese).
  std::vector<std::string> wrap(XftFont* font, std::string_view s, int limit) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < s.size()) {
      const std::size_t space = s.find(' ', at);
      const std::string_view word = s.substr(at, space == std::string_view::npos ? s.npos : space - at);
      at = space == std::string_view::npos ? s.size() : space + 1;
      const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (text_width(font, joined) <= limit) {
        line = joined;
        continue;
      }
      if (!line.empty()) lines.push_back(std::exchange(line, std::string()));
      // The word alone, character by character when it does not fit a line.
      for (std::size_t i = 0; i < word.size();) {
        const std::size_t n = char_length(word, i);
        const std::string longer = line + std::string(word.substr(i, n));
        if (!line.empty() && text_width(font, longer) > limit) lines.push_back(std::exchange(line, std::string()));
        line += std::string(word.substr(i, n));
        i += n;
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

  void paint() {
    if (draw == nullptr || title_font == nullptr || body_font == nullptr) return;
    XClearWindow(display, window);
    const auto& t = notice.texts[text];
    const int margin = static_cast<int>(std::lround(24 * scale));
    const int limit = std::max(1, std::min(width - 2 * margin, static_cast<int>(std::lround(520 * scale))));
    const auto title_lines = wrap(title_font, t.title, limit);
    const auto body_lines = wrap(body_font, t.body, limit);
    const int title_line = title_font->ascent + title_font->descent;
    const int body_line = static_cast<int>(std::lround((body_font->ascent + body_font->descent) * 1.3));
    const int gap = static_cast<int>(std::lround(10 * scale));
    const int total = static_cast<int>(title_lines.size()) * title_line + gap +
                      static_cast<int>(body_lines.size()) * body_line;
    int y = std::max(margin, (height - total) / 2);
    auto centred = [&](XftFont* font, XftColor* colour, const std::string& line, int line_height) {
      const int x = std::max(margin, (width - text_width(font, line)) / 2);
      XftDrawStringUtf8(draw, colour, font, x, y + font->ascent + (line_height - font->ascent - font->descent) / 2,
                        reinterpret_cast<const FcChar8*>(line.data()), static_cast<int>(line.size()));
      y += line_height;
    };
    for (const auto& line : title_lines) centred(title_font, &title_colour, line, title_line);
    y += gap;
    for (const auto& line : body_lines) centred(body_font, &body_colour, line, body_line);
  }

  // Serves our connection's events; true when the user asked for the editor back.
  bool serve() {
    bool reopen = false;
    bool repaint = false;
    ErrorTrap trap(display);
    do {
      while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        switch (event.type) {
          case Expose:
            if (event.xexpose.window == window && event.xexpose.count == 0) repaint = true;
            break;
          case ButtonRelease:
            if (event.xbutton.window == window && event.xbutton.button == Button1) reopen = true;
            break;
          case ConfigureNotify:
            if (event.xconfigure.window == parent &&
                (event.xconfigure.width != width || event.xconfigure.height != height)) {
              width = event.xconfigure.width;
              height = event.xconfigure.height;
              XResizeWindow(display, window, static_cast<unsigned>(std::max(width, 1)),
                            static_cast<unsigned>(std::max(height, 1)));
              repaint = true;
            }
            break;
          case MapNotify:
          case UnmapNotify: {
            // Hidden and shown again while the editor stays: the host closed the plug-in's
            // window and opened it again.
            const bool now = is_viewable();
            if (now && !viewable) reopen = true;
            viewable = now;
            break;
          }
          default:
            break;
        }
      }
      XSync(display, False);
    } while (XQLength(display) > 0);
    if (repaint) paint();
    XFlush(display);
    return reopen;
  }
};

StoppedNoticeWindow::StoppedNoticeWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
StoppedNoticeWindow::~StoppedNoticeWindow() = default;
std::uint64_t StoppedNoticeWindow::window() const noexcept { return state_->window; }

std::unique_ptr<StoppedNoticeWindow> StoppedNoticeWindow::open(std::uint64_t parent, double scale,
                                                               StoppedNotice notice, const std::string& web_view_id) {
  if (notice.texts.empty() || parent == 0) return nullptr;
  auto state = std::make_shared<State>();
  state->id = web_view_id;
  state->notice = std::move(notice);
  state->scale = std::clamp(std::isfinite(scale) ? scale : 1.0, 0.5, 8.0);
  state->parent = static_cast<Window>(parent);
  state->display = XOpenDisplay(nullptr);
  if (state->display == nullptr) {
    TESK_LOG_WARN(kLogTarget, "zev web view {}: no X display for the stopped editor's notice", web_view_id);
    return nullptr;
  }
  Display* display = state->display;
  {
    ErrorTrap trap(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, state->parent, &attributes) == 0 || trap.failed()) {
      TESK_LOG_WARN(kLogTarget, "zev web view {}: the host's window is gone; no stopped editor's notice", web_view_id);
      return nullptr;
    }
    state->width = std::max(attributes.width, 1);
    state->height = std::max(attributes.height, 1);
    const int screen = DefaultScreen(display);
    state->visual = DefaultVisual(display, screen);
    state->colormap = DefaultColormap(display, screen);
    XColor background{};
    background.red = 0x1c1c;
    background.green = 0x1f1f;
    background.blue = 0x2424;
    background.flags = DoRed | DoGreen | DoBlue;
    state->background = XAllocColor(display, state->colormap, &background) != 0 ? background.pixel
                                                                                : BlackPixel(display, screen);
    XSetWindowAttributes set{};
    set.background_pixel = state->background;
    set.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    state->window = XCreateWindow(display, state->parent, 0, 0, static_cast<unsigned>(state->width),
                                  static_cast<unsigned>(state->height), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixel | CWEventMask, &set);
    XDefineCursor(display, state->window, XCreateFontCursor(display, 60 /* XC_hand2 */));
    // The host's windows up to the top level, for their size and for being shown again.
    XSelectInput(display, state->parent, StructureNotifyMask);
    state->ancestors.push_back(state->parent);
    for (Window w = state->parent;;) {
      Window root = 0, up = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, w, &root, &up, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      if (up == 0 || up == root) break;
      XSelectInput(display, up, StructureNotifyMask);
      state->ancestors.push_back(up);
      w = up;
    }
    XMapRaised(display, state->window);
    if (trap.failed()) {
      TESK_LOG_WARN(kLogTarget, "zev web view {}: the stopped editor's notice could not be made", web_view_id);
      return nullptr;
    }
    state->viewable = state->is_viewable();
    state->choose_text();
    XRenderColor title{0xeeee, 0xf0f0, 0xf2f2, 0xffff};
    XRenderColor body{0xb4b4, 0xbaba, 0xc2c2, 0xffff};
    state->colours = XftColorAllocValue(display, state->visual, state->colormap, &title, &state->title_colour) != 0 &&
                     XftColorAllocValue(display, state->visual, state->colormap, &body, &state->body_colour) != 0;
    if (state->colours) state->draw = XftDrawCreate(display, state->window, state->visual, state->colormap);
    if (state->draw == nullptr || state->title_font == nullptr) {
      TESK_LOG_WARN(kLogTarget, "zev web view {}: no font for the stopped editor's notice", web_view_id);
    }
  }
  // The host watches a copy of the connection's fd, closed only once the host has let go of it
  // (closing the display at once must not free a number the host still watches).
  platform_os::UniqueFd watched(::fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0));
  if (!watched) {
    TESK_LOG_WARN(kLogTarget, "zev web view {}: the stopped editor's notice cannot be served: {}", web_view_id,
                  std::strerror(errno));
    return nullptr;
  }
  std::weak_ptr<State> weak = state;
  auto watch = zev_host_loop::HostLoop::watch_fd(watched.get(), zev_host_loop::kFdRead,
                                                 [weak](zev_host_loop::FdEvents) {
                                                   auto self = weak.lock();  // reopening may drop the notice
                                                   if (self && self->serve() && self->notice.reopen) self->notice.reopen();
                                                 });
  if (!watch) {
    TESK_LOG_WARN(kLogTarget, "zev web view {}: the stopped editor's notice cannot be served: {}", web_view_id,
                  watch.error().display());
    return nullptr;
  }
  state->watch = std::move(*watch);
  (void)watched.release();  // the host loop closes it once the host has let go of it
  // Events read meanwhile are already in Xlib's queue: the fd would not wake for them.
  (void)state->serve();
  state->paint();
  XFlush(display);
  TESK_LOG_INFO(kLogTarget, "zev web view {}: the host's window shows that the editor stopped", web_view_id);
  return std::unique_ptr<StoppedNoticeWindow>(new StoppedNoticeWindow(std::move(state)));
}

}  // namespace zev_qel::detail
