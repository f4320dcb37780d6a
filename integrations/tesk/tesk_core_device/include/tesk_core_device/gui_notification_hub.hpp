// The editor's side of the device's notifications, in the least form the device side needs:
// the product's custom-event encoder and the latest retained custom event. Channels,
// parameter streaming and backend errors join this hub with the editor runtime.
//
//     hub->set_custom_event_encoder(std::make_shared<MyEncoder>());
//     bridge->send(sync_device::Custom{event});   // sink first, then the hub
//     hub->latest_custom_event();                 // what a new page subscription receives
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "kalvor_json/reader.hpp"
#include "tesk_core_device/device.hpp"

namespace tesk_core_device {

class NotificationSink;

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

class CoreDeviceGuiNotificationHub {
 public:
  CoreDeviceGuiNotificationHub();

  void set_custom_event_encoder(std::shared_ptr<CustomDeviceEventEncoder> encoder);
  // The hub's part of a notification (after the notification sink's).
  void handle(const sync_device::DeviceNotification& notification);
  std::optional<kalvor_json::Json> latest_custom_event() const;

 private:
  mutable std::mutex encoder_lock_;
  std::shared_ptr<CustomDeviceEventEncoder> encoder_;
  mutable std::mutex latest_lock_;
  std::optional<kalvor_json::Json> latest_custom_event_;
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
