// Joins the browser bridge to every editor session the GUI host starts.
//
//     marrowick_gui_bridge::install_gui_browser_bridge();   // once, at plug-in entry
//
// From then on `tesk_zev_gui::start_gui_session_with_bridge` reads the product's
// "enable_gui_bridge" switch for each new editor and, when it is on, starts a bridge that
// lives as long as the session. A bridge that cannot start is logged; the editor runs
// without it.
#pragma once

#include <memory>
#include <string_view>

#include "tesk_zev_gui/gui_session.hpp"

namespace marrowick_gui_bridge {

inline constexpr std::string_view kSessionLogTarget = "marrowick_gui_bridge::session";

// The starter installed by `install_gui_browser_bridge`: null when the switch is off or the
// bridge failed to start.
std::unique_ptr<tesk_zev_gui::GuiBrowserBridgeHandle> start_session_browser_bridge(
    const tesk_zev_gui::RunLoopHandle& run_loop, std::string_view plugin_id, std::string_view settings_name,
    const std::shared_ptr<tesk_zev_gui::GuiCommandRegistry>& commands) noexcept;

void install_gui_browser_bridge();

}  // namespace marrowick_gui_bridge
