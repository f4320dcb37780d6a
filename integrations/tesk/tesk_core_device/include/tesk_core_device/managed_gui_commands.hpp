// The commands every editor page of a device gets: the plug-in's name and runtime context,
// subscriptions to device events and backend errors, writing to the plug-in's log, handing
// the keyboard back to the host, key/value state for the editor's life (bounded), and device
// commands.
//
//     auto commands = tesk_core_device::create_core_device_zev_command_handler({
//         .host_info = host, .plugin_name = "Kestrane", .device_command_handler = handler,
//         .gui_size = controller->size_state(), .default_log_target = "kestrane_plugin::gui",
//         .notification_hub = hub});
//     // page: await invoke("execute_device_command", {request: {command: {type: "core.param.list"}}})
//
// Every command but focus_host_window is also entered in the browser table, sharing its
// state with the page's entry; the resize and cursor commands of the GUI host follow in
// the page's registry only.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "kalvor_error/error.hpp"
#include "kalvor_json/reader.hpp"
#include "tesk_clap_adapter/host_context.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/gui_notification_hub.hpp"
#include "tesk_core_device/gui_request_records.hpp"
#include "tesk_zev_gui/command_registry.hpp"
#include "zev/channel.hpp"
#include "zev_run_loop/task.hpp"

namespace tesk_core_device {

inline constexpr std::string_view kManagedCommandsLogTarget = "tesk_core_device::managed_gui_commands";
// What a page channel holds for a page that does not take its messages.
inline constexpr std::size_t kMaxQueuedPageMessages = 256;
// What the editor's session state holds at most: keys, and bytes (each key's bytes and its
// value's compact JSON text). A value that would pass either is refused with an error.
inline constexpr std::size_t kMaxGuiSessionStateKeys = 128;
inline constexpr std::size_t kMaxGuiSessionStateBytes = 256 * 1024;

using DeviceCommandResult = std::expected<kalvor_json::Json, kalvor_error::KalvorError>;

// Runs one device command (a JSON value, by convention {"type": ...}).
class CoreDeviceCommandHandler {
 public:
  virtual ~CoreDeviceCommandHandler() = default;
  virtual zev_run_loop::Task<DeviceCommandResult> handle(kalvor_json::Json command) = 0;
};

// The standard "core." commands only; anything else is UNIMPLEMENTED.
class StandardCoreDeviceCommandHandler final : public CoreDeviceCommandHandler {
 public:
  StandardCoreDeviceCommandHandler(std::shared_ptr<sync_device::OwnerInterface> catalog,
                                   std::shared_ptr<sync_device::RealtimeView> values,
                                   std::shared_ptr<sync_device::EditControl> editor)
      : catalog_(std::move(catalog)), values_(std::move(values)), editor_(std::move(editor)) {}
  zev_run_loop::Task<DeviceCommandResult> handle(kalvor_json::Json command) override;

 private:
  std::shared_ptr<sync_device::OwnerInterface> catalog_;
  std::shared_ptr<sync_device::RealtimeView> values_;
  std::shared_ptr<sync_device::EditControl> editor_;
};

// Told about every successful device command's result.
class CommandResultObserver {
 public:
  virtual ~CommandResultObserver() = default;
  virtual void observe(const kalvor_json::Json& result) = 0;
};

struct ManagedGuiCommandContext {
  tesk_clap_adapter::HostContext host_info;
  std::string plugin_name;
  std::shared_ptr<CoreDeviceCommandHandler> device_command_handler;
  // The editor controller's size record, for the page's resize commands.
  std::shared_ptr<tesk_zev_gui::GuiSizeState> gui_size;
  std::string default_log_target;
  // The only other targets the page may name in write_to_log; any other name logs under
  // the default target, so that page text cannot pose as another module.
  std::vector<std::string> page_log_targets;
  std::shared_ptr<CoreDeviceGuiNotificationHub> notification_hub;  // none: no subscriptions
  std::shared_ptr<CommandResultObserver> result_observer;          // optional
};

std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> create_core_device_zev_command_handler(
    ManagedGuiCommandContext context);

// {"hostFamily","hostName","os","pluginFormat","processName"}
kalvor_json::Json frontend_runtime_context(const tesk_clap_adapter::HostContext& host);

// One write_to_log entry into the framework log: the page's target when it is the default
// or one of `allowed`, else the default.
void write_gui_log(std::string_view default_target, const std::vector<std::string>& allowed,
                   const WriteGuiLogRequest& entry);

// The GUI channel of a page channel: messages sent from the web view's thread go at once;
// from any other thread they wait in a queue of at most kMaxQueuedPageMessages (the oldest
// dropped first) for the web view's thread.
tesk_zev_gui::GuiChannel page_gui_channel(zev::ZevChannel channel, std::weak_ptr<const void> liveness);

}  // namespace tesk_core_device
