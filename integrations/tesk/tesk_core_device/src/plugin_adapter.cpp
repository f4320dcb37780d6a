/*
 * Wraps one device as a host plugin: it builds the adapters for ports, parameters, latency, tail,
 * render mode and state, and moves the device between inactive and active.
 * CoreDevicePluginAdapter::create fetches the device's owner and real-time objects and shares them
 * among the adapters. activate trades an inactive processor for a ProcessorAdapter; deactivate
 * gives the device its processor back and returns a new inactive one. Calls made here on the
 * device itself go through the CoreDevice lock, and where the render-mode lock is held at the same
 * time, it is taken first.
 */
#include "tesk_core_device/plugin_adapter.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "tesk_clap_adapter/host_lifecycle.hpp"
#include "tesk_core_device/processor.hpp"
#include "tesk_log/log.hpp"

namespace tesk_core_device {

using sync_device::Direction;
using tesk_clap_adapter::AudioPortConfigRequest;
using tesk_clap_adapter::AudioPortInfo;
using tesk_clap_adapter::AudioPortType;
using tesk_clap_adapter::NotePortInfo;

CoreDevice::CoreDevice(std::unique_ptr<sync_device::Device> device) : device_("CoreDevice mutex", std::move(device)) {}

CoreDevice::~CoreDevice() = default;

// Throws when the lock cannot be taken, so a noexcept caller must catch, as undo_activation does.
// The guard yields the owning pointer, hence the (*guard)-> form at the call sites.
CoreDevice::Guard CoreDevice::lock() {
  auto guard = device_.lock();
  if (!guard) {
    throw std::runtime_error(guard.error().display());
  }
  return std::move(*guard);
}

std::shared_ptr<NotificationSink> new_notification_sink(const tesk_clap_adapter::PluginHostServices& services) {
  auto queue = std::make_shared<PendingParamQueue>(services.params);
  auto lifecycle = tesk_clap_adapter::adapt_host_lifecycle(services.host_context, services.lifecycle);
  return std::make_shared<NotificationSink>(std::move(queue), services.state, std::move(lifecycle));
}

// The sink and the hub must exist first, because the bridge that becomes device_sink is built from
// both.
CoreDevicePluginRuntime CoreDevicePluginRuntime::create(const tesk_clap_adapter::PluginHostServices& services) {
  CoreDevicePluginRuntime runtime;
  runtime.sink = new_notification_sink(services);
  runtime.hub = new_gui_notification_hub();
  runtime.device_sink = std::make_shared<TeskDeviceNotificationBridge>(runtime.sink, runtime.hub);
  runtime.not_vst3 = services.host_context.plugin_format != tesk_clap_adapter::PluginFormat::Vst3;
  return runtime;
}

// ---------------------------------------------------------------------------------------
// Ports

namespace {

AudioPortType port_type_for(std::uint32_t channels) noexcept {
  switch (channels) {
    case 1:
      return AudioPortType::Mono;
    case 2:
      return AudioPortType::Stereo;
    default:
      return AudioPortType::Unspecified;
  }
}

std::optional<sync_device::DeviceAudioPortInfo> device_port_info(sync_device::OwnerInterface& owner,
                                                                 std::uint32_t index, Direction direction) {
  auto info = owner.audio_port_info(index, direction);
  if (!info) {
    TESK_LOG_ERROR(kPortsLogTarget, "failed to get audio port {} (is_input={}): {}", index,
                   sync_device::name(direction), info.error().display());
    return std::nullopt;
  }
  return std::move(*info);
}

// Takes the first port that answers, skipping failed queries, and gives 0 when none does. The
// result only fills the log lines in create.
std::uint32_t first_channel_count(sync_device::RealtimeView& realtime, Direction direction) {
  const std::uint32_t count = realtime.audio_port_count(direction);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto channels = realtime.audio_port_channel_count(i, direction)) {
      return *channels;
    }
  }
  return 0;
}

}  // namespace

