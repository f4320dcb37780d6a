// The built-in device inspector: a ready-made editor for a device without a web UI of its
// own. One inline page lists every parameter with a slider or a choice menu, edits them
// through the standard device commands and follows the values the device reports, so a
// developer can drive a device and see that the expected build is loaded.
//
//     auto gui = tesk_core_device::create_inspector_gui(context, "2026-12-16 14:00");
//     adapter_config.gui = gui;   // the adapter offers "clap.gui"
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tesk_core_device/zev_gui_runtime.hpp"
#include "tesk_zev_gui/gui_object.hpp"

namespace tesk_core_device {

inline constexpr std::string_view kInspectorLogTarget = "tesk_core_device::inspector_gui";
inline constexpr tesk_zev_gui::GuiSizeConstraints kInspectorSizeConstraints{420, 360, 900, 1000};
inline constexpr std::uint32_t kInspectorWidth = 520;
inline constexpr std::uint32_t kInspectorHeight = 680;

// The inspector's page (UTF-8 HTML).
std::string_view inspector_page_html() noexcept;

std::shared_ptr<tesk_zev_gui::ControllerGui> create_inspector_gui(DeviceGuiContext context,
                                                                  std::optional<std::string> build_timestamp);

}  // namespace tesk_core_device
