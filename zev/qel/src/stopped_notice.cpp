/*
 * Puts a title and a body text in a child X11 window, with the slow font work spread out so that
 * no single call carries all of it. NoticeFonts leaves the index of the text to show behind a
 * mutex, and the drawing's State reads it when it opens its first font, or chooses by itself if it
 * is not there yet. `next` records how far step has come, and paint draws nothing until it reads
 * Done. Each paint wraps and centres the text afresh from the current size, so a resize has to be
 * followed by a paint.
 */
#include "stopped_notice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tesk_log/log.hpp"
#include "x_error_trap.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fontconfig/fontconfig.h>

namespace zev_qel::detail {

namespace {

std::vector<FcChar32> code_points(std::string_view text) {
  std::vector<FcChar32> out;
  const auto* at = reinterpret_cast<const FcChar8*>(text.data());
  int left = static_cast<int>(text.size());
  while (left > 0) {
    FcChar32 c = 0;
    const int used = FcUtf8ToUcs4(at, &c, left);
    // Malformed UTF-8 ends the list here, so callers see only the characters before it.
    if (used <= 0) break;
    out.push_back(c);
    at += used;
    left -= used;
  }
  return out;
}

// Lengths in bytes of the UTF-8 characters of `text`, from `from`.
std::size_t char_length(std::string_view text, std::size_t from) {
  const auto lead = static_cast<unsigned char>(text[from]);
  // The lead byte alone gives the length: 0x41 is one byte, 0xC3 two, 0xE6 three, 0xF0 four. A
  // character cut off at the end of the text is shortened to what is there, and `from` must lie
  // inside the text.
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, text.size() - from);
}

// The fontconfig name of the notice's title or body font for `language` at `pixels`.
std::string font_name(const std::string& language, int pixels, bool bold) {
  std::string pattern = "sans-serif";
  // Zero pixels leaves the size out, which is enough to ask about coverage. "ja", 17 and bold give
  // "sans-serif:pixelsize=17:weight=bold:lang=ja".
  if (pixels > 0) pattern += ":pixelsize=" + std::to_string(pixels);
  if (bold) pattern += ":weight=bold";
  if (!language.empty()) pattern += ":lang=" + language;
  return pattern;
}

// Whether the font fontconfig matches for `name` draws every character of `text`; when it
// does, its file is read once, so that opening it later on the host's thread finds it in the
// page cache.
bool font_draws(const std::string& name, std::string_view text) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  if (pattern == nullptr) return false;
  // Both substitutions have to come before FcFontMatch, which expects a pattern with the
  // configuration's rules and the defaults already applied.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  bool draws = false;
  // The character set and the file name below belong to `match`, so it is destroyed only after
  // their last use.
  FcCharSet* characters = nullptr;
  if (FcPatternGetCharSet(match, FC_CHARSET, 0, &characters) == FcResultMatch) {
    draws = true;
    for (FcChar32 c : code_points(text)) {
      // Spaces and control characters are not asked for, since they need no visible glyph.
      if (c > 0x20 && !FcCharSetHasChar(characters, c)) draws = false;
    }
  }
  FcChar8* file = nullptr;
  if (draws && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    const int fd = ::open(reinterpret_cast<const char*>(file), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[65536];
      std::size_t total = 0;
      // Only the reading matters; the bytes are thrown away. It stops at the end of the file, at
      // an error or once 64 MiB are read, and a failure here does not change the answer.
      for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0 && total < (64u << 20);) total += static_cast<std::size_t>(n);
      ::close(fd);
    }
  }
  FcPatternDestroy(match);
  return draws;
}

}  // namespace

