// The parameter model of one instance: host records and scaling built from the device's
// parameter list, the host-facing parameter object, and the notification sink that turns
// the device's gestures and edits into host events.
//
//     auto model = build_param_model(*owner, *realtime);          // HostParamInfo list + scaling
//     set_parameter_scaling(*sink, model->scaling);
//     forward_notification(*sink, sync_device::ParamValueChanged{7, 0.5, true});   // queued
//     drain_param_output_queue(*sink->pending, host_out_events);  // next process or flush
//
// A host value is the normalized value × the parameter's host scale (choice: labels − 1;
// stepped: the step count; otherwise 1).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesk_clap_adapter/host.hpp"
#include "tesk_clap_adapter/plugin_error.hpp"
#include "tesk_clap_adapter/process.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/plugin_extensions.hpp"

struct clap_output_events;

namespace tesk_core_device {

using tesk_clap_adapter::HostParamInfo;
using tesk_clap_adapter::PluginError;
using tesk_clap_adapter::PluginEvent;

// Device error to host error: INVALID_ARGUMENT is an invalid parameter; anything else is
// "core device operation failed" (a real-time error keeps its own text).
PluginError map_device_error(const kalvor_error::KalvorError& error);
PluginError map_realtime_error(const kalvor_error::RealtimeError& error) noexcept;

// id → host scale, for the parameters whose scale is above 0. Read-only once built; lookups
// neither lock nor allocate.
class ParameterScaling {
 public:
  ParameterScaling() = default;
  explicit ParameterScaling(std::unordered_map<std::uint32_t, double> scales) : scales_(std::move(scales)) {}
  // 1.0 for an id without an entry.
  double scale(std::uint32_t param_id) const noexcept {
    auto found = scales_.find(param_id);
    return found == scales_.end() ? 1.0 : found->second;
  }
  bool contains(std::uint32_t param_id) const noexcept { return scales_.contains(param_id); }
  std::size_t size() const noexcept { return scales_.size(); }

 private:
  std::unordered_map<std::uint32_t, double> scales_;
};

HostParamInfo host_param_info(const sync_device::ParamInfo& info);
ParameterScaling build_param_step_map(const std::vector<sync_device::ParamInfo>& params);

struct ParamModel {
  std::vector<sync_device::ParamInfo> params;
  std::vector<HostParamInfo> host_params;
  std::shared_ptr<const ParameterScaling> scaling;
};

// Lists the device's parameters and checks them: a count that differs from the real-time
// view's, or a default that is not finite or outside [0, 1], is InvalidState.
std::expected<ParamModel, PluginError> build_param_model(sync_device::OwnerInterface& owner,
                                                         sync_device::RealtimeView& realtime);

// Host events queued by the device's notifications until the next process or flush. The
// queue has a fixed capacity: producers wait only for the busy flag (yielding), the drain
// never waits, and neither allocates. An event offered while the queue is full is dropped
// with a warning in the real-time log.
class PendingParamQueue {
 public:
  static constexpr std::size_t kCapacity = 4096;

  explicit PendingParamQueue(std::shared_ptr<tesk_clap_adapter::HostParams> host_params);

  // Waits for the busy flag by yielding; false when the queue was full.
  bool push(const PluginEvent& event) noexcept;
  // Tries the busy flag once; false when it was taken (nothing drained).
  bool drain(const clap_output_events* out) noexcept;
  std::size_t len() const noexcept;  // for tests; not synchronised with producers
  tesk_clap_adapter::HostParams* host_params() const noexcept { return host_params_.get(); }

  // Where drained events go: the host's list by default; tests offer their own.
  using PushFn = bool (*)(const clap_output_events*, const PluginEvent&) noexcept;
  void set_push_for_tests(PushFn push) noexcept { push_ = push; }

  // Test hook: holds the busy flag as a producer would.
  bool try_take_busy_for_tests() noexcept;
  void release_busy_for_tests() noexcept;

 private:
  std::shared_ptr<tesk_clap_adapter::HostParams> host_params_;
  std::unique_ptr<std::array<PluginEvent, kCapacity>> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::atomic<std::uint8_t> busy_{0};
  PushFn push_;
};

inline constexpr std::string_view kNotificationSinkTarget = "tesk_core_device::notification_sink";

// The instance's end of the device's notifications.
class NotificationSink {
 public:
  NotificationSink(std::shared_ptr<PendingParamQueue> pending, std::shared_ptr<tesk_clap_adapter::HostState> state,
                   std::shared_ptr<tesk_clap_adapter::HostLifecycle> lifecycle);

  std::shared_ptr<PendingParamQueue> pending;
  std::shared_ptr<tesk_clap_adapter::HostState> host_state;
  std::shared_ptr<tesk_clap_adapter::HostLifecycle> host_lifecycle;
  std::atomic<std::uint32_t> latency_samples{0};

  // Null until set_parameter_scaling.
  const ParameterScaling* scaling() const noexcept { return scaling_set_.load(std::memory_order_acquire) ? scaling_.get() : nullptr; }

 private:
  friend void set_parameter_scaling(NotificationSink& sink, std::shared_ptr<const ParameterScaling> scaling);
  std::shared_ptr<const ParameterScaling> scaling_;
  std::atomic<bool> scaling_set_{false};
};

// Exactly once per sink; a second call throws (an internal error).
void set_parameter_scaling(NotificationSink& sink, std::shared_ptr<const ParameterScaling> scaling);

void forward_notification(NotificationSink& sink, const sync_device::DeviceNotification& notification);

// Moves queued events to the host, in order, until the host refuses one (it stays first).
// A busy queue is skipped with a DEBUG line in the real-time log.
void drain_param_output_queue(PendingParamQueue& queue, const clap_output_events* out) noexcept;

// The host's parameter object.
class ParamsAdapter final : public tesk_clap_adapter::PluginParamsExtension {
 public:
  ParamsAdapter(std::vector<HostParamInfo> records, std::shared_ptr<sync_device::OwnerInterface> owner,
                std::shared_ptr<sync_device::RealtimeView> realtime, std::shared_ptr<const ParameterScaling> scaling);

  std::uint32_t count() override;
  std::optional<HostParamInfo> get_info(std::uint32_t index) override;
  std::expected<double, PluginError> get_value(std::uint32_t param_id) noexcept override;
  std::expected<std::string, PluginError> value_to_text(std::uint32_t param_id, double value) override;
  std::expected<double, PluginError> text_to_value(std::uint32_t param_id, std::string_view text) override;

 private:
  std::vector<HostParamInfo> records_;
  std::shared_ptr<sync_device::OwnerInterface> owner_;
  std::shared_ptr<sync_device::RealtimeView> realtime_;
  std::shared_ptr<const ParameterScaling> scaling_;
};

}  // namespace tesk_core_device
