/*
 * Checks the audio side of the adapter: activation, block processing, parameter flushes, note
 * output and the play head. A processor starts inactive from initialize_processor, becomes active
 * when it is moved into activate, and comes back inactive from deactivate; the render mode is
 * locked against changes in between. In process, host events are converted and the block is cut
 * into segments at transport events, and each segment reaches the device with its own offset,
 * length, tempo and events. The test device notes what it gets in DeviceValues, where the tests
 * read it back.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/fixture.hpp"
#include "support/stereo_block.hpp"
#include "tesk_core_device/processor.hpp"

namespace tesk_core_device::testing {
namespace {

using tesk_clap_adapter::PluginError;
using tesk_clap_adapter::ProcessContext;
using tesk_clap_adapter::ProcessStatus;

// Parameter 1 has the scale 4 and parameter 2 the scale 1, so host values for 1 are divided by 4
// and those for 2 arrive unchanged.
DeviceConfig stereo_config() {
  return {.params = {choice_param(1, {"a", "b", "c", "d", "e"}), plain_param(2)}, .inputs = {2}, .outputs = {2}};
}

TEST(ProcessingTest, SegmentsAtTransportEventsWithTheirTransport) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, double>> transports;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> segments;
    std::vector<std::optional<double>> tempos;
  };
  // A transport event at 0 sets the tempo without making an empty segment before it. Two events at
  // 64 make a single cut, and the later tempo, 140, wins. Frames ahead of the first transport
  // event have no tempo.
  const Case cases[] = {
      {"none", {}, {{0, 256}}, {std::nullopt}},
      {"at 0 and 128", {{0, 100.0}, {128, 120.0}}, {{0, 128}, {128, 128}}, {100.0, 120.0}},
      {"two at one time", {{64, 100.0}, {64, 140.0}}, {{0, 64}, {64, 192}}, {std::nullopt, 140.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instance instance(stereo_config());
    auto processor = instance.activate(512);
    ASSERT_TRUE(processor);
    StereoBlock<float> block(256);
    HostEvents events;
    for (auto [time, tempo] : c.transports) events.transport(time, tempo);
    events.param_value(200, 1, 2.0).param_value(256, 1, 3.0);  // the second is past the block
    block.context.input_events = events.list();
    ASSERT_EQ(*processor->process(block.context), ProcessStatus::ContinueIfNotQuiet);
    const auto& segments = instance.values->segments;
    ASSERT_EQ(segments.size(), c.segments.size());
    // The inner loop checks only events that did arrive, so without this count a lost event would
    // go unnoticed.
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].offset, c.segments[i].first);
      EXPECT_EQ(segments[i].length, c.segments[i].second);
      EXPECT_EQ(segments[i].tempo, c.tempos[i]);
      for (const auto& event : segments[i].events) {
        // Event times are relative to their segment: 200 becomes 72 in the segment that starts at
        // 128 and 136 in the one that starts at 64.
        EXPECT_EQ(event.time + segments[i].offset, 200U);
        EXPECT_EQ(event.value, 0.5);  // 2.0 of a five-label choice
        ++delivered;
      }
    }
    EXPECT_EQ(delivered, 1U);
    EXPECT_EQ(block.out[1][17], 1017.0F);
  }
}

// Hosts send events in time order; a list that is not loses nothing: an event that comes
// after a transport event later than itself is given at the start of the segment then running.
TEST(ProcessingTest, EventsReachTheirSegmentInHostOrderAndLateOnesAreNotLost) {
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted);
    Instance instance(stereo_config());
    auto processor = instance.activate(256);
    StereoBlock<float> block(256);
    HostEvents events;
    if (sorted) {
      events.param_mod(10, 2, 0.1).param_mod(20, 2, 0.2).param_mod(128, 2, 0.3).transport(128, 100.0);
      events.param_mod(140, 2, 0.4).transport(200, 110.0).param_mod(255, 2, 0.5);
    } else {
      // In this list 140 lies past the cut at 128 and waits for the second segment, while 10 is
      // listed after that cut and gets time 0 there. 130 is late in the same way after the cut at
      // 200. List order is kept within a segment, so time 12 comes before time 0.
      events.param_mod(140, 2, 0.4).param_mod(20, 2, 0.2).transport(128, 100.0).param_mod(255, 2, 0.5);
      events.param_mod(10, 2, 0.1).transport(200, 110.0).param_mod(130, 2, 0.3);
    }
    block.context.input_events = events.list();
    ASSERT_TRUE(processor->process(block.context));
    const auto& segments = instance.values->segments;
    ASSERT_EQ(segments.size(), 3U);
    using Events = std::vector<sd::DeviceEvent>;
    // The cuts at 128 and 200 give segments of 128, 72 and 56 frames. An event at 140 becomes 140
    // - 128 = 12, and one at 255 becomes 255 - 200 = 55.
    const std::vector<Events> expected =
        sorted ? std::vector<Events>{{sd::DeviceEvent::param(1, 2, 0.1, 10), sd::DeviceEvent::param(1, 2, 0.2, 20)},
                                     // at the transport's time, before it in the list: the next segment's
                                     {sd::DeviceEvent::param(1, 2, 0.3, 0), sd::DeviceEvent::param(1, 2, 0.4, 12)},
                                     {sd::DeviceEvent::param(1, 2, 0.5, 55)}}
               : std::vector<Events>{{sd::DeviceEvent::param(1, 2, 0.2, 20)},
                                     {sd::DeviceEvent::param(1, 2, 0.4, 12), sd::DeviceEvent::param(1, 2, 0.1, 0)},
                                     {sd::DeviceEvent::param(1, 2, 0.5, 55), sd::DeviceEvent::param(1, 2, 0.3, 0)}};
    for (std::size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(segments[i].events, expected[i]) << i;
    EXPECT_EQ(segments[2].tempo, 110.0);
  }
}

TEST(ProcessingTest, EventConversionDropsInvalidNotesAndNonFiniteValues) {
  Instance instance(stereo_config());
  auto processor = instance.activate(64);
  StereoBlock<double> block(64);
  HostEvents events;
  // Two of the eight events reach the device. Key 128 passes unchanged, while 256 is dropped
  // rather than cut down to its low byte, 0. Modulation amounts are divided by the scale just as
  // values are: 0.25 / 4 = 0.0625. NaN and the infinities would survive that division, so they
  // have to be filtered out.
  events.note_on(0, 0, 15, 128)      // delivered
      .note_on(1, 0, -1, 60)        // negative channel
      .note_on(2, 0, 0, 256)        // key too large
      .note_on(3, -1, 0, 60)        // negative port
      .param_mod(4, 1, 0.25)        // 0.0625 as a modulation
      .param_value(5, 2, std::numeric_limits<double>::quiet_NaN())
      .param_value(6, 2, std::numeric_limits<double>::infinity())
      .param_mod(7, 2, -std::numeric_limits<double>::infinity());
  block.context.input_events = events.list();
  ASSERT_TRUE(processor->process(block.context));
  const auto& seen = instance.values->segments.at(0).events;
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].kind, 0);
  EXPECT_EQ(seen[0].b1, 15);
  EXPECT_EQ(seen[0].b2, 128);
  EXPECT_EQ(seen[1], sd::DeviceEvent::param(1, 1, 0.0625, 4));
  EXPECT_EQ(block.out[0][10], 10.0);  // 64-bit pass-through
}

// The limit is per segment: a block may carry more events than one segment may.
TEST(ProcessingTest, EachSegmentHolds4096EventsAndFailsOnTheNext) {
  // Zero can serve as the marker because a Run with count 0 adds no parameter events: the loop
  // that fills the list needs no separate branch for it.
  constexpr std::uint32_t kTransport = 0;
  struct Run {
    std::uint32_t count;  // events in the list, or kTransport for one transport event
    std::uint32_t time;
  };
  struct Case {
    const char* what;
    std::vector<Run> list;
    bool passes;
  };
  // Events waiting for the next segment do not count against the one being filled: with 4096 at
  // time 0 and 4096 at time 8 ahead of their transport event, both segments are exactly full. One
  // more event at 9 makes 4097 for the second segment and fails the block.
  const Case cases[] = {
      {"one segment of 4096", {{4096, 0}}, true},
      {"one segment of 4097", {{4097, 3}}, false},
      {"two segments of 3000", {{3000, 0}, {kTransport, 8}, {3000, 9}}, true},
      {"three segments of 4096", {{4096, 0}, {kTransport, 8}, {4096, 8}, {kTransport, 16}, {4096, 63}}, true},
      // listed before the transport event at their time: they belong to the segment after it
      {"4096, then 4096 at the cut before its transport", {{4096, 0}, {4096, 8}, {kTransport, 8}}, true},
      {"4096, then 4096 at the cut and one after", {{4096, 0}, {4096, 8}, {kTransport, 8}, {1, 9}}, false},
      {"4096, then 4097", {{4096, 0}, {kTransport, 8}, {4097, 8}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instance instance(stereo_config());
    // These long lists are judged by the status of process alone, so the device need not record
    // its segments.
    instance.values->record = false;
    auto processor = instance.activate(64);
    StereoBlock<float> block(64);
    HostEvents events;
    for (const Run& run : c.list) {
      if (run.count == kTransport) events.transport(run.time, 100.0);
      for (std::uint32_t i = 0; i < run.count; ++i) events.param_value(run.time, 2, 0.5);
    }
    block.context.input_events = events.list();
    auto status = processor->process(block.context);
    if (c.passes) {
      EXPECT_TRUE(status);
    } else {
      // An overflow fails the process call with an error; the extra event is not dropped in
      // silence.
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().display(), "core device input event buffer overflow");
    }
  }
}

// Building the processor's storage throws after the device was activated and the render mode
// locked (a port of 2^32-1 channels and a block of 2^32-1 frames: the allocator refuses the
// size before touching memory, as it refuses a huge block of a real port): the activation
// fails and is undone, so that the instance works afterwards.
TEST(ProcessingTest, ActivationThatCannotBuildItsStorageIsUndone) {
  Instance instance(stereo_config());
  auto render = instance.core().render();
  // This count replaces the configured two input channels until the reset further down.
  instance.values->input_channels = 0xFFFFFFFFU;
  auto inactive = instance.core().initialize_processor();
  // activate takes the inactive processor by move, so the failed attempt uses it up and the test
  // does not touch it again.
  auto failed = instance.core().activate({nullptr, 48000.0, 1, 0xFFFFFFFFU}, std::move(*inactive));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("core device activation failed: ")) << failed.error().display();
  EXPECT_EQ(instance.values->activations, 1);
  EXPECT_EQ(instance.values->deactivations, 1);  // the device has its processor back
  // A change of mode is refused while locked, so its success shows that the failed activation
  // released the lock. The next activation then reports the Offline chosen here.
  ASSERT_TRUE(render->set_render_mode(tesk_clap_adapter::RenderMode::Offline));

  instance.values->input_channels.reset();
  auto processor = instance.activate(256);
  ASSERT_TRUE(processor);
  EXPECT_TRUE(instance.values->last_activation->offline);
  EXPECT_EQ(instance.values->last_activation->max_frames, 256U);
  EXPECT_EQ(render->set_render_mode(tesk_clap_adapter::RenderMode::Realtime).error(), PluginError::requires_inactive());
  StereoBlock<float> block(256);
  EXPECT_TRUE(processor->process(block.context));
}

TEST(ProcessingTest, FlushesWhileActiveAndInactive) {
  Instance instance(stereo_config());
  HostEvents events;
  // The host value 4.0 for the choice is 4.0 / 4 = 1.0 for the device.
  events.param_value(0, 1, 4.0).param_mod(0, 2, 0.5).param_value(0, 2, std::numeric_limits<double>::quiet_NaN());
  HostOutput out;
  auto inactive = instance.core().initialize_processor();
  ASSERT_TRUE((*inactive)->flush_params(events.list(), out.list()));
  EXPECT_EQ(instance.values->values[1], 1.0);
  EXPECT_EQ(instance.values->values[2], 0.5);  // NaN never reached the device

  HostEvents unknown;
  unknown.param_value(0, 77, 0.5).param_value(0, 2, 0.25);
  // An unknown id does not stop the flush: the rest of the list is still applied, and the call
  // reports the error afterwards.
  EXPECT_EQ((*inactive)->flush_params(unknown.list(), out.list()).error(), PluginError::invalid_parameter());
  EXPECT_EQ(instance.values->values[2], 0.25);  // the later value still applied

  auto processor = instance.activate(64);
  // While active, the flush reaches the device as a list of parameter events. One of the three is
  // left: the modulation and the NaN are not passed on.
  ASSERT_TRUE(processor->flush_params(events.list(), out.list()));
  const std::vector<sd::ParamEvent> expected = {{0, 1, 1.0, 0}};
  EXPECT_EQ(instance.values->flushed, expected);
}

TEST(ProcessingTest, ActivationLatencyRenderLockAndDeactivation) {
  auto config = stereo_config();
  config.latency = 32;
  Instance instance(config);
  auto latency = instance.core().latency();
  // The configured 32 frames are not visible before activation; until then the latency reads 0,
  // which is why the first activation reports a change.
  EXPECT_EQ(latency->latency_frames(), 0U);
  auto render = instance.core().render();
  ASSERT_TRUE(render->set_render_mode(tesk_clap_adapter::RenderMode::Offline));

  auto inactive = instance.core().initialize_processor();
  auto outcome = instance.core().activate({nullptr, 44100.0, 16, 256}, std::move(*inactive));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->latency_changed);
  EXPECT_EQ(latency->latency_frames(), 32U);
  EXPECT_TRUE(instance.values->last_activation->offline);
  EXPECT_EQ(instance.values->last_activation->max_frames, 256U);
  EXPECT_EQ(render->set_render_mode(tesk_clap_adapter::RenderMode::Realtime).error(), PluginError::requires_inactive());
  // Setting the mode already in force is accepted even while locked; only a real change needs the
  // inactive state.
  EXPECT_TRUE(render->set_render_mode(tesk_clap_adapter::RenderMode::Offline));

  // The active processor is moved in and an inactive one comes out, which the second activation
  // takes. The device still has 32 frames of latency, so that activation reports no change.
  auto back = instance.core().deactivate(std::move(outcome->processor));
  ASSERT_TRUE(back);
  EXPECT_EQ(instance.values->deactivations, 1);
  EXPECT_TRUE(render->set_render_mode(tesk_clap_adapter::RenderMode::Realtime));
  auto again = instance.core().activate({nullptr, 44100.0, 16, 256}, std::move(*back));
  EXPECT_FALSE(again->latency_changed);

  // A processor of an unrelated class, with just enough overrides to be constructed.
  struct Foreign final : tesk_clap_adapter::ActiveProcessor {
    void reset() noexcept override {}
    std::expected<ProcessStatus, PluginError> process(const ProcessContext&) noexcept override {
      return ProcessStatus::Continue;
    }
    std::expected<void, PluginError> flush_params(const clap_input_events*, const clap_output_events*) noexcept override {
      return {};
    }
  };
  // deactivate accepts a processor that came from activate and refuses one of another class before
  // it reaches the device, as the unchanged count of deactivations shows.
  EXPECT_EQ(instance.core().deactivate(std::make_unique<Foreign>()).error(), PluginError::invalid_state());
  EXPECT_EQ(instance.values->deactivations, 1);
  EXPECT_EQ(instance.core().tail()->tail_frames(), 64U);
}

TEST(ProcessingTest, NoteOutputSkipsSysExAndStopsAtARefusal) {
  HostOutput out;
  std::vector<sd::DeviceEvent> events(3);
  events[0].kind = 0;
  events[0].b2 = 60;
  events[1].kind = 6;  // carries no bytes: skipped
  events[2].kind = 1;
  events[2].b2 = 61;
  ASSERT_TRUE(write_note_output(out.list(), events));
  // HostOutput keeps the note key in param_id, so key 61 in the second entry shows that writing
  // went on after the skipped event.
  ASSERT_EQ(out.entries.size(), 2U);
  EXPECT_EQ(out.entries[1].param_id, 61U);
  // The limit counts entries already in the list, which holds two, so the next push is refused and
  // the call ends with an error. Skipping an event, in contrast, is no error.
  out.accept_limit = 2;
  EXPECT_EQ(write_note_output(out.list(), events).error().display(), "failed to push note output event");
}

TEST(ProcessingTest, PlayHeadKeepsOnlyUsableValues) {
  tesk_clap_adapter::TransportInfo info;
  info.flags = 2 | 1 | 8 | 16;  // beats, tempo, time signature, playing
  info.tempo = 120.0;
  info.song_pos_beats = 4.0;
  info.loop_start_beats = 8.0;
  info.loop_end_beats = 4.0;  // end before start: no loop
  info.tsig_num = 3;
  info.tsig_denom = 0;  // no signature
  // Fields are judged one by one: an unusable time signature is left out while the tempo and the
  // song position stay.
  auto head = play_head(info, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->tempo, 120.0);
  EXPECT_EQ(head->song_position_beats, 4.0);
  EXPECT_FALSE(head->loop_beats);
  EXPECT_FALSE(head->time_signature);
  // With the playing flag set, the marker is 1 or 0 as the second argument is true or false. With
  // no flags at all it is 2, even though the argument is true.
  EXPECT_EQ(head->bar_start_marker, 1U);
  EXPECT_FALSE(head->stopped);
  EXPECT_EQ(play_head(info, false)->bar_start_marker, 0U);
  info.flags = 0;
  EXPECT_EQ(play_head(info, true)->bar_start_marker, 2U);
  // A missing transport gives no play head, whereas a transport with empty flags still gives one.
  EXPECT_FALSE(play_head(std::nullopt, true));
}

}  // namespace
}  // namespace tesk_core_device::testing
