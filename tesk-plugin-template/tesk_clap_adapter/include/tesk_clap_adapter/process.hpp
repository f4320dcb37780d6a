// The records that cross from a plug-in instance to the device framework on the audio
// thread: the processor in its two forms, the status of a block, the per-call context, the
// transport, the audio buffer views and the converted host events.
//
// The instance owns one processor at a time: an InactiveProcessor while it is not active,
// an ActiveProcessor while it is. The process callback builds a ProcessContext for one
// block and hands it to ActiveProcessor::process:
//
//     std::expected<ProcessStatus, PluginError> process(const ProcessContext& context) noexcept override {
//       InputEvents events(context.input_events, context.frames_count);
//       while (auto event = events.next()) { ... }
//       auto view = select_port_buffer_format(context.audio.input(0), context.audio.output(0), context.frames_count);
//       if (!view) { return std::unexpected(PluginError::message("invalid buffers")); }
//       ...
//       return ProcessStatus::ContinueIfNotQuiet;
//     }
//
// Nothing here allocates, locks or logs to a file; log lines go to the real-time ring.
// The host's records are only borrowed: every view is valid for the call that made it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tesk_clap_adapter/plugin_error.hpp"

// The host's C records (declared by the CLAP interface headers).
struct clap_audio_buffer;
struct clap_input_events;
struct clap_output_events;
struct clap_event_transport;

namespace tesk_clap_adapter {

// ---------------------------------------------------------------------------------------
// Status and transport

enum class ProcessStatus : std::uint8_t { Continue, ContinueIfNotQuiet, Tail, Sleep };

// CLAP's process status values: 0 is the error status, the statuses are 1 to 4.
inline constexpr std::int32_t kClapProcessError = 0;
constexpr std::int32_t to_clap_status(ProcessStatus status) noexcept {
  return static_cast<std::int32_t>(status) + 1;
}

struct TransportInfo {
  double tempo = 0.0;
  double tempo_inc = 0.0;
  double song_pos_beats = 0.0;
  double song_pos_seconds = 0.0;
  double loop_start_beats = 0.0;
  double loop_end_beats = 0.0;
  double loop_start_seconds = 0.0;
  double loop_end_seconds = 0.0;
  double bar_start = 0.0;
  std::uint32_t time = 0;
  std::uint32_t flags = 0;  // CLAP's transport flag bits, unchanged
  std::int32_t bar_number = 0;
  std::uint16_t tsig_num = 0;
  std::uint16_t tsig_denom = 0;

  friend bool operator==(const TransportInfo&, const TransportInfo&) = default;
};

// Converts the host's transport event (fixed-point beats and seconds times 2^-31).
TransportInfo convert_transport(const clap_event_transport& transport) noexcept;

// ---------------------------------------------------------------------------------------
// Audio buffers

enum class AudioBufferError : std::uint8_t {
  InvalidPortBuffer,     // a port count above 0 with a null port array
  InvalidChannelBuffer,  // a port with channels but no channel array, or a null channel pointer
  MixedSampleTypes,      // input and output offer no common sample format
  AliasedOutputs,        // two output channels of one format share a pointer
};

std::string_view display(AudioBufferError error) noexcept;

// The block's audio: borrows the host's port arrays. A count of 0 always goes with an
// empty array, whatever pointer the host gave.
struct AudioBuffers {
  const clap_audio_buffer* inputs = nullptr;
  std::uint32_t input_count = 0;
  const clap_audio_buffer* outputs = nullptr;
  std::uint32_t output_count = 0;
  std::uint32_t frames_count = 0;

  // The port at an index, or null beyond the count.
  const clap_audio_buffer* input(std::uint32_t index) const noexcept;
  const clap_audio_buffer* output(std::uint32_t index) const noexcept;
};

// Checks the host's port arrays (null arrays, null channel pointers, aliasing outputs) and
// builds the view; what process runs before it hands a block to the processor.
std::expected<AudioBuffers, AudioBufferError> make_audio_buffers(const clap_audio_buffer* inputs,
                                                                 std::uint32_t input_count,
                                                                 const clap_audio_buffer* outputs,
                                                                 std::uint32_t output_count,
                                                                 std::uint32_t frames_count) noexcept;

enum class SampleFormat : std::uint8_t { F32 = 0, F64 = 1 };

// One input/output port pair in the sample format both offer (64-bit when both offer both).
// An absent port, or one without channels, gives an empty channel list.
struct PortBufferView {
  SampleFormat format = SampleFormat::F32;
  void* const* input_channels = nullptr;  // float* or double* per format
  std::uint32_t input_count = 0;
  void* const* output_channels = nullptr;
  std::uint32_t output_count = 0;
  std::uint32_t frames = 0;

