#include "tesk_zev_gui/gui_session.hpp"

#include <mutex>

namespace tesk_zev_gui {

namespace {
std::mutex g_factory_mutex;
zev::WebViewFactory g_factory;
}  // namespace

void set_default_web_view_factory(zev::WebViewFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
}

zev::WebViewFactory default_web_view_factory() {
  std::lock_guard lock(g_factory_mutex);
  return g_factory;
}

std::expected<std::unique_ptr<BridgedGuiSession>, PluginError> start_gui_session_with_bridge(
    const RunLoopHandle&, const ZevWebViewSessionConfig& config, std::string_view,
    std::shared_ptr<GuiCommandRegistry> commands, zev::WebViewFactory factory) {
  if (!commands) {
    commands = GuiCommandRegistry::create();
  }
  auto session = ZevWebViewSession::create(config, commands->registry(),
                                           factory ? std::move(factory) : default_web_view_factory());
  if (!session) {
    return std::unexpected(session.error());
  }
  return std::make_unique<BridgedGuiSession>(std::move(*session), std::move(commands));
}

}  // namespace tesk_zev_gui
