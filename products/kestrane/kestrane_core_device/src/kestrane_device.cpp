/*
 * Connects the clipper to the device framework. KestraneDeviceShared owns the state that editor,
 * host and processor share: atomic parameters, telemetry, the active preset and the gain link.
 * KestraneEditControl writes through it and sends notifications, while KestraneDevice builds a
 * processor over the same parameters and telemetry on activation. ClipperDeviceProcessor
 * translates the framework's events and audio views into the processor's own types, using event
 * buffers allocated at construction. Port layouts are validated first and then reduced to a single
 * channel count that the port queries report.
 */
#include "kestrane_core_device/kestrane_device.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kestrane_core_device/global_settings.hpp"
#include "kestrane_core_device/host_params.hpp"
#include "tesk_log/log.hpp"

namespace kestrane_core_device {

namespace {

constexpr std::string_view kDeviceLogTarget = "kestrane_core_device::device";

KalvorError unknown_param(std::uint32_t id) {
  return KalvorError(ErrorCode::InvalidArgument, fmt::format("Unknown parameter id: {}", id));
}

// The one mapping from id to storage; nullptr means the id is unknown. A parameter added to
// build_parameter_table also needs a case here, or it would be listed but could be neither read
// nor stored. The pointer is valid as long as the parameters object lives.
std::atomic<double>* param_field(ClipperParameters& p, std::uint32_t id) noexcept {
  switch (id) {
    case kInputGainParamId: return &p.input_gain;
    case kOutputGainParamId: return &p.output_gain;
    case kSaturationParamId: return &p.saturation;
    case kThresholdParamId: return &p.threshold;
    case kDryWetParamId: return &p.dry_wet;
    case kBypassParamId: return &p.bypass;
    default: return nullptr;
  }
}

sync_device::ParamInfo to_param_info(const HostParamInfo& info) {
  sync_device::ParamInfo out;
  out.id = info.id;
  out.name = std::string(info.name);
  out.default_text = std::string(info.default_text);
  out.default_value = info.default_value;
  // A plain cast, so the kind constants in the parameter table must keep the same numbers as the
  // framework's ParamKind.
  out.kind = static_cast<sync_device::ParamKind>(info.kind);
  // Without labels the range keeps its default. In the current table only the bypass row has
  // labels.
  if (!info.choice_labels.empty()) {
    sync_device::ChoiceLabels labels;
    for (auto label : info.choice_labels) labels.labels.emplace_back(label);
    out.range = std::move(labels);
  }
  return out;
}

KalvorError from_host_param(const HostParamError& error) { return KalvorError(ErrorCode::InvalidArgument, error.message); }

}  // namespace

std::string_view gain_link_text(KestraneGainLinkMode mode) noexcept {
  return mode == KestraneGainLinkMode::Linked ? "linked" : "independent";
}

bool is_param_id(std::uint32_t id) noexcept {
  // A temporary object serves just to ask param_field whether the id has a field, so that the list
  // of valid ids is not repeated. Its values are not used.
  ClipperParameters probe;
  return param_field(probe, id) != nullptr;
}

// The rule for what may enter a parameter: a number from 0 to 1, and for bypass exactly 0 or 1.
// For example, 1.7 becomes 1.0, while a bypass of 0.5 becomes 1.0 and 0.49 becomes 0.0.
double stored_param_value(std::uint32_t id, double value) noexcept {
  // NaN needs its own test because std::clamp would pass it through unchanged.
  const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  if (id == kBypassParamId) return clamped >= 0.5 ? 1.0 : 0.0;
  return clamped;
}

// ---------------------------------------------------------------------------------------
// Shared state

KestraneDeviceShared::KestraneDeviceShared(std::shared_ptr<sync_device::DeviceNotificationSink> sink,
                                           std::shared_ptr<marrowick_user_presets::UserPresetStore> presets)
    : presets_(std::move(presets)),
      params_(std::make_shared<ClipperParameters>()),
      telemetry_(new_telemetry_atomics()),
      sink_(std::move(sink)) {
  // The list is built once from the host table and afterwards only read, so param_count and
  // list_param_info agree with each other.
  for (const auto& info : build_parameter_table()) param_list_.push_back(to_param_info(info));
  inputs_.push_back({"In", "Input", 2, 0, 0});
  outputs_.push_back({"Out", "Output", 2, 0, 0});
}

std::shared_ptr<KestraneDeviceShared> KestraneDeviceShared::create(
    std::shared_ptr<sync_device::DeviceNotificationSink> sink, std::optional<std::filesystem::path> preset_file) {
  // The settings folder decides the preset file only when the caller names none. A caller that
  // passes a path keeps its presets apart from the user's own.
  if (!preset_file) preset_file = marrowick_user_presets::user_preset_file_path(resolve_settings_folder(), "Kestrane");
  auto store = marrowick_user_presets::UserPresetStore::create(std::move(preset_file),
                                                               marrowick_user_presets::UserPresetFileLocation{"Kestrane"});
  return std::make_shared<KestraneDeviceShared>(std::move(sink), std::move(store));
}

std::uint32_t KestraneDeviceShared::audio_port_count(sync_device::Direction direction) noexcept {
  return static_cast<std::uint32_t>(direction == sync_device::Direction::Input ? inputs_.size() : outputs_.size());
}

std::optional<std::uint32_t> KestraneDeviceShared::audio_port_channel_count(std::uint32_t index,
                                                                          sync_device::Direction direction) noexcept {
  if (index >= audio_port_count(direction)) return std::nullopt;
  // The ports share one channel count, the one last set by apply_audio_port_layout, so the index
  // matters only for the range check.
  return channel_count();
}

std::uint32_t KestraneDeviceShared::note_port_count(sync_device::Direction) noexcept { return 0; }

std::uint32_t KestraneDeviceShared::param_count() noexcept { return static_cast<std::uint32_t>(param_list_.size()); }

sync_device::RtResult<double> KestraneDeviceShared::param_base_value(std::uint32_t param_id) noexcept {
  const auto* field = param_field(*params_, param_id);
  if (field == nullptr) return std::unexpected(sync_device::RealtimeError{"Invalid parameter id", ErrorCode::InvalidArgument});
  // A relaxed load suffices because the value stands alone and no other data is published with it.
  // On an unknown id a fixed message is returned instead of a formatted one, unlike in
  // store_param.
  return field->load(std::memory_order_relaxed);
}

Result<std::vector<sync_device::ParamInfo>> KestraneDeviceShared::list_param_info() { return param_list_; }

Result<sync_device::DeviceAudioPortInfo> KestraneDeviceShared::audio_port_info(std::uint32_t index,
                                                                               sync_device::Direction direction) {
  const auto& ports = direction == sync_device::Direction::Input ? inputs_ : outputs_;
  if (index >= ports.size()) return std::unexpected(KalvorError(ErrorCode::NotFound, "Audio port info is not available"));
  // Works on a copy: the stored entry describes the port, and the current channel count is filled
  // in for each query.
  auto info = ports[index];
  info.channel_count = channel_count();
  return info;
}

Result<sync_device::DeviceNotePortInfo> KestraneDeviceShared::note_port_info(std::uint32_t index,
                                                                             sync_device::Direction direction) {
  return std::unexpected(KalvorError(
      ErrorCode::NotFound, fmt::format("Note port {} ({}) is not available", index,
                                       direction == sync_device::Direction::Output ? "output" : "input")));
}

Result<std::string> KestraneDeviceShared::param_value_to_text(std::uint32_t param_id, double value) {
  auto text = parameter_value_to_text(param_id, value);
  if (!text) return std::unexpected(from_host_param(text.error()));
  return std::move(*text);
}

Result<double> KestraneDeviceShared::text_to_param_value(std::uint32_t param_id, std::string_view text) {
  auto value = parameter_text_to_value(param_id, text);
  if (!value) return std::unexpected(from_host_param(value.error()));
  return *value;
}

// Returns the value actually stored, which can differ from the one passed in after limiting. It
// sends no notification; callers that need the host to know have to send one.
Result<double> KestraneDeviceShared::store_param(std::uint32_t param_id, double value) {
  auto* field = param_field(*params_, param_id);
  if (field == nullptr) return std::unexpected(unknown_param(param_id));
  const double stored = stored_param_value(param_id, value);
  field->store(stored, std::memory_order_relaxed);
  return stored;
}

// Takes the value without notifying anyone, in contrast to KestraneEditControl::set_param_value,
// which reports the change through the sink.
Result<double> KestraneDeviceShared::apply_param_input(std::uint32_t param_id, double value) {
  return store_param(param_id, value);
}

void KestraneDeviceShared::notify(sync_device::DeviceNotification notification) {
  // The sink may be null, in which case notifications are dropped and the rest of the device works
  // as usual.
  if (sink_) sink_->send(std::move(notification));
}

void KestraneDeviceShared::notify_property_changed(std::string_view key) {
  // The framework's notification marks the host's state dirty; the key is for the log.
  TESK_LOG_DEBUG(kDeviceLogTarget, "custom property changed: {}", key);
  notify(sync_device::MarkStateDirty{});
}

void KestraneDeviceShared::set_gain_link_mode(KestraneGainLinkMode mode) {
  const bool linked = mode == KestraneGainLinkMode::Linked;
  // The exchange sets the new mode and fetches the old one in a single step. If two threads set
  // the same new mode at once, just one of them sees a difference and sends the notification.
  if (gain_link_.exchange(linked, std::memory_order_acq_rel) != linked) notify_property_changed(kGainLinkProperty);
}

KestraneGainLinkMode KestraneDeviceShared::gain_link_mode() const noexcept {
  return gain_link_.load(std::memory_order_acquire) ? KestraneGainLinkMode::Linked : KestraneGainLinkMode::Independent;
}

Result<ActivePresetState> KestraneDeviceShared::active_preset_state() {
  auto guard = active_preset_.lock();
  if (!guard) return std::unexpected(KalvorError(ErrorCode::Internal, "Failed to read active preset state"));
  // Returns a copy made while the guard is held, so the id and the name belong to the same preset.
  return **guard;
}

Result<void> KestraneDeviceShared::set_active_preset(std::string preset_id, std::string name, bool notify_change) {
  {
    // The block ends the guard's life before the notification goes out. A sink that reads the
    // active preset in response would otherwise meet a lock that is still held.
    auto guard = active_preset_.lock();
    if (!guard) return std::unexpected(KalvorError(ErrorCode::Internal, "Failed to update active preset state"));
    auto& current = **guard;
    // Setting the same preset again returns early, so it does not mark the host's state dirty.
    if (current.preset_id == preset_id && current.name == name) return {};
    current.preset_id = std::move(preset_id);
    current.name = std::move(name);
  }
  if (notify_change) notify_property_changed(kActivePresetProperty);
  return {};
}

// Checks both numbers before touching anything, so a rejected request leaves the settings as they
// were. The result says whether something differs from before; the caller decides whether that
// calls for a notification.
Result<bool> KestraneDeviceShared::store_oversampling_settings(const OversamplingSettings& settings) {
  if (settings.mode > 2) {
    return std::unexpected(
        KalvorError(ErrorCode::InvalidArgument, fmt::format("Unknown oversampling mode: {}", settings.mode)));
  }
  if (!validate_filter_order(settings.filter_order)) {
    return std::unexpected(
        KalvorError(ErrorCode::InvalidArgument, fmt::format("Unknown IIR filter order: {}", settings.filter_order)));
  }
  // Has to be read before the request below, or the comparison could see the new values.
  const OversamplingSettings before = oversampling_settings();
  const bool changed = before.mode != settings.mode || before.filter_order != settings.filter_order ||
                       before.adaa_enabled != settings.adaa_enabled;
  // The request is passed on even if nothing changed; the flag affects the return value only.
  params_->request_oversampling(settings.mode, settings.filter_order, settings.adaa_enabled);
  return changed;
}

OversamplingSettings KestraneDeviceShared::oversampling_settings() const noexcept {
  return OversamplingSettings{params_->oversampling_mode.load(std::memory_order_relaxed), 8,
                              params_->filter_order.load(std::memory_order_relaxed),
                              params_->adaa_enabled.load(std::memory_order_relaxed)};
}

// ---------------------------------------------------------------------------------------
// Edit control (parameters)

Result<void> KestraneEditControl::begin_param_gesture(std::uint32_t param_id) {
  // The id is checked first, so a gesture for an unknown parameter never reaches the sink.
  if (!is_param_id(param_id)) return std::unexpected(unknown_param(param_id));
  shared_->notify(sync_device::ParamGestureBegin{param_id});
  return {};
}

Result<void> KestraneEditControl::end_param_gesture(std::uint32_t param_id) {
  if (!is_param_id(param_id)) return std::unexpected(unknown_param(param_id));
  shared_->notify(sync_device::ParamGestureEnd{param_id});
  return {};
}

// Accepts text or a number and brings both to one stored value. The text returned comes from that
// stored value and not from the input: setting bypass to 0.7 stores 1.0 and returns "On". A text
// that cannot be parsed leaves the parameter unchanged.
Result<sync_device::AppliedValue> KestraneEditControl::set_param_value(std::uint32_t param_id,
                                                                       sync_device::EditInput input) {
  double number = 0.0;
  if (const auto* text = std::get_if<std::string>(&input)) {
    auto parsed = shared_->text_to_param_value(param_id, *text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    number = *parsed;
  } else {
    number = std::get<double>(input);
  }
  auto stored = shared_->store_param(param_id, number);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto text = shared_->param_value_to_text(param_id, *stored);
  if (!text) return std::unexpected(std::move(text.error()));
  // Sent after the store, so whoever reacts by reading the parameter finds the new value.
  shared_->notify(sync_device::ParamValueChanged{param_id, *stored, true});
  return sync_device::AppliedValue{*stored, std::move(*text)};
}

// ---------------------------------------------------------------------------------------
// Device

std::unique_ptr<KestraneDevice> new_boxed(std::shared_ptr<sync_device::DeviceNotificationSink> sink,
                                          std::optional<std::filesystem::path> preset_file) {
  return std::make_unique<KestraneDevice>(KestraneDeviceShared::create(std::move(sink), std::move(preset_file)));
}

// The processor receives the shared parameters and telemetry, so edits made later through the
// shared state reach it without another activation. Telemetry is marked active before the
// processor is built, which is why a failure has to undo it.
Result<sync_device::DeviceActivationResult> KestraneDevice::activate(const sync_device::DeviceActivation& activation) {
  mark_telemetry_active(*shared_->telemetry(), activation.sample_rate);
  // An exception is passed on after the telemetry is reset; it is not turned into a Result error.
  try {
    auto processor =
        build_processor(shared_->parameters(), shared_->telemetry(), activation.max_frames, activation.sample_rate);
    return sync_device::DeviceActivationResult{std::make_unique<ClipperDeviceProcessor>(std::move(processor)), 0};
  } catch (...) {
    mark_telemetry_inactive(*shared_->telemetry());  // a failed activation leaves nothing behind
    throw;
  }
}

// Takes ownership of the processor and destroys it here, after the telemetry has been marked
// inactive. A null pointer is harmless, as resetting it does nothing.
Result<void> KestraneDevice::deactivate(std::unique_ptr<sync_device::Processor> processor) {
  mark_telemetry_inactive(*shared_->telemetry());
  processor.reset();
  return {};
}

namespace {
// Reduces a layout to the channel counts of its ports, in port order, which is the input of
// validate_audio_ports.
AudioPortCounts port_counts(const sync_device::AudioPortLayout& layout) {
  AudioPortCounts counts;
  for (const auto& port : layout.inputs) counts.inputs.push_back(port.channel_count);
  for (const auto& port : layout.outputs) counts.outputs.push_back(port.channel_count);
  return counts;
}
}  // namespace

// Uses the same validation as apply_audio_port_layout, so the answer given here matches what
// applying the same layout would do. It changes no state.
bool KestraneDevice::can_apply_audio_port_layout(const sync_device::AudioPortLayout& layout) {
  return validate_audio_ports(port_counts(layout)).has_value();
}

Result<void> KestraneDevice::apply_audio_port_layout(sync_device::AudioPortLayout layout) {
  auto count = validate_audio_ports(port_counts(layout));
  if (!count) return std::unexpected(KalvorError(ErrorCode::InvalidArgument, count.error()));
  // Only the resulting count is stored, not the layout. The port queries report it from then on,
  // and a rejected layout leaves the previous count in place.
  shared_->set_channel_count(*count);
  return {};
}

// ---------------------------------------------------------------------------------------
// Processor

ClipperDeviceProcessor::ClipperDeviceProcessor(std::unique_ptr<PrecisionProcessor> processor)
    : processor_(std::move(processor)), events_(kalvor_event::kEventBufferCapacity),
      param_inputs_(kalvor_event::kEventBufferCapacity) {}

namespace {

template <class T>
void fill_channels(const std::optional<kalvor_audio_buffer::AudioBufferView<T>>& view, std::array<void*, 2>& out,
                   std::uint32_t& count) noexcept {
  // The count is reset first, so an absent port reads as zero channels. More than two channels are
  // cut to the two slots available, and slots past the count keep the null the caller gave them.
  count = 0;
  if (!view) return;
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(view->channel_count(), out.size()));
  for (std::uint32_t c = 0; c < count; ++c) out[c] = view->channel(c)->data();
}

}  // namespace

// Runs once per audio block. It copies the parameter events into the member buffer, points the
// channel arrays at the framework's audio and lets the inner processor do the work in the sample
// format the host chose.
sync_device::RtResult<sync_device::ProcessOutcome> ClipperDeviceProcessor::process(
    sync_device::DeviceProcessContext& context) noexcept {
  std::size_t n = 0;
  for (const auto& event : context.input_events->items()) {
    // Other kinds of event are skipped, and parameter events past the buffer's size are ignored.
    // The buffer got its size in the constructor and is not grown here, which would mean
    // allocating during processing.
    if (event.kind != static_cast<std::uint8_t>(sync_device::DeviceEventKind::Param) || n >= events_.size()) continue;
    events_[n++] = DeviceEvent{kParamEventKind, static_cast<std::uint8_t>(event.word1), event.word2, event.value,
                               event.time};
  }
  std::array<void*, 2> in{}, out{};
  AudioBlockBuffers buffers;
  // The width tells which of the two audio views is valid for this block; the other one is not
  // touched. Only the first input port and the first output port are used.
  if (context.width == sync_device::SampleWidth::F64) {
    buffers.format = SampleFormat::Float64;
    buffers.frames = static_cast<std::uint32_t>(context.audio.f64.block_size());
    fill_channels(context.audio.f64.input(0), in, buffers.input.channel_count);
    fill_channels(context.audio.f64.output(0), out, buffers.output.channel_count);
  } else {
    buffers.format = SampleFormat::Float32;
    buffers.frames = static_cast<std::uint32_t>(context.audio.f32.block_size());
    fill_channels(context.audio.f32.input(0), in, buffers.input.channel_count);
    fill_channels(context.audio.f32.output(0), out, buffers.output.channel_count);
  }
  // The arrays are locals of this call, so the processor must not keep these pointers after it
  // returns.
  buffers.input.channels = in.data();
  buffers.output.channels = out.data();
  buffers.input.original_block_size = buffers.output.original_block_size = buffers.frames;
  // The span ends at n because the entries after it are left over from earlier blocks.
  auto status = processor_->process(buffers, std::span<const DeviceEvent>(events_.data(), n));
  if (!status) return std::unexpected(sync_device::RealtimeError{status.error().message, ErrorCode::Internal});
  return sync_device::ProcessOutcome{false, tesk_clap_adapter::ProcessStatus::Continue};
}

// Applies parameter changes without audio. It fills a buffer of its own in the same way as
// process, stops when that is full and passes on just the entries filled in this call.
sync_device::RtResult<bool> ClipperDeviceProcessor::apply_param_events(
    const sync_device::EventBuffer<sync_device::ParamEvent>& params) noexcept {
  std::size_t n = 0;
  for (const auto& event : params.items()) {
    if (n >= param_inputs_.size()) break;
    param_inputs_[n++] = ParamInputEvent{event.kind, event.param_id, event.value, 0};
  }
  auto applied = processor_->apply_param_events(std::span<const ParamInputEvent>(param_inputs_.data(), n));
  if (!applied) return std::unexpected(sync_device::RealtimeError{applied.error().message, ErrorCode::Internal});
  return false;
}

}  // namespace kestrane_core_device
