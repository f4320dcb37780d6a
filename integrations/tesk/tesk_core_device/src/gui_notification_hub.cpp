/*
 * Passes device notifications on to subscribed GUI pages as JSON events and keeps what a page
 * needs when it connects late. Notifications enter through the bridge, which feeds the host-side
 * sink and then the hub; the hub tracks open gestures, sends parameter values and encodes custom
 * events. A separate refresh path compares the device's current values with those last sent and
 * sends only the differences. Backend errors go out once per code and message, and wait in a
 * bounded list while no page is connected. Each piece of shared state has its own lock, and a lock
 * that cannot be taken is logged or reported as a failure.
 */
#include "tesk_core_device/gui_notification_hub.hpp"

#include <algorithm>
#include <cmath>

#include "tesk_core_device/params.hpp"
#include "tesk_log/log.hpp"

namespace tesk_core_device {

namespace {

constexpr auto kTarget = kHubLogTarget;
using Json = kalvor_json::Json;

// Failures travel to the subscriber as a JSON string, the error side of GuiSendResult.
Json failure(std::string text) { return Json(std::move(text)); }

}  // namespace

// Only events that carry a JSON value are encoded. They are marked retained, so handle also stores
// the payload for pages that subscribe later; any other event type is answered as not encoded and
// goes no further.
CustomEventEncoding JsonValueEventEncoder::encode_custom_event(const sync_device::CustomDeviceEvent& event) {
  if (const auto* json = dynamic_cast<const sync_device::JsonCustomEvent*>(&event)) {
    return CustomEventEncoding::retained(json->value());
  }
  return CustomEventEncoding::not_encoded();
}

Json backend_error_event_to_json(const BackendError& error) {
  return Json{{"code", error.code}, {"message", error.message}, {"type", "kalvor.backend_error.v1"}};
}

Json build_custom_gui_event(Json payload) { return Json{{"payload", std::move(payload)}, {"type", "custom"}}; }

// JSON has no NaN or infinity, so such a value is written as null while its id stays in the list.
// For example, id 3 at 0.5 gives {"param_id":3,"value":0.5}, and id 3 at NaN gives
// {"param_id":3,"value":null}.
Json build_parameter_gui_event(const std::vector<ParamValueEntry>& entries) {
  Json values = Json::array();
  for (const auto& entry : entries) {
    values.push_back(Json{{"param_id", entry.param_id},
                          {"value", std::isfinite(entry.value) ? Json(entry.value) : Json(nullptr)}});
  }
  return Json{{"payload", Json{{"type", "param-values"}, {"values", std::move(values)}}}, {"type", "parameter"}};
}

// The encoder slot starts with a working JSON encoder because handle calls the encoder without a
// null check.
CoreDeviceGuiNotificationHub::CoreDeviceGuiNotificationHub()
    : reported_backend_error_keys_("reported backend error keys"),
      open_parameter_gestures_("open parameter gestures"),
      custom_device_event_encoder_("custom device event encoder", std::make_shared<JsonValueEventEncoder>()),
      latest_custom_event_("latest custom event"),
      device_event_channels_("device event GUI channel"),
      backend_error_channels_("backend error GUI channel"),
      pending_backend_errors_("pending backend errors"),
      sent_param_values_("sent parameter values") {}

void CoreDeviceGuiNotificationHub::set_custom_event_encoder(std::shared_ptr<CustomDeviceEventEncoder> encoder) {
  // A null encoder is ignored and the current one stays, which keeps the slot non-null for handle.
  if (!encoder) {
    return;
  }
  auto guard = custom_device_event_encoder_.lock();
  if (!guard) {
    TESK_LOG_ERROR(kTarget, "failed to lock custom device event encoder");
    return;
  }
  **guard = std::move(encoder);
}

void CoreDeviceGuiNotificationHub::handle(const sync_device::DeviceNotification& notification) {
  // The set holds ids, not a count: two begins for one parameter are closed by a single end, and
  // an end without a begin changes nothing.
  auto update_gestures = [&](std::uint32_t id, bool begin) {
    auto guard = open_parameter_gestures_.lock();
    if (!guard) {
      TESK_LOG_ERROR(kTarget, "failed to lock open parameter gestures while updating them");
      return;
    }
    if (begin) {
      (*guard)->insert(id);
    } else {
      (*guard)->erase(id);
    }
  };
  if (const auto* begin = std::get_if<sync_device::ParamGestureBegin>(&notification)) {
    update_gestures(begin->param_id, true);
  } else if (const auto* end = std::get_if<sync_device::ParamGestureEnd>(&notification)) {
    update_gestures(end->param_id, false);
    // The page ignored the parameter's values while its gesture was open.
    forget_sent_param_values(end->param_id);
  } else if (const auto* changed = std::get_if<sync_device::ParamValueChanged>(&notification)) {
    // The value goes out at once as a one-entry list, without the clamping that the periodic
    // refresh applies. A value of 1.2 is therefore recorded as 1.2, and the next refresh, which
    // reads it as 1.0, sends it again.
    send_param_values({{changed->param_id, changed->value}});
  } else if (const auto* custom = std::get_if<sync_device::Custom>(&notification); custom && custom->event) {
    std::shared_ptr<CustomDeviceEventEncoder> encoder;
    // The shared pointer is copied under the lock, so the encoder stays alive through the call
    // even if another one is installed meanwhile.
    if (auto guard = custom_device_event_encoder_.lock()) {
      encoder = **guard;
    } else {
      TESK_LOG_ERROR(kTarget, "failed to lock custom device event encoder");
      encoder = std::make_shared<JsonValueEventEncoder>();
    }
    // The encoder runs without any hub lock held.
    CustomEventEncoding encoding = encoder->encode_custom_event(*custom->event);
    if (encoding.kind == CustomEventEncoding::Kind::NotEncoded) {
      return;
    }
    // The payload is stored before it is sent, and this lock is released before send_custom takes
    // the channel lock.
    if (encoding.kind == CustomEventEncoding::Kind::Retained) {
      if (auto guard = latest_custom_event_.lock()) {
        **guard = encoding.payload;
      } else {
        TESK_LOG_ERROR(kTarget, "failed to lock latest custom event while notifying custom event");
      }
    }
    send_custom(encoding.payload);
  }
}

void CoreDeviceGuiNotificationHub::send_custom(const Json& payload) {
  auto guard = device_event_channels_.lock();
  if (!guard) {
    TESK_LOG_ERROR(kTarget, "failed to lock device event GUI channel while notifying custom event");
    return;
  }
  const Json event = build_custom_gui_event(payload);
  for (const auto& channel : **guard) {
    // A disconnected channel is only skipped here; it is removed at the next subscription or when
    // the channels are cleared.
    if (!gui_channel_is_connected(channel)) {
      continue;
    }
    if (auto sent = gui_channel_send(channel, event); !sent) {
      TESK_LOG_WARN(kTarget, "failed to send custom event to GUI: {}", gui_send_failure_text(sent.error()));
    }
  }
}

// Empty both when no retained event has been seen and when the lock cannot be taken.
std::optional<Json> CoreDeviceGuiNotificationHub::latest_custom_event() {
  auto guard = latest_custom_event_.lock();
  if (!guard) {
    return std::nullopt;
  }
  return **guard;
}

void CoreDeviceGuiNotificationHub::send_param_values(const std::vector<ParamValueEntry>& entries) {
  if (entries.empty()) {
    return;
  }
  const Json event = build_parameter_gui_event(entries);
  // Values are recorded as sent only if some channel was connected. Otherwise the refresh would
  // take them for already shown and leave them out.
  bool reached = false;
  {
    auto guard = device_event_channels_.lock();
    if (!guard) {
      TESK_LOG_ERROR(kTarget, "failed to lock device event GUI channel while notifying parameter event");
      return;
    }
    for (const auto& channel : **guard) {
      if (!gui_channel_is_connected(channel)) {
        continue;
      }
      reached = true;
      if (auto sent = gui_channel_send(channel, event); !sent) {
        TESK_LOG_WARN(kTarget, "failed to send parameter update to GUI: {}", gui_send_failure_text(sent.error()));
      }
    }
  }
  if (!reached) {
    return;
  }
  // Taken after the channel lock has been released, so the two locks are not nested here.
  auto sent = sent_param_values_.lock();
  if (!sent) {
    TESK_LOG_ERROR(kTarget, "failed to lock sent parameter values");
    return;
  }
  for (const auto& entry : entries) {
    (**sent)[entry.param_id] = entry.value;
  }
}

void CoreDeviceGuiNotificationHub::forget_sent_param_values(std::optional<std::uint32_t> param_id) {
  auto sent = sent_param_values_.lock();
  if (!sent) {
    TESK_LOG_ERROR(kTarget, "failed to lock sent parameter values");
    return;
  }
  // With an id, only that parameter is sent again at the next refresh; with none, every readable
  // parameter is.
  if (param_id) {
    (*sent)->erase(*param_id);
  } else {
    (*sent)->clear();
  }
}

bool CoreDeviceGuiNotificationHub::send_current_param_values(sync_device::OwnerInterface& catalog,
                                                             sync_device::RealtimeView& values) {
  auto infos = catalog.list_param_info();
  if (!infos) {
    report_backend_error("gui.param_snapshot_failed", infos.error().display());
    return false;
  }
  // Works on a copy because send_param_values takes the same lock below, and so that the device is
  // read without it. If the lock fails, the copy stays empty and all values count as changed.
  std::map<std::uint32_t, double> sent;
  if (auto guard = sent_param_values_.lock()) {
    sent = **guard;
  } else {
    TESK_LOG_ERROR(kTarget, "failed to lock sent parameter values");
  }
  std::vector<ParamValueEntry> entries;
  entries.reserve(infos->size());
  for (const auto& info : *infos) {
    auto value = values.param_base_value(info.id);
    if (!value) {
      continue;
    }
    // Brings the value into the normalized range before comparing: 1.2 becomes 1.0, -0.1 becomes
    // 0.0 and NaN becomes 0.0. Without this a NaN would differ from itself and be sent at every
    // refresh.
    const double v = std::isfinite(*value) ? std::clamp(*value, 0.0, 1.0) : 0.0;
    if (auto it = sent.find(info.id); it != sent.end() && it->second == v) {
      continue;
    }
    entries.push_back({info.id, v});
  }
  send_param_values(entries);
  // True means that differences were found, not that a page received them. With no page connected
  // nothing is recorded, so the same values are found again next time.
  return !entries.empty();
}

void CoreDeviceGuiNotificationHub::report_backend_error(std::string_view code, std::string message) {
  {
    auto keys = reported_backend_error_keys_.lock();
    if (!keys) {
      TESK_LOG_ERROR(kTarget, "failed to lock reported backend error keys");
      return;
    }
    // The pair of code and message is the key: the same code with another text is a new report, an
    // exact repeat ends here. The message is copied because it is moved into the error further
    // down.
    if (!(*keys)->emplace(std::string(code), message).second) {
      return;
    }
  }
  std::vector<GuiChannel> channels;
  {
    auto guard = backend_error_channels_.lock();
    if (!guard) {
      TESK_LOG_ERROR(kTarget, "failed to lock backend error GUI channel");
      return;
    }
    // Copies the list so that sending, and the pending list's lock, do not happen under the
    // channel lock.
    channels = **guard;
  }
  BackendError error{std::string(code), std::move(message)};
  const bool any_connected = std::any_of(channels.begin(), channels.end(), gui_channel_is_connected);
  if (!any_connected) {
    auto pending = pending_backend_errors_.lock();
    if (!pending) {
      TESK_LOG_ERROR(kTarget, "failed to lock pending backend errors");
      return;
    }
    auto& held = (*pending)->errors;
    // One entry leaves before one is added, so the list stays at the limit once it is full.
    if (held.size() >= kMaxPendingBackendErrors) {
      // No page reads them: the oldest go, so that a stalled or absent page cannot grow the
      // plug-in's memory. One warning per overflow, until a page takes the rest.
      held.erase(held.begin());
      if (!(*pending)->dropping) {
        (*pending)->dropping = true;
        TESK_LOG_WARN(kTarget, "no GUI reads backend errors: dropping the oldest held ones (at most {} are held)",
                      kMaxPendingBackendErrors);
      }
    }
    held.push_back(std::move(error));
    return;
  }
  const Json event = backend_error_event_to_json(error);
  for (const auto& channel : channels) {
    if (!gui_channel_is_connected(channel)) {
      continue;
    }
    if (auto sent = gui_channel_send(channel, event); !sent) {
      TESK_LOG_WARN(kTarget, "failed to send backend error to GUI: {}", gui_send_failure_text(sent.error()));
    }
  }
}

namespace {
// Drops channels whose endpoint has gone and the endpoint's earlier subscription.
void subscribe_into(std::vector<GuiChannel>& channels, GuiChannel channel) {
  // Subscribing again from the same endpoint replaces its earlier channel, so a reloaded page does
  // not get each event twice. The new channel is moved only after this comparison has finished
  // with it.
  std::erase_if(channels, [&](const GuiChannel& existing) {
    return !gui_channel_is_connected(existing) || same_gui_endpoint(existing, channel);
  });
  channels.push_back(std::move(channel));
}
}  // namespace

GuiSendResult CoreDeviceGuiNotificationHub::subscribe_device_events(GuiChannel channel) {
  const GuiChannel subscribed = channel;
  // The new listener has none of the values yet.
  forget_sent_param_values(std::nullopt);
  {
    auto guard = device_event_channels_.lock();
    if (!guard) {
      return std::unexpected(failure("failed to lock device event GUI channel"));
    }
    subscribe_into(**guard, std::move(channel));
  }
  std::optional<Json> latest;
  {
    auto guard = latest_custom_event_.lock();
    if (!guard) {
      return std::unexpected(failure("failed to lock latest custom event"));
    }
    // Copied out so that the replay below runs without the lock.
    latest = **guard;
  }
  if (!latest) {
    return {};
  }
  // The retained event goes to the new subscriber alone, as the other pages were sent it when it
  // happened. If this fails, the channel is still subscribed although an error is returned.
  if (auto sent = gui_channel_send(subscribed, build_custom_gui_event(std::move(*latest))); !sent) {
    return std::unexpected(failure("failed to send latest custom event: " + gui_send_failure_text(sent.error())));
  }
  return {};
}

GuiSendResult CoreDeviceGuiNotificationHub::subscribe_backend_errors(GuiChannel channel) {
  const GuiChannel subscribed = channel;
  {
    auto guard = backend_error_channels_.lock();
    if (!guard) {
      return std::unexpected(failure("failed to lock backend error GUI channel"));
    }
    subscribe_into(**guard, std::move(channel));
  }
  std::vector<BackendError> held;
  {
    auto pending = pending_backend_errors_.lock();
    if (!pending) {
      return std::unexpected(failure("failed to lock pending backend errors"));
    }
    // Takes the whole list in one step, so held errors go to the first page that subscribes and
    // later pages do not see them again. Resetting the flag allows a new warning at the next
    // overflow.
    held = std::exchange((*pending)->errors, {});
    (*pending)->dropping = false;
  }
  for (const auto& error : held) {
    if (auto sent = gui_channel_send(subscribed, backend_error_event_to_json(error)); !sent) {
      return std::unexpected(failure("failed to send backend error: " + gui_send_failure_text(sent.error())));
    }
  }
  return {};
}

std::set<std::uint32_t> CoreDeviceGuiNotificationHub::take_open_gestures() {
  auto guard = open_parameter_gestures_.lock();
  if (!guard) {
    TESK_LOG_ERROR(kTarget, "failed to lock open parameter gestures while taking them");
    return {};
  }
  // Leaves an empty set behind, so a second call returns nothing and the same gesture is not ended
  // twice.
  return std::exchange(**guard, {});
}

void CoreDeviceGuiNotificationHub::clear_gui_channels() {
  // The two lists are cleared independently: a failed lock on one does not keep the other from
  // being cleared. The retained custom event and the held errors stay for the next page.
  if (auto guard = device_event_channels_.lock()) {
    (*guard)->clear();
  } else {
    TESK_LOG_ERROR(kTarget, "failed to lock device event GUI channel while clearing");
  }
  if (auto guard = backend_error_channels_.lock()) {
    (*guard)->clear();
  } else {
    TESK_LOG_ERROR(kTarget, "failed to lock backend error GUI channel while clearing");
  }
  forget_sent_param_values(std::nullopt);
}

// A lock that cannot be taken also reads as 0.
std::size_t CoreDeviceGuiNotificationHub::pending_backend_error_count() {
  auto pending = pending_backend_errors_.lock();
  return pending ? (*pending)->errors.size() : 0;
}

std::shared_ptr<CoreDeviceGuiNotificationHub> new_gui_notification_hub() {
  return std::make_shared<CoreDeviceGuiNotificationHub>();
}

TeskDeviceNotificationBridge::TeskDeviceNotificationBridge(std::shared_ptr<NotificationSink> sink,
                                                           std::shared_ptr<CoreDeviceGuiNotificationHub> hub)
    : sink_(std::move(sink)), hub_(std::move(hub)) {}

// Either target may be null and is then skipped. The sink is served before the hub, so the host
// side is handed each notification ahead of the pages.
void TeskDeviceNotificationBridge::send(sync_device::DeviceNotification notification) {
  if (sink_) {
    forward_notification(*sink_, notification);
  }
  if (hub_) {
    hub_->handle(notification);
  }
}

}  // namespace tesk_core_device
