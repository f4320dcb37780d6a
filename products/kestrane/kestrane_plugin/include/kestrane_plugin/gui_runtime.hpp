// The Kestrane editor: the GUI object the host's "clap.gui" drives, and the runtime behind
// one open editor window.
//
// `create_product_gui` assembles, once per instance, a GUI controller with the product's
// sizes (960 x 480 logical points, resizable within 960 x 400 .. 2760 x 1260), the product's
// runtime factory and the diagnostic wrapper around both. Each time the controller needs a
// live editor it calls `KestraneGuiFactory::create` on the GUI thread, which builds one
// web-view session over the embedded page with the page's commands, starts the 16 ms
// parameter-value push, switches telemetry on and arms the page-load watchdog:
//
//     auto gui = create_product_gui(kestrane_descriptor(), {owner, realtime, edit, requests},
//                                   services.host_context, services.gui, hub, instance,
//                                   default_editor_environment());
//     adapter_config.gui = gui;   // a DiagnosticGui
//
// What the editor needs of the GUI host (the web-view session) and of the device framework
// (the managed page commands) comes in through `EditorEnvironment`, so that tests can run
// the runtime without a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestrane_plugin/device_commands.hpp"
#include "marrowick_plugin_diagnostics/client.hpp"
#include "marrowick_user_files/notices.hpp"
#include "marrowick_plugin_diagnostics/page_diagnostics.hpp"
#include "tesk_clap_adapter/descriptor.hpp"
#include "tesk_clap_adapter/gui.hpp"
#include "tesk_clap_adapter/host.hpp"
#include "tesk_core_device/gui_notification_hub.hpp"
#include "tesk_zev_gui/controller.hpp"
#include "tesk_zev_gui/runtime.hpp"
#include "tesk_zev_gui/command_registry.hpp"
#include "zev/command.hpp"
#include "zev/webview.hpp"
#include "zev_run_loop_timer/run_loop_timer.hpp"

namespace kestrane_plugin {

using tesk_clap_adapter::PluginError;
using tesk_zev_gui::GuiResult;
using tesk_zev_gui::RunLoopHandle;

inline constexpr std::uint32_t kEditorWidth = 960;
inline constexpr std::uint32_t kEditorHeight = 480;
inline constexpr tesk_zev_gui::GuiSizeConstraints kEditorSizeConstraints{960, 400, 2760, 1260};
inline constexpr zev_run_loop::Duration kParamValueInterval = std::chrono::milliseconds(16);
inline constexpr std::string_view kGuiLogTarget = "kestrane_plugin::gui";
inline constexpr std::string_view kEditorScheme = "zev-plugin";
inline constexpr std::string_view kEditorStartUrl = "zev-plugin://localhost/";

// The device's three handles and its request side, shared by every editor of the instance.
struct DeviceHandles {
  std::shared_ptr<tesk_core_device::sync_device::OwnerInterface> owner;
  std::shared_ptr<tesk_core_device::sync_device::RealtimeView> realtime;
  std::shared_ptr<tesk_core_device::sync_device::EditControl> edit;
  std::shared_ptr<DeviceEditController> requests;
};

// The web view of one editor, as the GUI host builds it.
class EditorWebView {
 public:
  virtual ~EditorWebView() = default;
  virtual GuiResult set_scale(double scale) = 0;
  virtual GuiResult set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual GuiResult show() = 0;
  virtual GuiResult hide() = 0;
  // The page's load state as the web view sees it.
  virtual marrowick_plugin_diagnostics::PageLoad page_load() = 0;
  // The page is gone for good (its helper ended).
  virtual bool ended() const { return false; }
  // What the window shows once the page is gone.
  virtual void set_stopped_notice(zev::StoppedNotice notice) { (void)notice; }
};

// What the editor's window says once the editor's helper has ended, in the language the
// settings choose ("system": the environment's), English when the fonts here cannot draw
// that one; `reopen` brings the editor back. Reads the settings file.
zev::StoppedNotice stopped_editor_notice(std::move_only_function<void()> reopen);

// Everything the GUI host needs to build the editor's web view.
struct EditorWebViewConfig {
  std::string scheme{kEditorScheme};
  std::string start_url{kEditorStartUrl};
  std::span<const std::uint8_t> archive;  // the embedded web UI, served from memory
  tesk_zev_gui::ParentWindowHandle parent;
  std::string plugin_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool devtools = false;
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> commands;
  std::string settings_product = "Kestrane";
  std::string display_name = "Kestrane";
};

// Sees the result of every device command that succeeds, before the page gets it: the managed
// command execute_device_command tells it.
using tesk_core_device::CommandResultObserver;

// Brings the reporting client in line with the consent the settings hold: every reply that
// carries a boolean "crash_reporting_consent" (reading or changing the diagnostic settings)
// sets the opt-out to its inverse; an undecided (null) consent changes nothing.
class KestraneCommandResultObserver final : public CommandResultObserver {
 public:
  explicit KestraneCommandResultObserver(marrowick_plugin_diagnostics::DiagnosticsClient& client) : client_(client) {}
  void observe(const Json& result) override;

