// The device interface: what a product implements so that the framework can host its audio
// device in a plug-in instance.
//
// A product device is one object implementing sync_device::Device. The framework owns it
// behind one lock (CoreDevice) and reaches its parts through shared sub-objects:
//
//   RealtimeView    port and parameter facts, read on any thread (also the audio thread)
//   OwnerInterface  parameter descriptions, text conversion, state save (main thread)
//   EditControl     parameter edits made in the editor (main thread)
//   Processor       the audio path, made by activate and used only on the audio thread
//
//     class MyDevice final : public sync_device::Device {
//       std::shared_ptr<sync_device::RealtimeView> realtime_description() override { return shared_; }
//       ...
//       Result<sync_device::DeviceActivationResult> activate(const sync_device::DeviceActivation& a) override {
//         return sync_device::DeviceActivationResult{std::make_unique<MyProcessor>(a.max_frames), 0};
//       }
//     };
//
// Values crossing this interface are normalized (0..1); the host's scaling is applied at the
// host boundary only. The device reports gestures and edits to its DeviceNotificationSink;
// that is the only way an edit made in the editor reaches the host.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kalvor_audio_buffer/buffer.hpp"
#include "kalvor_error/error.hpp"
#include "kalvor_event/event.hpp"
#include "kalvor_json/reader.hpp"
#include "tesk_clap_adapter/process.hpp"

namespace tesk_core_device::sync_device {

using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;
using kalvor_error::RealtimeError;

template <class T>
using Result = std::expected<T, KalvorError>;
template <class T>
using RtResult = std::expected<T, RealtimeError>;

// ---------------------------------------------------------------------------------------
// Ports

enum class Direction : std::uint8_t { Input = 0, Output = 1 };

constexpr Direction direction_from_is_input(bool is_input) noexcept {
  return is_input ? Direction::Input : Direction::Output;
}
constexpr std::string_view name(Direction direction) noexcept {
  return direction == Direction::Input ? "Input" : "Output";
}

struct DeviceAudioPortInfo {
  std::string id;
  std::string display_name;
  std::uint32_t channel_count = 0;
  // Two values of the device's own; the framework hands them back to the device unchanged.
  std::uint16_t device_word = 0;
  std::uint8_t device_byte = 0;

  friend bool operator==(const DeviceAudioPortInfo&, const DeviceAudioPortInfo&) = default;
};

struct DeviceNotePortInfo {
  std::string display_name;
  std::string device_text;  // not read by the framework
};

// The device's audio ports in port order, as a configuration would leave them.
struct AudioPortLayout {
  std::vector<DeviceAudioPortInfo> inputs;
  std::vector<DeviceAudioPortInfo> outputs;

  friend bool operator==(const AudioPortLayout&, const AudioPortLayout&) = default;
};

// A tail: none, a number of samples, or without end.
struct TailLength {
  enum class Kind : std::uint8_t { None, Samples, Infinite };
  Kind kind = Kind::None;
  std::uint32_t samples = 0;

  static constexpr TailLength none() noexcept { return {}; }
  static constexpr TailLength of(std::uint32_t samples) noexcept { return {Kind::Samples, samples}; }
  static constexpr TailLength infinite() noexcept { return {Kind::Infinite, 0}; }
};

// ---------------------------------------------------------------------------------------
// Parameters

enum class ParamKind : std::uint8_t { ReadOnly = 0, Plain = 1, Automatable = 2, Modulatable = 3, Bypass = 4 };

struct ChoiceLabels {
  std::vector<std::string> labels;
};
struct ExplicitSteps {
  std::optional<std::uint32_t> steps;
};

struct ParamInfo {
  std::string name;
  std::string default_text;  // display text of the default; not read by the framework
  std::variant<ChoiceLabels, ExplicitSteps> range = ExplicitSteps{};
  double default_value = 0.0;  // normalized; finite and within [0, 1]
  std::uint32_t id = 0;
  ParamKind kind = ParamKind::Plain;

