// The plug-in core of one instance built over a product device.
//
// The product's factory makes the instance's runtime first (notification sink, editor hub,
// the device's notification sink), gives the device its DeviceNotificationSink, and then
// wraps the device:
//
//     auto runtime = tesk_core_device::CoreDevicePluginRuntime::create(services);
//     auto device = std::make_unique<MyDevice>(runtime.device_sink);
//     runtime.hub->set_custom_event_encoder(my_encoder);
//     auto adapter = tesk_core_device::CoreDevicePluginAdapter::create(
//         std::move(device), {.gui = gui, .instance_guard = guard, .sink = runtime.sink,
//                             .hub = runtime.hub, .device_sink = runtime.device_sink,
//                             .not_vst3 = runtime.not_vst3});
//     if (!adapter) log("Failed to create ... adapter: {}", adapter.error());
//     return std::move(*adapter);   // std::unique_ptr<PluginInstance>
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "kalvor_sync/poisonable_mutex.hpp"
#include "tesk_clap_adapter/gui.hpp"
#include "tesk_clap_adapter/plugin_entry.hpp"
#include "tesk_clap_adapter/plugin_instance.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/gui_notification_hub.hpp"
#include "tesk_core_device/params.hpp"
#include "tesk_core_device/plugin_extensions.hpp"
#include "tesk_core_device/state.hpp"

namespace tesk_core_device {

inline constexpr std::string_view kPortsLogTarget = "tesk_core_device::ports";

// The device behind one blocking lock. Every Device operation runs with it held.
class CoreDevice {
 public:
  using Guard = kalvor_sync::PoisonableMutex<std::unique_ptr<sync_device::Device>>::Guard;

  explicit CoreDevice(std::unique_ptr<sync_device::Device> device);
  ~CoreDevice();
  // Throws std::runtime_error("CoreDevice mutex poisoned") when a holder failed.
  Guard lock();

 private:
  kalvor_sync::PoisonableMutex<std::unique_ptr<sync_device::Device>> device_;
};

struct CoreDevicePluginRuntime {
  std::shared_ptr<NotificationSink> sink;
  std::shared_ptr<CoreDeviceGuiNotificationHub> hub;
  std::shared_ptr<sync_device::DeviceNotificationSink> device_sink;
  bool not_vst3 = true;

  static CoreDevicePluginRuntime create(const tesk_clap_adapter::PluginHostServices& services);
};

std::shared_ptr<NotificationSink> new_notification_sink(const tesk_clap_adapter::PluginHostServices& services);

struct CoreDeviceAdapterConfig {
  std::shared_ptr<tesk_clap_adapter::GuiExtension> gui;
  // Released after everything else of the adapter: the product's end-of-instance hook.
  std::shared_ptr<void> instance_guard;
  std::shared_ptr<NotificationSink> sink;
  std::shared_ptr<CoreDeviceGuiNotificationHub> hub;
  std::shared_ptr<sync_device::DeviceNotificationSink> device_sink;
  bool not_vst3 = true;
};

class AudioPortsAdapter final : public tesk_clap_adapter::PluginAudioPortsExtension {
 public:
  AudioPortsAdapter(std::shared_ptr<sync_device::OwnerInterface> owner, std::shared_ptr<sync_device::RealtimeView> realtime,
                    bool dummy_input, bool dummy_output);
  std::uint32_t audio_port_count(bool is_input) override;
  std::optional<tesk_clap_adapter::AudioPortInfo> audio_port_info(std::uint32_t index, bool is_input) override;

 private:
  std::shared_ptr<sync_device::OwnerInterface> owner_;
  std::shared_ptr<sync_device::RealtimeView> realtime_;
  bool dummy_input_;
  bool dummy_output_;
};

class NotePortsAdapter final : public tesk_clap_adapter::PluginNotePortsExtension {
 public:
  NotePortsAdapter(std::shared_ptr<sync_device::OwnerInterface> owner, std::shared_ptr<sync_device::RealtimeView> realtime);
  std::uint32_t note_port_count(bool is_input) override;
  std::optional<tesk_clap_adapter::NotePortInfo> note_port_info(std::uint32_t index, bool is_input) override;