  template <class Sample>
  std::span<Sample* const> inputs() const noexcept {
    static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, double>);
    if (input_count == 0 || (format == SampleFormat::F64) != std::is_same_v<Sample, double>) {
      return {};
    }
    return {reinterpret_cast<Sample* const*>(input_channels), input_count};
  }
  template <class Sample>
  std::span<Sample* const> outputs() const noexcept {
    static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, double>);
    if (output_count == 0 || (format == SampleFormat::F64) != std::is_same_v<Sample, double>) {
      return {};
    }
    return {reinterpret_cast<Sample* const*>(output_channels), output_count};
  }
};

std::expected<PortBufferView, AudioBufferError> select_port_buffer_format(const clap_audio_buffer* input,
                                                                          const clap_audio_buffer* output,
                                                                          std::uint32_t frames) noexcept;

// ---------------------------------------------------------------------------------------
// Events

enum class PluginEventKind : std::uint8_t {
  NoteOn,
  NoteOff,
  NoteChoke,
  NoteEnd,
  NoteExpression,
  Midi,
  MidiSysex,
  Midi2,
  ParamValue,
  ParamMod,
  ParamGestureBegin,
  ParamGestureEnd,
  Transport,
  Unknown,
};

struct NoteData {
  std::int32_t note_id = -1;
  std::int16_t port_index = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  double velocity = 0.0;
  friend bool operator==(const NoteData&, const NoteData&) = default;
};

struct NoteExpressionData {
  std::int32_t expression_id = 0;
  std::int32_t note_id = -1;
  std::int16_t port_index = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  double value = 0.0;
  friend bool operator==(const NoteExpressionData&, const NoteExpressionData&) = default;
};

struct MidiData {
  std::uint16_t port_index = 0;
  std::array<std::uint8_t, 3> data{};
  friend bool operator==(const MidiData&, const MidiData&) = default;
};

// The bytes are borrowed, not copied: from the host's event list they stay valid for the
// callback that read them; an event bound for the host must keep its bytes alive until the
// push returns. (Copying them on the audio thread would allocate.)
struct MidiSysexData {
  std::uint16_t port_index = 0;
  std::span<const std::uint8_t> bytes;
  friend bool operator==(const MidiSysexData& a, const MidiSysexData& b) noexcept {
    return a.port_index == b.port_index && a.bytes.data() == b.bytes.data() && a.bytes.size() == b.bytes.size();
  }
};

struct Midi2Data {
  std::uint16_t port_index = 0;
  std::array<std::uint32_t, 4> data{};
  friend bool operator==(const Midi2Data&, const Midi2Data&) = default;
};

// Parameter value (kind ParamValue) or modulation amount (kind ParamMod). The host's cookie
// is not carried.
struct ParamData {
  std::uint32_t param_id = 0;
  std::int32_t note_id = -1;
  std::int16_t port_index = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  double value = 0.0;
  friend bool operator==(const ParamData&, const ParamData&) = default;
};

struct ParamGestureData {
  std::uint32_t param_id = 0;
  friend bool operator==(const ParamGestureData&, const ParamGestureData&) = default;
};

struct UnknownData {
  std::uint16_t space_id = 0;
  std::uint16_t type = 0;
  friend bool operator==(const UnknownData&, const UnknownData&) = default;
};

// One host event, converted; output events use the same kinds (only NoteOn to
// ParamGestureEnd can be pushed). The payload type follows the kind.
struct PluginEvent {
  using Payload = std::variant<NoteData, NoteExpressionData, MidiData, MidiSysexData, Midi2Data, ParamData,
                               ParamGestureData, TransportInfo, UnknownData>;

  PluginEventKind kind = PluginEventKind::Unknown;
  std::uint32_t time = 0;
  Payload payload = UnknownData{};

