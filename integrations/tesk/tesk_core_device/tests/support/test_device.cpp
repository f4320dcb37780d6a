/*
 * Provides CLAP event lists backed by stored events, and a device that copies its input to its
 * output. One Shared object answers the realtime, owner and edit interfaces from a single value
 * map, so an edit made through one is seen through the others. Activation hands out a processor
 * that copies audio, emits the scripted output events and records what it was given. DeviceValues
 * is held jointly by the test, the device, Shared and the processor: the test scripts failures in
 * it and reads results from it. Nothing here locks, so calls that touch it must not overlap.
 */
#include "support/test_device.hpp"

#include <algorithm>

#include "clap/events.h"

namespace tesk_core_device::testing {

namespace {

// The size is that of the whole event, not of the header alone, since it tells a reader how many
// bytes belong to the event.
clap_event_header header(std::uint32_t size, std::uint32_t time, std::uint16_t type) {
  return {size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

}  // namespace

// CLAP calls plain function pointers, so the lambdas capture nothing and find their object through
// ctx. That address is fixed here: a copied or moved HostEvents would still point at the original.
HostEvents::HostEvents() {
  list_.ctx = this;
  list_.size = [](const clap_input_events* list) -> std::uint32_t {
    return static_cast<std::uint32_t>(static_cast<const HostEvents*>(list->ctx)->events_.size());
  };
  list_.get = [](const clap_input_events* list, std::uint32_t index) -> const clap_event_header* {
    const auto* self = static_cast<const HostEvents*>(list->ctx);
    // Each event has its own buffer, so a pointer returned here stays valid when more events are
    // added. An index past the end gives null.
    return index < self->events_.size() ? reinterpret_cast<const clap_event_header*>(self->events_[index].data())
                                        : nullptr;
  };
}

// The four -1 fields are CLAP wildcards, so the value applies to the whole parameter and not to
// one note. Events keep the order in which they are added and are not sorted, so callers add them
// by rising time.
HostEvents& HostEvents::param_value(std::uint32_t time, std::uint32_t id, double value) {
  clap_event_param_value event{};
  event.header = header(sizeof event, time, CLAP_EVENT_PARAM_VALUE);
  event.param_id = id;
  event.note_id = -1;
  event.port_index = -1;
  event.channel = -1;
  event.key = -1;
  event.value = value;
  return add(event);
}

// The amount is an offset on top of the parameter's value, which itself stays as it is.
HostEvents& HostEvents::param_mod(std::uint32_t time, std::uint32_t id, double amount) {
  clap_event_param_mod event{};
  event.header = header(sizeof event, time, CLAP_EVENT_PARAM_MOD);
  event.param_id = id;
  event.note_id = -1;
  event.port_index = -1;
  event.channel = -1;
  event.key = -1;
  event.amount = amount;
  return add(event);
}

HostEvents& HostEvents::note_on(std::uint32_t time, std::int16_t port, std::int16_t channel, std::int16_t key) {
  clap_event_note event{};
  event.header = header(sizeof event, time, CLAP_EVENT_NOTE_ON);
  // Every note gets the same id, so tests tell notes apart by port, channel, key or time.
  event.note_id = 1;
  event.port_index = port;
  event.channel = channel;
  event.key = key;
  event.velocity = 0.5;
  return add(event);
}

HostEvents& HostEvents::transport(std::uint32_t time, double tempo) {
  clap_event_transport event{};
  event.header = header(sizeof event, time, CLAP_EVENT_TRANSPORT);
  // Only the tempo is flagged as present; the other transport fields stay zero and are not to be
  // read.
  event.flags = CLAP_TRANSPORT_HAS_TEMPO;
  event.tempo = tempo;
  return add(event);
}

HostOutput::HostOutput() {
  list_.ctx = this;
  list_.try_push = [](const clap_output_events* list, const clap_event_header* event) -> bool {
    auto* self = static_cast<HostOutput*>(list->ctx);
    // The limit is compared with the entries held now: with a limit of 2 the third push is
    // refused, and clearing entries makes room again.
    if (self->entries.size() >= self->accept_limit) {
      return false;
    }
    // Event types not handled below are still recorded, with id 0 and value 0.
    Entry entry{event->type, event->time, 0, 0.0};
    if (event->type == CLAP_EVENT_PARAM_VALUE) {
      const auto* value = reinterpret_cast<const clap_event_param_value*>(event);
      entry.param_id = value->param_id;
      entry.value = value->value;
    } else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END) {
      entry.param_id = reinterpret_cast<const clap_event_param_gesture*>(event)->param_id;
    } else if (event->type <= CLAP_EVENT_NOTE_END) {
      // The note event types are numbered from 0 up to CLAP_EVENT_NOTE_END and share one record
      // type. Entry has no note fields, so the key goes into param_id and the velocity into value:
      // key 60 is stored as id 60, and key -1 as 4294967295.
      const auto* note = reinterpret_cast<const clap_event_note*>(event);
      entry.param_id = static_cast<std::uint32_t>(note->key);
      entry.value = note->velocity;
    }
    self->entries.push_back(entry);
    return true;
  };
}

// ---------------------------------------------------------------------------------------

class TestDevice::Shared final : public sd::RealtimeView, public sd::OwnerInterface, public sd::EditControl {
 public:
  Shared(DeviceConfig config, std::shared_ptr<DeviceValues> values)
      : config(std::move(config)), values(std::move(values)) {
    // this-> is needed because the parameters have the members' names and have already been moved
    // from.
    for (const auto& param : this->config.params) {
      // emplace leaves an existing entry alone, so a value the test set before building the device
      // wins over the default.
      this->values->values.emplace(param.id, param.default_value);
    }
  }

