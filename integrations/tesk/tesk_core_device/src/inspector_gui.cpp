/*
 * Builds the inspector's GUI: a size state, a factory that creates one runtime per opened editor,
 * and the controller objects that wrap them. On each create call the factory assembles a fresh
 * command table from the device context, adds a build-info command, and moves the table into the
 * runtime's configuration along with the built-in HTML page. The size state is one shared object,
 * used by the controller, the factory and the resize commands, so that they work on the same size.
 */
#include "tesk_core_device/inspector_gui.hpp"

#include "tesk_core_device/managed_gui_commands.hpp"

namespace tesk_core_device {

namespace {

using Json = kalvor_json::Json;

// Taking the timestamp by value puts it in the coroutine frame, where it outlives the lambda call
// that started the task. Without a timestamp the member is still present, as null.
zev_run_loop::Task<zev::CommandResult> build_info_reply(std::optional<std::string> build_timestamp) {
  co_return Json{{"build_timestamp", build_timestamp ? Json(*build_timestamp) : Json(nullptr)}};
}

class InspectorFactory final : public tesk_zev_gui::GuiRuntimeFactory {
 public:
  InspectorFactory(DeviceGuiContext context, std::optional<std::string> build_timestamp,
                   std::shared_ptr<tesk_zev_gui::GuiSizeState> size)
      : context_(std::move(context)), build_timestamp_(std::move(build_timestamp)), size_(std::move(size)) {}

  std::expected<std::unique_ptr<tesk_zev_gui::GuiSessionHandle>, PluginError> create(
      const RunLoopHandle& run_loop, tesk_zev_gui::GuiConfig config, std::uint32_t width, std::uint32_t height,
      tesk_zev_gui::ParentWindowHandle parent) override {
    // Checked before anything is built, so a refused configuration leaves nothing to undo.
    if (!tesk_zev_gui::is_supported_gui_config(config)) {
      return std::unexpected(PluginError::message("unsupported GUI configuration"));
    }
    ManagedGuiCommandContext commands_context;
    commands_context.host_info = context_.host_info;
    commands_context.plugin_name = context_.product_name;
    commands_context.device_command_handler = std::make_shared<StandardCoreDeviceCommandHandler>(
        context_.param_catalog, context_.param_values, context_.edit_controller);
    commands_context.gui_size = size_;
    commands_context.default_log_target = std::string(kInspectorLogTarget);
    // The page follows the device's values through the hub, so host automation moves its
    // controls instead of leaving them at what the page itself last sent.
    commands_context.notification_hub = context_.hub;
    auto commands = create_core_device_zev_command_handler(std::move(commands_context));
    // Both closures below keep their own copy, so a reply does not reach back into the factory.
    auto timestamp = build_timestamp_;
    // Entered in both tables because a browser client and the page look commands up in different
    // places. This has to happen before the table is moved into the runtime configuration below.
    commands->browser_commands().register_command(
        "get_build_info", tesk_zev_gui::BrowserCommandKind::Request,
        [timestamp](Json, std::optional<tesk_zev_gui::GuiChannel>) { return build_info_reply(timestamp); });
    commands->registry()->register_async_command(
        "get_build_info", [timestamp](zev::CommandContext&) { return build_info_reply(timestamp); });

    CoreDeviceZevGuiRuntimeConfig runtime;
    runtime.session = {tesk_zev_gui::GuiFrontend::html(std::string(inspector_page_html())), parent,
                       context_.plugin_id, width, height, false};
    runtime.param_catalog = context_.param_catalog;
    runtime.param_values = context_.param_values;
    runtime.edit_controller = context_.edit_controller;
    runtime.hub = context_.hub;
    runtime.commands = std::move(commands);
    runtime.bridge_settings_name = context_.product_name;
    runtime.product_name = context_.product_name;
    auto created = CoreDeviceZevGuiRuntime::create(run_loop, std::move(runtime));
    if (!created) {
      return std::unexpected(created.error());
    }
    return std::move(*created);
  }

 private:
  DeviceGuiContext context_;
  std::optional<std::string> build_timestamp_;
  std::shared_ptr<tesk_zev_gui::GuiSizeState> size_;
};

}  // namespace

std::shared_ptr<tesk_zev_gui::ControllerGui> create_inspector_gui(DeviceGuiContext context,
                                                                  std::optional<std::string> build_timestamp) {
  // Created before the context is moved from, as it reads the host GUI from it.
  auto size = tesk_zev_gui::GuiSizeState::create(kInspectorWidth, kInspectorHeight, kInspectorSizeConstraints,
                                                 context.host_gui);
  // Copied out first: the next statement moves the whole context into the factory, and the
  // controller still needs the host information.
  auto host_info = context.host_info;
  auto factory = std::make_shared<InspectorFactory>(std::move(context), std::move(build_timestamp), size);
  auto controller = std::make_shared<tesk_zev_gui::GuiController>(std::move(host_info), std::move(factory), size);
  return std::make_shared<tesk_zev_gui::ControllerGui>(std::move(controller));
}

}  // namespace tesk_core_device