AudioPortsAdapter::AudioPortsAdapter(std::shared_ptr<sync_device::OwnerInterface> owner,
                                     std::shared_ptr<sync_device::RealtimeView> realtime, bool dummy_input,
                                     bool dummy_output)
    : owner_(std::move(owner)), realtime_(std::move(realtime)), dummy_input_(dummy_input), dummy_output_(dummy_output) {}

// A side with a placeholder reports one port without asking the device, which had none there at
// creation. audio_port_info tests the same two flags, so the count and the info agree.
std::uint32_t AudioPortsAdapter::audio_port_count(bool is_input) {
  if ((is_input && dummy_input_) || (!is_input && dummy_output_)) {
    return 1;
  }
  return realtime_->audio_port_count(sync_device::direction_from_is_input(is_input));
}

std::optional<AudioPortInfo> AudioPortsAdapter::audio_port_info(std::uint32_t index, bool is_input) {
  const bool dummy = is_input ? dummy_input_ : dummy_output_;
  std::optional<sync_device::DeviceAudioPortInfo> info;
  AudioPortInfo port;
  // The index is not used on this path, as the count for this side is 1. An output-only device
  // whose port 0 has two channels thus shows a stereo input named In.
  if (dummy) {
    // The placeholder mirrors port 0 of the other side.
    info = device_port_info(*owner_, 0, is_input ? Direction::Output : Direction::Input);
    port.name = is_input ? "In" : "Out";
    port.id = 1;
    port.is_main = true;
  } else {
    info = device_port_info(*owner_, index, sync_device::direction_from_is_input(is_input));
    if (info) {
      port.name = info->display_name;
    }
    port.id = index + 1;
    port.is_main = index == 0;
  }
  if (!info) {
    return std::nullopt;
  }
  port.channel_count = info->channel_count;
  port.supports_64bits = true;
  port.prefers_64bits = false;
  port.requires_common_sample_size = true;
  port.port_type = port_type_for(info->channel_count);
  return port;
}

NotePortsAdapter::NotePortsAdapter(std::shared_ptr<sync_device::OwnerInterface> owner,
                                   std::shared_ptr<sync_device::RealtimeView> realtime)
    : owner_(std::move(owner)), realtime_(std::move(realtime)) {}

std::uint32_t NotePortsAdapter::note_port_count(bool is_input) {
  return realtime_->note_port_count(sync_device::direction_from_is_input(is_input));
}

std::optional<NotePortInfo> NotePortsAdapter::note_port_info(std::uint32_t index, bool is_input) {
  const Direction direction = sync_device::direction_from_is_input(is_input);
  // An index past the end is answered quietly; only a port that is counted but cannot be read is
  // logged as an error.
  if (index >= realtime_->note_port_count(direction)) {
    return std::nullopt;
  }
  auto info = owner_->note_port_info(index, direction);
  if (!info) {
    TESK_LOG_ERROR(kPortsLogTarget, "failed to get note port {} (is_input={}): {}", index, sync_device::name(direction),
                   info.error().display());
    return std::nullopt;
  }
  NotePortInfo port;
  port.id = index + 1;
  port.supported_dialects = 11;
  port.preferred_dialect = 1;
  port.name = info->display_name;
  return port;
}

// Starts from the device's present ports and changes only channel counts, so a port that no
// request names keeps its layout. With one stereo input, a request for input 0 with 1 channel
// makes it mono, while a request for input 1 rejects the whole set. Two requests for the same port
// leave the later count in force. Placeholder ports are not in these lists, so a request that
// names one is rejected too.
std::optional<sync_device::AudioPortLayout> audio_port_layout_from_requests(
    sync_device::OwnerInterface& owner, sync_device::RealtimeView& realtime,
    std::span<const AudioPortConfigRequest> requests) {
  sync_device::AudioPortLayout layout;
  for (Direction direction : {Direction::Input, Direction::Output}) {
    auto& list = direction == Direction::Input ? layout.inputs : layout.outputs;
    const std::uint32_t count = realtime.audio_port_count(direction);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (auto info = device_port_info(owner, i, direction)) {
        list.push_back(std::move(*info));
      }
    }
  }
  for (const auto& request : requests) {
    auto& list = request.is_input ? layout.inputs : layout.outputs;
    if (request.port_index >= list.size()) {
      return std::nullopt;
    }
    list[request.port_index].channel_count = request.channel_count;
  }
  return layout;
}