  const std::vector<std::uint32_t>& ports(sd::Direction direction) const {
    return direction == sd::Direction::Input ? config.inputs : config.outputs;
  }

  // RealtimeView
  std::uint32_t audio_port_count(sd::Direction direction) noexcept override {
    return static_cast<std::uint32_t>(ports(direction).size());
  }
  std::optional<std::uint32_t> audio_port_channel_count(std::uint32_t index, sd::Direction direction) noexcept override {
    const auto& list = ports(direction);
    if (index >= list.size()) return std::nullopt;
    // The override changes only this count. audio_port_info still reports the configured one,
    // which lets a test make the two disagree. The index is checked first, so the override cannot
    // add a port.
    if (direction == sd::Direction::Input && values->input_channels) return *values->input_channels;
    return list[index];
  }
  std::uint32_t note_port_count(sd::Direction direction) noexcept override {
    return direction == sd::Direction::Input ? config.note_inputs : 0;
  }
  std::uint32_t param_count() noexcept override {
    // Can be made to differ from the length of list_param_info, which always returns the
    // configured list.
    return config.reported_param_count.value_or(static_cast<std::uint32_t>(config.params.size()));
  }
  sd::RtResult<double> param_base_value(std::uint32_t id) noexcept override {
    // Uses find because operator[] would insert an unknown id and make it valid from then on.
    auto found = values->values.find(id);
    if (found == values->values.end()) {
      return std::unexpected(sd::RealtimeError{"Invalid parameter id", sd::ErrorCode::InvalidArgument});
    }
    return found->second;
  }
  sd::TailLength tail() noexcept override { return sd::TailLength::of(64); }