std::shared_ptr<NoticeFonts> NoticeFonts::prepare(std::vector<StoppedNotice::Text> texts) {
  // Made before anything can fail, so the caller gets an object even with no texts or no thread.
  // Its choice then stays empty, and the drawing chooses for itself.
  auto fonts = std::make_shared<NoticeFonts>();
  if (texts.empty()) return fonts;
  try {
    // Detached: the choice is kept by whoever still holds it; the library stays loaded for as
    // long as the process runs.
    std::thread([fonts, texts = std::move(texts)] {
      // The last text is the fallback and is never tested: of three texts, 0 and 1 are checked,
      // and 2 is taken when neither is covered.
      std::size_t chosen = texts.size() - 1;
      for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        const auto& t = texts[i];
        if (font_draws(font_name(t.language, 0, true), t.title) && font_draws(font_name(t.language, 0, false), t.body)) {
          chosen = i;
          break;
        }
      }
      // Locked only to store the result, so chosen() never waits while fontconfig works.
      std::lock_guard lock(fonts->mutex_);
      fonts->chosen_ = chosen;
    }).detach();
  } catch (const std::system_error& e) {
    TESK_LOG_WARN(kLogTarget, "zev web view: no thread to choose the stopped editor's notice's fonts: {}", e.what());
  }
  return fonts;
}

std::optional<std::size_t> NoticeFonts::chosen() const {
  std::lock_guard lock(mutex_);
  return chosen_;
}

// The X side of one notice. It owns the window, cursor, fonts, colours and draw context, and
// borrows the display, which must outlive it.
struct NoticeDrawing::State {
  Display* display = nullptr;
  Window window = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
  std::vector<StoppedNotice::Text> texts;
  Visual* visual = nullptr;
  Colormap colormap = 0;
  XftDraw* draw = nullptr;
  XftFont* title_font = nullptr;
  XftFont* body_font = nullptr;
  XftColor title_colour{};
  XftColor body_colour{};
  // True only when both colours were allocated; the draw context is made only then.
  bool colours = false;
  Cursor cursor = 0;
  std::size_t text = 0;  // the entry of texts shown
  std::shared_ptr<const NoticeFonts> prepared;
  std::string id;
  enum class Step { TitleFont, BodyFont, Draw, Done } next = Step::TitleFont;

  ~State() {
    // X destroys a window together with its parent, so the notice's window may already be gone
    // here and the requests below can raise X errors.
    XErrorTrap trap(display);
    // The draw context refers to the window, so it goes first.
    if (draw != nullptr) XftDrawDestroy(draw);
    if (colours) {
      XftColorFree(display, visual, colormap, &title_colour);
      XftColorFree(display, visual, colormap, &body_colour);
    }
    if (title_font != nullptr) XftFontClose(display, title_font);
    if (body_font != nullptr) XftFontClose(display, body_font);
    if (window != 0) XDestroyWindow(display, window);
    if (cursor != 0) XFreeCursor(display, cursor);
  }

  // Rounded to whole pixels: at scale 1.5 the title gets 26 (25.5) and the body 20 (19.5).
  int title_pixels() const { return static_cast<int>(std::lround(17 * scale)); }
  int body_pixels() const { return static_cast<int>(std::lround(13 * scale)); }

  XftFont* open_font(const std::string& language, int pixels, bool bold) {
    return XftFontOpenName(display, DefaultScreen(display), font_name(language, pixels, bold).c_str());
  }

  bool draws_all(XftFont* font, std::string_view text) {
    for (FcChar32 c : code_points(text)) {
      if (c > 0x20 && !XftCharExists(display, font, c)) return false;
    }
    return true;
  }

  // A font of the text chosen (off the host's thread, or now when that has not happened),
  // with the glyphs of `line` loaded.
  XftFont* open_chosen(bool title) {
    const auto chosen = prepared != nullptr ? prepared->chosen() : std::nullopt;
    if (!chosen) {
      // Sets both fonts and `text` in one go, so the body step then finds its font open and skips
      // this method.
      choose_text();
      return title ? title_font : body_font;
    }
    // Keeps the index inside this drawing's own texts, of which create guarantees at least one.
    text = std::min(*chosen, texts.size() - 1);
    const auto& t = texts[text];
    XftFont* font = open_font(t.language, title ? title_pixels() : body_pixels(), title);
    if (font != nullptr) load_glyphs(font, title ? t.title : t.body);
    return font;
  }

  void load_glyphs(XftFont* font, std::string_view line) {
    std::vector<FT_UInt> glyphs;
    for (FcChar32 c : code_points(line)) glyphs.push_back(XftCharIndex(display, font, c));
    // Loads the glyphs with their bitmaps now, so that the drawing step does not have to rasterise
    // them.
    XftFontLoadGlyphs(display, font, FcTrue, glyphs.data(), static_cast<int>(glyphs.size()));
  }