 private:
  std::shared_ptr<sync_device::OwnerInterface> owner_;
  std::shared_ptr<sync_device::RealtimeView> realtime_;
};

// The device's current ports with the requests applied; none when a request's index is out
// of range.
std::optional<sync_device::AudioPortLayout> audio_port_layout_from_requests(
    sync_device::OwnerInterface& owner, sync_device::RealtimeView& realtime,
    std::span<const tesk_clap_adapter::AudioPortConfigRequest> requests);

class ConfigurableAudioPortsAdapter final : public tesk_clap_adapter::PluginConfigurableAudioPortsExtension {
 public:
  ConfigurableAudioPortsAdapter(std::shared_ptr<CoreDevice> core, std::shared_ptr<sync_device::OwnerInterface> owner,
                                std::shared_ptr<sync_device::RealtimeView> realtime);
  bool can_apply_audio_port_configuration(std::span<const tesk_clap_adapter::AudioPortConfigRequest> requests) override;
  std::expected<void, PluginError> apply_audio_port_configuration(
      std::span<const tesk_clap_adapter::AudioPortConfigRequest> requests) override;

 private:
  std::shared_ptr<CoreDevice> core_;
  std::shared_ptr<sync_device::OwnerInterface> owner_;
  std::shared_ptr<sync_device::RealtimeView> realtime_;
};

class CoreDevicePluginAdapter final : public tesk_clap_adapter::PluginInstance {
 public:
  static std::expected<std::unique_ptr<CoreDevicePluginAdapter>, PluginError> create(
      std::unique_ptr<sync_device::Device> device, CoreDeviceAdapterConfig config);
  ~CoreDevicePluginAdapter() override;

  std::expected<std::unique_ptr<tesk_clap_adapter::InactiveProcessor>, PluginError> initialize_processor() override;
  std::expected<tesk_clap_adapter::ActivationOutcome, PluginError> activate(
      tesk_clap_adapter::ActivationRequest request,
      std::unique_ptr<tesk_clap_adapter::InactiveProcessor> inactive) override;
  std::expected<std::unique_ptr<tesk_clap_adapter::InactiveProcessor>, PluginError> deactivate(
      std::unique_ptr<tesk_clap_adapter::ActiveProcessor> active) override;
  void destroy() override;
  void on_main_thread() override {}

  std::shared_ptr<tesk_clap_adapter::PluginAudioPortsExtension> audio_ports() override { return audio_ports_; }
  std::shared_ptr<tesk_clap_adapter::PluginConfigurableAudioPortsExtension> configurable_audio_ports() override {
    return configurable_ports_;
  }
  std::shared_ptr<tesk_clap_adapter::PluginNotePortsExtension> note_ports() override { return note_ports_; }
  std::shared_ptr<tesk_clap_adapter::PluginParamsExtension> params() override { return params_; }
  std::shared_ptr<tesk_clap_adapter::PluginStateExtension> state() override { return state_; }
  std::shared_ptr<tesk_clap_adapter::GuiExtension> gui() override { return gui_; }
  std::shared_ptr<tesk_clap_adapter::PluginRenderExtension> render() override { return render_; }
  std::shared_ptr<tesk_clap_adapter::PluginTailExtension> tail() override { return tail_; }
  std::shared_ptr<tesk_clap_adapter::PluginLatencyExtension> latency() override { return latency_; }

  const std::shared_ptr<CoreDevice>& core_device() const noexcept { return core_device_; }
  const std::shared_ptr<RenderModeState>& render_mode() const noexcept { return render_mode_; }
  const std::shared_ptr<const ParameterScaling>& scaling() const noexcept { return scaling_; }

 private:
  CoreDevicePluginAdapter() = default;
  // Undoes a device activation whose adapter could not be built, in reverse order: the device
  // takes its processor back, then the render mode is unlocked.
  void undo_activation(std::unique_ptr<sync_device::Processor> processor) noexcept;

  std::shared_ptr<void> instance_guard_;  // first member: released last
  std::shared_ptr<CoreDevice> core_device_;
  std::shared_ptr<sync_device::RealtimeView> realtime_;
  std::shared_ptr<ParamsAdapter> params_;
  std::shared_ptr<const ParameterScaling> scaling_;
  std::shared_ptr<NotificationSink> sink_;
  std::shared_ptr<AudioPortsAdapter> audio_ports_;
  std::shared_ptr<NotePortsAdapter> note_ports_;
  std::shared_ptr<LatencyAdapter> latency_;
  std::shared_ptr<TailAdapter> tail_;
  std::shared_ptr<RenderAdapter> render_;
  std::shared_ptr<RenderModeState> render_mode_;
  std::shared_ptr<PersistentStateAdapter> state_;
  std::shared_ptr<ConfigurableAudioPortsAdapter> configurable_ports_;
  std::shared_ptr<tesk_clap_adapter::GuiExtension> gui_;
  bool not_vst3_ = true;
};

}  // namespace tesk_core_device
