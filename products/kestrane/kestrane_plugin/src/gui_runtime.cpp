/*
 * Runs the plug-in's editor, from the host's GUI calls down to the web view session that answers
 * them. create_product_gui joins a size state, a factory and a controller, puts the GUI object in
 * front of them and wraps that in a diagnostics layer. Host calls pass through the GUI object to
 * the controller, which is given the factory for opening sessions. The factory's create registers
 * the commands, builds the web view and returns a KestraneGui, which looks after the parameter
 * timer, telemetry visibility and teardown. The notification hub is shared by these parts and
 * carries backend errors. Teardown order matters, because the timer, notices and gestures must end
 * before the web view is let go.
 */
#include "kestrane_plugin/gui_runtime.hpp"

#include <fmt/format.h>

#include "kestrane_plugin/telemetry_visibility.hpp"
#include "marrowick_plugin_diagnostics/diagnostic_gui.hpp"
#include "tesk_log/log.hpp"

namespace kestrane_plugin {

namespace {

namespace diag = marrowick_plugin_diagnostics;
using tesk_clap_adapter::GuiApi;
using tesk_clap_adapter::GuiConfig;
using tesk_clap_adapter::GuiSize;
using tesk_clap_adapter::HostWindow;

// The product's GUI object: the controller answers every host call.
class KestranePluginGui final : public tesk_clap_adapter::GuiExtension,
                                tesk_clap_adapter::PluginGuiApiSupportExtension,
                                tesk_clap_adapter::PluginGuiQueryExtension,
                                tesk_clap_adapter::PluginGuiMainThreadExtension {
 public:
  KestranePluginGui(tesk_clap_adapter::HostContext host_info, std::shared_ptr<KestraneGuiFactory> factory,
                    std::shared_ptr<tesk_zev_gui::GuiController> controller)
      : host_info_(std::move(host_info)), factory_(std::move(factory)), controller_(std::move(controller)) {}

  // One object implements all the sub-extensions, so these references are valid exactly as long as
  // the GUI object itself.
  tesk_clap_adapter::PluginGuiApiSupportExtension& api_support() override { return *this; }
  tesk_clap_adapter::PluginGuiQueryExtension& query() override { return *this; }
  tesk_clap_adapter::PluginGuiMainThreadExtension& main_thread() override { return *this; }

  bool is_api_supported(GuiApi api, bool is_floating) override {
    return tesk_zev_gui::is_supported_gui_config({api, is_floating});
  }
  // No preference is stated; is_api_supported answers for a concrete pair of API and floating
  // flag.
  std::optional<GuiConfig> preferred_api() override { return std::nullopt; }
  std::expected<GuiSize, PluginError> get_size() override { return controller_->get_size(); }
  bool can_resize() override { return controller_->can_resize(); }
  // Both directions follow the controller's single answer, so the editor resizes either freely or
  // not at all. The zero ratio goes with preserve_aspect_ratio being false.
  std::optional<tesk_clap_adapter::GuiResizeHints> resize_hints() override {
    const bool resizable = controller_->can_resize();
    return tesk_clap_adapter::GuiResizeHints{.aspect_ratio_width = 0,
                                             .aspect_ratio_height = 0,
                                             .can_resize_horizontally = resizable,
                                             .can_resize_vertically = resizable,
                                             .preserve_aspect_ratio = false};
  }
  std::expected<GuiSize, PluginError> adjust_size(std::uint32_t width, std::uint32_t height) override {
    return controller_->adjust_size(width, height);
  }

  GuiResult create(GuiConfig config) override { return controller_->create(config); }
  void destroy() override { controller_->destroy(); }
  GuiResult set_scale(double scale) override { return controller_->set_scale(scale); }
  GuiResult set_size(std::uint32_t width, std::uint32_t height) override { return controller_->set_size(width, height); }
  // X11 identifies a window by an integer and the other APIs by a pointer. Both are brought to one
  // 64-bit handle, and the API travels along so the receiver knows how to read it.
  GuiResult set_parent(HostWindow window) override {
    const std::uint64_t handle =
        window.api == GuiApi::X11 ? window.x11_window : static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window.pointer));
    return controller_->set_parent({window.api, handle});
  }
  GuiResult show() override { return controller_->show(); }
  GuiResult hide() override { return controller_->hide(); }

