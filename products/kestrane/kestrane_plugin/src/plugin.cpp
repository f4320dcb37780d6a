/*
 * Describes the plug-in to its hosts and creates its instances. The entry hands out one factory
 * for the process, and the factory offers a single descriptor and builds an instance when asked
 * for that identifier. Creation opens a diagnostics session, sets up the runtime and the device,
 * adds an editor if the environment provides one, and joins them in an adapter. A guard handed to
 * the adapter closes the diagnostics session again, so each retained instance is matched by a
 * release.
 */
#include "kestrane_plugin/plugin.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include "kestrane_core_device/kestrane_device.hpp"
#include "kestrane_plugin/custom_event_encoder.hpp"
#include "kestrane_plugin/gui_runtime.hpp"
#include "kestrane_plugin/web_ui_assets.hpp"
#include "marrowick_plugin_diagnostics/client.hpp"
#include "tesk_core_device/plugin_adapter.hpp"
#include "tesk_log/log.hpp"

namespace kestrane_plugin {

namespace {

using namespace tesk_clap_adapter;

// The array type of five admits only literals of four characters plus the terminator; other
// lengths do not compile.
constexpr FourCharCode four(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]), static_cast<std::uint8_t>(text[2]),
          static_cast<std::uint8_t>(text[3])};
}
// Packs the first character into the highest byte, so "KstM" becomes 0x4B73744D. The step through
// uint8_t keeps a negative char from spreading its sign over the upper bytes.
constexpr std::uint32_t four_u32(const char (&text)[5]) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
}

constexpr ClapFeature kFeatures[] = {ClapFeature::AudioEffect, ClapFeature::Distortion, ClapFeature::Limiter,
                                     ClapFeature::Mono, ClapFeature::Stereo};

constexpr std::array<AaxStemConfig, 2> kAaxConfigs{{
    {"Mono", 1, 1, four_u32("KstM")},
    {"Stereo", 65538, 65538, four_u32("KstS")},
}};

std::uint32_t aax_config_count() { return static_cast<std::uint32_t>(kAaxConfigs.size()); }
// Valid indexes are 0 and 1, matching aax_config_count; a larger one gives null. The pointer
// refers to a constant table and never expires.
const AaxStemConfig* aax_config(std::uint32_t index) { return index < kAaxConfigs.size() ? &kAaxConfigs[index] : nullptr; }

// Ends the instance's diagnostics when the adapter lets go of it.
class DiagnosticsInstanceGuard {
 public:
  explicit DiagnosticsInstanceGuard(std::shared_ptr<PluginDiagnostics> diagnostics)
      : diagnostics_(std::move(diagnostics)) {}
  // Copies are ruled out because each destructor call releases an instance, and a second one would
  // end a session that was begun once.
  DiagnosticsInstanceGuard(const DiagnosticsInstanceGuard&) = delete;
  DiagnosticsInstanceGuard& operator=(const DiagnosticsInstanceGuard&) = delete;
  ~DiagnosticsInstanceGuard() { diagnostics_->release_instance(); }

 private:
  std::shared_ptr<PluginDiagnostics> diagnostics_;
};

// Keeps no state of its own and forwards everything to the process-wide client, so one object can
// serve all instances.
class ProcessDiagnostics final : public PluginDiagnostics {
 public:
  // The flag is turned round into a consent: refused gives false, otherwise true. An unset consent
  // has already been folded into refused by create_plugin.
  void retain_instance(const HostContext& host, bool reporting_refused) override {
    // The client takes the consent as stored; a refused or unset one suppresses reports.
    client().begin_diagnostic_session(host, reporting_refused ? std::optional<bool>(false) : std::optional<bool>(true));
  }
  marrowick_plugin_diagnostics::InstanceDiagnostics instance(const HostContext& host) override {
    return client().report_instance_created(host);
  }
  void release_instance() override { client().end_diagnostic_session(); }
  void attach_main_thread() override { client().attach_plugin_main_thread(); }
  void detach_main_thread() override { client().detach_plugin_main_thread(); }
  void reset_main_thread_state() override { client().reset_main_thread_tracking(); }

 private:
  static marrowick_plugin_diagnostics::DiagnosticsClient& client() {
    return marrowick_plugin_diagnostics::DiagnosticsClient::process();
  }
};

}  // namespace

// Built on the first call and kept until the process ends, so callers may hold the reference. The
// feature list and the stem functions it refers to are constants of this file and last as long.
const PluginDescriptor& kestrane_descriptor() {
  static const PluginDescriptor descriptor{
      .au = AuDescriptor{"Marrowick", four("Mrwk"), four("aufx"), four("Kstr")},
      .vst3 = Vst3Descriptor{"Fx|Dynamics",
                             {0x6b, 0x65, 0x73, 0x74, 0x72, 0x61, 0x6e, 0x65, 0x4d, 0x72, 0x77, 0x6b, 0x00, 0x01, 0x01,
                              0x01}},
      .id = kKestraneClapId,
      .name = "Kestrane",
      .vendor = "Marrowick",
      .url = "https://www.marrowick.com/kestrane",
      .manual_url = "https://www.marrowick.com/kestrane/manual",
      .support_url = "https://www.marrowick.com/support",
      .version = "1.1.1",
      .description = "Next-generation clipper with graph-based curve control and detailed metering",
      .features = kFeatures,
      .aax = AaxDescriptor{.name = "Kestrane",
                           .stem_config_count = &aax_config_count,
                           .stem_config = &aax_config,
                           .optional_text = std::nullopt,
                           .flags = {0, 1, 1, 1},
                           .category = 0x42,
                           .manufacturer_id = four_u32("Mrwk"),
                           .product_id = four_u32("Kstr"),
                           .side_chain = false},
  };
  return descriptor;
}