  const std::vector<std::string>* choice_labels() const noexcept {
    const auto* choice = std::get_if<ChoiceLabels>(&range);
    return choice != nullptr ? &choice->labels : nullptr;
  }
  bool is_enum() const noexcept { return choice_labels() != nullptr; }
  bool is_stepped() const noexcept {
    const auto* steps = std::get_if<ExplicitSteps>(&range);
    return is_enum() || (steps != nullptr && steps->steps.has_value());
  }
  // Host value = normalized value × host_scale: label count − 1 (0 for no labels), else the
  // step count, else 1.
  double host_scale() const noexcept {
    if (const auto* labels = choice_labels()) {
      return labels->empty() ? 0.0 : static_cast<double>(labels->size() - 1);
    }
    const auto& steps = std::get<ExplicitSteps>(range).steps;
    return steps ? static_cast<double>(*steps) : 1.0;
  }
};

// What an edit asks for: a normalized number, or a text for the device to parse.
using EditInput = std::variant<double, std::string>;

struct AppliedValue {
  double value = 0.0;  // normalized
  std::string text;
};

// ---------------------------------------------------------------------------------------
// State

struct DeviceStateRecord {
  std::map<std::uint32_t, double> params;                                // ascending by id
  std::map<std::string, std::vector<std::uint8_t>> custom_properties;    // ascending by key bytes
  std::uint32_t device_state_version = 0;

  friend bool operator==(const DeviceStateRecord&, const DeviceStateRecord&) = default;
};

// The device's answer to the host's "hard real-time requirement" question.
class RenderRequirement {
 public:
  virtual ~RenderRequirement() = default;
  virtual bool has_hard_realtime_requirement() = 0;
};

// ---------------------------------------------------------------------------------------
// Processing

enum class SampleWidth : std::uint8_t { F32 = 0, F64 = 1 };

// The host's transport as the device sees it for one segment.
struct DeviceTransport {
  std::optional<double> song_position_beats;
  std::optional<double> song_position_seconds;
  std::optional<double> tempo;
  std::optional<std::pair<double, double>> loop_beats;
  std::optional<std::pair<double, double>> loop_seconds;
  double bar_start = 0.0;
  std::uint32_t bar_start_marker = 2;  // 2: no bar start; else 1 outside the VST3 wrapper, 0 inside
  std::int32_t bar_number = 0;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> time_signature;
  bool loop_inactive = true;
  double tempo_increment = 0.0;
  bool stopped = true;
  bool not_recording = true;
  bool outside_pre_roll = true;

  friend bool operator==(const DeviceTransport&, const DeviceTransport&) = default;
};

using DeviceEvent = kalvor_event::DeviceEvent;
using DeviceEventKind = kalvor_event::DeviceEventKind;
using ParamEvent = kalvor_event::ParamEvent;
template <class T>
using EventBuffer = kalvor_event::EventBuffer<T>;

// The device's audio for one segment: both widths' storage seen through the segment's
// window; the device reads and writes the one named by `width`.
struct DeviceAudio {
  kalvor_audio_buffer::ResourceView<float> f32;
  kalvor_audio_buffer::ResourceView<double> f64;
};

struct DeviceProcessContext {
  SampleWidth width = SampleWidth::F32;
  DeviceAudio audio;
  const std::optional<DeviceTransport>* transport = nullptr;  // never null; absent when the host gave none
  const EventBuffer<DeviceEvent>* input_events = nullptr;
  EventBuffer<DeviceEvent>* output_events = nullptr;
  EventBuffer<ParamEvent>* param_output = nullptr;
  bool offline = false;
};

struct ProcessOutcome {
  bool tail_changed = false;
  tesk_clap_adapter::ProcessStatus status = tesk_clap_adapter::ProcessStatus::Continue;
};

// The audio-thread object. Both operations must not allocate, lock, wait or make a system
// call.
class Processor {
 public:
  virtual ~Processor() = default;
  virtual RtResult<ProcessOutcome> process(DeviceProcessContext& context) noexcept = 0;
  // Answers tail_changed.
  virtual RtResult<bool> apply_param_events(const EventBuffer<ParamEvent>& params) noexcept = 0;
  // Clears every processing state (filters, curve memory, parameter ramps) so that the next
  // block sounds as it would on a fresh processor. Called by the host's reset on the audio thread.
  virtual void reset() noexcept {}
};

struct DeviceActivation {
  std::uint32_t max_frames = 0;
  double sample_rate = 0.0;
  bool offline = false;
};

struct DeviceActivationResult {
  std::unique_ptr<Processor> processor;
  std::uint32_t latency = 0;
};

// ---------------------------------------------------------------------------------------
// Sub-objects

// Called without the device lock, also on the audio thread: no blocking, no allocation.
class RealtimeView {
 public:
  virtual ~RealtimeView() = default;
  virtual std::uint32_t audio_port_count(Direction direction) noexcept = 0;
  virtual std::optional<std::uint32_t> audio_port_channel_count(std::uint32_t index, Direction direction) noexcept = 0;
  virtual std::uint32_t note_port_count(Direction direction) noexcept = 0;
  virtual std::uint32_t param_count() noexcept = 0;
  virtual RtResult<double> param_base_value(std::uint32_t param_id) noexcept = 0;
  virtual TailLength tail() noexcept = 0;
};

// The main-thread object, called without the device lock.
class OwnerInterface {
 public:
  virtual ~OwnerInterface() = default;
  virtual Result<std::vector<ParamInfo>> list_param_info() = 0;
  virtual Result<DeviceAudioPortInfo> audio_port_info(std::uint32_t index, Direction direction) = 0;
  virtual Result<DeviceNotePortInfo> note_port_info(std::uint32_t index, Direction direction) = 0;
  virtual Result<std::string> param_value_to_text(std::uint32_t param_id, double value) = 0;
  virtual Result<double> text_to_param_value(std::uint32_t param_id, std::string_view text) = 0;
  // Answers the value applied.
  virtual Result<double> apply_param_input(std::uint32_t param_id, double value) = 0;
  virtual Result<DeviceStateRecord> save_state() = 0;
};

// The editor's way to edit parameters. The device posts the matching gesture and value
// notifications to its DeviceNotificationSink.
class EditControl {
 public:
  virtual ~EditControl() = default;
  virtual Result<void> begin_param_gesture(std::uint32_t param_id) = 0;
  virtual Result<AppliedValue> set_param_value(std::uint32_t param_id, EditInput input) = 0;
  virtual Result<void> end_param_gesture(std::uint32_t param_id) = 0;
};

// ---------------------------------------------------------------------------------------
// Notifications

// A product event for the editor, opaque to the framework; the product's encoder recognises
// its own types with dynamic_cast.
class CustomDeviceEvent {
 public:
  virtual ~CustomDeviceEvent() = default;
};

// A custom event that is itself a JSON value (what the default encoder sends).
class JsonCustomEvent final : public CustomDeviceEvent {
 public:
  explicit JsonCustomEvent(kalvor_json::Json value) : value_(std::move(value)) {}
  const kalvor_json::Json& value() const noexcept { return value_; }