 private:
  tesk_clap_adapter::HostContext host_info_;
  std::shared_ptr<KestraneGuiFactory> factory_;
  std::shared_ptr<tesk_zev_gui::GuiController> controller_;
};

}  // namespace

// Looks at the shape of a result and not at which command produced it: whatever object has a
// boolean under this key updates the client. The sense is inverted, so a consent of true sets the
// opt-out to false. A missing or null consent leaves the client as it was.
void KestraneCommandResultObserver::observe(const Json& result) {
  if (!result.is_object()) return;
  const auto consent = result.find("crash_reporting_consent");
  if (consent == result.end() || !consent->is_boolean()) return;
  client_.set_crash_reporting_opt_out(!consent->get<bool>());
}

// ---------------------------------------------------------------------------------------
// One open editor

KestraneGui::KestraneGui(Parts parts, const RunLoopHandle& run_loop)
    : parts_(std::move(parts)),
      param_timer_(kParamValueInterval, [hub = parts_.hub, owner = parts_.device.owner, realtime = parts_.device.realtime] {
        // The callback holds its own copies of the hub and device handles, taken from parts_. That
        // is why parts_ must be initialised before param_timer_, which depends on the order of the
        // members in the class.
        hub->send_current_param_values(*owner, *realtime);
      }) {
  // The timer runs from construction, not from the first show(); show() starts it again after a
  // hide().
  param_timer_.start(run_loop);
  // The subscription holds the hub weakly, so it does not prolong the hub's life, and a notice
  // that arrives after the hub is gone is dropped.
  file_notices_ = marrowick_user_files::subscribe_user_file_notices(
      [hub = std::weak_ptr(parts_.hub)](const marrowick_user_files::UserFileNotice& notice) {
        if (auto live = hub.lock()) live->report_backend_error(notice.code, notice.message);
      });
}

// The order runs from the sources of activity to the things they use: notices, telemetry and timer
// first, then the open gestures, then the hub's channels, and the web view last.
KestraneGui::~KestraneGui() {
  file_notices_ = {};
  set_telemetry_visibility(parts_.device.requests, /*hidden=*/true);
  param_timer_.stop();
  // Gestures the page began and never ended would leave the host's automation latched.
  for (const auto param_id : parts_.hub->take_open_gestures()) {
    // A failure is logged and the loop goes on, so one gesture that cannot be ended does not keep
    // the others open.
    if (auto ended = parts_.device.edit->end_param_gesture(param_id); !ended) {
      TESK_LOG_WARN(kGuiLogTarget, "failed to end parameter gesture {}: {}", param_id, ended.error().display());
    }
  }
  parts_.hub->clear_gui_channels();
  parts_.web_view.reset();
}

// Reports a stage at most once per session. The exchange sets the flag and returns its old value,
// so only a call that finds it false sends a report.
void KestraneGui::report_first(bool& reported, std::string_view stage, const PluginError& error) {
  if (!std::exchange(reported, true)) {
    parts_.diagnostics->report_gui_failure(parts_.instance, diag::GuiFailureKind::CreationFailed, stage, error);
  }
}

GuiResult KestraneGui::set_scale(double scale) {
  auto result = parts_.web_view->set_scale(scale);
  if (!result) report_first(scale_reported_, "initial_scale", result.error());
  // Success uses up the flag as well, so only the first attempt counts as the initial one. If the
  // first call works and the second fails, the caller still gets the error but no creation failure
  // is reported. set_size does the same.
  scale_reported_ = true;
  return result;
}

GuiResult KestraneGui::set_size(std::uint32_t width, std::uint32_t height) {
  auto result = parts_.web_view->set_size(width, height);
  if (!result) report_first(size_reported_, "initial_size", result.error());
  size_reported_ = true;
  return result;
}

// The web view goes first: if it cannot be shown, the function returns before the timer, the
// telemetry state and the page diagnostics are touched.
GuiResult KestraneGui::show(const RunLoopHandle& run_loop) {
  auto result = parts_.web_view->show();
  if (!result) {
    report_first(show_reported_, "initial_show", result.error());
    return result;
  }
  param_timer_.start(run_loop);
  set_telemetry_visibility(parts_.device.requests, /*hidden=*/false);
  parts_.page->on_show(run_loop);
  show_reported_ = true;
  return result;
}

