// The product device: one per plug-in instance, handed to the device framework.
//
// All state of an instance lives in one shared record, KestraneDeviceShared: the parameter
// list, the parameter block the clipper reads, the telemetry, the port channel count, the
// active preset, the gain link and the user preset store. The framework sees it through
// three views (the device, its real-time view and its owner interface) and the editor
// through KestraneEditControl, which also answers the product's "kestrane." commands.
//
//     auto device = kestrane_core_device::new_boxed(runtime.device_sink);
//     auto control = std::static_pointer_cast<KestraneEditControl>(device->edit_control());
//     auto response = co_await control->handle_request(pack_device_request<GetGainLink>({}));
//
// Everything except the processor runs on the host's main thread; the audio thread only
// touches ClipperParameters and TelemetryAtomics through the processor.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvor_sync/poisonable_mutex.hpp"
#include "kestrane_core_device/clipper_processor.hpp"
#include "kestrane_core_device/global_settings.hpp"
#include "kestrane_core_device/telemetry_atomics.hpp"
#include "marrowick_help_document/help_document.hpp"
#include "marrowick_user_presets/store.hpp"
#include "platform_os/launcher.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/gui_notification_hub.hpp"
#include "zev_run_loop/task.hpp"

namespace kestrane_core_device {

namespace sync_device = tesk_core_device::sync_device;
using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;
template <class T>
using Result = std::expected<T, KalvorError>;

inline constexpr std::string_view kInitialPresetId = "initial-state";
inline constexpr std::string_view kGainLinkProperty = "kestrane.gain-link";
inline constexpr std::string_view kOversamplingProperty = "kestrane.oversampling";
inline constexpr std::string_view kActivePresetProperty = "kestrane.active-preset";
inline constexpr std::string_view kStateMetaProperty = "kestrane.state-meta";

enum class KestraneGainLinkMode : std::uint8_t { Linked, Independent };
std::string_view gain_link_text(KestraneGainLinkMode mode) noexcept;  // "linked", "independent"

struct ActivePresetState {
  std::string preset_id{kInitialPresetId};
  std::string name;
  bool operator==(const ActivePresetState&) const = default;
};

struct OversamplingSettings {
  std::uint32_t mode = kDefaultOversamplingMode;  // 0 off, 1 balanced, 2 quality
  std::uint32_t custom_factor = 8;
  std::uint32_t filter_order = kDefaultFilterOrder;
  bool adaa_enabled = kDefaultAdaaEnabled;
  bool operator==(const OversamplingSettings&) const = default;
};

bool is_param_id(std::uint32_t id) noexcept;
// The value a parameter stores for `value`: clamped to 0..1, Bypass snapped to 0 or 1.
double stored_param_value(std::uint32_t id, double value) noexcept;

// Product events for the editor (the editor runtime's encoder turns them into page JSON).
struct ProjectStateRestoredEvent final : sync_device::CustomDeviceEvent {};
struct EditorVisibilityEvent final : sync_device::CustomDeviceEvent {
  explicit EditorVisibilityEvent(bool v) : visible(v) {}
  bool visible;
};
struct DiagnosticSettingsEvent final : sync_device::CustomDeviceEvent {
  explicit DiagnosticSettingsEvent(CrashReportingConsent c) : consent(c) {}
  CrashReportingConsent consent;
};

// What the support commands open things with; tests put fakes here.
struct KestraneCommandServices {
  std::shared_ptr<platform_os::Launcher> launcher;                             // null: the system launcher
  std::optional<marrowick_help_document::EmbeddedHelpDocument> help_document;  // none: the built-in guide
};

// The guide built into the program.
const marrowick_help_document::EmbeddedHelpDocument& kestrane_help_document();

class KestraneDeviceShared final : public sync_device::RealtimeView,
                                   public sync_device::OwnerInterface,
                                   public std::enable_shared_from_this<KestraneDeviceShared> {
 public:
  // `preset_file` replaces the user preset file's place (tests); by default it lies in the
  // settings folder, else in the private temporary folder.
  static std::shared_ptr<KestraneDeviceShared> create(
      std::shared_ptr<sync_device::DeviceNotificationSink> sink,
      std::optional<std::filesystem::path> preset_file = std::nullopt);

  // --- RealtimeView
  std::uint32_t audio_port_count(sync_device::Direction direction) noexcept override;
  std::optional<std::uint32_t> audio_port_channel_count(std::uint32_t index,
                                                        sync_device::Direction direction) noexcept override;
  std::uint32_t note_port_count(sync_device::Direction direction) noexcept override;
  std::uint32_t param_count() noexcept override;
  sync_device::RtResult<double> param_base_value(std::uint32_t param_id) noexcept override;
  sync_device::TailLength tail() noexcept override { return sync_device::TailLength::none(); }

  // --- OwnerInterface
  Result<std::vector<sync_device::ParamInfo>> list_param_info() override;
  Result<sync_device::DeviceAudioPortInfo> audio_port_info(std::uint32_t index,
                                                           sync_device::Direction direction) override;
  Result<sync_device::DeviceNotePortInfo> note_port_info(std::uint32_t index,
                                                         sync_device::Direction direction) override;
  Result<std::string> param_value_to_text(std::uint32_t param_id, double value) override;
  Result<double> text_to_param_value(std::uint32_t param_id, std::string_view text) override;
  Result<double> apply_param_input(std::uint32_t param_id, double value) override;
  Result<sync_device::DeviceStateRecord> save_state() override;  // state_properties.cpp

  // --- device state operations (main thread)
  void set_gain_link_mode(KestraneGainLinkMode mode);
  KestraneGainLinkMode gain_link_mode() const noexcept;
  Result<ActivePresetState> active_preset_state();
  Result<void> set_active_preset(std::string preset_id, std::string name, bool notify);
  Result<bool> store_oversampling_settings(const OversamplingSettings& settings);
  OversamplingSettings oversampling_settings() const noexcept;
  // Stores a parameter value by the device's rules; INVALID_ARGUMENT "Unknown parameter id: {}".
  Result<double> store_param(std::uint32_t param_id, double value);
  void notify(sync_device::DeviceNotification notification);
  // Seam: the framework's sink has no keyed property notification yet; a change marks the
  // host's state dirty (the effect the keyed one has) and logs the key.
  void notify_property_changed(std::string_view key);

  const std::shared_ptr<ClipperParameters>& parameters() const noexcept { return params_; }
  const std::shared_ptr<TelemetryAtomics>& telemetry() const noexcept { return telemetry_; }
  const std::shared_ptr<marrowick_user_presets::UserPresetStore>& presets() const noexcept { return presets_; }
  std::uint32_t channel_count() const noexcept { return channel_count_.load(std::memory_order_relaxed); }
  void set_channel_count(std::uint32_t count) noexcept { channel_count_.store(count, std::memory_order_relaxed); }
  void set_gain_link_flag(bool linked) noexcept { gain_link_.store(linked, std::memory_order_relaxed); }
  const KestraneCommandServices& command_services() const noexcept { return services_; }
  void set_command_services(KestraneCommandServices services) { services_ = std::move(services); }
  // The active preset's lock, for tests that poison it.
  kalvor_sync::PoisonableMutex<ActivePresetState>& active_preset_lock() noexcept { return active_preset_; }

  KestraneDeviceShared(std::shared_ptr<sync_device::DeviceNotificationSink> sink,
                       std::shared_ptr<marrowick_user_presets::UserPresetStore> presets);

 private:
  std::vector<sync_device::ParamInfo> param_list_;
  std::vector<sync_device::DeviceAudioPortInfo> inputs_;
  std::vector<sync_device::DeviceAudioPortInfo> outputs_;
  std::shared_ptr<marrowick_user_presets::UserPresetStore> presets_;
  std::shared_ptr<ClipperParameters> params_;
  std::shared_ptr<TelemetryAtomics> telemetry_;
  std::shared_ptr<sync_device::DeviceNotificationSink> sink_;
  std::atomic<std::uint32_t> channel_count_{2};
  kalvor_sync::PoisonableMutex<ActivePresetState> active_preset_{"active preset"};
  std::atomic<bool> gain_link_{false};
  KestraneCommandServices services_;
};

struct DeviceCommandRequest;
struct DeviceCommandResponse;

class KestraneEditControl final : public sync_device::EditControl {
 public:
  explicit KestraneEditControl(std::shared_ptr<KestraneDeviceShared> shared) : shared_(std::move(shared)) {}

