// The page's "apply_native_cursor" command: the page names the CSS cursor keyword of the
// element under the pointer, and the nearest X11 cursor is set.
//
// The editor's web view lives in a helper process whose toolkit replaces a cursor set on its
// window at the next pointer move, so the cursor is applied to the page itself (a CursorTarget
// that owns the page's cursor style). Hiding is tracked process-wide so that hide and unhide
// stay balanced across editors; an editor that closes while it hid the cursor gives it back.
//
//     tesk_zev_gui::NativeCursorCommand cursor(target);
//     cursor.apply("ew-resize", "pointermove");   // X11 "sb_h_double_arrow", exact
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tesk_zev_gui {

inline constexpr std::string_view kCursorLogTarget = "tesk_zev_gui::commands::cursor";

struct NativeCursor {
  std::string_view x11_name;  // the X cursor (theme) name; "hidden" when hidden
  std::string_view css;       // the CSS keyword that shows it in the page
  std::string_view fidelity;  // "exact", "good-semantic-fallback", "visual-fallback", "arrow-fallback"
};

// The cursor for a CSS cursor intent (exact, case-sensitive match; anything else is the arrow).
NativeCursor resolve_native_cursor(std::string_view intent) noexcept;

// Where the cursor is set: the editor's page.
class CursorTarget {
 public:
  virtual ~CursorTarget() = default;
  virtual void hide() = 0;
  virtual void unhide() = 0;
  virtual void set(const NativeCursor& cursor) = 0;
};

// One editor's command. Releasing it (the editor closes) unhides a cursor it hid.
class NativeCursorCommand {
 public:
  explicit NativeCursorCommand(std::shared_ptr<CursorTarget> target) : target_(std::move(target)) {}
  ~NativeCursorCommand();
  NativeCursorCommand(const NativeCursorCommand&) = delete;
  NativeCursorCommand& operator=(const NativeCursorCommand&) = delete;

  // Always true: the intent was read.
  bool apply(std::string_view intent, std::string_view reason);

 private:
  std::shared_ptr<CursorTarget> target_;
  bool hid_ = false;
};

// Whether some editor has the cursor hidden; for tests.
bool native_cursor_hidden() noexcept;

}  // namespace tesk_zev_gui
