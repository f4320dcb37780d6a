// A configurable device and host event lists for the device framework's tests.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap/events.h"
#include "tesk_core_device/device.hpp"

namespace tesk_core_device::testing {

namespace sd = sync_device;

// The host's input event list over copies of CLAP event records.
class HostEvents {
 public:
  HostEvents();
  template <class Event>
  HostEvents& add(const Event& event) {
    std::vector<std::byte> bytes(sizeof(Event));
    std::memcpy(bytes.data(), &event, sizeof(Event));
    events_.push_back(std::move(bytes));
    return *this;
  }
  HostEvents& param_value(std::uint32_t time, std::uint32_t id, double value);
  HostEvents& param_mod(std::uint32_t time, std::uint32_t id, double amount);
  HostEvents& note_on(std::uint32_t time, std::int16_t port, std::int16_t channel, std::int16_t key);
  HostEvents& transport(std::uint32_t time, double tempo);
  const clap_input_events* list() const noexcept { return &list_; }

 private:
  clap_input_events list_{};
  std::vector<std::vector<std::byte>> events_;
};

// The host's output event list: records what it accepts, refuses beyond a limit.
class HostOutput {
 public:
  struct Entry {
    std::uint16_t type;
    std::uint32_t time;
    std::uint32_t param_id;
    double value;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  HostOutput();
  const clap_output_events* list() const noexcept { return &list_; }
  std::vector<Entry> entries;
  std::size_t accept_limit = SIZE_MAX;

 private:
  clap_output_events list_{};
};

// What the device's processor saw in one segment.
struct Segment {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::optional<double> tempo;
  std::vector<sd::DeviceEvent> events;
};

struct DeviceValues {
  std::map<std::uint32_t, double> values;
  std::vector<Segment> segments;  // recorded only when `record` is set
  bool record = true;
  std::vector<sd::ParamEvent> flushed;
  std::vector<sd::DeviceEvent> outputs;  // written by every process call
  bool tail_changed = false;
  int activations = 0;
  int deactivations = 0;
  int destroyed = 0;
  std::optional<sd::DeviceActivation> last_activation;
  std::vector<sd::DeviceStateRecord> loaded;
  bool fail_load_midway = false;  // applies the first parameter, then fails
  std::optional<kalvor_error::KalvorError> activate_error;
  std::optional<std::uint32_t> input_channels;  // when set, every input port reports this many channels
  std::optional<sd::AudioPortLayout> applied_layout;
};

struct DeviceConfig {
  std::vector<sd::ParamInfo> params;
  std::optional<std::uint32_t> reported_param_count;
  std::vector<std::uint32_t> inputs;   // channel count per audio input port
  std::vector<std::uint32_t> outputs;  // channel count per audio output port
  std::uint32_t note_inputs = 0;
  std::uint32_t latency = 0;
  std::optional<std::uint32_t> failing_output_port;  // audio_port_info fails for it
};

// A pass-through device: output port i copies input port i (both widths).
class TestDevice final : public sd::Device {
 public:
  TestDevice(DeviceConfig config, std::shared_ptr<DeviceValues> values);
  std::shared_ptr<sd::RealtimeView> realtime_description() override;
  std::shared_ptr<sd::OwnerInterface> main_thread_object() override;
  std::shared_ptr<sd::EditControl> edit_control() override;
  sd::Result<sd::DeviceActivationResult> activate(const sd::DeviceActivation& activation) override;
  sd::Result<void> deactivate(std::unique_ptr<sd::Processor> processor) override;
  void on_destroy() override { ++values_->destroyed; }
  sd::Result<void> load_state(sd::DeviceStateRecord record) override;
  bool can_apply_audio_port_layout(const sd::AudioPortLayout& layout) override;
  sd::Result<void> apply_audio_port_layout(sd::AudioPortLayout layout) override;

  std::shared_ptr<DeviceValues> values() const { return values_; }

 private:
  class Shared;
  std::shared_ptr<DeviceValues> values_;
  std::shared_ptr<Shared> shared_;
};

sd::ParamInfo choice_param(std::uint32_t id, std::vector<std::string> labels, double default_value = 0.0);
sd::ParamInfo plain_param(std::uint32_t id, double default_value = 0.5,
                          sd::ParamKind kind = sd::ParamKind::Automatable);

}  // namespace tesk_core_device::testing