  // A full run is three calls that return true, true and false; later calls return false and do
  // nothing.
  bool step() {
    switch (next) {
      case Step::TitleFont:
        if (title_font == nullptr) title_font = open_chosen(true);
        next = Step::BodyFont;
        return true;
      case Step::BodyFont:
        if (body_font == nullptr) body_font = open_chosen(false);
        next = Step::Draw;
        return true;
      case Step::Draw:
        // A missing font or draw context is logged once and not tried again. The step still ends
        // at Done, and the window stays with its plain ground.
        if (draw == nullptr || title_font == nullptr || body_font == nullptr) {
          TESK_LOG_WARN(kLogTarget, "zev web view {}: no font for the stopped editor's notice", id);
        }
        // Set before the call, because paint returns at once while `next` is anything else.
        next = Step::Done;
        paint();
        return false;
      case Step::Done:
        return false;
    }
    return false;
  }

  // The first text that the fonts for its language draw completely, with those fonts (on the
  // host's thread: only when the choice made off it is not there yet).
  void choose_text() {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto& t = texts[i];
      XftFont* title = open_font(t.language, title_pixels(), true);
      XftFont* body = open_font(t.language, body_pixels(), false);
      const bool last = i + 1 == texts.size();
      // The last text is taken without a coverage check, as long as both its fonts open. If no
      // text qualifies, both fonts stay null.
      if (title != nullptr && body != nullptr &&
          (last || (draws_all(title, t.title) && draws_all(body, t.body)))) {
        title_font = title;
        body_font = body;
        text = i;
        return;
      }
      // Fonts of a text that was passed over are closed here; the chosen pair is left to the
      // destructor.
      if (title != nullptr) XftFontClose(display, title);
      if (body != nullptr) XftFontClose(display, body);
    }
  }

  int text_width(XftFont* font, std::string_view s) {
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display, font, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()),
                       &extents);
    // The advance rather than the inked width, so spaces at the end of a line count too.
    return extents.xOff;
  }

  // `s` in lines no wider than `limit`: broken at spaces, and inside a word only where the
  // word alone is wider (texts without spaces, as Japanese and Chinese).
  std::vector<std::string> wrap(XftFont* font, std::string_view s, int limit) {
    // With characters one unit wide and a limit of 3, "aa bbbb c" gives "aa", "bbb" and "b c":
    // "bbbb" fits no line and is split, and its rest "b" is joined by the next word.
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
        // The test for an empty line lets a single character wider than the limit stand alone;
        // without it an empty line would be added before each such character.
        if (!line.empty() && text_width(font, longer) > limit) lines.push_back(std::exchange(line, std::string()));
        line += std::string(word.substr(i, n));
        i += n;
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

  void paint() {
    if (next != Step::Done || draw == nullptr || title_font == nullptr || body_font == nullptr) return;
    // Fills the window with its ground, so that lines from an earlier size do not show through.
    XClearWindow(display, window);
    const auto& t = texts[text];
    const int margin = static_cast<int>(std::lround(24 * scale));
    // At scale 1 a width of 800 gives 520, and a width of 40 gives -8, raised to 1, so each
    // character gets its own line.
    const int limit = std::max(1, std::min(width - 2 * margin, static_cast<int>(std::lround(520 * scale))));
    const auto title_lines = wrap(title_font, t.title, limit);
    const auto body_lines = wrap(body_font, t.body, limit);
    const int title_line = title_font->ascent + title_font->descent;
    const int body_line = static_cast<int>(std::lround((body_font->ascent + body_font->descent) * 1.3));
    const int gap = static_cast<int>(std::lround(10 * scale));
    const int total = static_cast<int>(title_lines.size()) * title_line + gap +
                      static_cast<int>(body_lines.size()) * body_line;
    // Centred while there is room, else pinned to the top margin: at scale 1, a total of 70 in a
    // height of 400 starts at 165, and in a height of 60 at 24, running off the bottom.
    int y = std::max(margin, (height - total) / 2);
    auto centred = [&](XftFont* font, XftColor* colour, const std::string& line, int line_height) {
      const int x = std::max(margin, (width - text_width(font, line)) / 2);
      // Xft draws from the baseline. With ascent 12, descent 4 and a line height of 21, the spare
      // 5 pixels put 2 above the text and the baseline at y + 14.
      XftDrawStringUtf8(draw, colour, font, x, y + font->ascent + (line_height - font->ascent - font->descent) / 2,
                        reinterpret_cast<const FcChar8*>(line.data()), static_cast<int>(line.size()));
      // Moves the shared `y` on, so the order of the calls below is the order on screen.
      y += line_height;
    };
    for (const auto& line : title_lines) centred(title_font, &title_colour, line, title_line);
    y += gap;
    for (const auto& line : body_lines) centred(body_font, &body_colour, line, body_line);
  }
};

