/*
 * Checks how device parameters, held as normalized values from 0 to 1, are shown to a CLAP host,
 * and how device notifications travel back to it. The model tests follow the scale of a parameter:
 * the host value is the normalized value times the scale, multiplied on the way out and divided on
 * the way in. The queue tests send through the runtime's device sink, which either queues an event
 * for a later drain into the host's output list or hands it to a host proxy or the hub. Creating
 * an Instance also validates the parameters and sets the scaling, so its adapter is checked first.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/fixture.hpp"
#include "tesk_core_device/params.hpp"

namespace tesk_core_device::testing {
namespace {

using tesk_clap_adapter::PluginError;

TEST(ParamModelTest, HostScalingTable) {
  struct Case {
    const char* what;
    sd::ParamInfo info;
    double max_value;
    double default_value;
    bool stepped, is_enum, automatable, modulatable, readonly, bypass;
    bool in_map;
  };
  // Explicit steps set the scale directly: 10 steps give the host range 0 to 10, and the
  // normalized default 0.5 becomes 5.0.
  auto stepped = [](std::uint32_t id, std::uint32_t steps, sd::ParamKind kind) {
    auto info = plain_param(id, 0.5, kind);
    info.range = sd::ExplicitSteps{steps};
    return info;
  };
  // For labels the scale is their count less one: five labels give 4.0 and a default of 0.5 * 4 =
  // 2.0. One label and no labels both give 0.0, so an empty list must not wrap around below zero.
  // Defaults are not rounded to a step (3 steps give 1.5), and a stepped parameter is reported as
  // not modulatable even when its kind is Modulatable.
  const Case cases[] = {
      {"five labels", choice_param(1, {"a", "b", "c", "d", "e"}, 0.5), 4.0, 2.0, true, true, true, false, false, false, true},
      {"one label", choice_param(2, {"only"}, 1.0), 0.0, 0.0, true, true, true, false, false, false, false},
      {"no labels", choice_param(3, {}, 0.0), 0.0, 0.0, true, true, true, false, false, false, false},
      {"ten steps", stepped(4, 10, sd::ParamKind::Automatable), 10.0, 5.0, true, false, true, false, false, false, true},
      {"stepped modulatable", stepped(5, 3, sd::ParamKind::Modulatable), 3.0, 1.5, true, false, true, false, false, false, true},
      {"continuous modulatable", plain_param(6, 0.25, sd::ParamKind::Modulatable), 1.0, 0.25, false, false, true, true, false, false, true},
      {"read only", plain_param(7, 1.0, sd::ParamKind::ReadOnly), 1.0, 1.0, false, false, false, false, true, false, true},
      {"plain", plain_param(8, 0.0, sd::ParamKind::Plain), 1.0, 0.0, false, false, false, false, false, false, true},
      {"bypass", plain_param(9, 0.0, sd::ParamKind::Bypass), 1.0, 0.0, false, false, true, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto host = host_param_info(c.info);
    EXPECT_EQ(host.min_value, 0.0);
    EXPECT_EQ(host.max_value, c.max_value);
    EXPECT_EQ(host.default_value, c.default_value);
    EXPECT_EQ(host.is_stepped, c.stepped);
    EXPECT_EQ(host.is_enum, c.is_enum);
    EXPECT_EQ(host.is_automatable, c.automatable);
    EXPECT_EQ(host.is_modulatable, c.modulatable);
    EXPECT_EQ(host.is_readonly, c.readonly);
    EXPECT_EQ(host.is_bypass, c.bypass);
    EXPECT_TRUE(host.module.empty());
    // A scale of 1 has an entry too, while a scale of 0 has none: converting back to a normalized
    // value would divide by it.
    EXPECT_EQ(build_param_step_map({c.info}).contains(c.info.id), c.in_map);
  }
}

TEST(ParamModelTest, CreationRefusesCountMismatchAndInvalidDefaults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The bad default sits on the second parameter, so validation has to reach past the first. NaN
  // needs care because both "below 0" and "above 1" are false for it, and a plain pair of range
  // checks would let it through.
  for (double bad : {1.0000001, -0.0001, nan, inf}) {
    SCOPED_TRACE(bad);
    Instance instance({.params = {plain_param(1, 0.5), plain_param(2, bad)}});
    ASSERT_FALSE(instance.adapter);
    EXPECT_EQ(instance.adapter.error(), PluginError::invalid_state());
  }
  // Both ends of the range are valid defaults.
  Instance edge({.params = {plain_param(1, 1.0), plain_param(2, 0.0)}});
  EXPECT_TRUE(edge.adapter);

  // The device reports one parameter while two are configured; creation fails rather than going on
  // with the shorter count.
  Instance mismatch({.params = {plain_param(1), plain_param(2)}, .reported_param_count = 1});
  ASSERT_FALSE(mismatch.adapter);
  EXPECT_EQ(mismatch.adapter.error(), PluginError::invalid_state());
}

TEST(ParamModelTest, ParamsAdapterConvertsAtTheHostBoundary) {
  Instance instance({.params = {choice_param(1, {"a", "b", "c", "d", "e"}, 0.5), choice_param(2, {"x"}, 0.0),
                                plain_param(3, 0.25)}});
  ASSERT_TRUE(instance.adapter);
  auto params = instance.core().params();
  EXPECT_EQ(params->count(), 3U);
  // get_info takes a position, so 3 is past the last of three parameters, while get_value and the
  // text calls take a parameter id.
  EXPECT_FALSE(params->get_info(3));
  EXPECT_EQ(params->get_info(0)->max_value, 4.0);
  EXPECT_EQ(*params->get_value(1), 2.0);
  EXPECT_EQ(*params->get_value(2), 0.0);  // scale 0 is not in the map: unchanged
  // The device makes text from the normalized value, so 2.0 / 4 = 0.5 is what it formats. The
  // other way, the parsed 0.25 is multiplied by 4 and gives 1.0.
  EXPECT_EQ(*params->value_to_text(1, 2.0), "1:0.500000");
  EXPECT_EQ(*params->text_to_value(1, "0.25"), 1.0);
  EXPECT_EQ(params->get_value(99).error(), PluginError::invalid_parameter());
  EXPECT_EQ(params->value_to_text(99, 0.0).error(), PluginError::invalid_parameter());
}

TEST(ParamModelTest, ScalingIsSetExactlyOnce) {
  Instance instance({.params = {plain_param(1)}});
  ASSERT_TRUE(instance.adapter);
  try {
    // Creating the instance has already set the scaling, so this is the second call. Even an empty
    // map is refused, and the refusal comes as an exception, not as an error value.
    set_parameter_scaling(*instance.runtime.sink, std::make_shared<const ParameterScaling>());
    FAIL() << "second scaling accepted";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(),
                 "internal error: entered unreachable code: parameter scaling must be initialized exactly once");
  }
}

TEST(OutputQueueTest, NotificationsReachTheHostInOrderAndRefusedOnesStay) {
  Instance instance({.params = {choice_param(1, {"a", "b", "c", "d", "e"})}, .outputs = {2}});
  ASSERT_TRUE(instance.adapter);
  auto& bridge = *instance.runtime.device_sink;
  bridge.send(sd::ParamGestureBegin{1});
  bridge.send(sd::ParamValueChanged{1, 0.5, true});
  bridge.send(sd::ParamValueChanged{1, 0.75, false});  // not for the host
  bridge.send(sd::ParamGestureEnd{1});
  // Each queued notification asks the host for a flush. Three of the four sends count, as the
  // value change whose last field is false is not queued.
  EXPECT_EQ(instance.host_params->flush_requests, 3);

  HostOutput out;
  // The host takes one event and refuses the next. The drain stops there and the refused event
  // stays at the head of the queue, so the second drain resumes with it and nothing is lost or
  // sent twice.
  out.accept_limit = 1;
  drain_param_output_queue(*instance.runtime.sink->pending, out.list());
  ASSERT_EQ(out.entries.size(), 1U);
  EXPECT_EQ(instance.runtime.sink->pending->len(), 2U);
  out.accept_limit = SIZE_MAX;
  drain_param_output_queue(*instance.runtime.sink->pending, out.list());
  // The value was sent as 0.5 and leaves in host units as 0.5 * 4 = 2.0.
  const std::vector<HostOutput::Entry> expected = {{CLAP_EVENT_PARAM_GESTURE_BEGIN, 0, 1, 0.0},
                                                   {CLAP_EVENT_PARAM_VALUE, 0, 1, 2.0},
                                                   {CLAP_EVENT_PARAM_GESTURE_END, 0, 1, 0.0}};
  EXPECT_EQ(out.entries, expected);
}

TEST(OutputQueueTest, BusyDrainSendsNothingAndFullQueueDrops) {
  auto host_params = std::make_shared<FakeHostParams>();
  PendingParamQueue queue(host_params);
  ASSERT_TRUE(queue.push(tesk_clap_adapter::PluginEvent::gesture_begin(0, 1)));
  // Holding the busy flag acts as another drain in progress. A drain that finds it set sends
  // nothing and leaves the event queued, so the drain after the release can deliver it.
  ASSERT_TRUE(queue.try_take_busy_for_tests());
  HostOutput out;
  drain_param_output_queue(queue, out.list());
  EXPECT_TRUE(out.entries.empty());
  queue.release_busy_for_tests();
  drain_param_output_queue(queue, out.list());
  EXPECT_EQ(out.entries.size(), 1U);

  // The queue is empty again here, so exactly kCapacity pushes fit. The one after that is refused
  // through the return value: the new event is dropped and the queued ones stay.
  for (std::size_t i = 0; i < PendingParamQueue::kCapacity; ++i) {
    ASSERT_TRUE(queue.push(tesk_clap_adapter::PluginEvent::gesture_end(0, 2)));
  }
  EXPECT_FALSE(queue.push(tesk_clap_adapter::PluginEvent::gesture_end(0, 3)));
  EXPECT_EQ(queue.len(), PendingParamQueue::kCapacity);
}

TEST(OutputQueueTest, HostKindsGoToTheirProxies) {
  Instance instance({.params = {plain_param(1)}});
  ASSERT_TRUE(instance.adapter);
  auto& bridge = *instance.runtime.device_sink;
  bridge.send(sd::RequestRestart{});
  bridge.send(sd::LatencyChanged{128});
  bridge.send(sd::MarkStateDirty{});
  bridge.send(sd::Custom{std::make_shared<sd::JsonCustomEvent>(kalvor_json::Json{{"meter", 1}})});
  EXPECT_EQ(instance.host_lifecycle->restarts, 1);
  EXPECT_EQ(instance.host_lifecycle->latency, 128U);
  EXPECT_EQ(instance.host_state->dirty, 1);
  // The new latency goes to the host proxy; the sink's own latency_samples stays 0 and nothing
  // enters the parameter queue. The custom event ends in the hub instead, where it can be read
  // back.
  EXPECT_EQ(instance.runtime.sink->latency_samples.load(), 0U);
  EXPECT_EQ(instance.runtime.sink->pending->len(), 0U);
  EXPECT_EQ(instance.runtime.hub->latest_custom_event(), (kalvor_json::Json{{"meter", 1}}));
}

}  // namespace
}  // namespace tesk_core_device::testing
