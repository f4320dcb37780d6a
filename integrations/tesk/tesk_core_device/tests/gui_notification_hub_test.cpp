/*
 * Checks how the notification hub passes device events and backend errors to GUI pages, with
 * in-memory sinks, a fake parameter catalog and fake values. A test feeds the hub through
 * handle(), report_backend_error() or one of the send calls and then compares the exact JSON that
 * reached a sink. Much of it concerns what the hub remembers between calls: the last custom event,
 * held and already reported errors, the values last sent, and open gestures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "tesk_core_device/gui_notification_hub.hpp"

namespace tesk_core_device {
namespace {

using Json = kalvor_json::Json;
namespace sd = sync_device;

// A sink that can accept a message, refuse it with an error value, or throw. Refused and thrown
// messages are not recorded, so messages holds just what was accepted.
class RecordingSink final : public GuiChannelSink {
 public:
  GuiSendResult send(const Json& message) override {
    if (throws) {
      throw std::runtime_error("sink failed");
    }
    if (fail) {
      return std::unexpected(Json("page gone"));
    }
    messages.push_back(message);
    return {};
  }
  std::vector<Json> messages;
  bool fail = false;
  bool throws = false;
};

// One GUI endpoint (an editor page) with its liveness token.
struct Endpoint {
  // The hub tells pages apart by this token. Resetting it makes a page count as gone even while
  // its sink and copies of its channel still exist.
  std::shared_ptr<const void> token = std::make_shared<int>(0);
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  GuiChannel channel(std::uint32_t id = 1) const { return GuiChannel{token, sink, id}; }
};

// Lists the parameters in ids, in that order, with only the id filled in. The remaining overrides
// are there to satisfy the interface and return neutral answers.
class FakeCatalog final : public sd::OwnerInterface {
 public:
  sd::Result<std::vector<sd::ParamInfo>> list_param_info() override {
    // Stands for a device whose parameter list cannot be read.
    if (fail) {
      return std::unexpected(kalvor_error::KalvorError(kalvor_error::ErrorCode::Internal, "catalog gone"));
    }
    std::vector<sd::ParamInfo> infos;
    for (std::uint32_t id : ids) {
      sd::ParamInfo info;
      info.id = id;
      infos.push_back(info);
    }
    return infos;
  }
  sd::Result<sd::DeviceAudioPortInfo> audio_port_info(std::uint32_t, sd::Direction) override { return {}; }
  sd::Result<sd::DeviceNotePortInfo> note_port_info(std::uint32_t, sd::Direction) override { return {}; }
  sd::Result<std::string> param_value_to_text(std::uint32_t, double) override { return std::string(); }
  sd::Result<double> text_to_param_value(std::uint32_t, std::string_view) override { return 0.0; }
  sd::Result<double> apply_param_input(std::uint32_t, double value) override { return value; }
  sd::Result<sd::DeviceStateRecord> save_state() override { return sd::DeviceStateRecord{}; }
  std::vector<std::uint32_t> ids;
  bool fail = false;
};

class FakeValues final : public sd::RealtimeView {
 public:
  std::uint32_t audio_port_count(sd::Direction) noexcept override { return 0; }
  std::optional<std::uint32_t> audio_port_channel_count(std::uint32_t, sd::Direction) noexcept override { return {}; }
  std::uint32_t note_port_count(sd::Direction) noexcept override { return 0; }
  std::uint32_t param_count() noexcept override { return static_cast<std::uint32_t>(values.size()); }
  sd::RtResult<double> param_base_value(std::uint32_t id) noexcept override {
    auto it = values.find(id);
    // An id that the catalog lists but this map lacks gives an error, which lets a test cover a
    // parameter with no readable value.
    if (it == values.end()) {
      return std::unexpected(kalvor_error::RealtimeError{"no such parameter", kalvor_error::ErrorCode::InvalidArgument});
    }
    return it->second;
  }
  sd::TailLength tail() noexcept override { return {}; }
  std::map<std::uint32_t, double> values;
};

// Builds the message expected for a batch of values. The values are Json rather than double so
// that a test can expect null.
Json param_event(std::vector<std::pair<std::uint32_t, Json>> values) {
  Json list = Json::array();
  for (auto& [id, value] : values) {
    list.push_back(Json{{"param_id", id}, {"value", value}});
  }
  return Json{{"payload", Json{{"type", "param-values"}, {"values", list}}}, {"type", "parameter"}};
}

Json custom_event(Json payload) { return Json{{"payload", std::move(payload)}, {"type", "custom"}}; }

Json error_event(std::string code, std::string message) {
  return Json{{"code", code}, {"message", message}, {"type", "kalvor.backend_error.v1"}};
}

TEST(GuiNotificationHub, WhatArrivesBeforeAnySubscription) {
  CoreDeviceGuiNotificationHub hub;
  // Nobody is listening yet, and parameter changes are not retained, so this one is lost for good.
  hub.handle(sd::ParamValueChanged{1, 0.5});
  hub.handle(sd::Custom{std::make_shared<sd::JsonCustomEvent>(Json{{"meter", 1}})});
  hub.handle(sd::Custom{std::make_shared<sd::JsonCustomEvent>(Json{{"meter", 2}})});
  hub.report_backend_error("gui.a", "first");
  hub.report_backend_error("gui.b", "second");

  Endpoint page;
  // Subscribing itself sends the retained custom event; subscribing to errors below sends the held
  // ones in the same way.
  ASSERT_TRUE(hub.subscribe_device_events(page.channel(1)));
  ASSERT_TRUE(hub.subscribe_backend_errors(page.channel(2)));
  // The latest retained custom event, then the held errors oldest first; no parameter event.
  EXPECT_EQ(page.sink->messages, (std::vector<Json>{custom_event(Json{{"meter", 2}}), error_event("gui.a", "first"),
                                                    error_event("gui.b", "second")}));
  // Once delivered, errors leave the held list, so another subscriber would not get them again.
  EXPECT_EQ(hub.pending_backend_error_count(), 0u);

  page.sink->messages.clear();
  // JSON has no NaN, so the value arrives as null. The 1.5 after it arrives unchanged: single
  // change events are not clamped, unlike the snapshots of current values.
  hub.handle(sd::ParamValueChanged{3, std::nan("")});
  hub.handle(sd::ParamValueChanged{4, 1.5});
  hub.report_backend_error("gui.a", "first");  // reported once for the life of the hub
  // Same code but another message counts as a new error, so code and message together decide what
  // is a repeat.
  hub.report_backend_error("gui.a", "other");
  EXPECT_EQ(page.sink->messages, (std::vector<Json>{param_event({{3, nullptr}}), param_event({{4, 1.5}}),
                                                    error_event("gui.a", "other")}));
}

TEST(GuiNotificationHub, OneSubscriptionPerEndpointAndGoneEndpointsArePruned) {
  CoreDeviceGuiNotificationHub hub;
  Endpoint page;
  auto gone = std::make_unique<Endpoint>();
  ASSERT_TRUE(hub.subscribe_device_events(page.channel(1)));
  ASSERT_TRUE(hub.subscribe_device_events(gone->channel(1)));
  // Both channels carry the same token, so the second takes the first one's place. With two live
  // subscriptions the page would count two messages below instead of one.
  ASSERT_TRUE(hub.subscribe_device_events(page.channel(2)));  // replaces the page's first channel
  // Made while the token is alive, to show that a channel does not keep its endpoint alive.
  auto gone_channel = gone->channel(1);
  gone->token.reset();
  hub.send_param_values({{1, 0.25}});
  EXPECT_EQ(page.sink->messages.size(), 1u);
  EXPECT_TRUE(gone->sink->messages.empty());
  auto sent = gui_channel_send(gone_channel, Json("x"));
  ASSERT_FALSE(sent);
  // The failure is a JSON value and its text is the JSON form, hence the quotes inside the string.
  EXPECT_EQ(gui_send_failure_text(sent.error()), "\"GUI disconnected\"");
  // An empty batch sends no message at all, so the count stays at one.
  hub.send_param_values({});
  EXPECT_EQ(page.sink->messages.size(), 1u);
}

TEST(GuiNotificationHub, CurrentValuesAreClampedAndFailuresReported) {
  CoreDeviceGuiNotificationHub hub;
  FakeCatalog catalog;
  FakeValues values;
  // Id 5 is listed but has no value, so the snapshot leaves it out. Of the others, -1 becomes 0, 7
  // becomes 1 and infinity becomes 0.
  catalog.ids = {1, 2, 3, 4, 5};
  values.values = {{1, 0.5}, {2, -1.0}, {3, 7.0}, {4, std::numeric_limits<double>::infinity()}};
  Endpoint page;
  ASSERT_TRUE(hub.subscribe_device_events(page.channel()));
  ASSERT_TRUE(hub.subscribe_backend_errors(page.channel(9)));
  hub.send_current_param_values(catalog, values);
  ASSERT_EQ(page.sink->messages.size(), 1u);
  EXPECT_EQ(page.sink->messages[0], param_event({{1, 0.5}, {2, 0.0}, {3, 1.0}, {4, 0.0}}));
  // With the catalog unreadable there is no values message; the failure goes out through the error
  // subscription instead, to the same sink.
  catalog.fail = true;
  hub.send_current_param_values(catalog, values);
  ASSERT_EQ(page.sink->messages.size(), 2u);
  EXPECT_EQ(page.sink->messages[1], error_event("gui.param_snapshot_failed", "[INTERNAL] catalog gone"));
}

// An editor at rest gets no parameter events: a value goes again only when it changed, when a
// new listener subscribed, or when its gesture ended (the page ignored it meanwhile).
TEST(GuiNotificationHub, CurrentValuesGoOnlyWhenTheyChanged) {
  CoreDeviceGuiNotificationHub hub;
  FakeCatalog catalog;
  FakeValues values;
  catalog.ids = {1, 2, 3};
  values.values = {{1, 0.5}, {2, 0.25}, {3, 0.0}};
  Endpoint page;
  ASSERT_TRUE(hub.subscribe_device_events(page.channel()));
  // One refresh as the timer would make it. Clearing first means the result holds only what this
  // refresh sent, not what handle() sent earlier. Only the first page's sink is cleared.
  auto tick = [&] {
    page.sink->messages.clear();
    hub.send_current_param_values(catalog, values);
    return page.sink->messages;
  };
  // Nothing has been sent before, so the first refresh carries every value and the second none.
  EXPECT_EQ(tick(), (std::vector<Json>{param_event({{1, 0.5}, {2, 0.25}, {3, 0.0}})}));
  EXPECT_EQ(tick(), std::vector<Json>{});
  values.values[2] = 0.75;
  values.values[3] = 7.0;  // clamped to 1
  EXPECT_EQ(tick(), (std::vector<Json>{param_event({{2, 0.75}, {3, 1.0}})}));
  values.values[3] = 9.0;  // still 1 after clamping
  EXPECT_EQ(tick(), std::vector<Json>{});
  hub.handle(sd::ParamValueChanged{1, 0.625});  // sent at once; the next tick sends the device's value again
  EXPECT_EQ(tick(), (std::vector<Json>{param_event({{1, 0.5}})}));
  // The value of 2 is still 0.75, yet it goes again: a finished gesture makes the hub forget what
  // it last sent for that id.
  hub.handle(sd::ParamGestureBegin{2});
  hub.handle(sd::ParamGestureEnd{2});
  EXPECT_EQ(tick(), (std::vector<Json>{param_event({{2, 0.75}})}));
  Endpoint browser;
  ASSERT_TRUE(hub.subscribe_device_events(browser.channel(4)));
  // A new listener has no values yet, so the full set goes out, and it goes to the first page too.
  EXPECT_EQ(tick(), (std::vector<Json>{param_event({{1, 0.5}, {2, 0.75}, {3, 1.0}})}));
  EXPECT_EQ(browser.sink->messages, (std::vector<Json>{param_event({{1, 0.5}, {2, 0.75}, {3, 1.0}})}));
  // Dropping the channels and subscribing again must also lead to a full set, as when an editor is
  // closed and reopened.
  hub.clear_gui_channels();
  ASSERT_TRUE(hub.subscribe_device_events(page.channel(5)));
  EXPECT_EQ(tick(), (std::vector<Json>{param_event({{1, 0.5}, {2, 0.75}, {3, 1.0}})}));
}

TEST(GuiNotificationHub, OpenGesturesAreTakenOnce) {
  CoreDeviceGuiNotificationHub hub;
  hub.handle(sd::ParamGestureBegin{1});
  // A repeated begin does not nest: id 1 is still listed once, and a single end would close it.
  hub.handle(sd::ParamGestureBegin{1});
  hub.handle(sd::ParamGestureBegin{2});
  hub.handle(sd::ParamGestureBegin{3});
  hub.handle(sd::ParamGestureEnd{2});
  EXPECT_EQ(hub.take_open_gestures(), (std::set<std::uint32_t>{1, 3}));
  // Taking the gestures clears them, so a closing editor cannot end them twice.
  EXPECT_TRUE(hub.take_open_gestures().empty());
}

TEST(GuiNotificationHub, HeldBackendErrorsAreBoundedOldestDroppedFirst) {
  CoreDeviceGuiNotificationHub hub;
  // With six more than the limit, errors 0 to 5 are dropped and error 6 is the oldest one left.
  // The number in each text also keeps the hub from treating them as repeats.
  const std::size_t total = kMaxPendingBackendErrors + 6;
  for (std::size_t i = 0; i < total; ++i) {
    hub.report_backend_error("gui.test", "error " + std::to_string(i));
  }
  EXPECT_EQ(hub.pending_backend_error_count(), kMaxPendingBackendErrors);
  Endpoint page;
  ASSERT_TRUE(hub.subscribe_backend_errors(page.channel()));
  ASSERT_EQ(page.sink->messages.size(), kMaxPendingBackendErrors);
  EXPECT_EQ(page.sink->messages.front(), error_event("gui.test", "error 6"));
  EXPECT_EQ(page.sink->messages.back(), error_event("gui.test", "error " + std::to_string(total - 1)));
}

TEST(GuiNotificationHub, AHeldErrorThatCannotBeSentEndsTheSubscriptionAndTheRestAreGone) {
  CoreDeviceGuiNotificationHub hub;
  hub.report_backend_error("gui.a", "one");
  hub.report_backend_error("gui.b", "two");
  Endpoint page;
  page.sink->fail = true;
  auto subscribed = hub.subscribe_backend_errors(page.channel());
  ASSERT_FALSE(subscribed);
  EXPECT_EQ(subscribed.error(), Json("failed to send backend error: \"page gone\""));
  // The second error was never tried, yet it is gone too: the held list is emptied whatever
  // happens to the first send.
  EXPECT_EQ(hub.pending_backend_error_count(), 0u);
  // Still subscribed: the next error goes to the page, not to the held list.
  page.sink->fail = false;
  hub.report_backend_error("gui.c", "three");
  EXPECT_EQ(page.sink->messages, std::vector<Json>{error_event("gui.c", "three")});
}

TEST(GuiNotificationHub, ClosingForgetsChannelsButKeepsTheRetainedEvent) {
  CoreDeviceGuiNotificationHub hub;
  Endpoint page;
  ASSERT_TRUE(hub.subscribe_device_events(page.channel()));
  hub.handle(sd::Custom{std::make_shared<sd::JsonCustomEvent>(Json{{"visible", true}})});
  hub.clear_gui_channels();
  hub.send_param_values({{1, 0.1}});
  // The one message is the custom event from before the close; the parameter value reached nobody.
  EXPECT_EQ(page.sink->messages.size(), 1u);
  Endpoint next;
  ASSERT_TRUE(hub.subscribe_device_events(next.channel()));
  EXPECT_EQ(next.sink->messages, std::vector<Json>{custom_event(Json{{"visible", true}})});
}

TEST(GuiNotificationHub, ABrokenChannelLockStaysBrokenAndRefusesSubscriptions) {
  CoreDeviceGuiNotificationHub hub;
  Endpoint page;
  ASSERT_TRUE(hub.subscribe_device_events(page.channel()));
  page.sink->throws = true;
  // The exception escapes while the hub is sending, and from then on its channel lock counts as
  // broken.
  EXPECT_THROW(hub.send_param_values({{1, 0.1}}), std::runtime_error);
  page.sink->throws = false;
  // The sink works again, but the send is dropped silently; only a new subscription reports the
  // broken lock to its caller.
  hub.send_param_values({{1, 0.2}});
  EXPECT_TRUE(page.sink->messages.empty());
  auto subscribed = hub.subscribe_device_events(page.channel());
  ASSERT_FALSE(subscribed);
  EXPECT_EQ(subscribed.error(), Json("failed to lock device event GUI channel"));
}

}  // namespace
}  // namespace tesk_core_device