  // OwnerInterface
  sd::Result<std::vector<sd::ParamInfo>> list_param_info() override { return config.params; }
  sd::Result<sd::DeviceAudioPortInfo> audio_port_info(std::uint32_t index, sd::Direction direction) override {
    const auto& list = ports(direction);
    // An unset failing_output_port compares unequal to every index, so by default only the range
    // check can fail.
    if (index >= list.size() || (direction == sd::Direction::Output && config.failing_output_port == index)) {
      return std::unexpected(sd::KalvorError(sd::ErrorCode::NotFound, "Audio port info is not available"));
    }
    return sd::DeviceAudioPortInfo{std::string(sd::name(direction)) + std::to_string(index),
                                   "Port " + std::to_string(index), list[index], 0, 0};
  }
  sd::Result<sd::DeviceNotePortInfo> note_port_info(std::uint32_t index, sd::Direction) override {
    return sd::DeviceNotePortInfo{"Notes " + std::to_string(index), ""};
  }
  sd::Result<std::string> param_value_to_text(std::uint32_t id, double value) override {
    if (!values->values.contains(id)) {
      return std::unexpected(sd::KalvorError(sd::ErrorCode::InvalidArgument, "Invalid parameter id"));
    }
    // The id is put in front so that a test can see which parameter was asked for.
    return std::to_string(id) + ":" + std::to_string(value);
  }
  sd::Result<double> text_to_param_value(std::uint32_t id, std::string_view text) override {
    if (!values->values.contains(id)) {
      return std::unexpected(sd::KalvorError(sd::ErrorCode::InvalidArgument, "Invalid parameter id"));
    }
    // std::stod throws when the text does not start with a number, so tests pass numeric text.
    return std::stod(std::string(text));
  }
  sd::Result<double> apply_param_input(std::uint32_t id, double value) override {
    if (!values->values.contains(id)) {
      return std::unexpected(sd::KalvorError(sd::ErrorCode::InvalidArgument, "Invalid parameter id"));
    }
    // Returns the value as stored, so an input of 1.5 gives 1.0. set_param_value below does not
    // clamp.
    return values->values[id] = std::clamp(value, 0.0, 1.0);
  }
  // The version and the blob are fixed marks that show a saved document came from this device;
  // load_state reads neither.
  sd::Result<sd::DeviceStateRecord> save_state() override {
    sd::DeviceStateRecord record;
    record.device_state_version = 3;
    for (const auto& [id, value] : values->values) record.params[id] = value;
    record.custom_properties["test.blob"] = {0, 1, 255};
    return record;
  }

  // EditControl
  sd::Result<void> begin_param_gesture(std::uint32_t id) override { return known(id); }
  // Accepts a number or text, and checks the id first so that an unknown one is not added to the
  // map.
  sd::Result<sd::AppliedValue> set_param_value(std::uint32_t id, sd::EditInput input) override {
    if (auto ok = known(id); !ok) return std::unexpected(ok.error());
    double value = 0.0;
    if (const auto* number = std::get_if<double>(&input)) {
      value = *number;
    } else {
      value = std::stod(std::get<std::string>(input));
    }
    values->values[id] = value;
    return sd::AppliedValue{value, "text " + std::to_string(value)};
  }
  sd::Result<void> end_param_gesture(std::uint32_t id) override { return known(id); }

  sd::Result<void> known(std::uint32_t id) {
    if (!values->values.contains(id)) {
      return std::unexpected(sd::KalvorError(sd::ErrorCode::InvalidArgument, "Invalid parameter id"));
    }
    return {};
  }

  DeviceConfig config;
  std::shared_ptr<DeviceValues> values;
};

namespace {

class PassThroughProcessor final : public sd::Processor {
 public:
  explicit PassThroughProcessor(std::shared_ptr<DeviceValues> values) : values_(std::move(values)) {}

  // Copies the audio in the width in use, then emits the scripted events, then records the
  // segment.
  sd::RtResult<sd::ProcessOutcome> process(sd::DeviceProcessContext& context) noexcept override {
    if (context.width == sd::SampleWidth::F64) {
      copy(context.audio.f64);
    } else {
      copy(context.audio.f32);
    }
    for (const auto& event : values_->outputs) {
      // Stops at the first refusal, so the remaining scripted events are dropped for this call.
      if (!context.output_events->push(event)) break;
    }
    // Recording allocates; clearing record leaves that work out of the call.
    if (values_->record) {
      Segment segment;
      // The f32 view supplies the position and length even when the samples are F64.
      segment.offset = context.audio.f32.offset();
      segment.length = context.audio.f32.block_size();
      // The tempo stays empty when the segment has no transport, which differs from a tempo of 0.
      if (*context.transport) segment.tempo = (*context.transport)->tempo;
      // The events are copied so that the test can read them after the call has ended.
      segment.events.assign(context.input_events->items().begin(), context.input_events->items().end());
      values_->segments.push_back(std::move(segment));
    }
    return sd::ProcessOutcome{values_->tail_changed, tesk_clap_adapter::ProcessStatus::ContinueIfNotQuiet};
  }

  sd::RtResult<bool> apply_param_events(const sd::EventBuffer<sd::ParamEvent>& params) noexcept override {
    // Keeps only the latest call's events, while segments grow with each call. The values map is
    // not changed by these events.
    if (values_->record) values_->flushed.assign(params.items().begin(), params.items().end());
    return values_->tail_changed;
  }

