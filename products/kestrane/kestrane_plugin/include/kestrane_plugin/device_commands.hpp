// The product's device commands as the editor page sends them: one JSON object whose "type"
// names the command, answered with one JSON value or a coded error.
//
// `DeviceCommandHandler` offers each command to the framework's standard "core." commands
// first; anything else goes to `dispatch_gui_command`, which reads and checks the
// arguments of the 28 "kestrane." commands, sends one typed request to the device, checks
// that the reply belongs to that request and builds the page's result:
//
//     auto handler = DeviceCommandHandler::create(owner, realtime, edit, requests);
//     auto result = co_await handler->create_device_command_future(
//         Json{{"type", "kestrane.set_frame_rate"}, {"frame_rate", 60}});
//     // 60, or "[INVALID_ARGUMENT] Frame rate must be 30 or 60" for 45
//
// Everything runs on the GUI thread inside the task that answers the page's call; the task
// suspends only while the device waits for a worker-pool job.
#pragma once

#include <expected>
#include <memory>

#include "kalvor_error/error.hpp"
#include "kalvor_json/reader.hpp"
#include "kestrane_core_device/device_requests.hpp"
#include "kestrane_core_device/kestrane_device.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/managed_gui_commands.hpp"
#include "zev_run_loop/task.hpp"

namespace kestrane_plugin {

using kalvor_error::KalvorError;
using kalvor_json::Json;
template <class T>
using Result = std::expected<T, KalvorError>;

// Where typed requests go: the device's handler of "kestrane." requests. The pending reply
// is a task polled by the caller; dropping it drops the device's work on the request.
class DeviceEditController {
 public:
  virtual ~DeviceEditController() = default;
  virtual zev_run_loop::Task<Result<kestrane_core_device::DeviceCommandResponse>> create_command_handler(
      kestrane_core_device::DeviceCommandRequest request) = 0;
};

// The product device's own handler behind that interface.
std::shared_ptr<DeviceEditController> device_edit_controller(
    std::shared_ptr<kestrane_core_device::KestraneEditControl> control);

// Sends one request and checks its reply: the reply must carry the request's name and the
// command's reply type, else INTERNAL. A device error is returned unchanged.
template <class Command>
zev_run_loop::Task<Result<typename Command::Response>> send_device_request(
    std::shared_ptr<DeviceEditController> controller, typename Command::Request request) {
  auto reply = co_await controller->create_command_handler(
      kestrane_core_device::pack_device_request<Command>(std::move(request)));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return kestrane_core_device::unpack_device_response<Command>(std::move(*reply));
}

// One product command, without the standard commands.
zev_run_loop::Task<Result<Json>> dispatch_gui_command(Json command, std::shared_ptr<DeviceEditController> controller);

class DeviceCommandHandler final : public tesk_core_device::CoreDeviceCommandHandler {
 public:
  static std::shared_ptr<DeviceCommandHandler> create(
      std::shared_ptr<tesk_core_device::sync_device::OwnerInterface> owner,
      std::shared_ptr<tesk_core_device::sync_device::RealtimeView> realtime,
      std::shared_ptr<tesk_core_device::sync_device::EditControl> edit,
      std::shared_ptr<DeviceEditController> requests);

  // The pending command for one call of the page; it shares the handler's handles.
  zev_run_loop::Task<Result<Json>> create_device_command_future(Json command) const;
  // The same, as the managed command execute_device_command calls it.
  zev_run_loop::Task<Result<Json>> handle(Json command) override { return create_device_command_future(std::move(command)); }

 private:
  DeviceCommandHandler() = default;
  std::shared_ptr<tesk_core_device::sync_device::OwnerInterface> owner_;
  std::shared_ptr<tesk_core_device::sync_device::RealtimeView> realtime_;
  std::shared_ptr<tesk_core_device::sync_device::EditControl> edit_;
  std::shared_ptr<DeviceEditController> requests_;
};

}  // namespace kestrane_plugin
