// The page's resize drag: "begin_gui_resize_drag", "request_gui_resize" and
// "end_gui_resize_drag".
//
// During a drag the page reports its size at the press and then that size plus the pointer's
// screen motion since the press (from its own pointer events, so nothing that happened
// before a command arrived is lost); the motion is in the screen's pixels, the page's sizes
// in its own (the window's pixels divided by the host's scale). Every size goes through the
// controller's constraints, is asked of the host in pixels and is applied to the editor's
// runtime only when the host agrees.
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

struct ResizeDragState {
  std::uint64_t drag_id = 0;
  // The page's size at the press, in its own pixels and in the window's.
  double start_width = 0;
  double start_height = 0;
  double start_pixel_width = 0;
  double start_pixel_height = 0;
};

// Asks the host for the size in pixels (rounded, clamped to the constraints) and applies it to the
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