 private:
  template <class T>
  static void copy(const kalvor_audio_buffer::ResourceView<T>& view) noexcept {
    // Driven by the outputs, so every output channel gets written. With one input channel and two
    // output channels, channel 0 is copied and channel 1 is filled with silence; without the fill
    // it would keep its old contents.
    for (std::size_t port = 0; port < view.output_count(); ++port) {
      auto out = view.output(port);
      auto in = view.input(port);
      for (std::uint64_t c = 0; c < out->channel_count(); ++c) {
        auto target = *out->channel(c);
        if (in && c < in->channel_count()) {
          std::copy(in->channel(c)->begin(), in->channel(c)->end(), target.begin());
        } else {
          std::fill(target.begin(), target.end(), T{});
        }
      }
    }
  }

  std::shared_ptr<DeviceValues> values_;
};

}  // namespace

// values_ is declared before shared_, so it takes its copy before the parameter is moved away.
// Swapping the two members would leave values_ null.
TestDevice::TestDevice(DeviceConfig config, std::shared_ptr<DeviceValues> values)
    : values_(values), shared_(std::make_shared<Shared>(std::move(config), std::move(values))) {}

// All three interfaces are the same object, and a holder of one keeps it alive after the device is
// gone.
std::shared_ptr<sd::RealtimeView> TestDevice::realtime_description() { return shared_; }
std::shared_ptr<sd::OwnerInterface> TestDevice::main_thread_object() { return shared_; }
std::shared_ptr<sd::EditControl> TestDevice::edit_control() { return shared_; }

sd::Result<sd::DeviceActivationResult> TestDevice::activate(const sd::DeviceActivation& activation) {
  // The error stays set, so each activation fails until the test clears it, and activations counts
  // only the successful ones.
  if (values_->activate_error) {
    return std::unexpected(*values_->activate_error);
  }
  ++values_->activations;
  values_->last_activation = activation;
  return sd::DeviceActivationResult{std::make_unique<PassThroughProcessor>(values_), shared_->config.latency};
}

sd::Result<void> TestDevice::deactivate(std::unique_ptr<sd::Processor> processor) {
  ++values_->deactivations;
  // The processor is destroyed here, before the call returns.
  processor.reset();
  return {};
}

sd::Result<void> TestDevice::load_state(sd::DeviceStateRecord record) {
  // Recorded before anything can fail, so a failed restore followed by a rollback leaves two
  // entries.
  values_->loaded.push_back(record);
  bool first = true;
  for (const auto& [id, value] : record.params) {
    // Fails on the second parameter, after the first is written. A record with fewer than two
    // parameters loads normally and leaves the flag set.
    if (values_->fail_load_midway && !first) {
      values_->fail_load_midway = false;  // the framework's rollback then succeeds
      return std::unexpected(sd::KalvorError(sd::ErrorCode::DataLoss, "Unknown parameter id"));
    }
    // An id missing from the map is added, and parameters absent from the record keep their
    // values.
    values_->values[id] = value;
    first = false;
  }
  return {};
}

bool TestDevice::can_apply_audio_port_layout(const sd::AudioPortLayout& layout) {
  // Looks only at the first output; a layout without outputs is accepted, and inputs are not
  // examined.
  return layout.outputs.empty() || layout.outputs[0].channel_count <= 2;
}

sd::Result<void> TestDevice::apply_audio_port_layout(sd::AudioPortLayout layout) {
  if (!can_apply_audio_port_layout(layout)) {
    return std::unexpected(sd::KalvorError(sd::ErrorCode::InvalidArgument, "unsupported layout"));
  }
  // The layout is only recorded: the port counts still come from the configuration.
  values_->applied_layout = std::move(layout);
  return {};
}

sd::ParamInfo choice_param(std::uint32_t id, std::vector<std::string> labels, double default_value) {
  sd::ParamInfo info;
  info.name = "Choice " + std::to_string(id);
  info.range = sd::ChoiceLabels{std::move(labels)};
  info.default_value = default_value;
  info.id = id;
  info.kind = sd::ParamKind::Automatable;
  return info;
}

sd::ParamInfo plain_param(std::uint32_t id, double default_value, sd::ParamKind kind) {
  sd::ParamInfo info;
  info.name = "Param " + std::to_string(id);
  info.default_value = default_value;
  info.id = id;
  info.kind = kind;
  return info;
}

}  // namespace tesk_core_device::testing