// Page diagnostics and the timer stop before the web view is asked, and stay stopped even when it
// fails to hide. Telemetry is marked hidden only once the view really is, so a view still on
// screen keeps its visible state.
GuiResult KestraneGui::hide() {
  parts_.page->on_hide();
  param_timer_.stop();
  auto result = parts_.web_view->hide();
  if (result) set_telemetry_visibility(parts_.device.requests, /*hidden=*/true);
  return result;
}

void KestraneGui::set_reopen_handler(std::move_only_function<void()> reopen) {
  if (parts_.web_view) parts_.web_view->set_stopped_notice(stopped_editor_notice(std::move(reopen)));
}

// ---------------------------------------------------------------------------------------
// The factory

diag::DiagnosticsClient& KestraneGuiFactory::diagnostics() const {
  // Falls back to the process-wide client just as create_product_gui does, so the sessions and the
  // diagnostics wrapper report to the same one.
  return parts_.environment.diagnostics != nullptr ? *parts_.environment.diagnostics : diag::DiagnosticsClient::process();
}

GuiResult KestraneGuiFactory::available() const {
  // An environment without a probe counts as available; a missing web view then shows up as an
  // error from create().
  if (!parts_.environment.web_view_available) return {};
  if (auto usable = parts_.environment.web_view_available(); !usable) {
    return std::unexpected(PluginError::message(
        fmt::format("the editor cannot open: {} (zev_qel_helper must stay beside the plug-in's library)", usable.error())));
  }
  return {};
}

