// Audio buffer checks, the per-port format choice, transport conversion and the host event
// list readers and writer. All of it may run on the audio thread: no allocation, no lock,
// lines only to the real-time ring.
#include <clap/events.h>
#include <clap/audio_buffer.h>

#include <cstring>

#include "adapter_log.hpp"
#include "tesk_clap_adapter/process.hpp"

namespace tesk_clap_adapter {
namespace {

using tesk_log::Level;
using detail::ring_log;

// Shared by the ring_log lines of both the input and the output side, so one filter catches the
// whole event traffic.
constexpr std::string_view kEventsTarget = "tesk_clap_adapter::interface::events";

// CLAP stores beat and second positions as signed 64-bit integers with 31 fractional bits. A raw
// 3221225472 times this scale gives 1.5. The factor is a power of two, so the multiplication
// itself adds no rounding; only the integer-to-double cast can, above 2^53.
constexpr double kFixedPointScale = 1.0 / 2147483648.0;  // 2^-31

// A count of 0 returns true without touching the array, so `channels` is read only when there is
// something to read.
bool channels_present(void* const* channels, std::uint32_t count) noexcept {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (channels[i] == nullptr) {
      return false;
    }
  }
  return true;
}

// Decides whether a port can be handed on at all. With neither sample array, only a port of zero
// channels passes; one that claims channels but has no data is refused.
bool port_is_valid(const clap_audio_buffer& port, std::uint32_t frames) noexcept {
  const bool has32 = port.data32 != nullptr;
  const bool has64 = port.data64 != nullptr;
  if (!has32 && !has64) {
    return port.channel_count == 0;
  }
  // With no frames no sample will be read, so null entries inside the channel array are tolerated
  // here. make_audio_buffers has to remember this before it compares pointers.
  if (frames == 0) {
    return true;
  }
  // When a port carries both formats, both arrays must be complete. A null channel in the 32-bit
  // array refuses the port even if its 64-bit array is whole, because the format is chosen only
  // later.
  if (has32 && !channels_present(reinterpret_cast<void* const*>(port.data32), port.channel_count)) {
    return false;
  }
  if (has64 && !channels_present(reinterpret_cast<void* const*>(port.data64), port.channel_count)) {
    return false;
  }
  return true;
}

// True when a channel pointer of one format repeats among the outputs.
template <class Sample>
bool outputs_alias(const clap_audio_buffer* outputs, std::uint32_t count, Sample** clap_audio_buffer::*member) noexcept {
  // Compares each channel pointer with those that came before it, which covers every pair once and
  // needs no storage. With port 0 holding {A, B} and port 1 holding {C, A}, the match is found at
  // port 1, channel 1, against port 0, channel 0. The channel pointers must be non-null by now, or
  // two nulls would count as an alias.
  for (std::uint32_t port = 0; port < count; ++port) {
    Sample** channels = outputs[port].*member;
    if (channels == nullptr) {
      continue;
    }
    for (std::uint32_t ch = 0; ch < outputs[port].channel_count; ++ch) {
      const Sample* pointer = channels[ch];
      for (std::uint32_t earlier_port = 0; earlier_port <= port; ++earlier_port) {
        Sample** earlier = outputs[earlier_port].*member;
        if (earlier == nullptr) {
          continue;
        }
        // Within the same port the search stops before `ch`, otherwise each pointer would match
        // itself. Earlier ports are searched in full.
        const std::uint32_t limit = earlier_port == port ? ch : outputs[earlier_port].channel_count;
        for (std::uint32_t other = 0; other < limit; ++other) {
          if (earlier[other] == pointer) {
            return true;
          }
        }
      }
    }
  }
  return false;
}

// The sample formats a port can supply, or that an input and output pair has in common.
struct Offer {
  bool f32 = false;
  bool f64 = false;
};

// Looks only at the two array pointers, not at the channels in them. Any format array that is
// present decides the offer, even on a port with zero channels.
std::expected<Offer, AudioBufferError> classify(const clap_audio_buffer& port) noexcept {
  if (port.data32 != nullptr) {
    return Offer{true, port.data64 != nullptr};
  }
  if (port.data64 != nullptr) {
    return Offer{false, true};
  }
  // A port with no channels and no arrays has nothing to convert, so it offers both formats and
  // leaves the choice to its partner.
  if (port.channel_count == 0) {
    return Offer{true, true};
  }
  return std::unexpected(AudioBufferError::InvalidChannelBuffer);
}

// The size field is tested before the cast, so no field past the end of a short record is read.
// Longer records are accepted and their extra bytes ignored. The caller must have matched the
// space and the type first, since neither is checked here.
template <class T>
const T* event_as(const clap_event_header* header) noexcept {
  return header->size < sizeof(T) ? nullptr : reinterpret_cast<const T*>(header);
}

NoteData note_from(const clap_event_note& note) noexcept {
  return {note.note_id, note.port_index, note.channel, note.key, note.velocity};
}

// Fills `out` in place from a core-space event: the event is built once, in the caller's
// storage, and not copied on its way back. Records shorter than their type come back as Unknown.
void convert_core_event(const clap_event_header* header, PluginEvent& out) noexcept {
  const std::uint32_t time = header->time;
  out.time = time;
  // Kind and payload change together here, so they cannot drift apart. The decayed argument type
  // picks the payload alternative, which means the argument must have exactly the type stored for
  // that kind.
  const auto set = [&out](PluginEventKind kind, const auto& data) noexcept {
    out.kind = kind;
    out.payload.emplace<std::decay_t<decltype(data)>>(data);
  };
  // Every `break` below leads to the Unknown record at the end, and a successful conversion
  // returns before it. A new case must therefore return, or its result is overwritten.
  switch (header->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
    case CLAP_EVENT_NOTE_END:
      if (const auto* note = event_as<clap_event_note>(header)) {
        // The cast relies on the four note kinds having the same numeric values as the CLAP types.
        // output_events_try_push casts them back the same way, so renumbering the enum breaks both
        // directions.
        return set(static_cast<PluginEventKind>(header->type), note_from(*note));
      }
      break;
    case CLAP_EVENT_NOTE_EXPRESSION:
      if (const auto* e = event_as<clap_event_note_expression>(header)) {
        return set(PluginEventKind::NoteExpression,
                   NoteExpressionData{e->expression_id, e->note_id, e->port_index, e->channel, e->key, e->value});
      }
      break;
    case CLAP_EVENT_PARAM_VALUE:
      if (const auto* e = event_as<clap_event_param_value>(header)) {
        // The host's cookie is not carried over; ParamData has no place for it, and the writer
        // sends a null one.
        return set(PluginEventKind::ParamValue,
                   ParamData{e->param_id, e->note_id, e->port_index, e->channel, e->key, e->value});
      }
      break;
    case CLAP_EVENT_PARAM_MOD:
      if (const auto* e = event_as<clap_event_param_mod>(header)) {
        // The modulation amount goes into the slot that holds the value for ParamValue, so `kind`
        // alone tells a reader which of the two it is.
        return set(PluginEventKind::ParamMod,
                   ParamData{e->param_id, e->note_id, e->port_index, e->channel, e->key, e->amount});
      }
      break;
    case CLAP_EVENT_PARAM_GESTURE_BEGIN:
    case CLAP_EVENT_PARAM_GESTURE_END:
      if (const auto* e = event_as<clap_event_param_gesture>(header)) {
        return set(header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? PluginEventKind::ParamGestureBegin
                                                                 : PluginEventKind::ParamGestureEnd,
                   ParamGestureData{e->param_id});
      }
      break;
    case CLAP_EVENT_TRANSPORT:
      if (const auto* e = event_as<clap_event_transport>(header)) {
        // The transport is built straight into the payload, bypassing `set`. The event time is
        // then read back from it, since the time is kept in both places and the two must agree.
        out.kind = PluginEventKind::Transport;
        out.payload.emplace<TransportInfo>(convert_transport(*e));
        out.time = std::get<TransportInfo>(out.payload).time;
        return;
      }
      break;
    case CLAP_EVENT_MIDI:
      if (const auto* e = event_as<clap_event_midi>(header)) {
        const std::uint8_t status = e->data[0];
        // Channel note-on and note-off messages become note events, so a plugin sees one form
        // whichever way the host sends notes. Bytes 0x93, 60, 127 give NoteOn on channel 3, key
        // 60, velocity 1.0. The note id is -1 because MIDI 1.0 has none.
        if (status >= 0x80 && status <= 0x9F) {
          // Statuses 0x80 to 0x8F are note-offs, and a note-on with velocity 0 also means note-off
          // in MIDI. So 0x93, 60, 0 becomes NoteOff with velocity 0.
          const bool off = status < 0x90 || e->data[2] == 0;
          return set(off ? PluginEventKind::NoteOff : PluginEventKind::NoteOn,
                     NoteData{-1, static_cast<std::int16_t>(e->port_index), static_cast<std::int16_t>(status & 0x0F),
                              static_cast<std::int16_t>(e->data[1]), e->data[2] / 127.0});
        }
        // All other statuses, such as controllers and pitch bend, pass through as their three raw
        // bytes.
        return set(PluginEventKind::Midi, MidiData{e->port_index, {e->data[0], e->data[1], e->data[2]}});
      }
      break;
    case CLAP_EVENT_MIDI_SYSEX:
      if (const auto* e = event_as<clap_event_midi_sysex>(header)) {
        MidiSysexData data{e->port_index, {}};
        // The span views the host's buffer and copies nothing, so the event must not be kept
        // longer than the host keeps that memory. A null buffer leaves the span empty, whatever
        // size the record states.
        if (e->buffer != nullptr) {
          data.bytes = std::span<const std::uint8_t>(e->buffer, e->size);
        }
        return set(PluginEventKind::MidiSysex, data);
      }
      break;
    case CLAP_EVENT_MIDI2:
      if (const auto* e = event_as<clap_event_midi2>(header)) {
        return set(PluginEventKind::Midi2, Midi2Data{e->port_index, {e->data[0], e->data[1], e->data[2], e->data[3]}});
      }
      break;
    default:
      break;
  }
  set(PluginEventKind::Unknown, UnknownData{CLAP_CORE_EVENT_SPACE_ID, header->type});
}

// Reads entry `index` of a list already known to hold more than `index` entries (so it has a
// size callback) into `out`; false, with a real-time warning, when the host cannot deliver it.
bool read_event(const clap_input_events* list, std::uint32_t index, PluginEvent& out) noexcept {
  // A false return leaves `out` as it was before the call, so a caller that reuses one record must
  // not read it after a failure.
  if (list->get == nullptr) {
    ring_log(Level::Warn, kEventsTarget, "input_events.get: event list has no get callback index={}", index);
    return false;
  }
  const clap_event_header* header = list->get(list, index);
  if (header == nullptr) {
    ring_log(Level::Warn, kEventsTarget, "input_events.get: host returned null event header index={}", index);
    return false;
  }
  // Type numbers have a meaning only within their own space, so a foreign record is not compared
  // with the core types. It still counts as delivered, with its time, space and type kept.
  if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) {
    out.kind = PluginEventKind::Unknown;
    out.time = header->time;
    out.payload.emplace<UnknownData>(UnknownData{header->space_id, header->type});
    return true;
  }
  convert_core_event(header, out);
  return true;
}