  static PluginEvent note(PluginEventKind kind, std::uint32_t time, NoteData data) noexcept {
    return {kind, time, data};
  }
  static PluginEvent note_expression(std::uint32_t time, NoteExpressionData data) noexcept {
    return {PluginEventKind::NoteExpression, time, data};
  }
  static PluginEvent midi(std::uint32_t time, MidiData data) noexcept { return {PluginEventKind::Midi, time, data}; }
  static PluginEvent midi_sysex(std::uint32_t time, MidiSysexData data) noexcept {
    return {PluginEventKind::MidiSysex, time, data};
  }
  static PluginEvent midi2(std::uint32_t time, Midi2Data data) noexcept { return {PluginEventKind::Midi2, time, data}; }
  static PluginEvent param_value(std::uint32_t time, ParamData data) noexcept {
    return {PluginEventKind::ParamValue, time, data};
  }
  static PluginEvent param_mod(std::uint32_t time, ParamData data) noexcept {
    return {PluginEventKind::ParamMod, time, data};
  }
  static PluginEvent gesture_begin(std::uint32_t time, std::uint32_t param_id) noexcept {
    return {PluginEventKind::ParamGestureBegin, time, ParamGestureData{param_id}};
  }
  static PluginEvent gesture_end(std::uint32_t time, std::uint32_t param_id) noexcept {
    return {PluginEventKind::ParamGestureEnd, time, ParamGestureData{param_id}};
  }
  static PluginEvent transport(TransportInfo info) noexcept { return {PluginEventKind::Transport, info.time, info}; }
  static PluginEvent unknown(std::uint32_t time, std::uint16_t space_id, std::uint16_t type) noexcept {
    return {PluginEventKind::Unknown, time, UnknownData{space_id, type}};
  }

  // The payload as the given type, or null when the kind carries another one.
  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&payload);
  }

  friend bool operator==(const PluginEvent&, const PluginEvent&) = default;
};

// The host's input event count: 0 (with a log line) for a null list or one without size().
std::uint32_t input_events_len(const clap_input_events* list) noexcept;

// Iterates the host's input event list. The length is read once, when the iterator is made.
// Entries the host cannot deliver (null header, missing functions) are skipped with a
// real-time warning; events the framework does not know come back as Unknown.
//
// Made with a block length, the iterator also keeps event times inside the block and in
// order: a time at or beyond the block is clamped to its last frame, and a time before the
// previous event's is raised to it, each with a real-time warning. Without a block length
// (a parameter flush) times pass unchanged.
class InputEvents {
 public:
  explicit InputEvents(const clap_input_events* list) noexcept;
  InputEvents(const clap_input_events* list, std::uint32_t frames_count) noexcept;

  std::optional<PluginEvent> next() noexcept;

  std::uint32_t index() const noexcept { return index_; }
  std::uint32_t len() const noexcept { return len_; }

 private:
  const clap_input_events* list_;
  std::uint32_t index_ = 0;
  std::uint32_t len_ = 0;
  std::optional<std::uint32_t> frames_;
  std::uint32_t last_time_ = 0;
};

inline std::optional<PluginEvent> next_input_event(InputEvents& events) noexcept { return events.next(); }

// Offers one event to the host's output list; false when the list is unusable, the kind
// cannot be sent, or the host refuses it.
bool output_events_try_push(const clap_output_events* list, const PluginEvent& event) noexcept;

// ---------------------------------------------------------------------------------------
// Processors

struct ProcessContext {
  std::optional<TransportInfo> transport;  // present when the host's record has a transport
  AudioBuffers audio;
  const clap_input_events* input_events = nullptr;
  const clap_output_events* output_events = nullptr;
  std::uint32_t frames_count = 0;
};

// The processor while the instance is active. Owned by the instance's processor slot.
class ActiveProcessor {
 public:
  virtual ~ActiveProcessor() = default;
  virtual void reset() noexcept = 0;
  virtual std::expected<ProcessStatus, PluginError> process(const ProcessContext& context) noexcept = 0;
  virtual std::expected<void, PluginError> flush_params(const clap_input_events* in,
                                                        const clap_output_events* out) noexcept = 0;
};

// The processor while the instance is not active (it can still flush parameters).
class InactiveProcessor {
 public:
  virtual ~InactiveProcessor() = default;
  virtual std::expected<void, PluginError> flush_params(const clap_input_events* in,
                                                        const clap_output_events* out) noexcept = 0;
};

// Gives a processor back as its concrete type: the pointer when the processor is a T, else
// null (the processor is released). This is how the framework recognises its own
// processors when the instance hands them back at deactivation.
template <class T, class Base>
std::unique_ptr<T> into_concrete(std::unique_ptr<Base> processor) noexcept {
  static_assert(std::is_base_of_v<Base, T>);
  if (auto* concrete = dynamic_cast<T*>(processor.get())) {
    processor.release();
    return std::unique_ptr<T>(concrete);
  }
  return nullptr;
}

}  // namespace tesk_clap_adapter
