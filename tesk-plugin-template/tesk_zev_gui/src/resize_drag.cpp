#include "tesk_zev_gui/resize_drag.hpp"

#include <X11/Xlib.h>

#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "gui_log.hpp"
#include "record_reader.hpp"

namespace tesk_zev_gui {

namespace {

std::mutex g_source_mutex;
std::function<std::optional<PointerPosition>()> g_source;

// The display stays open for the process: the pointer is read on every drag step.
std::optional<PointerPosition> x11_pointer() {
  static Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return std::nullopt;
  }
  Window root = DefaultRootWindow(display);
  Window root_return = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, root, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    return std::nullopt;
  }
  return PointerPosition{static_cast<double>(root_x), static_cast<double>(root_y)};
}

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

std::optional<PointerPosition> mouse_location() {
  std::function<std::optional<PointerPosition>()> source;
  {
    std::lock_guard lock(g_source_mutex);
    source = g_source;
  }
  return source ? source() : x11_pointer();
}

void set_mouse_location_source(std::function<std::optional<PointerPosition>()> source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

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
  auto mouse = mouse_location();
  if (mouse) {
    drag_ = ResizeDragState{*drag_id, *mouse, *width, *height};
  }
  return Json{{"ok", mouse.has_value()}};
}

std::expected<Json, std::string> ResizeDragCommands::request(const Json& request) {
  detail::RecordReader reader(request, "struct RequestGuiResizeRequest", {"width", "height", "dragId"});
  auto width = reader.f64("width");
  auto height = reader.f64("height");
  auto drag_id = reader.optional_u64("dragId");
  if (auto error = reader.finish()) {
    return std::unexpected(fmt::format("Failed to deserialize request: {}", *error));
  }
  double target_width = *width;
  double target_height = *height;
  if (drag_id && *drag_id && drag_ && drag_->drag_id == **drag_id) {
    if (auto mouse = mouse_location()) {
      target_width = drag_->start_width + (mouse->x - drag_->start_mouse.x);
      target_height = drag_->start_height + (mouse->y - drag_->start_mouse.y);
    }
  }
  auto applied = apply_gui_resize(*size_, target_width, target_height);
  if (!applied) {
    return std::unexpected(std::string(applied.error().display()));
  }
  return Json{{"height", applied->second}, {"ok", true}, {"width", applied->first}};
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
