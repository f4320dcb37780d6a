// The shipped editor's environment: the web UI archive built into the library, the GUI
// host's web-view session over the zip frontend, and the device framework's managed page
// commands.
#include "kestrane_plugin/gui_runtime.hpp"

#include "kestrane_web_ui/web_ui.hpp"
#include "marrowick_gui_bridge/session.hpp"
#include "tesk_core_device/managed_gui_commands.hpp"
#include "tesk_zev_gui/gui_session.hpp"
#include "zev/builder.hpp"

namespace kestrane_plugin {

namespace {

namespace diag = marrowick_plugin_diagnostics;

// Presents the GUI host's session as the editor's web view. It is the sole owner of the session,
// so destroying this object destroys the session as well.
class SessionWebView final : public EditorWebView {
 public:
  SessionWebView(std::unique_ptr<tesk_zev_gui::BridgedGuiSession> session, RunLoopHandle run_loop)
      : session_(std::move(session)), run_loop_(std::move(run_loop)) {}
  GuiResult set_scale(double scale) override { return session_->set_scale(scale); }
  GuiResult set_size(std::uint32_t width, std::uint32_t height) override { return session_->set_size(width, height); }
  // The session needs the run loop to show itself, but the editor's interface passes none; that is
  // why the handle is kept from construction.
  GuiResult show() override { return session_->show(run_loop_); }
  GuiResult hide() override { return session_->hide(); }
  bool ended() const override { return session_->ended(); }
  void set_stopped_notice(zev::StoppedNotice notice) override { session_->set_stopped_notice(std::move(notice)); }
  diag::PageLoad page_load() override {
    // The session may have no load monitor, and that case is read as a load that has not started.
    const auto monitor = session_->page_load();
    switch (monitor ? monitor->state() : zev::PageLoadState::NotStarted) {
      case zev::PageLoadState::Started:
        return diag::PageLoad::Started;
      case zev::PageLoadState::Finished:
        return diag::PageLoad::Finished;
      // It shares the final return with unlisted values. Leaving out a default label lets the
      // compiler warn when the enumeration gains a state.
      case zev::PageLoadState::NotStarted:
        break;
    }
    return diag::PageLoad::NotStarted;
  }

 private:
  std::unique_ptr<tesk_zev_gui::BridgedGuiSession> session_;
  RunLoopHandle run_loop_;
};

}  // namespace

// The optional is filled on every path here. Whether a web view can really be opened is a separate
// question, asked through web_view_available.
std::optional<EditorEnvironment> default_editor_environment() {
  // Editors opened from here get the developer's browser bridge when the settings ask for it.
  marrowick_gui_bridge::install_gui_browser_bridge();
  EditorEnvironment environment;
  environment.archive = kestrane_web_ui::kestrane_web_ui_archive();
  // Availability is looked up on each call, not once when the environment is built.
  environment.web_view_available = [] { return zev::platform_web_view_available(); };
  environment.build_web_view = [](const RunLoopHandle& run_loop, const EditorWebViewConfig& config)
      -> std::expected<std::unique_ptr<EditorWebView>, PluginError> {
    // The session description is built afresh for each editor from the caller's configuration, and
    // the archive is served to the page as a zip frontend under the given scheme and start URL.
    const tesk_zev_gui::ZevWebViewSessionConfig session_config{
        .frontend = tesk_zev_gui::GuiFrontend::zip(config.scheme, config.start_url, config.archive),
        .parent = config.parent,
        .plugin_id = config.plugin_id,
        .width = config.width,
        .height = config.height,
        .devtools = config.devtools};
    auto session =
        tesk_zev_gui::start_gui_session_with_bridge(run_loop, session_config, config.settings_product, config.commands);
    // A failed start returns the session's own error, and no wrapper is created around it.
    if (!session) return std::unexpected(std::move(session.error()));
    // The wrapper takes over the session and its own copy of the run-loop handle, since the
    // parameter is only a reference.
    return std::make_unique<SessionWebView>(std::move(*session), run_loop);
  };
  // The product's command handler is plugged into the framework's here, which passes device
  // commands on to it. The plug-in name is copied into a string, so the handler does not rely on
  // the descriptor's text.
  environment.make_commands = [](const ManagedCommandInputs& inputs) {
    return tesk_core_device::create_core_device_zev_command_handler(
        {.host_info = inputs.host_info,
         .plugin_name = std::string(inputs.descriptor.name),
         .device_command_handler = inputs.device_commands,
         .gui_size = inputs.size,
         .default_log_target = inputs.log_target,
         .page_log_targets = {},
         .notification_hub = inputs.hub,
         .result_observer = inputs.observer});
  };
  return environment;
}

}  // namespace kestrane_plugin