NoticeDrawing::NoticeDrawing(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is complete only in this file, and the unique_ptr needs that to
// delete it.
NoticeDrawing::~NoticeDrawing() = default;
unsigned long NoticeDrawing::window() const noexcept { return state_->window; }

void NoticeDrawing::resize(int width, int height) {
  // X refuses a window with a side of zero, so both sides are at least 1.
  state_->width = std::max(width, 1);
  state_->height = std::max(height, 1);
  XResizeWindow(state_->display, state_->window, static_cast<unsigned>(state_->width),
                static_cast<unsigned>(state_->height));
}

void NoticeDrawing::paint() { state_->paint(); }
bool NoticeDrawing::step() { return state_->step(); }

std::unique_ptr<NoticeDrawing> NoticeDrawing::create(Display* display, unsigned long holder, int width, int height,
                                                     double scale, std::vector<StoppedNotice::Text> texts,
                                                     std::shared_ptr<const NoticeFonts> prepared,
                                                     std::string_view web_view_id) {
  // Later code indexes `texts` and takes its size minus one, so an empty list has to end here.
  if (texts.empty()) return nullptr;
  auto state = std::make_unique<State>();
  state->display = display;
  state->prepared = std::move(prepared);
  state->id = std::string(web_view_id);
  // The finite test comes first because std::clamp lets NaN through; NaN and infinity become 1,
  // and 0.1 becomes 0.5.
  state->scale = std::clamp(std::isfinite(scale) ? scale : 1.0, 0.5, 8.0);
  state->texts = std::move(texts);
  state->width = std::max(width, 1);
  state->height = std::max(height, 1);
  XErrorTrap trap(display);
  const int screen = DefaultScreen(display);
  state->visual = DefaultVisual(display, screen);
  state->colormap = DefaultColormap(display, screen);
  XColor background{};
  background.red = 0x1c1c;
  background.green = 0x1f1f;
  background.blue = 0x2424;
  background.flags = DoRed | DoGreen | DoBlue;
  XSetWindowAttributes set{};
  set.background_pixel =
      XAllocColor(display, state->colormap, &background) != 0 ? background.pixel : BlackPixel(display, screen);
  set.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
  state->window = XCreateWindow(display, holder, 0, 0, static_cast<unsigned>(state->width),
                                static_cast<unsigned>(state->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &set);
  state->cursor = XCreateFontCursor(display, 60 /* XC_hand2 */);
  XDefineCursor(display, state->window, state->cursor);
  XMapRaised(display, state->window);
  // Returning drops `state`, whose destructor releases the window and cursor requested so far.
  if (trap.failed()) {
    TESK_LOG_WARN(kLogTarget, "zev web view {}: the stopped editor's notice could not be made", web_view_id);
    return nullptr;
  }
  XRenderColor title{0xeeee, 0xf0f0, 0xf2f2, 0xffff};
  XRenderColor body{0xb4b4, 0xbaba, 0xc2c2, 0xffff};
  state->colours = XftColorAllocValue(display, state->visual, state->colormap, &title, &state->title_colour) != 0 &&
                   XftColorAllocValue(display, state->visual, state->colormap, &body, &state->body_colour) != 0;
  // Without colours `draw` stays null and the notice is still returned: it covers the holder with
  // its ground but never shows text.
  if (state->colours) state->draw = XftDrawCreate(display, state->window, state->visual, state->colormap);
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<NoticeDrawing>(new NoticeDrawing(std::move(state)));
}

}  // namespace zev_qel::detail
