// The instance's state, render-mode, tail and latency objects, and the state document.
//
// The state bytes are one compact JSON document: parameter values as the bit patterns of
// their doubles and the device's custom properties as byte arrays:
//
//     {"format_version":1,"device_state_version":1,"params":[{"param_id":1,"value_bits":4602678819172646912}],
//      "custom_properties":{"k":[1,2]}}
//
// Restoring also reads the older form {"format_version":N,"params":[{"param_id":1,"value":0.5}],...}.
// A restore parses and checks the whole document before the device sees anything.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kalvor_sync/poisonable_mutex.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/plugin_extensions.hpp"

namespace tesk_core_device {

class CoreDevice;
class NotificationSink;

using tesk_clap_adapter::PluginError;
using tesk_clap_adapter::RenderMode;

inline constexpr std::string_view kStateLogTarget = "tesk_core_device::state";

std::string encode_persistent_state(const sync_device::DeviceStateRecord& record);

// Why a document was refused; the restore answers InvalidState and logs this text.
struct StateDecodeError {
  std::string message;
};

// Reads the current form, then the older one. Non-finite parameter values are refused.
std::expected<sync_device::DeviceStateRecord, StateDecodeError> decode_persistent_state(std::string_view bytes);

struct RenderModeData {
  RenderMode current = RenderMode::Realtime;
  bool locked = false;
  RenderMode locked_mode = RenderMode::Realtime;
};

// Shared between the render object and activation.
class RenderModeState {
 public:
  RenderModeState() : mutex_("render mode state mutex") {}
  // Throws std::runtime_error("render mode state mutex poisoned") when broken.
  kalvor_sync::PoisonableMutex<RenderModeData>::Guard lock();
  kalvor_sync::PoisonableMutex<RenderModeData>& mutex() noexcept { return mutex_; }

 private:
  kalvor_sync::PoisonableMutex<RenderModeData> mutex_;
};

class PersistentStateAdapter final : public tesk_clap_adapter::PluginStateExtension {
 public:
  PersistentStateAdapter(std::shared_ptr<CoreDevice> core, std::shared_ptr<sync_device::OwnerInterface> owner);
  std::expected<tesk_clap_adapter::SavedState, PluginError> save_state() override;
  // Atomic: when the device fails midway, the state saved just before is loaded back.
  std::expected<void, PluginError> restore_state(std::vector<std::uint8_t> bytes) override;

 private:
  std::shared_ptr<CoreDevice> core_;
  std::shared_ptr<sync_device::OwnerInterface> owner_;
};

class RenderAdapter final : public tesk_clap_adapter::PluginRenderExtension {
 public:
  RenderAdapter(std::shared_ptr<RenderModeState> state, std::shared_ptr<sync_device::RenderRequirement> requirement);
  bool has_hard_realtime_requirement() override;
  std::expected<void, PluginError> set_render_mode(RenderMode mode) override;

 private:
  std::shared_ptr<RenderModeState> state_;
  std::shared_ptr<sync_device::RenderRequirement> requirement_;
};

class TailAdapter final : public tesk_clap_adapter::PluginTailExtension {
 public:
  explicit TailAdapter(std::shared_ptr<sync_device::RealtimeView> realtime) : realtime_(std::move(realtime)) {}
  std::uint32_t tail_frames() noexcept override;

 private:
  std::shared_ptr<sync_device::RealtimeView> realtime_;
};

class LatencyAdapter final : public tesk_clap_adapter::PluginLatencyExtension {
 public:
  explicit LatencyAdapter(std::shared_ptr<NotificationSink> sink) : sink_(std::move(sink)) {}
  std::uint32_t latency_frames() noexcept override;

 private:
  std::shared_ptr<NotificationSink> sink_;
};

}  // namespace tesk_core_device
