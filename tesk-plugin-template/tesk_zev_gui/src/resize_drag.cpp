#include "tesk_zev_gui/resize_drag.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "gui_log.hpp"
#include "record_reader.hpp"

namespace tesk_zev_gui {

namespace {

std::uint32_t to_u32(double value) {
  const double rounded = std::round(value);  // halves away from zero
  if (!(rounded > 0)) {
    return 0;
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

Json ok() { return Json{{"ok", true}}; }

}  // namespace

std::expected<std::pair<double, double>, PluginError> apply_gui_resize(GuiSizeState& size, double width, double height) {
  const auto [w, h] = size.clamp_size_to_constraints(to_u32(width), to_u32(height));
  const std::uint64_t revision = size.size_revision();
  auto asked = size.host_gui() ? size.host_gui()->request_resize(w, h)
                               : std::expected<void, PluginError>(
                                     std::unexpected(PluginError::message("host does not expose CLAP GUI extension")));
  if (size.size_revision() != revision) {
    // The host stored a size while it was asked: that is the size in force.
    const auto [cw, ch] = size.current_size();
    return std::pair<double, double>(cw, ch);
  }
  if (!asked) {
    ZEV_GUI_INFO(kControllerLogTarget, "zev resize: the host kept its size; asked for {}x{}: {}", w, h, asked.error());
    return std::unexpected(asked.error());
  }
  if (auto applied = size.resize_runtime(w, h); !applied) {
    // The host took the new size but the editor cannot show it: ask the host back to the
    // size the editor shows, so that both agree again.
    const auto [cw, ch] = size.current_size();
    if (auto back = size.host_gui()->request_resize(cw, ch); !back) {
      ZEV_GUI_WARN(kControllerLogTarget, "zev resize: host refused the return to {}x{}: {}", cw, ch, back.error());
    }
    return std::unexpected(PluginError::message("failed to resize webview"));
  }
  size.store_size(w, h);
  return std::pair<double, double>(w, h);
}

std::expected<Json, std::string> ResizeDragCommands::begin(const Json& request) {
  detail::RecordReader reader(request, "struct BeginGuiResizeDragRequest", {"dragId", "width", "height"});
  auto drag_id = reader.u64("dragId");
  auto width = reader.f64("width");
  auto height = reader.f64("height");
  if (auto error = reader.finish()) {
    return std::unexpected(fmt::format("Failed to deserialize request: {}", *error));
  }
  // The drag starts at the page's size in its own pixels, which are the window's pixels
  // divided by the host's scale.
  const double scale = size_->requested_scale();
  drag_ = ResizeDragState{*drag_id, *width, *height, *width * scale, *height * scale};
  return ok();
}

std::expected<Json, std::string> ResizeDragCommands::request(const Json& request) {
  detail::RecordReader reader(request, "struct RequestGuiResizeRequest", {"width", "height", "dragId"});
  auto width = reader.f64("width");
  auto height = reader.f64("height");
  auto drag_id = reader.optional_u64("dragId");
  if (auto error = reader.finish()) {
    return std::unexpected(fmt::format("Failed to deserialize request: {}", *error));
  }
  const double scale = size_->requested_scale();
  double target_width = *width * scale;
  double target_height = *height * scale;
  if (drag_id && *drag_id && drag_ && drag_->drag_id == **drag_id) {
    // The page adds the pointer's screen motion since the press to its start size: that
    // motion is in the screen's pixels already.
    target_width = drag_->start_pixel_width + (*width - drag_->start_width);
    target_height = drag_->start_pixel_height + (*height - drag_->start_height);
  }
  auto applied = apply_gui_resize(*size_, target_width, target_height);
  if (!applied) {
    return std::unexpected(std::string(applied.error().display()));
  }
  return Json{{"height", applied->second / scale}, {"ok", true}, {"width", applied->first / scale}};
}

std::expected<Json, std::string> ResizeDragCommands::end(const Json& request) {
  detail::RecordReader reader(request, "struct EndGuiResizeDragRequest", {"dragId"});
  auto drag_id = reader.u64("dragId");
  if (auto error = reader.finish()) {
    return std::unexpected(fmt::format("Failed to deserialize request: {}", *error));
  }
  if (drag_ && drag_->drag_id == *drag_id) {
    drag_.reset();
  }
  return ok();
}

}  // namespace tesk_zev_gui
