#include "tesk_core_device/gui_notification_hub.hpp"

#include "tesk_core_device/params.hpp"

namespace tesk_core_device {

CustomEventEncoding JsonValueEventEncoder::encode_custom_event(const sync_device::CustomDeviceEvent& event) {
  if (const auto* json = dynamic_cast<const sync_device::JsonCustomEvent*>(&event)) {
    return CustomEventEncoding::retained(json->value());
  }
  return CustomEventEncoding::not_encoded();
}

CoreDeviceGuiNotificationHub::CoreDeviceGuiNotificationHub() : encoder_(std::make_shared<JsonValueEventEncoder>()) {}

void CoreDeviceGuiNotificationHub::set_custom_event_encoder(std::shared_ptr<CustomDeviceEventEncoder> encoder) {
  if (!encoder) {
    return;
  }
  std::lock_guard lock(encoder_lock_);
  encoder_ = std::move(encoder);
}

void CoreDeviceGuiNotificationHub::handle(const sync_device::DeviceNotification& notification) {
  const auto* custom = std::get_if<sync_device::Custom>(&notification);
  if (custom == nullptr || !custom->event) {
    return;
  }
  std::shared_ptr<CustomDeviceEventEncoder> encoder;
  {
    std::lock_guard lock(encoder_lock_);
    encoder = encoder_;
  }
  // The encoder runs without any hub lock held.
  CustomEventEncoding encoding = encoder->encode_custom_event(*custom->event);
  if (encoding.kind == CustomEventEncoding::Kind::Retained) {
    std::lock_guard lock(latest_lock_);
    latest_custom_event_ = std::move(encoding.payload);
  }
}

std::optional<kalvor_json::Json> CoreDeviceGuiNotificationHub::latest_custom_event() const {
  std::lock_guard lock(latest_lock_);
  return latest_custom_event_;
}

std::shared_ptr<CoreDeviceGuiNotificationHub> new_gui_notification_hub() {
  return std::make_shared<CoreDeviceGuiNotificationHub>();
}

TeskDeviceNotificationBridge::TeskDeviceNotificationBridge(std::shared_ptr<NotificationSink> sink,
                                                           std::shared_ptr<CoreDeviceGuiNotificationHub> hub)
    : sink_(std::move(sink)), hub_(std::move(hub)) {}

void TeskDeviceNotificationBridge::send(sync_device::DeviceNotification notification) {
  if (sink_) {
    forward_notification(*sink_, notification);
  }
  if (hub_) {
    hub_->handle(notification);
  }
}

}  // namespace tesk_core_device
