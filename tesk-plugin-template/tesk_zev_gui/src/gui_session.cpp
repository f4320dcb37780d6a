/*
 * Builds a web view session together with its command registry and an optional browser bridge. The
 * default view factory and the bridge starter are process-wide, each behind its own mutex, and
 * must be set before a session start that relies on them.
 */
#include "tesk_zev_gui/gui_session.hpp"

#include <mutex>

namespace tesk_zev_gui {

namespace {
std::mutex g_factory_mutex;
zev::WebViewFactory g_factory;
std::mutex g_bridge_mutex;
GuiBrowserBridgeStarter g_bridge_starter;
}  // namespace

void set_default_web_view_factory(zev::WebViewFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
}

zev::WebViewFactory default_web_view_factory() {
  std::lock_guard lock(g_factory_mutex);
  return g_factory;
}

void set_gui_browser_bridge_starter(GuiBrowserBridgeStarter starter) {
  std::lock_guard lock(g_bridge_mutex);
  g_bridge_starter = std::move(starter);
}

std::expected<std::unique_ptr<BridgedGuiSession>, PluginError> start_gui_session_with_bridge(
    const RunLoopHandle& run_loop, const ZevWebViewSessionConfig& config, std::string_view settings_name,
    std::shared_ptr<GuiCommandRegistry> commands, zev::WebViewFactory factory) {
  if (!commands) {
    commands = GuiCommandRegistry::create();
  }
  // The session is created first, so a failure here returns before any bridge is started.
  auto session = ZevWebViewSession::create(config, commands->registry(),
                                           factory ? std::move(factory) : default_web_view_factory());
  if (!session) {
    return std::unexpected(session.error());
  }
  // The starter is copied out and called without the lock, so it may itself replace the starter
  // without deadlocking. With no starter the bridge is null and the start still succeeds.
  GuiBrowserBridgeStarter starter;
  {
    std::lock_guard lock(g_bridge_mutex);
    starter = g_bridge_starter;
  }
  auto bridge = starter ? starter(run_loop, config.plugin_id, settings_name, commands) : nullptr;
  return std::make_unique<BridgedGuiSession>(std::move(*session), std::move(commands), std::move(bridge));
}

}  // namespace tesk_zev_gui