  Result<void> begin_param_gesture(std::uint32_t param_id) override;
  Result<sync_device::AppliedValue> set_param_value(std::uint32_t param_id, sync_device::EditInput input) override;
  Result<void> end_param_gesture(std::uint32_t param_id) override;
  // Answers one "kestrane." command; the task runs when the caller drives it on the GUI
  // thread and suspends only while a worker-pool job runs (command_handler.cpp).
  // Seam: the framework's EditControl has no request operation yet, so the editor runtime
  // reaches this through the concrete type (edit_control() returns a KestraneEditControl).
  zev_run_loop::Task<Result<DeviceCommandResponse>> handle_request(DeviceCommandRequest request);

  const std::shared_ptr<KestraneDeviceShared>& shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<KestraneDeviceShared> shared_;
};

class KestraneDevice final : public sync_device::Device {
 public:
  explicit KestraneDevice(std::shared_ptr<KestraneDeviceShared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<sync_device::RealtimeView> realtime_description() override { return shared_; }
  std::shared_ptr<sync_device::OwnerInterface> main_thread_object() override { return shared_; }
  std::shared_ptr<sync_device::EditControl> edit_control() override {
    return std::make_shared<KestraneEditControl>(shared_);
  }
  Result<sync_device::DeviceActivationResult> activate(const sync_device::DeviceActivation& activation) override;
  Result<void> deactivate(std::unique_ptr<sync_device::Processor> processor) override;
  Result<void> load_state(sync_device::DeviceStateRecord record) override;  // state_properties.cpp
  bool can_apply_audio_port_layout(const sync_device::AudioPortLayout& layout) override;
  Result<void> apply_audio_port_layout(sync_device::AudioPortLayout layout) override;

  const std::shared_ptr<KestraneDeviceShared>& shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<KestraneDeviceShared> shared_;
};

std::unique_ptr<KestraneDevice> new_boxed(std::shared_ptr<sync_device::DeviceNotificationSink> sink,
                                          std::optional<std::filesystem::path> preset_file = std::nullopt);

// The clipper behind the framework's processor interface: converts the segment's parameter
// events and audio windows, preallocated at activation.
class ClipperDeviceProcessor final : public sync_device::Processor {
 public:
  explicit ClipperDeviceProcessor(std::unique_ptr<PrecisionProcessor> processor);
  sync_device::RtResult<sync_device::ProcessOutcome> process(sync_device::DeviceProcessContext& context) noexcept override;
  sync_device::RtResult<bool> apply_param_events(
      const sync_device::EventBuffer<sync_device::ParamEvent>& params) noexcept override;
  void reset() noexcept override { processor_->reset(); }

 private:
  std::unique_ptr<PrecisionProcessor> processor_;
  std::vector<DeviceEvent> events_;
  std::vector<ParamInputEvent> param_inputs_;
};

}  // namespace kestrane_core_device
