// The editor's side of the device's notifications: one hub per plug-in instance carries
// parameter values, the product's custom events and backend errors to whatever GUI
// endpoints listen (page channels of the editor, or a browser's), and remembers which
// parameter gestures are open so that the editor's close can end them. Parameter values go
// to the listeners only when they changed, so that an editor at rest gets nothing.
//
//     hub->set_custom_event_encoder(std::make_shared<MyEncoder>());
//     bridge->send(sync_device::Custom{event});          // sink first, then the hub
//     hub->subscribe_device_events(channel);              // the page's subscription
//     hub->report_backend_error("gui.webview_create_failed", text);
//
// Every field has its own lock and no operation holds two. A listener that has gone is
// skipped; a failed send is logged and forgotten. Backend errors that nobody listens for are
// held (at most kMaxPendingBackendErrors, the oldest dropped first) until a page subscribes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kalvor_json/reader.hpp"
#include "kalvor_sync/poisonable_mutex.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_zev_gui/gui_channel.hpp"

namespace tesk_core_device {

using tesk_zev_gui::gui_channel_is_connected;
using tesk_zev_gui::gui_channel_send;
using tesk_zev_gui::gui_send_failure_text;
using tesk_zev_gui::GuiChannel;
using tesk_zev_gui::GuiChannelSink;
using tesk_zev_gui::GuiSendResult;
using tesk_zev_gui::same_gui_endpoint;

class NotificationSink;

inline constexpr std::string_view kHubLogTarget = "tesk_core_device::gui_notification_hub";
// Backend errors held for a page that has not subscribed yet.
inline constexpr std::size_t kMaxPendingBackendErrors = 64;

struct CustomEventEncoding {
  enum class Kind : std::uint8_t { Retained = 0, Transient = 1, NotEncoded = 2 };
  Kind kind = Kind::NotEncoded;
  kalvor_json::Json payload;

  static CustomEventEncoding retained(kalvor_json::Json payload) { return {Kind::Retained, std::move(payload)}; }
  static CustomEventEncoding transient(kalvor_json::Json payload) { return {Kind::Transient, std::move(payload)}; }
  static CustomEventEncoding not_encoded() { return {}; }
};

class CustomDeviceEventEncoder {
 public:
  virtual ~CustomDeviceEventEncoder() = default;
  virtual CustomEventEncoding encode_custom_event(const sync_device::CustomDeviceEvent& event) = 0;
};

// A JsonCustomEvent is retained as its value; anything else is not encoded.
class JsonValueEventEncoder final : public CustomDeviceEventEncoder {
 public:
  CustomEventEncoding encode_custom_event(const sync_device::CustomDeviceEvent& event) override;
};

struct BackendError {
  std::string code;
  std::string message;
  friend bool operator==(const BackendError&, const BackendError&) = default;
};

struct ParamValueEntry {
  std::uint32_t param_id = 0;
  double value = 0.0;  // normalized; a value that is not finite is written as null
};

// {"code","message","type":"kalvor.backend_error.v1"}
kalvor_json::Json backend_error_event_to_json(const BackendError& error);
// {"payload": payload, "type": "custom"}
kalvor_json::Json build_custom_gui_event(kalvor_json::Json payload);
// {"payload": {"type": "param-values", "values": [...]}, "type": "parameter"}
kalvor_json::Json build_parameter_gui_event(const std::vector<ParamValueEntry>& entries);

class CoreDeviceGuiNotificationHub {
 public:
  CoreDeviceGuiNotificationHub();

  void set_custom_event_encoder(std::shared_ptr<CustomDeviceEventEncoder> encoder);
  // The hub's part of a notification (after the notification sink's).
  void handle(const sync_device::DeviceNotification& notification);
  std::optional<kalvor_json::Json> latest_custom_event();

  // One parameter event with all entries to every connected device-event channel; an empty
  // list sends nothing.
  void send_param_values(const std::vector<ParamValueEntry>& entries);
  // The current value (clamped to 0..1; NaN and infinities as 0) of every parameter whose
  // value differs from the one last sent to the listeners, in one event; nothing when none
  // does. A new subscription, and the end of a parameter's gesture (during which the page
  // ignored its values), make the next call send the values again. Returns whether a value
  // differed (a caller that polls may slow down while none does).
  bool send_current_param_values(sync_device::OwnerInterface& catalog, sync_device::RealtimeView& values);
  // Each (code, message) pair once for the life of the hub.
  void report_backend_error(std::string_view code, std::string message);

  // Failures carry the JSON string the managed command answers with.
  GuiSendResult subscribe_device_events(GuiChannel channel);
  GuiSendResult subscribe_backend_errors(GuiChannel channel);

  std::set<std::uint32_t> take_open_gestures();
  void clear_gui_channels();

  std::size_t pending_backend_error_count();

 private:
  kalvor_sync::PoisonableMutex<std::set<std::pair<std::string, std::string>>> reported_backend_error_keys_;
  kalvor_sync::PoisonableMutex<std::set<std::uint32_t>> open_parameter_gestures_;
  kalvor_sync::PoisonableMutex<std::shared_ptr<CustomDeviceEventEncoder>> custom_device_event_encoder_;
  kalvor_sync::PoisonableMutex<std::optional<kalvor_json::Json>> latest_custom_event_;
  kalvor_sync::PoisonableMutex<std::vector<GuiChannel>> device_event_channels_;
  kalvor_sync::PoisonableMutex<std::vector<GuiChannel>> backend_error_channels_;
  struct PendingErrors {
    std::vector<BackendError> errors;  // oldest first
    bool dropping = false;             // a warning was written for the current overflow
  };
  kalvor_sync::PoisonableMutex<PendingErrors> pending_backend_errors_;
  // Parameter id -> the value last sent to the device-event listeners.
  kalvor_sync::PoisonableMutex<std::map<std::uint32_t, double>> sent_param_values_;

  void send_custom(const kalvor_json::Json& payload);
  void forget_sent_param_values(std::optional<std::uint32_t> param_id);
};

std::shared_ptr<CoreDeviceGuiNotificationHub> new_gui_notification_hub();

// The device's DeviceNotificationSink: every notification goes to the notification sink,
// then to the hub.
class TeskDeviceNotificationBridge final : public sync_device::DeviceNotificationSink {
 public:
  TeskDeviceNotificationBridge(std::shared_ptr<NotificationSink> sink, std::shared_ptr<CoreDeviceGuiNotificationHub> hub);
  void send(sync_device::DeviceNotification notification) override;

 private:
  std::shared_ptr<NotificationSink> sink_;
  std::shared_ptr<CoreDeviceGuiNotificationHub> hub_;
};

}  // namespace tesk_core_device