std::expected<std::unique_ptr<tesk_zev_gui::GuiSessionHandle>, PluginError> KestraneGuiFactory::create(
    const RunLoopHandle& run_loop, GuiConfig config, std::uint32_t width, std::uint32_t height,
    tesk_zev_gui::ParentWindowHandle parent) {
  auto& client = diagnostics();
  auto page = diag::PageDiagnostics::create(client, parts_.instance);
  // Reports the failure under the stage "create_webview" and then passes on the same error. The
  // report has to come first because the error is moved into the return value.
  const auto fail = [&](PluginError error) -> std::expected<std::unique_ptr<tesk_zev_gui::GuiSessionHandle>, PluginError> {
    if (!config.is_floating) client.report_gui_failure(parts_.instance, diag::GuiFailureKind::CreationFailed, "create_webview", error);
    return std::unexpected(std::move(error));
  };
  // Floating windows are refused before any command handler or web view is built, and without a
  // failure report.
  if (config.is_floating) return std::unexpected(PluginError::message("unsupported GUI configuration"));

  auto handler = DeviceCommandHandler::create(parts_.device.owner, parts_.device.realtime, parts_.device.edit,
                                              parts_.device.requests);
  // The observer is tied to the same client as the rest of the session, so a consent changed
  // through a command takes effect on the client that does the reporting.
  const ManagedCommandInputs inputs{.host_info = parts_.host_info,
                                        .descriptor = parts_.descriptor,
                                        .device_commands = handler,
                                        .size = parts_.size,
                                        .log_target = std::string(kGuiLogTarget),
                                        .hub = parts_.hub,
                                        .observer = std::make_shared<KestraneCommandResultObserver>(client)};
  // With no command builder in the environment the session starts from a plain registry. The page
  // diagnostics command is added afterwards in both cases.
  auto commands = parts_.environment.make_commands ? parts_.environment.make_commands(inputs)
                                                   : tesk_zev_gui::GuiCommandRegistry::create();
  // The page's diagnostics, for the web view and for a connected browser alike.
  const std::string& page_command = client.config().page_diagnostic_command;
  commands->registry()->register_command(page_command,
                                         [page](zev::CommandContext& context) -> std::expected<Json, std::string> {
                                           return page->handle(context.args);
                                         });
  commands->browser_commands().register_command(
      page_command, tesk_zev_gui::BrowserCommandKind::Request,
      [page](Json args, std::optional<tesk_zev_gui::GuiChannel>) -> zev_run_loop::Task<zev::CommandResult> {
        co_return page->handle(args);
      });

  EditorWebViewConfig web_config{.archive = parts_.environment.archive,
                                 .parent = parent,
                                 .plugin_id = std::string(parts_.descriptor.id),
                                 .width = width,
                                 .height = height,
                                 .commands = commands};
  // Without a builder this becomes an ordinary error value, so such a build takes the same failure
  // path as a web view that could not be created.
  std::expected<std::unique_ptr<EditorWebView>, PluginError> built =
      parts_.environment.build_web_view ? parts_.environment.build_web_view(run_loop, web_config)
                                        : std::unexpected(PluginError::message("no web view in this build"));
  // The failure goes two ways: to the hub as a coded backend error, and through `fail` to
  // diagnostics and the caller. The hub's text reads the error before it is moved out.
  if (!built) {
    parts_.hub->report_backend_error("gui.webview_create_failed",
                                     fmt::format("Failed to create {} WebView session: {}", web_config.display_name,
                                                 built.error().display()));
    return fail(std::move(built.error()));
  }
  // Ownership becomes shared here so that the page diagnostics can hold a weak reference to the
  // view below.
  std::shared_ptr<EditorWebView> web_view = std::move(*built);

  auto gui = std::make_unique<KestraneGui>(KestraneGui::Parts{.instance = parts_.instance,
                                                              .web_view = web_view,
                                                              .commands = commands,
                                                              .device = parts_.device,
                                                              .hub = parts_.hub,
                                                              .diagnostics = &client,
                                                              .page = page},
                                           run_loop);
  // A new runtime counts as shown: telemetry on, the load watchdog armed.
  set_telemetry_visibility(parts_.device.requests, /*hidden=*/false);
  // The command handlers hold the page diagnostics, and the web view was given their registry. A
  // strong reference back to the view could close a cycle and keep it alive after the session
  // ends. Once the view is gone, the page load reads as NotStarted.
  std::weak_ptr<EditorWebView> weak_view = web_view;
  page->set_page_web_view([weak_view] {
    auto view = weak_view.lock();
    return view ? view->page_load() : diag::PageLoad::NotStarted;
  });
  // Comes after set_page_web_view, so the page load can already be queried when the page is told
  // it is shown.
  page->on_show(run_loop);
  return gui;
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<tesk_clap_adapter::GuiExtension> create_product_gui(
    const tesk_clap_adapter::PluginDescriptor& descriptor, DeviceHandles device,
    const tesk_clap_adapter::HostContext& host_info, std::shared_ptr<tesk_clap_adapter::HostGui> host_gui,
    std::shared_ptr<tesk_core_device::CoreDeviceGuiNotificationHub> hub, diag::InstanceDiagnostics instance,
    EditorEnvironment environment) {
  // Chosen before `environment` is moved into the factory below; reading it after that would see a
  // moved-from object.
  auto& client = environment.diagnostics != nullptr ? *environment.diagnostics : diag::DiagnosticsClient::process();
  // The factory and the controller receive this same object, so a size set through one is the size
  // the other works with.
  auto size = tesk_zev_gui::GuiSizeState::create(kEditorWidth, kEditorHeight, kEditorSizeConstraints, std::move(host_gui));
  auto factory = std::make_shared<KestraneGuiFactory>(KestraneGuiFactory::Parts{.host_info = host_info,
                                                                                .instance = instance,
                                                                                .descriptor = descriptor,
                                                                                .device = std::move(device),
                                                                                .hub = hub,
                                                                                .size = size,
                                                                                .environment = std::move(environment)});
  auto controller = std::make_shared<tesk_zev_gui::GuiController>(host_info, factory, size);
  auto product_gui = std::make_shared<KestranePluginGui>(host_info, factory, std::move(controller));
  // The host gets the diagnostics wrapper, with the product's GUI inside it. `instance` can be
  // moved only here because the factory took its copy earlier. The callback holds the hub by value
  // and so keeps it alive for late errors.
  return std::make_shared<diag::DiagnosticGui>(std::move(instance), std::move(product_gui), client,
                                               [hub](std::string_view code, std::string_view message) {
                                                 hub->report_backend_error(code, std::string(message));
                                               });
}

}  // namespace kestrane_plugin
