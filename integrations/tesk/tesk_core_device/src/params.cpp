/*
 * Converts between the device's normalized parameter values and the scaled values the host sees,
 * and carries the device's parameter changes out to the host. build_param_model turns the device's
 * list into host records and one shared scaling table. forward_notification makes host events from
 * device notifications and puts them in PendingParamQueue; drain_param_output_queue later hands
 * them to the host's output list. The sink's scaling is set once, and value changes forwarded
 * while it has none go out unscaled.
 */
#include "tesk_core_device/params.hpp"

#include <cmath>
#include <stdexcept>
#include <thread>

#include "tesk_log/rt.hpp"

namespace tesk_core_device {

using kalvor_error::ErrorCode;

PluginError map_device_error(const kalvor_error::KalvorError& error) {
  if (error.code() == ErrorCode::InvalidArgument) {
    return PluginError::invalid_parameter();
  }
  return PluginError::message("core device operation failed");
}

// Passes the error's own text on, where map_device_error replaces every code but InvalidArgument
// with one fixed message.
PluginError map_realtime_error(const kalvor_error::RealtimeError& error) noexcept {
  if (error.code == ErrorCode::InvalidArgument) {
    return PluginError::invalid_parameter();
  }
  return PluginError::static_message(error.message);
}

// The host range runs from 0 to host_scale(), and the normalized default is stretched by the same
// factor: with a scale of 4, a default of 0.5 becomes 2.0.
HostParamInfo host_param_info(const sync_device::ParamInfo& info) {
  using sync_device::ParamKind;
  HostParamInfo host;
  host.name = info.name;
  host.min_value = 0.0;
  host.max_value = info.host_scale();
  host.default_value = info.default_value * info.host_scale();
  host.id = info.id;
  host.is_stepped = info.is_stepped();
  host.is_enum = info.is_enum();
  switch (info.kind) {
    case ParamKind::ReadOnly:
      host.is_readonly = true;
      break;
    case ParamKind::Plain:
      break;
    case ParamKind::Automatable:
      host.is_automatable = true;
      break;
    case ParamKind::Modulatable:
      host.is_automatable = true;
      // A stepped parameter is offered for automation but not for modulation, even when its kind
      // is Modulatable.
      host.is_modulatable = !info.is_stepped();
      break;
    case ParamKind::Bypass:
      host.is_automatable = true;
      host.is_bypass = true;
      break;
  }
  return host;
}

ParameterScaling build_param_step_map(const std::vector<sync_device::ParamInfo>& params) {
  std::unordered_map<std::uint32_t, double> scales;
  for (const auto& param : params) {
    // A scale that is zero, negative or NaN fails this test and gets no entry. If an id appears
    // twice, the later usable scale replaces the earlier one.
    if (const double scale = param.host_scale(); scale > 0.0) {
      scales[param.id] = scale;
    }
  }
  return ParameterScaling(std::move(scales));
}

std::expected<ParamModel, PluginError> build_param_model(sync_device::OwnerInterface& owner,
                                                         sync_device::RealtimeView& realtime) {
  auto listed = owner.list_param_info();
  if (!listed) {
    return std::unexpected(map_device_error(listed.error()));
  }
  // The owner's list and the real-time view must agree on the number of parameters, or no model is
  // built.
  if (realtime.param_count() != listed->size()) {
    return std::unexpected(PluginError::invalid_state());
  }
  ParamModel model;
  model.host_params.reserve(listed->size());
  for (const auto& param : *listed) {
    if (!std::isfinite(param.default_value) || param.default_value < 0.0 || param.default_value > 1.0) {
      return std::unexpected(PluginError::invalid_state());
    }
    model.host_params.push_back(host_param_info(param));
  }
  // The table has to be built before the next line, which moves the list away.
  model.scaling = std::make_shared<const ParameterScaling>(build_param_step_map(*listed));
  model.params = std::move(*listed);
  return model;
}

// ---------------------------------------------------------------------------------------

PendingParamQueue::PendingParamQueue(std::shared_ptr<tesk_clap_adapter::HostParams> host_params)
    : host_params_(std::move(host_params)),
      ring_(std::make_unique<std::array<PluginEvent, kCapacity>>()),
      push_(&tesk_clap_adapter::output_events_try_push) {}

// Spins until the flag is free, so contention alone never loses an event. False means the ring was
// full: the new event is dropped and the older ones are kept.
bool PendingParamQueue::push(const PluginEvent& event) noexcept {
  while (busy_.exchange(1, std::memory_order_seq_cst) != 0) {
    std::this_thread::yield();
  }
  // The free slot lies count_ places after head_, wrapped: if the capacity were 4, head_ 3 and
  // count_ 2 would give slot (3 + 2) % 4 = 1.
  const bool stored = count_ < kCapacity;
  if (stored) {
    (*ring_)[(head_ + count_) % kCapacity] = event;
    ++count_;
  }
  busy_.store(0, std::memory_order_release);
  return stored;
}

// Tries the lock once and gives up, so the caller never waits for a push. True is returned even
// when the host refused an event and some remain. The lock is held while push_ runs, so a push
// from another thread waits for the whole drain.
bool PendingParamQueue::drain(const clap_output_events* out) noexcept {
  if (busy_.exchange(1, std::memory_order_seq_cst) != 0) {
    return false;
  }
  while (count_ > 0) {
    // The sink never queues system-exclusive events, so the copy borrows nothing.
    const PluginEvent copy = (*ring_)[head_];
    if (!push_(out, copy)) {
      break;  // stays first, for the next drain
    }
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  busy_.store(0, std::memory_order_release);
  return true;
}

std::size_t PendingParamQueue::len() const noexcept { return count_; }

bool PendingParamQueue::try_take_busy_for_tests() noexcept { return busy_.exchange(1) == 0; }
void PendingParamQueue::release_busy_for_tests() noexcept { busy_.store(0, std::memory_order_release); }

void drain_param_output_queue(PendingParamQueue& queue, const clap_output_events* out) noexcept {
  if (!queue.drain(out) && tesk_log::rt_log_enabled(tesk_log::Level::Debug, kNotificationSinkTarget)) {
    tesk_log::write_rt_log_text(tesk_log::Level::Debug, kNotificationSinkTarget,
                                "tesk_param_output_queue.drain: pending queue is busy");
  }
}

// ---------------------------------------------------------------------------------------

NotificationSink::NotificationSink(std::shared_ptr<PendingParamQueue> pending,
                                   std::shared_ptr<tesk_clap_adapter::HostState> state,
                                   std::shared_ptr<tesk_clap_adapter::HostLifecycle> lifecycle)
    : pending(std::move(pending)), host_state(std::move(state)), host_lifecycle(std::move(lifecycle)) {}

void set_parameter_scaling(NotificationSink& sink, std::shared_ptr<const ParameterScaling> scaling) {
  if (sink.scaling_set_.load(std::memory_order_acquire)) {
    throw std::logic_error(
        "internal error: entered unreachable code: parameter scaling must be initialized exactly once");
  }
  sink.scaling_ = std::move(scaling);
  // The pointer is written before this release store, so a thread that reads the flag as set with
  // an acquire load also sees the finished pointer.
  sink.scaling_set_.store(true, std::memory_order_release);
}

namespace {

// The flush is requested even when the event was dropped, because a full queue has to be drained
// before later pushes can succeed.
void queue_event(NotificationSink& sink, const PluginEvent& event, std::uint32_t param_id) {
  if (!sink.pending->push(event)) {
    if (tesk_log::rt_log_enabled(tesk_log::Level::Warn, kNotificationSinkTarget)) {
      tesk_log::write_rt_log(tesk_log::Level::Warn, kNotificationSinkTarget,
                             "tesk_param_output_queue.push: pending queue is full; dropped an event for parameter {}",
                             param_id);
    }
  }
  if (auto* params = sink.pending->host_params()) {
    params->request_flush();
  }
}

}  // namespace

// Parameter events carry time 0, since they wait in the queue for whichever drain comes next.
// Restart, latency and dirty-state notices bypass the queue and go straight to the host object, or
// are ignored when there is none.
void forward_notification(NotificationSink& sink, const sync_device::DeviceNotification& notification) {
  using namespace sync_device;
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, ParamGestureBegin>) {
          queue_event(sink, PluginEvent::gesture_begin(0, n.param_id), n.param_id);
        } else if constexpr (std::is_same_v<N, ParamValueChanged>) {
          if (!n.notify_host) {
            return;
          }
          const ParameterScaling* scaling = sink.scaling();
          const double host_value = scaling != nullptr ? n.value * scaling->scale(n.param_id) : n.value;
          tesk_clap_adapter::ParamData data;
          data.param_id = n.param_id;
          data.value = host_value;
          queue_event(sink, PluginEvent::param_value(0, data), n.param_id);
        } else if constexpr (std::is_same_v<N, ParamGestureEnd>) {
          queue_event(sink, PluginEvent::gesture_end(0, n.param_id), n.param_id);
        } else if constexpr (std::is_same_v<N, RequestRestart>) {
          if (sink.host_lifecycle) sink.host_lifecycle->request_restart();
        } else if constexpr (std::is_same_v<N, LatencyChanged>) {
          if (sink.host_lifecycle) sink.host_lifecycle->request_latency_change(n.samples);
        } else if constexpr (std::is_same_v<N, MarkStateDirty>) {
          if (sink.host_state) sink.host_state->mark_dirty();
        }
      },
      notification);
}