 private:
  kalvor_json::Json value_;
};

struct ParamGestureBegin {
  std::uint32_t param_id = 0;
};
struct ParamValueChanged {
  std::uint32_t param_id = 0;
  double value = 0.0;  // normalized
  bool notify_host = true;
};
struct ParamGestureEnd {
  std::uint32_t param_id = 0;
};
struct RequestRestart {};
struct LatencyChanged {
  std::uint32_t samples = 0;
};
struct MarkStateDirty {};
struct Custom {
  std::shared_ptr<const CustomDeviceEvent> event;
};

using DeviceNotification = std::variant<ParamGestureBegin, ParamValueChanged, ParamGestureEnd, RequestRestart,
                                        LatencyChanged, MarkStateDirty, Custom>;

class DeviceNotificationSink {
 public:
  virtual ~DeviceNotificationSink() = default;
  virtual void send(DeviceNotification notification) = 0;
};

// ---------------------------------------------------------------------------------------
// The device

// Every operation is called with the CoreDevice lock held, on the host's main thread.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::shared_ptr<RealtimeView> realtime_description() = 0;
  virtual std::shared_ptr<OwnerInterface> main_thread_object() = 0;
  virtual std::shared_ptr<EditControl> edit_control() = 0;
  virtual std::shared_ptr<RenderRequirement> render_requirement() { return nullptr; }
  virtual Result<DeviceActivationResult> activate(const DeviceActivation& activation) = 0;
  // The processor that activate returned comes back here.
  virtual Result<void> deactivate(std::unique_ptr<Processor> processor) = 0;
  virtual void on_destroy() {}
  // Applies a whole state record. A failed load must leave the device as it was (validate
  // and stage everything first, then apply); the framework restores its own snapshot when a
  // device fails midway regardless.
  virtual Result<void> load_state(DeviceStateRecord record) = 0;
  virtual bool can_apply_audio_port_layout(const AudioPortLayout& layout) = 0;
  virtual Result<void> apply_audio_port_layout(AudioPortLayout layout) = 0;
};

}  // namespace tesk_core_device::sync_device
