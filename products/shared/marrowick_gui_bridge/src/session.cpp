/*
 * Starts the browser bridge for a plug-in session if its settings ask for it, and returns null
 * otherwise or on failure. install_gui_browser_bridge registers start_session_browser_bridge as
 * the starter; that function wraps start_if_switched_on, which does the work in order: setting,
 * directory, start.
 */
#include "marrowick_gui_bridge/session.hpp"

#include "marrowick_gui_bridge/browser.hpp"
#include "tesk_log/log.hpp"

namespace marrowick_gui_bridge {

namespace {

std::unique_ptr<tesk_zev_gui::GuiBrowserBridgeHandle> start_if_switched_on(
    const tesk_zev_gui::RunLoopHandle& run_loop, std::string_view plugin_id, std::string_view settings_name,
    const std::shared_ptr<tesk_zev_gui::GuiCommandRegistry>& commands) {
  // The setting comes first, so a bridge that is switched off neither looks for the directory nor
  // logs an error.
  if (!read_enable_gui_bridge(settings_name)) {
    return nullptr;
  }
  // Without a connection file nobody can learn the token: then the bridge does not listen.
  auto dir = connection_file_dir();
  if (!dir) {
    TESK_LOG_ERROR(kSessionLogTarget, "Failed to start GUI browser bridge: {}", dir.error().display());
    return nullptr;
  }
  auto bridge = GuiBrowserBridge::start(run_loop, plugin_id, commands, *dir);
  if (!bridge) {
    TESK_LOG_ERROR(kSessionLogTarget, "Failed to start GUI browser bridge: {}", bridge.error().display());
    return nullptr;
  }
  return std::move(*bridge);
}

}  // namespace

std::unique_ptr<tesk_zev_gui::GuiBrowserBridgeHandle> start_session_browser_bridge(
    const tesk_zev_gui::RunLoopHandle& run_loop, std::string_view plugin_id, std::string_view settings_name,
    const std::shared_ptr<tesk_zev_gui::GuiCommandRegistry>& commands) noexcept {
  // The bridge is an addition: whatever goes wrong here, the editor opens without it.
  try {
    // This function is noexcept, so an exception leaving it would terminate the whole process;
    // both handlers below are needed to turn every kind into a log line and null.
    return start_if_switched_on(run_loop, plugin_id, settings_name, commands);
  } catch (const std::exception& error) {
    TESK_LOG_ERROR(kSessionLogTarget, "Failed to start GUI browser bridge: {}", error.what());
  } catch (...) {
    TESK_LOG_ERROR(kSessionLogTarget, "Failed to start GUI browser bridge");
  }
  return nullptr;
}

void install_gui_browser_bridge() { tesk_zev_gui::set_gui_browser_bridge_starter(start_session_browser_bridge); }

}  // namespace marrowick_gui_bridge