// ---------------------------------------------------------------------------------------

ParamsAdapter::ParamsAdapter(std::vector<HostParamInfo> records, std::shared_ptr<sync_device::OwnerInterface> owner,
                             std::shared_ptr<sync_device::RealtimeView> realtime,
                             std::shared_ptr<const ParameterScaling> scaling)
    : records_(std::move(records)), owner_(std::move(owner)), realtime_(std::move(realtime)), scaling_(std::move(scaling)) {}

std::uint32_t ParamsAdapter::count() { return static_cast<std::uint32_t>(records_.size()); }

std::optional<HostParamInfo> ParamsAdapter::get_info(std::uint32_t index) {
  if (index >= records_.size()) {
    return std::nullopt;
  }
  return records_[index];
}

// Reads from the real-time view, while the two text conversions below go through the owner. All
// three use scaling_ unchecked, so the constructor must be given a non-null table.
std::expected<double, PluginError> ParamsAdapter::get_value(std::uint32_t param_id) noexcept {
  auto value = realtime_->param_base_value(param_id);
  if (!value) {
    return std::unexpected(map_realtime_error(value.error()));
  }
  return *value * scaling_->scale(param_id);
}

// Undoes the scaling before asking the device: at a scale of 4, the host's 3.0 is looked up as
// 0.75. text_to_value converts the other way.
std::expected<std::string, PluginError> ParamsAdapter::value_to_text(std::uint32_t param_id, double value) {
  auto text = owner_->param_value_to_text(param_id, value / scaling_->scale(param_id));
  if (!text) {
    return std::unexpected(map_device_error(text.error()));
  }
  return std::move(*text);
}

std::expected<double, PluginError> ParamsAdapter::text_to_value(std::uint32_t param_id, std::string_view text) {
  auto value = owner_->text_to_param_value(param_id, text);
  if (!value) {
    return std::unexpected(map_device_error(value.error()));
  }
  return *value * scaling_->scale(param_id);
}

}  // namespace tesk_core_device
