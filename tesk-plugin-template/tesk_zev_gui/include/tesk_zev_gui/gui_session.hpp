// An editor's live session: the web-view session with its command table, and the place
// where the developer's browser bridge joins it.
//
//     auto session = tesk_zev_gui::start_gui_session_with_bridge(run_loop, config, "Kestrane", commands);
//     if (!session) return std::unexpected(session.error());   // the web-view session's error
//     (*session)->show(run_loop);
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "tesk_zev_gui/command_registry.hpp"
#include "tesk_zev_gui/runtime.hpp"
#include "tesk_zev_gui/session.hpp"

namespace tesk_zev_gui {

// A running browser bridge beside an editor session; the session owns it and drops it first.
class GuiBrowserBridgeHandle {
 public:
  virtual ~GuiBrowserBridgeHandle() = default;
};

// Starts the browser bridge of a new editor session when the settings named by
// `settings_name` switch it on; null when they do not or the bridge could not start (the
// editor runs without). Installed once per process by the bridge's module.
using GuiBrowserBridgeStarter = std::function<std::unique_ptr<GuiBrowserBridgeHandle>(
    const RunLoopHandle& run_loop, std::string_view plugin_id, std::string_view settings_name,
    const std::shared_ptr<GuiCommandRegistry>& commands)>;
void set_gui_browser_bridge_starter(GuiBrowserBridgeStarter starter);

class BridgedGuiSession final : public GuiSessionHandle {
 public:
  BridgedGuiSession(std::unique_ptr<ZevWebViewSession> session, std::shared_ptr<GuiCommandRegistry> commands,
                    std::unique_ptr<GuiBrowserBridgeHandle> bridge = nullptr)
      : session_(std::move(session)), commands_(std::move(commands)), bridge_(std::move(bridge)) {}
  ~BridgedGuiSession() override { bridge_.reset(); }

  GuiResult set_scale(double scale) override { return session_->set_scale(scale); }
  GuiResult set_size(std::uint32_t width, std::uint32_t height) override { return session_->set_size(width, height); }
  GuiResult show(const RunLoopHandle&) override { return session_->show(); }
  GuiResult hide() override { return session_->hide(); }
  bool ended() const override { return session_->ended(); }
  void set_stopped_notice(zev::StoppedNotice notice) { session_->set_stopped_notice(std::move(notice)); }
  std::shared_ptr<zev::PageLoadMonitor> page_load() const { return session_->page_load(); }
  const std::shared_ptr<GuiCommandRegistry>& commands() const noexcept { return commands_; }
  bool has_browser_bridge() const noexcept { return bridge_ != nullptr; }

 private:
  std::unique_ptr<ZevWebViewSession> session_;     // the web view goes first
  std::shared_ptr<GuiCommandRegistry> commands_;   // then the table it answered from
  std::unique_ptr<GuiBrowserBridgeHandle> bridge_;  // dropped before the others (destructor)
};

// Creates the web-view session with the editor's command table; the browser bridge, when a
// starter is installed and the product's settings switch it on, joins here. Fails only with
// the web-view session's error.
// `factory` builds the platform web view (tests); empty: the web-view wrapper's.
std::expected<std::unique_ptr<BridgedGuiSession>, PluginError> start_gui_session_with_bridge(
    const RunLoopHandle& run_loop, const ZevWebViewSessionConfig& config, std::string_view settings_name,
    std::shared_ptr<GuiCommandRegistry> commands, zev::WebViewFactory factory = {});

// The web-view factory that session creation uses when none is given; tests install a
// fake one for the whole process (null restores the wrapper's).
void set_default_web_view_factory(zev::WebViewFactory factory);
zev::WebViewFactory default_web_view_factory();

}  // namespace tesk_zev_gui