// Changes the time in both places a transport event keeps it. Assigning event.time alone would
// leave the payload with the old frame.
void set_event_time(PluginEvent& event, std::uint32_t time) noexcept {
  event.time = time;
  if (auto* transport = std::get_if<TransportInfo>(&event.payload)) {
    transport->time = time;
  }
}

// The size has to be that of the complete record, not of the header, since a reader uses it to
// tell which fields are there; event_as does so on the way in. Flags are sent as 0.
clap_event_header make_header(std::uint32_t size, std::uint32_t time, std::uint16_t type) noexcept {
  return clap_event_header{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

}  // namespace

// Positions, loop bounds and the bar start are fixed-point and get scaled, while tempo and its
// increment are already doubles. The flags are copied but not consulted, so a consumer must test
// them before relying on a field the host may not have filled.
TransportInfo convert_transport(const clap_event_transport& t) noexcept {
  TransportInfo info;
  info.tempo = t.tempo;
  info.tempo_inc = t.tempo_inc;
  info.song_pos_beats = static_cast<double>(t.song_pos_beats) * kFixedPointScale;
  info.song_pos_seconds = static_cast<double>(t.song_pos_seconds) * kFixedPointScale;
  info.loop_start_beats = static_cast<double>(t.loop_start_beats) * kFixedPointScale;
  info.loop_end_beats = static_cast<double>(t.loop_end_beats) * kFixedPointScale;
  info.loop_start_seconds = static_cast<double>(t.loop_start_seconds) * kFixedPointScale;
  info.loop_end_seconds = static_cast<double>(t.loop_end_seconds) * kFixedPointScale;
  info.bar_start = static_cast<double>(t.bar_start) * kFixedPointScale;
  info.time = t.header.time;
  info.flags = t.flags;
  info.bar_number = t.bar_number;
  info.tsig_num = t.tsig_num;
  info.tsig_denom = t.tsig_denom;
  return info;
}

// The texts are literals, so the returned view stays valid without an owner. The last return
// serves values outside the enum.
std::string_view display(AudioBufferError error) noexcept {
  switch (error) {
    case AudioBufferError::InvalidPortBuffer:
      return "invalid audio port buffer";
    case AudioBufferError::InvalidChannelBuffer:
      return "invalid audio channel buffer";
    case AudioBufferError::MixedSampleTypes:
      return "input and output audio buffers use different sample types";
    case AudioBufferError::AliasedOutputs:
      return "output audio buffers alias each other";
  }
  return "invalid audio buffers";
}

// An index past the end gives null, which select_port_buffer_format accepts as a missing port.
// There is no null test on the array itself: make_audio_buffers refuses a null array with a
// non-zero count.
const clap_audio_buffer* AudioBuffers::input(std::uint32_t index) const noexcept {
  return index < input_count ? &inputs[index] : nullptr;
}

const clap_audio_buffer* AudioBuffers::output(std::uint32_t index) const noexcept {
  return index < output_count ? &outputs[index] : nullptr;
}

// Checks in order the port arrays, the channels of each port and then the outputs for aliasing;
// each step relies on the one before. The result only borrows the host's arrays, so it is good for
// the current process call and no longer.
std::expected<AudioBuffers, AudioBufferError> make_audio_buffers(const clap_audio_buffer* inputs,
                                                                 std::uint32_t input_count,
                                                                 const clap_audio_buffer* outputs,
                                                                 std::uint32_t output_count,
                                                                 std::uint32_t frames_count) noexcept {
  if ((input_count > 0 && inputs == nullptr) || (output_count > 0 && outputs == nullptr)) {
    return std::unexpected(AudioBufferError::InvalidPortBuffer);
  }
  // A host may pass any pointer along with a count of 0. Replacing it with null keeps it out of
  // the result.
  if (input_count == 0) {
    inputs = nullptr;
  }
  if (output_count == 0) {
    outputs = nullptr;
  }
  for (std::uint32_t i = 0; i < input_count; ++i) {
    if (!port_is_valid(inputs[i], frames_count)) {
      return std::unexpected(AudioBufferError::InvalidChannelBuffer);
    }
  }
  for (std::uint32_t i = 0; i < output_count; ++i) {
    if (!port_is_valid(outputs[i], frames_count)) {
      return std::unexpected(AudioBufferError::InvalidChannelBuffer);
    }
  }
  // Runs only with frames present, because port_is_valid skips the channel pointers of an empty
  // block and null entries would then match each other. Each format is compared within itself.
  // Inputs are left out, so an output that shares its buffer with an input, as in in-place
  // processing, is accepted.
  if (frames_count > 0 && (outputs_alias<float>(outputs, output_count, &clap_audio_buffer::data32) ||
                           outputs_alias<double>(outputs, output_count, &clap_audio_buffer::data64))) {
    return std::unexpected(AudioBufferError::AliasedOutputs);
  }
  return AudioBuffers{inputs, input_count, outputs, output_count, frames_count};
}

std::expected<PortBufferView, AudioBufferError> select_port_buffer_format(const clap_audio_buffer* input,
                                                                          const clap_audio_buffer* output,
                                                                          std::uint32_t frames) noexcept {
  // Begins with both formats open and lets each present port narrow them. An input with both
  // formats and an output with only 32-bit leaves F32; a 32-bit input with a 64-bit output leaves
  // nothing and is refused. With neither port given both start closed, which also ends in
  // MixedSampleTypes.
  Offer offer{input != nullptr || output != nullptr, input != nullptr || output != nullptr};
  for (const clap_audio_buffer* port : {input, output}) {
    if (port == nullptr) {
      continue;
    }
    auto port_offer = classify(*port);
    if (!port_offer) {
      return std::unexpected(port_offer.error());
    }
    offer.f32 = offer.f32 && port_offer->f32;
    offer.f64 = offer.f64 && port_offer->f64;
  }
  PortBufferView view;
  view.frames = frames;
  // When both formats survive, 64-bit wins. The order of these tests is the whole preference rule.
  if (offer.f64) {
    view.format = SampleFormat::F64;
  } else if (offer.f32) {
    view.format = SampleFormat::F32;
  } else {
    return std::unexpected(AudioBufferError::MixedSampleTypes);
  }
  // Writes the array and count of one port in the chosen format. A missing port or one without
  // channels counts as success and leaves the view's defaults alone, so one-sided pairs work.
  const auto channels_of = [&](const clap_audio_buffer* port, void* const*& out_channels,
                               std::uint32_t& out_count) -> bool {
    if (port == nullptr || port->channel_count == 0) {
      return true;
    }
    // The view stores untyped pointers for both formats, so its reader must go by `format` to cast
    // them back to the right sample type.
    void* const* array = view.format == SampleFormat::F64 ? reinterpret_cast<void* const*>(port->data64)
                                                          : reinterpret_cast<void* const*>(port->data32);
    if (array == nullptr) {
      return false;
    }
    out_channels = array;
    out_count = port->channel_count;
    return true;
  };
  if (!channels_of(input, view.input_channels, view.input_count) ||
      !channels_of(output, view.output_channels, view.output_count)) {
    return std::unexpected(AudioBufferError::InvalidChannelBuffer);
  }
  return view;
}

// Every failure becomes length 0, so the iterator loop ends at once and never calls into a list it
// cannot use. A null list is logged only at debug level; a list without the size callback earns a
// warning.
std::uint32_t input_events_len(const clap_input_events* list) noexcept {
  if (list == nullptr) {
    ring_log(Level::Debug, kEventsTarget, "input_events.len: null input event list");
    return 0;
  }
  if (list->size == nullptr) {
    ring_log(Level::Warn, kEventsTarget, "input_events.len: event list has no size callback");
    return 0;
  }
  return list->size(list);
}

// Without a frame count `frames_` stays empty, and next() hands out event times exactly as the
// host gave them.
InputEvents::InputEvents(const clap_input_events* list) noexcept : list_(list), len_(input_events_len(list)) {}

// Giving a frame count, even 0, turns on the clamping and ordering of times in next().
InputEvents::InputEvents(const clap_input_events* list, std::uint32_t frames_count) noexcept
    : list_(list), len_(input_events_len(list)), frames_(frames_count) {}

std::optional<PluginEvent> InputEvents::next() noexcept {
  // One record, filled in place and handed back without a copy. The length was read when the
  // iterator was made (a list of length above 0 has a size callback), so it is not asked again.
  std::optional<PluginEvent> event(std::in_place);
  // The index moves on before the read, so an entry the host fails to deliver is skipped once and
  // not retried.
  while (index_ < len_) {
    const std::uint32_t index = index_++;
    if (!read_event(list_, index, *event)) {
      continue;
    }
    if (frames_) {
      // The test for 0 keeps the unsigned subtraction from wrapping to a huge limit. In a block of
      // 64 frames the last frame is 63, so an event at 100 moves to 63.
      const std::uint32_t last_frame = *frames_ == 0 ? 0 : *frames_ - 1;
      if (event->time > last_frame) {
        ring_log(Level::Warn, kEventsTarget,
                 "input_events.get: event time {} beyond block of {} frames, clamped to {} index={}", event->time,
                 *frames_, last_frame, index);
        set_event_time(*event, last_frame);
      }
      // Keeps the returned times from running backwards. After an event clamped to 63, one stamped
      // 10 is raised to 63 too. Clamping comes first so that last_time_ remembers the time
      // actually handed out, not the host's.
      if (event->time < last_time_) {
        ring_log(Level::Warn, kEventsTarget,
                 "input_events.get: event time {} before previous event time {}, raised index={}", event->time,
                 last_time_, index);
        set_event_time(*event, last_time_);
      }
      last_time_ = event->time;
    }
    return event;
  }
  // The record was engaged up front for in-place filling, so it must be emptied here or the end of
  // the list would look like one more event.
  event.reset();
  return event;
}

// Turns an event into the matching CLAP record on the stack and offers it to the host. False
// covers an unusable list, a payload that does not fit the kind, a kind that cannot be sent and a
// refusal by the host; the payload mismatch is the one case without a log line.
bool output_events_try_push(const clap_output_events* list, const PluginEvent& event) noexcept {
  if (list == nullptr || list->try_push == nullptr) {
    if (list == nullptr) {
      ring_log(Level::Debug, kEventsTarget, "output_events.try_push_raw: null output event list");
    } else {
      ring_log(Level::Warn, kEventsTarget, "output_events.try_push_raw: event list has no try_push callback");
    }
    ring_log(Level::Warn, kEventsTarget, "output_events.try_push: output event queue is unavailable");
    return false;
  }
  // One stack slot big enough for any record that can be sent. Each CLAP event struct starts with
  // its header, so the address of `header` is right whichever member was filled.
  union {
    clap_event_header header;
    clap_event_note note;
    clap_event_note_expression expression;
    clap_event_midi midi;
    clap_event_midi_sysex sysex;
    clap_event_midi2 midi2;
    clap_event_param_value value;
    clap_event_param_mod mod;
    clap_event_param_gesture gesture;
  } raw;
  // Gives the whole slot defined bytes before one member is filled.
  std::memset(&raw, 0, sizeof raw);
  // Used for the note kinds only, whose enum values must equal the CLAP type numbers. The other
  // cases name their CLAP constant.
  const auto kind_type = static_cast<std::uint16_t>(event.kind);
  switch (event.kind) {
    case PluginEventKind::NoteOn:
    case PluginEventKind::NoteOff:
    case PluginEventKind::NoteChoke:
    case PluginEventKind::NoteEnd: {
      const auto* d = event.as<NoteData>();
      if (d == nullptr) {
        return false;
      }
      raw.note = {make_header(sizeof(clap_event_note), event.time, kind_type), d->note_id, d->port_index, d->channel,
                  d->key, d->velocity};
      break;
    }
    case PluginEventKind::NoteExpression: {
      const auto* d = event.as<NoteExpressionData>();
      if (d == nullptr) {
        return false;
      }
      raw.expression = {make_header(sizeof(clap_event_note_expression), event.time, CLAP_EVENT_NOTE_EXPRESSION),
                        d->expression_id, d->note_id, d->port_index, d->channel, d->key, d->value};
      break;
    }
    case PluginEventKind::Midi: {
      const auto* d = event.as<MidiData>();
      if (d == nullptr) {
        return false;
      }
      raw.midi = {make_header(sizeof(clap_event_midi), event.time, CLAP_EVENT_MIDI), d->port_index,
                  {d->data[0], d->data[1], d->data[2]}};
      break;
    }
    case PluginEventKind::MidiSysex: {
      const auto* d = event.as<MidiSysexData>();
      if (d == nullptr) {
        return false;
      }
      // The record points at the event's own bytes, so these must stay alive for the whole push.
      // The length is narrowed to the 32 bits CLAP has for it.
      raw.sysex = {make_header(sizeof(clap_event_midi_sysex), event.time, CLAP_EVENT_MIDI_SYSEX), d->port_index,
                   d->bytes.data(), static_cast<std::uint32_t>(d->bytes.size())};
      break;
    }
    case PluginEventKind::Midi2: {
      const auto* d = event.as<Midi2Data>();
      if (d == nullptr) {
        return false;
      }
      raw.midi2 = {make_header(sizeof(clap_event_midi2), event.time, CLAP_EVENT_MIDI2), d->port_index,
                   {d->data[0], d->data[1], d->data[2], d->data[3]}};
      break;
    }
    case PluginEventKind::ParamValue: {
      const auto* d = event.as<ParamData>();
      if (d == nullptr) {
        return false;
      }
      // The null is the cookie, an optional shortcut for the receiver; without it the parameter is
      // looked up by its id.
      raw.value = {make_header(sizeof(clap_event_param_value), event.time, CLAP_EVENT_PARAM_VALUE), d->param_id,
                   nullptr, d->note_id, d->port_index, d->channel, d->key, d->value};
      break;
    }
    case PluginEventKind::ParamMod: {
      const auto* d = event.as<ParamData>();
      if (d == nullptr) {
        return false;
      }
      // For this kind ParamData's value is the modulation amount, mirroring convert_core_event.
      raw.mod = {make_header(sizeof(clap_event_param_mod), event.time, CLAP_EVENT_PARAM_MOD), d->param_id, nullptr,
                 d->note_id, d->port_index, d->channel, d->key, d->value};
      break;
    }
    case PluginEventKind::ParamGestureBegin:
    case PluginEventKind::ParamGestureEnd: {
      const auto* d = event.as<ParamGestureData>();
      if (d == nullptr) {
        return false;
      }
      const std::uint16_t type = event.kind == PluginEventKind::ParamGestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                                  : CLAP_EVENT_PARAM_GESTURE_END;
      raw.gesture = {make_header(sizeof(clap_event_param_gesture), event.time, type), d->param_id};
      break;
    }
    // An Unknown event keeps only its space and type ids, so there is no record left to rebuild,
    // and transport events are not written to this queue. Both are refused before the host is
    // called.
    case PluginEventKind::Transport:
    case PluginEventKind::Unknown:
      ring_log(Level::Warn, kEventsTarget, "output_events.try_push: event kind {} cannot be sent",
               static_cast<unsigned>(event.kind));
      return false;
  }
  // The record dies with this function, so the host has to copy it during the call, as CLAP's
  // try_push does. A refusal is reported to the caller and not retried here.
  if (!list->try_push(list, &raw.header)) {
    ring_log(Level::Warn, kEventsTarget, "output_events.try_push: host rejected event");
    return false;
  }
  return true;
}

}  // namespace tesk_clap_adapter
