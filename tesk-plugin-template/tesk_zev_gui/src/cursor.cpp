/*
 * Maps a page's cursor intent to a native X11 and CSS cursor name, then drives the window's cursor
 * target with the result. A constant table answers the lookup, and the command object turns the
 * answer into hide, unhide and set calls. Whether the cursor is hidden lives in one process-wide
 * flag, so every command object shares it, and an atomic exchange on it limits hide and unhide to
 * real changes of state.
 */
#include "tesk_zev_gui/cursor.hpp"

#include <array>
#include <atomic>

#include "gui_log.hpp"

namespace tesk_zev_gui {

namespace {

// Each writer uses exchange and acts on the old value: two "none" intents in a row call hide once,
// because the second finds true already.
std::atomic<bool> g_hidden{false};

struct CursorEntry {
  std::string_view intent;
  NativeCursor cursor;
};

// The fidelity label says how close the native shape comes to the intent; it travels with the
// cursor and ends up in the debug line.
constexpr std::string_view kExact = "exact";
constexpr std::string_view kSemantic = "good-semantic-fallback";
constexpr std::string_view kVisual = "visual-fallback";
constexpr std::string_view kArrowFallback = "arrow-fallback";

constexpr NativeCursor kArrow{"left_ptr", "default", kExact};

// X cursor names as the core cursor font and the common cursor themes give them.
constexpr std::array kCursors{
    CursorEntry{"arrow", kArrow},
    CursorEntry{"text", {"xterm", "text", kExact}},
    CursorEntry{"vertical-text", {"vertical-text", "vertical-text", kExact}},
    CursorEntry{"pointer", {"hand2", "pointer", kExact}},
    CursorEntry{"crosshair", {"crosshair", "crosshair", kExact}},
    CursorEntry{"grab", {"grab", "grab", kExact}},
    CursorEntry{"grabbing", {"grabbing", "grabbing", kExact}},
    CursorEntry{"context-menu", {"context-menu", "context-menu", kExact}},
    CursorEntry{"zoom-in", {"zoom-in", "zoom-in", kExact}},
    CursorEntry{"zoom-out", {"zoom-out", "zoom-out", kExact}},
    CursorEntry{"alias", {"dnd-link", "alias", kSemantic}},
    CursorEntry{"copy", {"dnd-copy", "copy", kSemantic}},
    CursorEntry{"no-drop", {"dnd-no-drop", "no-drop", kSemantic}},
    CursorEntry{"not-allowed", {"crossed_circle", "not-allowed", kSemantic}},
    CursorEntry{"col-resize", {"sb_h_double_arrow", "col-resize", kSemantic}},
    CursorEntry{"row-resize", {"sb_v_double_arrow", "row-resize", kSemantic}},
    CursorEntry{"move", {"grab", "grab", kVisual}},
    CursorEntry{"e-resize", {"right_side", "e-resize", kExact}},
    CursorEntry{"w-resize", {"left_side", "w-resize", kExact}},
    CursorEntry{"n-resize", {"top_side", "n-resize", kExact}},
    CursorEntry{"s-resize", {"bottom_side", "s-resize", kExact}},
    CursorEntry{"ne-resize", {"top_right_corner", "ne-resize", kExact}},
    CursorEntry{"nw-resize", {"top_left_corner", "nw-resize", kExact}},
    CursorEntry{"se-resize", {"bottom_right_corner", "se-resize", kExact}},
    CursorEntry{"sw-resize", {"bottom_left_corner", "sw-resize", kExact}},
    CursorEntry{"ew-resize", {"sb_h_double_arrow", "ew-resize", kExact}},
    CursorEntry{"ns-resize", {"sb_v_double_arrow", "ns-resize", kExact}},
    CursorEntry{"nesw-resize", {"fd_double_arrow", "nesw-resize", kExact}},
    CursorEntry{"nwse-resize", {"bd_double_arrow", "nwse-resize", kExact}},
};

}  // namespace

// Scans the table in order and takes the first match. "none" is answered before the scan because
// it has no table row.
NativeCursor resolve_native_cursor(std::string_view intent) noexcept {
  if (intent == "none") {
    return {"hidden", "none", kExact};
  }
  for (const auto& entry : kCursors) {
    if (entry.intent == intent) {
      return entry.cursor;
    }
  }
  // An unknown intent gets the arrow's names but its own label, so the log tells it from a real
  // "arrow", which is labelled exact.
  return {kArrow.x11_name, kArrow.css, kArrowFallback};
}

bool native_cursor_hidden() noexcept { return g_hidden.load(); }

NativeCursorCommand::~NativeCursorCommand() {
  // The editor goes while its page had the cursor hidden: the next editor starts shown.
  if (hid_ && g_hidden.exchange(false) && target_) {
    target_->unhide();
  }
}

// Calls the target only where there is one, but updates the flag and hid_ either way. For "none"
// the resolved name serves only the log line, since set is not called.
bool NativeCursorCommand::apply(std::string_view intent, std::string_view reason) {
  const NativeCursor cursor = resolve_native_cursor(intent);
  if (intent == "none") {
    if (!g_hidden.exchange(true) && target_) {
      target_->hide();
    }
    // Set even when the flag was already true, so that this object's destructor knows its last
    // intent was to hide.
    hid_ = true;
  } else {
    // Showing comes before the new shape is set, and happens only if the flag was still true.
    if (g_hidden.exchange(false) && target_) {
      target_->unhide();
    }
    hid_ = false;
    if (target_) {
      target_->set(cursor);
    }
  }
  ZEV_GUI_DEBUG(kCursorLogTarget, "native cursor bridge: reason={} cursor_intent={} native={} fidelity={} applied={}",
                reason, intent, cursor.x11_name, cursor.fidelity, true);
  return true;
}

}  // namespace tesk_zev_gui