ConfigurableAudioPortsAdapter::ConfigurableAudioPortsAdapter(std::shared_ptr<CoreDevice> core,
                                                             std::shared_ptr<sync_device::OwnerInterface> owner,
                                                             std::shared_ptr<sync_device::RealtimeView> realtime)
    : core_(std::move(core)), owner_(std::move(owner)), realtime_(std::move(realtime)) {}

bool ConfigurableAudioPortsAdapter::can_apply_audio_port_configuration(std::span<const AudioPortConfigRequest> requests) {
  auto layout = audio_port_layout_from_requests(*owner_, *realtime_, requests);
  if (!layout) {
    return false;
  }
  auto device = core_->lock();
  return (*device)->can_apply_audio_port_layout(*layout);
}

// Requests that cannot be turned into a layout fail with an invalid state before the device is
// asked to change; a refusal by the device itself goes through map_device_error.
std::expected<void, PluginError> ConfigurableAudioPortsAdapter::apply_audio_port_configuration(
    std::span<const AudioPortConfigRequest> requests) {
  auto layout = audio_port_layout_from_requests(*owner_, *realtime_, requests);
  if (!layout) {
    return std::unexpected(PluginError::invalid_state());
  }
  auto device = core_->lock();
  if (auto applied = (*device)->apply_audio_port_layout(std::move(*layout)); !applied) {
    return std::unexpected(map_device_error(applied.error()));
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// The adapter

std::expected<std::unique_ptr<CoreDevicePluginAdapter>, PluginError> CoreDevicePluginAdapter::create(
    std::unique_ptr<sync_device::Device> device, CoreDeviceAdapterConfig config) {
  config.hub.reset();
  config.device_sink.reset();
  if (!device || !config.sink) {
    return std::unexpected(PluginError::invalid_state());
  }

  std::unique_ptr<CoreDevicePluginAdapter> adapter(new CoreDevicePluginAdapter());
  adapter->instance_guard_ = std::move(config.instance_guard);
  adapter->gui_ = std::move(config.gui);
  adapter->sink_ = std::move(config.sink);
  adapter->not_vst3_ = config.not_vst3;
  adapter->core_device_ = std::make_shared<CoreDevice>(std::move(device));

  std::shared_ptr<sync_device::OwnerInterface> owner;
  std::shared_ptr<sync_device::RenderRequirement> requirement;
  {
    auto guard = adapter->core_device_->lock();
    owner = (*guard)->main_thread_object();
    adapter->realtime_ = (*guard)->realtime_description();
    requirement = (*guard)->render_requirement();
  }
  // The owner and the real-time view are dereferenced below, so both must exist. A null render
  // requirement does not stop creation and is passed on to RenderAdapter as it is.
  if (!owner || !adapter->realtime_) {
    return std::unexpected(PluginError::invalid_state());
  }
  auto& realtime = *adapter->realtime_;

  auto model = build_param_model(*owner, realtime);
  if (!model) {
    return std::unexpected(model.error());
  }
  // Throws if the sink already has a scaling, so one sink cannot serve two adapters. The same
  // table goes to the sink, the params adapter and the processors, which keeps scaling and
  // unscaling consistent.
  set_parameter_scaling(*adapter->sink_, model->scaling);
  adapter->scaling_ = model->scaling;

  bool dummy_input = false;
  bool dummy_output = false;
  const std::uint32_t inputs = realtime.audio_port_count(Direction::Input);
  const std::uint32_t outputs = realtime.audio_port_count(Direction::Output);
  // A side without ports gets a placeholder when the other side has some. An output-only device
  // that takes notes is left without one, while an input-only device gets its dummy output
  // whatever its note ports. With no audio ports on either side, neither flag is set.
  if (inputs == 0 && outputs > 0 && realtime.note_port_count(Direction::Input) == 0) {
    dummy_input = true;
    TESK_LOG_INFO(kPortsLogTarget,
                  "tesk_core_device: added dummy input bus for output-only sync_device::Device (channels={})",
                  first_channel_count(realtime, Direction::Output));
  } else if (inputs > 0 && outputs == 0) {
    dummy_output = true;
    TESK_LOG_INFO(kPortsLogTarget,
                  "tesk_core_device: added dummy output bus for input-only sync_device::Device (channels={})",
                  first_channel_count(realtime, Direction::Input));
  }

  adapter->audio_ports_ = std::make_shared<AudioPortsAdapter>(owner, adapter->realtime_, dummy_input, dummy_output);
  adapter->note_ports_ = std::make_shared<NotePortsAdapter>(owner, adapter->realtime_);
  adapter->params_ =
      std::make_shared<ParamsAdapter>(std::move(model->host_params), owner, adapter->realtime_, adapter->scaling_);
  adapter->latency_ = std::make_shared<LatencyAdapter>(adapter->sink_);
  adapter->tail_ = std::make_shared<TailAdapter>(adapter->realtime_);
  // Shared between RenderAdapter and activate, which reads the current mode from it and marks it
  // locked.
  adapter->render_mode_ = std::make_shared<RenderModeState>();
  adapter->render_ = std::make_shared<RenderAdapter>(adapter->render_mode_, std::move(requirement));
  adapter->state_ = std::make_shared<PersistentStateAdapter>(adapter->core_device_, owner);
  adapter->configurable_ports_ =
      std::make_shared<ConfigurableAudioPortsAdapter>(adapter->core_device_, owner, adapter->realtime_);
  return adapter;
}

CoreDevicePluginAdapter::~CoreDevicePluginAdapter() = default;

void CoreDevicePluginAdapter::destroy() {
  auto device = core_device_->lock();
  (*device)->on_destroy();
}

// Also called at the end of deactivate, so each inactive period gets a new processor object over
// the same queue and scaling. Events still queued therefore survive the change of state.
std::expected<std::unique_ptr<tesk_clap_adapter::InactiveProcessor>, PluginError>
CoreDevicePluginAdapter::initialize_processor() {
  std::shared_ptr<sync_device::OwnerInterface> owner;
  {
    auto device = core_device_->lock();
    owner = (*device)->main_thread_object();
  }
  return std::make_unique<InactiveProcessorAdapter>(std::move(owner), sink_->pending, scaling_);
}

std::expected<tesk_clap_adapter::ActivationOutcome, PluginError> CoreDevicePluginAdapter::activate(
    tesk_clap_adapter::ActivationRequest request, std::unique_ptr<tesk_clap_adapter::InactiveProcessor> inactive) {
  ProcessorAdapter::Ports ports;
  for (Direction direction : {Direction::Input, Direction::Output}) {
    auto& list = direction == Direction::Input ? ports.inputs : ports.outputs;
    const std::uint32_t count = realtime_->audio_port_count(direction);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (auto channels = realtime_->audio_port_channel_count(i, direction)) {
        list.push_back(*channels);
      }
    }
  }

  // The variable needs a value before the locked scope below assigns the real one; the device's
  // answer overwrites this error.
  sync_device::Result<sync_device::DeviceActivationResult> activated = std::unexpected(
      kalvor_error::KalvorError(kalvor_error::ErrorCode::Internal, "not activated"));
  bool offline = false;
  {
    // The mode is read and marked locked under one hold of its lock, with the device's activation
    // in between, so the mode the device was given is the one recorded as locked_mode. If
    // activation fails, the flag is left as it was.
    auto mode = render_mode_->lock();
    offline = mode->current == RenderMode::Offline;
    auto device = core_device_->lock();
    activated = (*device)->activate({request.max_frames, request.sample_rate, offline});
    if (activated) {
      mode->locked = true;
      mode->locked_mode = mode->current;
    }
    mode.release();
  }
  if (!activated) {
    return std::unexpected(map_device_error(activated.error()));
  }
  // A success without a processor still counts as an activation for the device, so it is undone
  // with a null processor before the error is returned.
  if (!activated->processor) {
    undo_activation(nullptr);
    return std::unexpected(PluginError::invalid_state());
  }

  tesk_clap_adapter::ActivationOutcome outcome;
  try {
    // The constructor takes the processor by rvalue reference, so nothing is moved until
    // processor_ is initialized. If building resources_ throws before that, activated->processor
    // still owns the object and the catch block can hand it back; a by-value parameter would have
    // destroyed it.
    outcome.processor = std::make_unique<ProcessorAdapter>(ports, request.max_frames, std::move(activated->processor),
                                                           sink_->pending, scaling_, std::move(request.host_tail),
                                                           not_vst3_, offline);
  } catch (const std::exception& e) {
    // The storage for the host's block could not be built (a huge maximum block): the
    // instance goes back to exactly where it was before this call.
    TESK_LOG_WARN(kProcessorLogTarget, "activation failed while building the processor's storage for {} frames: {}",
                  request.max_frames, e.what());
    undo_activation(std::move(activated->processor));
    return std::unexpected(PluginError::message(fmt::format("core device activation failed: {}", e.what())));
  }
  // The exchange stores the new latency and returns the old one in a single step: going from 0 to
  // 64 samples reports a change, 64 to 64 does not.
  const std::uint32_t previous = sink_->latency_samples.exchange(activated->latency);
  outcome.latency_changed = previous != activated->latency;
  inactive.reset();
  return outcome;
}

// Returns the device to inactive and then clears the mode's locked flag, without holding both
// locks together. The catch is needed because lock() can throw and this function is noexcept.
// Failures are only logged, as the caller is already returning an error of its own.
void CoreDevicePluginAdapter::undo_activation(std::unique_ptr<sync_device::Processor> processor) noexcept {
  try {
    {
      auto device = core_device_->lock();
      if (auto done = (*device)->deactivate(std::move(processor)); !done) {
        // As after a failed deactivation: the device keeps what it has and the mode stays locked.
        TESK_LOG_ERROR(kProcessorLogTarget, "the device refused to take back its processor after a failed activation: {}",
                       done.error().display());
        return;
      }
    }
    render_mode_->lock()->locked = false;
  } catch (const std::exception& e) {
    TESK_LOG_ERROR(kProcessorLogTarget, "a failed activation could not be undone: {}", e.what());
  }
}

std::expected<std::unique_ptr<tesk_clap_adapter::InactiveProcessor>, PluginError> CoreDevicePluginAdapter::deactivate(
    std::unique_ptr<tesk_clap_adapter::ActiveProcessor> active) {
  auto adapter = tesk_clap_adapter::into_concrete<ProcessorAdapter>(std::move(active));
  if (!adapter) {
    return std::unexpected(PluginError::invalid_state());
  }
  {
    auto device = core_device_->lock();
    // If the device refuses, the early return leaves the render mode locked and makes no new
    // inactive processor.
    if (auto done = (*device)->deactivate(adapter->take_processor()); !done) {
      return std::unexpected(map_device_error(done.error()));
    }
  }
  // Taken after the device lock is released: activation takes the two in the other order,
  // and two orders of one pair of locks are a deadlock waiting for a caller that overlaps.
  render_mode_->lock()->locked = false;
  adapter.reset();
  return initialize_processor();
}

}  // namespace tesk_core_device
