// The page's resize drag: "begin_gui_resize_drag", "request_gui_resize" and
// "end_gui_resize_drag".
//
// While a drag lasts the size follows the real pointer position (read from the X server),
// measured from where the pointer was when the drag began, not the numbers the page
// computes. Every size goes through the controller's constraints, is asked of the host and
// is applied to the editor's runtime only when the host agrees.
//
//     tesk_zev_gui::ResizeDragCommands commands(controller->size_state());
//     commands.begin(request);     // {"ok": true}
//     commands.request(request);   // {"ok": true, "width": 1040, "height": 580}
//     commands.end(request);       // {"ok": true}
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kalvor_json/reader.hpp"
#include "tesk_zev_gui/controller.hpp"

namespace tesk_zev_gui {

using Json = kalvor_json::Json;

struct PointerPosition {
  double x = 0;
  double y = 0;
};

// The pointer in root-window coordinates of the default screen (origin top left); none
// when no X display can be reached.
std::optional<PointerPosition> mouse_location();
// Where mouse_location reads from; tests install their own. Null restores the X server.
void set_mouse_location_source(std::function<std::optional<PointerPosition>()> source);

struct ResizeDragState {
  std::uint64_t drag_id = 0;
  PointerPosition start_mouse;
  double start_width = 0;
  double start_height = 0;
};

// Asks the host for the size (rounded, clamped to the constraints) and applies it to the
// runtime. The host may store a size of its own from inside the request; that size wins.
// A runtime that cannot take the size leaves the stored size as it was and asks the host
// to return to it.
std::expected<std::pair<double, double>, PluginError> apply_gui_resize(GuiSizeState& size, double width, double height);

class ResizeDragCommands {
 public:
  explicit ResizeDragCommands(std::shared_ptr<GuiSizeState> size) : size_(std::move(size)) {}

  // Each takes the command's "request" argument and answers the reply or the error text.
  std::expected<Json, std::string> begin(const Json& request);
  std::expected<Json, std::string> request(const Json& request);
  std::expected<Json, std::string> end(const Json& request);

  const std::optional<ResizeDragState>& drag() const noexcept { return drag_; }

 private:
  std::shared_ptr<GuiSizeState> size_;
  std::optional<ResizeDragState> drag_;
};

}  // namespace tesk_zev_gui