 private:
  marrowick_plugin_diagnostics::DiagnosticsClient& client_;
};

// What the managed page commands are made from.
struct ManagedCommandInputs {
  tesk_clap_adapter::HostContext host_info;
  tesk_clap_adapter::PluginDescriptor descriptor;
  std::shared_ptr<DeviceCommandHandler> device_commands;
  std::shared_ptr<tesk_zev_gui::GuiSizeState> size;
  std::string log_target{kGuiLogTarget};
  std::shared_ptr<tesk_core_device::CoreDeviceGuiNotificationHub> hub;
  std::shared_ptr<CommandResultObserver> observer;
};

struct EditorEnvironment {
  // The GUI host's web view for one editor.
  std::function<std::expected<std::unique_ptr<EditorWebView>, PluginError>(const RunLoopHandle&,
                                                                          const EditorWebViewConfig&)>
      build_web_view;
  // The editor's command table with the page's managed commands.
  std::function<std::shared_ptr<tesk_zev_gui::GuiCommandRegistry>(const ManagedCommandInputs&)> make_commands;
  std::span<const std::uint8_t> archive;
  marrowick_plugin_diagnostics::DiagnosticsClient* diagnostics = nullptr;  // null: the process's
  // Why no web view can be built in this installation (empty: it can); none: no check.
  std::function<std::expected<void, std::string>()> web_view_available;
};

// The environment of the shipped plug-in; none when this build has no editor web view.
std::optional<EditorEnvironment> default_editor_environment();

// One open editor: the web view, the 16 ms parameter push and the telemetry switch, with
// the first failure of each window operation reported.
class KestraneGui final : public tesk_zev_gui::GuiSessionHandle {
 public:
  struct Parts {
    marrowick_plugin_diagnostics::InstanceDiagnostics instance;
    std::shared_ptr<EditorWebView> web_view;
    std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> commands;
    DeviceHandles device;
    std::shared_ptr<tesk_core_device::CoreDeviceGuiNotificationHub> hub;
    marrowick_plugin_diagnostics::DiagnosticsClient* diagnostics = nullptr;
    std::shared_ptr<marrowick_plugin_diagnostics::PageDiagnostics> page;
  };
  // Starts the parameter push at once (a new runtime counts as shown), and passes notices about
  // the user's files (a settings or preset file moved aside or unreadable) to the page as
  // backend errors for as long as it lives.
  KestraneGui(Parts parts, const RunLoopHandle& run_loop);
  // Telemetry off first, then the timer, the page's open gestures and channels, the web view.
  ~KestraneGui() override;

  GuiResult set_scale(double scale) override;
  GuiResult set_size(std::uint32_t width, std::uint32_t height) override;
  GuiResult show(const RunLoopHandle& run_loop) override;
  GuiResult hide() override;
  bool ended() const override { return parts_.web_view && parts_.web_view->ended(); }
  void set_reopen_handler(std::move_only_function<void()> reopen) override;

 private:
  void report_first(bool& reported, std::string_view stage, const PluginError& error);

  Parts parts_;
  zev_run_loop_timer::RunLoopTimer param_timer_;
  marrowick_user_files::UserFileNoticeSubscription file_notices_;
  bool scale_reported_ = false;
  bool size_reported_ = false;
  bool show_reported_ = false;
};

class KestraneGuiFactory final : public tesk_zev_gui::GuiRuntimeFactory {
 public:
  struct Parts {
    tesk_clap_adapter::HostContext host_info;
    marrowick_plugin_diagnostics::InstanceDiagnostics instance;
    tesk_clap_adapter::PluginDescriptor descriptor;
    DeviceHandles device;
    std::shared_ptr<tesk_core_device::CoreDeviceGuiNotificationHub> hub;
    std::shared_ptr<tesk_zev_gui::GuiSizeState> size;
    EditorEnvironment environment;
  };
  explicit KestraneGuiFactory(Parts parts) : parts_(std::move(parts)) {}

  std::expected<std::unique_ptr<tesk_zev_gui::GuiSessionHandle>, PluginError> create(
      const RunLoopHandle& run_loop, tesk_clap_adapter::GuiConfig config, std::uint32_t width, std::uint32_t height,
      tesk_zev_gui::ParentWindowHandle parent) override;
  GuiResult available() const override;

 private:
  marrowick_plugin_diagnostics::DiagnosticsClient& diagnostics() const;
  Parts parts_;
};

// The instance's GUI object: the controller behind the host's GUI calls, wrapped for
// diagnostics.
std::shared_ptr<tesk_clap_adapter::GuiExtension> create_product_gui(
    const tesk_clap_adapter::PluginDescriptor& descriptor, DeviceHandles device,
    const tesk_clap_adapter::HostContext& host_info, std::shared_ptr<tesk_clap_adapter::HostGui> host_gui,
    std::shared_ptr<tesk_core_device::CoreDeviceGuiNotificationHub> hub,
    marrowick_plugin_diagnostics::InstanceDiagnostics instance, EditorEnvironment environment);

}  // namespace kestrane_plugin
