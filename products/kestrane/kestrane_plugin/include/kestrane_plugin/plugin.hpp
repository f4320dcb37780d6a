// The Kestrane plug-in as the CLAP entry sees it: the product's descriptor, its entry hooks
// and its factory, which assembles one instance from the product device, the device
// framework and diagnostics.
//
//     std::shared_ptr<tesk_clap_adapter::PluginEntry> tesk_clap_adapter::create_product_entry() {
//       return std::make_shared<kestrane_plugin::KestranePluginEntry>();
//     }
//
// Instances offer the host their editor ("clap.gui") when the build has a web view for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "kestrane_core_device/global_settings.hpp"
#include "marrowick_plugin_diagnostics/session.hpp"
#include "tesk_clap_adapter/plugin_entry.hpp"

namespace kestrane_plugin {

inline constexpr std::string_view kKestraneClapId = "com.marrowick.kestrane";
inline constexpr std::string_view kFactoryLogTarget = "kestrane_plugin::factory";

// The one static description of the product.
const tesk_clap_adapter::PluginDescriptor& kestrane_descriptor();

// What the factory and the entry ask of the process-wide diagnostics client.
class PluginDiagnostics {
 public:
  virtual ~PluginDiagnostics() = default;
  // Counts a live instance; the first one starts the diagnostic session.
  virtual void retain_instance(const tesk_clap_adapter::HostContext& host, bool reporting_refused) = 0;
  // Reports the new instance; its record goes with every editor report of the instance.
  virtual marrowick_plugin_diagnostics::InstanceDiagnostics instance(const tesk_clap_adapter::HostContext& host) = 0;
  // Balances one retain_instance; the last one ends the session.
  virtual void release_instance() = 0;
  virtual void attach_main_thread() = 0;
  virtual void detach_main_thread() = 0;
  virtual void reset_main_thread_state() = 0;
};

// The process's diagnostics client behind that interface.
std::shared_ptr<PluginDiagnostics> process_diagnostics();

using ConsentLoader = std::function<kestrane_core_device::CrashReportingConsent()>;

class KestranePluginFactory final : public tesk_clap_adapter::PluginFactory {
 public:
  explicit KestranePluginFactory(std::shared_ptr<PluginDiagnostics> diagnostics = process_diagnostics(),
                                 ConsentLoader consent = &kestrane_core_device::load_kestrane_diagnostic_settings_blocking);

  std::uint32_t plugin_count() override { return 1; }
  std::optional<tesk_clap_adapter::PluginDescriptor> descriptor(std::uint32_t index) override;
  std::unique_ptr<tesk_clap_adapter::PluginInstance> create_plugin(
      std::string_view plugin_id, tesk_clap_adapter::PluginHostServices services) override;

 private:
  std::shared_ptr<PluginDiagnostics> diagnostics_;
  ConsentLoader consent_;
};

class KestranePluginEntry final : public tesk_clap_adapter::PluginEntry {
 public:
  explicit KestranePluginEntry(std::shared_ptr<PluginDiagnostics> diagnostics = process_diagnostics())
      : diagnostics_(std::move(diagnostics)) {}

  std::optional<tesk_log::LogConfig> log_config() override;
  std::expected<void, tesk_clap_adapter::PluginError> init(std::optional<std::string_view> plugin_path) override;
  void deinit() override {}
  void attach_main_thread() override { diagnostics_->attach_main_thread(); }
  void detach_main_thread() override { diagnostics_->detach_main_thread(); }
  // The process-wide factory, made on first use.
  std::shared_ptr<tesk_clap_adapter::PluginFactory> plugin_factory() override;

 private:
  std::shared_ptr<PluginDiagnostics> diagnostics_;
};

}  // namespace kestrane_plugin
