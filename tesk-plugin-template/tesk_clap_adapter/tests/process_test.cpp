/*
 * Covers what a host hands to the process callback: audio port arrays, input events and output
 * events, then the callback as a whole. The first parts call the conversion functions directly on
 * hand-built CLAP structs, while the last part goes through an instance that has been created,
 * initialised and activated. EventList and PushedList play the host's event queues, one serving
 * raw bytes and the other copying what it receives. Buffers and lists hold raw pointers into the
 * test's own stack frame, so their targets must outlive the calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/fakes.hpp"

namespace tesk_clap_adapter::testing {
namespace {

// ---- audio buffers

struct Channels {
  // Four samples per channel match the frame count of 4 used by the tests. The arrays are
  // distinct, so two channels overlap only where a test names the same array twice.
  float a[4]{}, b[4]{}, c[4]{};
  double d[4]{}, e[4]{};
};

// The fields are the 32-bit channels, the 64-bit channels, the channel count, the latency and the
// constant mask; one of the two channel arrays stays null.
clap_audio_buffer port32(float** data, std::uint32_t count) { return {data, nullptr, count, 0, 0}; }
clap_audio_buffer port64(double** data, std::uint32_t count) { return {nullptr, data, count, 0, 0}; }

// Sharing a channel between input and output is allowed; sharing one between two outputs is not.
TEST(AudioBuffers, ChecksTheHostsArrays) {
  Channels ch;
  float* in32[] = {ch.a, ch.b};
  float* out32[] = {ch.c, ch.b};  // b shared with the input: in-place is fine
  float* alias32[] = {ch.c};
  float* null32[] = {ch.a, nullptr};
  double* out64[] = {ch.d, ch.e};
  double* alias64[] = {ch.d, ch.d};
  struct Case {
    const char* name;
    std::vector<clap_audio_buffer> inputs;
    std::uint32_t input_count;
    std::vector<clap_audio_buffer> outputs;
    std::uint32_t output_count;
    std::uint32_t frames;
    std::optional<AudioBufferError> error;
  };
  // Port 0 of the cross-port case writes channels c and b and port 1 writes c again, so the check
  // has to look across ports. With zero frames no sample is touched, so null channels and aliases
  // pass, but a port that claims two channels and has no channel array is refused even then.
  const std::vector<Case> cases = {
      {"in place", {port32(in32, 2)}, 1, {port32(out32, 2)}, 1, 4, std::nullopt},
      {"null input array", {}, 1, {}, 0, 4, AudioBufferError::InvalidPortBuffer},
      {"zero count, null array", {}, 0, {}, 0, 4, std::nullopt},
      {"null channel", {port32(null32, 2)}, 1, {}, 0, 4, AudioBufferError::InvalidChannelBuffer},
      {"null channel, no frames", {port32(null32, 2)}, 1, {}, 0, 0, std::nullopt},
      {"channels without arrays", {port32(nullptr, 2)}, 1, {}, 0, 0, AudioBufferError::InvalidChannelBuffer},
      {"zero channels without arrays", {port32(nullptr, 0)}, 1, {}, 0, 4, std::nullopt},
      {"outputs alias across ports", {}, 0, {port32(out32, 2), port32(alias32, 1)}, 2, 4,
       AudioBufferError::AliasedOutputs},
      {"64-bit outputs alias", {}, 0, {port64(alias64, 2)}, 1, 4, AudioBufferError::AliasedOutputs},
      {"32 and 64 bit may share nothing", {}, 0, {port32(alias32, 1), port64(out64, 2)}, 2, 4, std::nullopt},
      {"alias ignored without frames", {}, 0, {port64(alias64, 2)}, 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // data() on an empty vector need not be null, so the null pointer these cases are about is
    // passed explicitly.
    auto result = make_audio_buffers(c.inputs.empty() ? nullptr : c.inputs.data(), c.input_count,
                                     c.outputs.empty() ? nullptr : c.outputs.data(), c.output_count, c.frames);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
  EXPECT_EQ(display(AudioBufferError::AliasedOutputs), "output audio buffers alias each other");
  EXPECT_EQ(display(AudioBufferError::MixedSampleTypes), "input and output audio buffers use different sample types");
}

// Both ports must end up with one sample type. F64 wins when both types are on offer, and a port
// with zero channels puts no limit on the choice.
TEST(AudioBuffers, SelectsTheFormatBothPortsOffer) {
  Channels ch;
  float* f[] = {ch.a, ch.b};
  double* d[] = {ch.d, ch.e};
  const clap_audio_buffer both{f, d, 2, 0, 0};
  const clap_audio_buffer only32 = port32(f, 2);
  const clap_audio_buffer only64 = port64(d, 2);
  const clap_audio_buffer empty = port32(nullptr, 0);
  // Claims two channels without offering an array of either type, unlike `empty`, which claims
  // none.
  const clap_audio_buffer broken = port32(nullptr, 2);
  struct Case {
    const char* name;
    const clap_audio_buffer* in;
    const clap_audio_buffer* out;
    std::optional<SampleFormat> format;
    std::uint32_t out_channels;
  };
  const Case cases[] = {
      {"both offer both", &both, &both, SampleFormat::F64, 2},
      {"32-bit pair", &only32, &only32, SampleFormat::F32, 2},
      {"mixed", &only32, &only64, std::nullopt, 0},
      {"64-bit output only", nullptr, &only64, SampleFormat::F64, 2},
      {"empty input adapts", &empty, &only32, SampleFormat::F32, 2},
      {"no ports", nullptr, nullptr, std::nullopt, 0},
      {"broken port", &broken, &only32, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto view = select_port_buffer_format(c.in, c.out, 4);
    // ASSERT, because the block below reads both optionals and must not run when only one holds a
    // value.
    ASSERT_EQ(view.has_value(), c.format.has_value()) << c.name;
    if (view) {
      EXPECT_EQ(view->format, *c.format) << c.name;
      EXPECT_EQ(view->output_count, c.out_channels) << c.name;
    }
  }
  // The table only shows that these selections fail; here the reasons are told apart.
  EXPECT_EQ(select_port_buffer_format(&only32, &only64, 4).error(), AudioBufferError::MixedSampleTypes);
  EXPECT_EQ(select_port_buffer_format(&broken, nullptr, 4).error(), AudioBufferError::InvalidChannelBuffer);
  auto view = select_port_buffer_format(&both, &both, 4);
  EXPECT_EQ(view->outputs<double>()[1], ch.e);
  // The view was settled as F64, so asking for float channels gives an empty span although the
  // port offers them.
  EXPECT_TRUE(view->outputs<float>().empty());
}

// ---- events

// A host event list over raw event bytes.
class EventList {
 public:
  // Stores a copy of the whole event and then overwrites the header's size, which header() leaves
  // at zero. Passing a smaller size mimics a truncated event while the stored bytes stay complete.
  template <class Event>
  void add(const Event& event, std::uint32_t size = sizeof(Event)) {
    // 64-bit words give the alignment that event structs with doubles and pointers need. The
    // division rounds down, so one word is added: a 40-byte note gets 6 words, or 48 bytes.
    auto bytes = std::make_unique<std::uint64_t[]>(sizeof(Event) / 8 + 1);
    std::memcpy(bytes.get(), &event, sizeof(Event));
    reinterpret_cast<clap_event_header*>(bytes.get())->size = size;
    events_.push_back(std::move(bytes));
  }
  // Makes at() return a null header for this index while size() still counts it.
  void add_null() { events_.push_back(nullptr); }
  const clap_input_events* get() const { return &list_; }

 private:
  // The callbacks are static because CLAP takes plain function pointers; the object is found again
  // through ctx.
  static std::uint32_t size(const clap_input_events* list) {
    return static_cast<std::uint32_t>(static_cast<const EventList*>(list->ctx)->events_.size());
  }
  static const clap_event_header* at(const clap_input_events* list, std::uint32_t index) {
    return reinterpret_cast<const clap_event_header*>(static_cast<const EventList*>(list->ctx)->events_[index].get());
  }
  std::vector<std::unique_ptr<std::uint64_t[]>> events_;
  // Holds the address of this object, so an EventList must stay where it was built: a moved one
  // would still point to the old place.
  clap_input_events list_{this, size, at};
};

// Size and flags are zero here; EventList::add fills in the size. Space 0 is CLAP's core event
// space.
clap_event_header header(std::uint16_t type, std::uint32_t time = 0, std::uint16_t space = 0) {
  return {0, time, space, type, 0};
}

// Fifteen entries go in and fourteen events come out, since the null header at index 14 is only
// logged. Events that are too short, or of a foreign space or type, are not dropped: they arrive
// as unknown events that keep their space and type.
TEST(InputEventsTest, ConvertsEveryKindWithItsMinimumSize) {
  const std::uint8_t sysex_bytes[] = {0xF0, 0x7E, 0xF7};
  EventList list;
  list.add(clap_event_note{header(CLAP_EVENT_NOTE_ON), 7, 0, 1, 60, 0.5});
  list.add(clap_event_note{header(CLAP_EVENT_NOTE_ON), 7, 0, 1, 60, 0.5}, 36);  // too short
  list.add(clap_event_midi{header(CLAP_EVENT_MIDI), 2, {0x91, 64, 0}});        // note-on, velocity 0
  list.add(clap_event_midi{header(CLAP_EVENT_MIDI), 2, {0x83, 65, 127}});      // note-off
  list.add(clap_event_midi{header(CLAP_EVENT_MIDI), 2, {0xB0, 7, 100}});       // control change
  list.add(clap_event_midi_sysex{header(CLAP_EVENT_MIDI_SYSEX), 1, sysex_bytes, 3});
  list.add(clap_event_midi2{header(CLAP_EVENT_MIDI2), 3, {1, 2, 3, 4}});
  list.add(clap_event_param_value{header(CLAP_EVENT_PARAM_VALUE), 5, nullptr, -1, -1, -1, -1, 0.25});
  list.add(clap_event_param_mod{header(CLAP_EVENT_PARAM_MOD), 5, nullptr, -1, -1, -1, -1, 0.1});
  list.add(clap_event_param_gesture{header(CLAP_EVENT_PARAM_GESTURE_END), 9});
  // One byte short of the 20 that a gesture takes: a 16-byte header and a 4-byte parameter id.
  list.add(clap_event_param_gesture{header(CLAP_EVENT_PARAM_GESTURE_BEGIN), 9}, 19);
  clap_event_transport transport{header(CLAP_EVENT_TRANSPORT)};
  // CLAP beat positions are fixed-point with 31 fraction bits, so 1 << 31 is one beat and must
  // read back as 1.0.
  transport.song_pos_beats = std::int64_t{1} << 31;
  transport.tempo = 120;
  list.add(transport);
  list.add(clap_event_note{header(CLAP_EVENT_NOTE_ON, 0, 5)});  // another event space
  list.add(clap_event_note{header(99)});
  list.add_null();

  LogCapture capture;
  InputEvents events(list.get());
  std::vector<PluginEvent> got;
  while (auto event = events.next()) {
    got.push_back(*event);
  }
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0], PluginEvent::note(PluginEventKind::NoteOn, 0, {7, 0, 1, 60, 0.5}));
  EXPECT_EQ(got[1], PluginEvent::unknown(0, 0, CLAP_EVENT_NOTE_ON));
  // Status 0x91 is a note-on for channel 1, but MIDI treats velocity 0 as a note-off. A MIDI
  // message has no note id, so that becomes -1.
  EXPECT_EQ(got[2], PluginEvent::note(PluginEventKind::NoteOff, 0, {-1, 2, 1, 64, 0.0}));
  // Status 0x83 is a note-off on channel 3, and velocity 127 scales to 127 / 127 = 1.0.
  EXPECT_EQ(got[3], PluginEvent::note(PluginEventKind::NoteOff, 0, {-1, 2, 3, 65, 1.0}));
  EXPECT_EQ(got[4], PluginEvent::midi(0, {2, {0xB0, 7, 100}}));
  ASSERT_EQ(got[5].kind, PluginEventKind::MidiSysex);
  // Comparing addresses shows that no copy was made, so the event is usable only while the host's
  // bytes live.
  EXPECT_EQ(got[5].as<MidiSysexData>()->bytes.data(), sysex_bytes) << "borrowed, not copied";
  EXPECT_EQ(got[6], PluginEvent::midi2(0, {3, {1, 2, 3, 4}}));
  EXPECT_EQ(got[7], PluginEvent::param_value(0, {5, -1, -1, -1, -1, 0.25}));
  EXPECT_EQ(got[8], PluginEvent::param_mod(0, {5, -1, -1, -1, -1, 0.1}));
  EXPECT_EQ(got[9], PluginEvent::gesture_end(0, 9));
  EXPECT_EQ(got[10], PluginEvent::unknown(0, 0, CLAP_EVENT_PARAM_GESTURE_BEGIN));
  ASSERT_EQ(got[11].kind, PluginEventKind::Transport);
  EXPECT_DOUBLE_EQ(got[11].as<TransportInfo>()->song_pos_beats, 1.0);
  EXPECT_DOUBLE_EQ(got[11].as<TransportInfo>()->tempo, 120.0);
  EXPECT_EQ(got[12], PluginEvent::unknown(0, 5, CLAP_EVENT_NOTE_ON));
  EXPECT_EQ(got[13], PluginEvent::unknown(0, 0, 99));
  EXPECT_TRUE(capture.contains("input_events.get: host returned null event header index=14"));
}

// In a 64-frame block 3 stays, 1 is raised to 3, 500 is clamped to the last frame 63, and 7 is
// raised to 63. An event is compared with the corrected time before it, not with the time the host
// sent.
TEST(InputEventsTest, KeepsEventTimesInsideTheBlockAndInOrder) {
  EventList list;
  for (std::uint32_t time : {3u, 1u, 500u, 7u}) {
    list.add(clap_event_param_gesture{header(CLAP_EVENT_PARAM_GESTURE_BEGIN, time), 1});
  }
  LogCapture capture;
  InputEvents events(list.get(), 64);
  std::vector<std::uint32_t> times;
  while (auto event = events.next()) {
    times.push_back(event->time);
  }
  EXPECT_EQ(times, (std::vector<std::uint32_t>{3, 3, 63, 63}));
  EXPECT_TRUE(capture.contains("input_events.get: event time 1 before previous event time 3, raised index=1"));
  EXPECT_TRUE(capture.contains("input_events.get: event time 500 beyond block of 64 frames, clamped to 63 index=2"));

  // Without a frame count the times pass through unchanged, even when they run backwards.
  InputEvents unbounded(list.get());  // a parameter flush has no block
  EXPECT_EQ(unbounded.next()->time, 3u);
  EXPECT_EQ(unbounded.next()->time, 1u);
}

// A null list and a list without a size callback both count as empty, but are logged differently.
TEST(InputEventsTest, ListsWithoutFunctionsGiveNothing) {
  LogCapture capture;
  clap_input_events no_size{nullptr, nullptr, nullptr};
  EXPECT_EQ(input_events_len(nullptr), 0u);
  EXPECT_EQ(input_events_len(&no_size), 0u);
  EXPECT_TRUE(capture.contains("input_events.len: null input event list"));
  EXPECT_TRUE(capture.contains("input_events.len: event list has no size callback"));
}

// Copies as many bytes as the header's size says, so the record outlives the event passed in.
// `list` keeps the address of this object, which must therefore not move. An event is recorded
// even when `accept` makes the push fail.
struct PushedList {
  std::vector<std::vector<std::uint8_t>> events;
  bool accept = true;
  clap_output_events list{this, push};
  static bool push(const clap_output_events* list, const clap_event_header* event) {
    auto* self = static_cast<PushedList*>(list->ctx);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
    self->events.emplace_back(bytes, bytes + event->size);
    return self->accept;
  }
};

// The sizes are those of the full CLAP structs with padding on a 64-bit platform. A MIDI event has
// 16 header bytes, a 2-byte port and 3 data bytes, 21 in all, padded to 24.
TEST(OutputEventsTest, BuildsClapEventsOfTheKindsSize) {
  PushedList out;
  const struct {
    PluginEvent event;
    std::uint32_t size;
    std::uint16_t type;
  } cases[] = {
      {PluginEvent::param_value(3, {4, -1, -1, -1, -1, 0.5}), 56, CLAP_EVENT_PARAM_VALUE},
      {PluginEvent::gesture_begin(0, 4), 20, CLAP_EVENT_PARAM_GESTURE_BEGIN},
      {PluginEvent::note(PluginEventKind::NoteEnd, 1, {}), 40, CLAP_EVENT_NOTE_END},
      {PluginEvent::midi(0, {0, {0x90, 60, 100}}), 24, CLAP_EVENT_MIDI},
      {PluginEvent::midi2(0, {}), 36, CLAP_EVENT_MIDI2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(output_events_try_push(&out.list, c.event));
    const auto* pushed = reinterpret_cast<const clap_event_header*>(out.events.back().data());
    EXPECT_EQ(pushed->size, c.size);
    EXPECT_EQ(pushed->type, c.type);
    EXPECT_EQ(pushed->time, c.event.time);
  }
  clap_event_param_value value;
  // Copied into a real struct because a byte vector is not an object of the event's type. Index 0
  // is the parameter value, the first case pushed.
  std::memcpy(&value, out.events[0].data(), sizeof value);
  EXPECT_EQ(value.cookie, nullptr);
  EXPECT_EQ(value.param_id, 4u);

  LogCapture capture;
  out.accept = false;
  EXPECT_FALSE(output_events_try_push(&out.list, PluginEvent::gesture_end(0, 1)));
  EXPECT_TRUE(capture.contains("output_events.try_push: host rejected event"));
  EXPECT_FALSE(output_events_try_push(nullptr, PluginEvent::gesture_end(0, 1)));
  EXPECT_TRUE(capture.contains("output_events.try_push: output event queue is unavailable"));
}

// ---- process with buffers

TEST(ProcessCallback, RejectsInvalidBuffersWithTheirReason) {
  LogCapture capture;
  FakeHost host;
  Product product;
  const clap_plugin* plugin = product.create(host);
  ASSERT_TRUE(plugin->init(plugin));
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 4));
  Channels ch;
  // Two separate port arrays that name the same channel, so the alias shows only when their
  // contents are compared.
  float* first[] = {ch.a};
  float* second[] = {ch.a};
  clap_audio_buffer outs[] = {port32(first, 1), port32(second, 1)};
  clap_process_t block{};
  block.frames_count = 4;
  block.audio_outputs = outs;
  block.audio_outputs_count = 2;
  EXPECT_EQ(plugin->process(plugin, &block), CLAP_PROCESS_ERROR);
  EXPECT_TRUE(capture.contains("plugin.process: invalid audio buffers: output audio buffers alias each other"));
  // The output pointer stays set, but a count of zero takes it out of play. The input array is
  // still null, so a count of one now makes the inputs the invalid part.
  block.audio_outputs_count = 0;
  block.audio_inputs_count = 1;
  EXPECT_EQ(plugin->process(plugin, &block), CLAP_PROCESS_ERROR);
  EXPECT_TRUE(capture.contains("plugin.process: invalid audio buffers: invalid audio port buffer"));

  product.behaviour->on_process = nullptr;
  block.audio_inputs_count = 0;
  block.audio_outputs_count = 1;
  // Two rejected blocks must not put the instance out of use. With one output port left there is
  // no alias, and the fake processor's own status comes through.
  EXPECT_EQ(plugin->process(plugin, &block), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  plugin->destroy(plugin);
}

TEST(ProcessCallback, ReturnsTheProcessorsStatusOrError) {
  struct Case {
    std::expected<ProcessStatus, PluginError> result;
    int status;
  };
  const Case cases[] = {
      {ProcessStatus::Continue, CLAP_PROCESS_CONTINUE},
      {ProcessStatus::ContinueIfNotQuiet, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET},
      {ProcessStatus::Tail, CLAP_PROCESS_TAIL},
      {ProcessStatus::Sleep, CLAP_PROCESS_SLEEP},
      {std::unexpected(PluginError::invalid_state()), CLAP_PROCESS_ERROR},
  };
  // Outlives the loop, so the message from the failing last case can be checked after its plug-in
  // is gone.
  LogCapture capture;
  for (const auto& c : cases) {
    FakeHost host;
    Product product;
    // Captures the case by reference, which holds because the plug-in is destroyed before the
    // iteration ends.
    product.behaviour->on_process = [&](const ProcessContext&) { return c.result; };
    const clap_plugin* plugin = product.create(host);
    ASSERT_TRUE(plugin->init(plugin));
    ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 4));
    clap_process_t block{};
    EXPECT_EQ(plugin->process(plugin, &block), c.status);
    plugin->destroy(plugin);
  }
  EXPECT_TRUE(capture.contains("plugin.process: processor failed: invalid state"));
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