std::shared_ptr<PluginDiagnostics> process_diagnostics() {
  static const std::shared_ptr<PluginDiagnostics> diagnostics = std::make_shared<ProcessDiagnostics>();
  return diagnostics;
}

KestranePluginFactory::KestranePluginFactory(std::shared_ptr<PluginDiagnostics> diagnostics, ConsentLoader consent)
    : diagnostics_(std::move(diagnostics)), consent_(std::move(consent)) {}

// There is one plug-in, at index 0; any other index gives an empty result.
std::optional<PluginDescriptor> KestranePluginFactory::descriptor(std::uint32_t index) {
  if (index != 0) return std::nullopt;
  return kestrane_descriptor();
}

std::unique_ptr<PluginInstance> KestranePluginFactory::create_plugin(std::string_view plugin_id,
                                                                     PluginHostServices services) {
  // Checked before the retain below, so an unknown identifier opens no diagnostics session.
  if (plugin_id != kestrane_descriptor().id) return nullptr;

  // Anything but an explicit grant counts as refused, unset included. The consent is loaded again
  // for every instance, so a changed answer applies to the next one created.
  const bool refused = consent_() != kestrane_core_device::CrashReportingConsent::Granted;
  diagnostics_->retain_instance(services.host_context, refused);
  // From here on the guard balances the retain, whether creation succeeds or not.
  auto guard = std::make_shared<DiagnosticsInstanceGuard>(diagnostics_);
  auto instance = diagnostics_->instance(services.host_context);

  auto runtime = tesk_core_device::CoreDevicePluginRuntime::create(services);
  // Installed before the device is created, so the encoder is in place by the time the device has
  // a sink to send through.
  runtime.hub->set_custom_event_encoder(std::make_shared<KestraneCustomDeviceEventEncoder>());
  auto device = kestrane_core_device::new_boxed(runtime.device_sink);

  // The editor, when this build can show one; otherwise the host is offered no GUI.
  std::shared_ptr<GuiExtension> gui;
  if (auto environment = default_editor_environment()) {
    // The names are read once per process, by the first instance that gets an editor; another
    // thread arriving meanwhile waits for it. This has to happen before `environment` is moved
    // into create_product_gui.
    static std::once_flag asset_names_read;
    std::call_once(asset_names_read, [&] {
      marrowick_plugin_diagnostics::DiagnosticsClient::process().set_known_asset_names(
          web_ui_script_names(environment->archive));
    });
    // A static cast makes no check at run time, so edit_control() must really return a
    // KestraneEditControl.
    auto control = std::static_pointer_cast<kestrane_core_device::KestraneEditControl>(device->edit_control());
    // The handles are taken from the device now because the adapter takes ownership of it below.
    gui = create_product_gui(kestrane_descriptor(),
                             {device->main_thread_object(), device->realtime_description(), control,
                              device_edit_controller(control)},
                             services.host_context, services.gui, runtime.hub, std::move(instance),
                             std::move(*environment));
  }

  // The adapter receives the guard along with the device, which ties the diagnostics session to
  // the adapter's hold on it.
  auto adapter = tesk_core_device::CoreDevicePluginAdapter::create(
      std::move(device), {.gui = std::move(gui),
                          .instance_guard = std::move(guard),
                          .sink = runtime.sink,
                          .hub = runtime.hub,
                          .device_sink = runtime.device_sink,
                          .not_vst3 = runtime.not_vst3});
  if (!adapter) {
    TESK_LOG_ERROR(kFactoryLogTarget, "Failed to create Kestrane plugin adapter: {}", adapter.error().display());
    return nullptr;
  }
  return std::move(*adapter);
}

std::optional<tesk_log::LogConfig> KestranePluginEntry::log_config() {
  return tesk_log::LogConfig::default_folder("Kestrane");
}

std::expected<void, PluginError> KestranePluginEntry::init(std::optional<std::string_view>) {
  // Main-thread tracking starts afresh each time the entry is initialised. The path argument is
  // ignored, and the call reports success in every case.
  diagnostics_->reset_main_thread_state();
  return {};
}

std::shared_ptr<PluginFactory> KestranePluginEntry::plugin_factory() {
  // Created on the first call with that entry's diagnostics; later calls return the same factory,
  // even from another entry object.
  static const std::shared_ptr<PluginFactory> factory = std::make_shared<KestranePluginFactory>(diagnostics_);
  return factory;
}

}  // namespace kestrane_plugin
