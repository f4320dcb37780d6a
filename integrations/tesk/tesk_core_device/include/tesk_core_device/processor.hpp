// The audio path of the core-device adapter: the active processor (audio storage and event
// buffers of 4096 entries, made at activation), the inactive processor, and the conversions
// between host and device events and transport.
//
// A block is cut at the host's transport events; the device sees one transport per call and
// its parameter changes as timed events inside the segment. The host's event list is read
// once per block, and each segment runs as soon as the transport event that ends it is read;
// the 4096-event limit applies to each segment, not to the whole block.
// Nothing on the active path allocates, locks or waits; host values that are not finite
// numbers are dropped with a line in the real-time log.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kalvor_audio_buffer/host_copy.hpp"
#include "tesk_clap_adapter/host.hpp"
#include "tesk_clap_adapter/process.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/params.hpp"

namespace tesk_core_device {

inline constexpr std::string_view kProcessorLogTarget = "tesk_core_device::processor";
inline constexpr std::string_view kNoteOutputLogTarget = "tesk_kalvor_common::note_output";

std::optional<sync_device::DeviceTransport> play_head(const std::optional<tesk_clap_adapter::TransportInfo>& transport,
                                                      bool not_vst3) noexcept;

// Pushes the device's output events to the host in order; the first refusal ends the call.
std::expected<void, PluginError> write_note_output(const clap_output_events* out,
                                                   std::span<const sync_device::DeviceEvent> events) noexcept;

class ProcessorAdapter final : public tesk_clap_adapter::ActiveProcessor {
 public:
  struct Ports {
    std::vector<std::uint32_t> inputs;   // channel count per device input port
    std::vector<std::uint32_t> outputs;  // channel count per device output port
  };

  // Builds the audio storage and the event buffers, then takes the device's processor: when
  // the storage cannot be built (a huge block) the constructor throws and `processor` is
  // still the caller's, to give back to the device.
  ProcessorAdapter(const Ports& ports, std::uint32_t max_frames, std::unique_ptr<sync_device::Processor>&& processor,
                   std::shared_ptr<PendingParamQueue> pending, std::shared_ptr<const ParameterScaling> scaling,
                   std::shared_ptr<tesk_clap_adapter::HostTail> host_tail, bool not_vst3, bool offline);

  void reset() noexcept override {
    if (processor_) processor_->reset();
  }
  std::expected<tesk_clap_adapter::ProcessStatus, PluginError> process(
      const tesk_clap_adapter::ProcessContext& context) noexcept override;
  std::expected<void, PluginError> flush_params(const clap_input_events* in,
                                                const clap_output_events* out) noexcept override;

  // Gives the device's processor back (deactivation).
  std::unique_ptr<sync_device::Processor> take_processor() noexcept { return std::move(processor_); }

 private:
  std::expected<tesk_clap_adapter::ProcessStatus, PluginError> run_segment(
      const tesk_clap_adapter::ProcessContext& context, sync_device::SampleWidth width, std::uint32_t start,
      std::uint32_t end, const std::optional<sync_device::DeviceTransport>& transport) noexcept;

  kalvor_audio_buffer::AudioPortBufferResources resources_;
  // Events read from the host's list whose segment has not run yet, with block times. For a
  // list in time order (as hosts send it) these are the running segment's events and those
  // at the time of the transport event that ends it, which belong to the next segment: each
  // part holds at most one segment's 4096.
  sync_device::EventBuffer<sync_device::DeviceEvent> held_events_{2 * kalvor_event::kEventBufferCapacity};
  sync_device::EventBuffer<sync_device::DeviceEvent> input_events_;
  sync_device::EventBuffer<sync_device::ParamEvent> param_input_;
  sync_device::EventBuffer<sync_device::DeviceEvent> output_events_;
  sync_device::EventBuffer<sync_device::ParamEvent> param_output_;
  std::unique_ptr<sync_device::Processor> processor_;  // after every member whose building may throw
  std::shared_ptr<PendingParamQueue> pending_;
  std::shared_ptr<const ParameterScaling> scaling_;
  std::shared_ptr<tesk_clap_adapter::HostTail> host_tail_;
  bool not_vst3_;
  bool offline_;
};

class InactiveProcessorAdapter final : public tesk_clap_adapter::InactiveProcessor {
 public:
  InactiveProcessorAdapter(std::shared_ptr<sync_device::OwnerInterface> owner, std::shared_ptr<PendingParamQueue> pending,
                           std::shared_ptr<const ParameterScaling> scaling);
  std::expected<void, PluginError> flush_params(const clap_input_events* in,
                                                const clap_output_events* out) noexcept override;

 private:
  std::shared_ptr<sync_device::OwnerInterface> owner_;
  std::shared_ptr<PendingParamQueue> pending_;
  std::shared_ptr<const ParameterScaling> scaling_;
};

}  // namespace tesk_core_device
