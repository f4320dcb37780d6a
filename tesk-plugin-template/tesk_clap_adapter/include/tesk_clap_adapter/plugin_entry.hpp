// What a product gives the adapter: its entry object and its plug-in factory.
//
// The bundle's exported CLAP entry drives one PluginEntry for the whole process. The first
// entry init asks it for the log configuration and runs its init hook; the factory it
// returns describes the plug-ins and, in plugin.init, assembles each instance's core:
//
//     class MyFactory final : public PluginFactory {
//       std::uint32_t plugin_count() override { return 1; }
//       std::optional<PluginDescriptor> descriptor(std::uint32_t i) override { ... }
//       std::unique_ptr<PluginInstance> create_plugin(std::string_view id, PluginHostServices services) override;
//     };
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "tesk_clap_adapter/descriptor.hpp"
#include "tesk_clap_adapter/host.hpp"
#include "tesk_clap_adapter/host_context.hpp"
#include "tesk_clap_adapter/plugin_error.hpp"
#include "tesk_clap_adapter/plugin_instance.hpp"
#include "tesk_log/file_logger.hpp"

namespace tesk_clap_adapter {

// Handed to the product factory when plugin.init assembles an instance's core.
struct PluginHostServices {
  HostContext host_context;
  std::shared_ptr<HostParams> params;
  std::shared_ptr<HostState> state;
  std::shared_ptr<HostAudioPorts> audio_ports;
  std::shared_ptr<HostNotePorts> note_ports;
  std::shared_ptr<HostLifecycle> lifecycle;
  std::shared_ptr<HostGui> gui;
};

class PluginFactory {
 public:
  virtual ~PluginFactory() = default;
  virtual std::uint32_t plugin_count() = 0;
  virtual std::optional<PluginDescriptor> descriptor(std::uint32_t index) = 0;
  // Null refuses the id.
  virtual std::unique_ptr<PluginInstance> create_plugin(std::string_view plugin_id, PluginHostServices services) = 0;
};

class PluginEntry {
 public:
  virtual ~PluginEntry() = default;
  virtual std::optional<tesk_log::LogConfig> log_config() = 0;
  // Runs when the entry's init count goes from 0 to 1.
  virtual std::expected<void, PluginError> init(std::optional<std::string_view> plugin_path) = 0;
  // Runs when the count returns to 0.
  virtual void deinit() = 0;
  // Record and clear the calling thread as the plug-in main thread (diagnostics).
  virtual void attach_main_thread() = 0;
  virtual void detach_main_thread() = 0;
  virtual std::shared_ptr<PluginFactory> plugin_factory() = 0;
};

}  // namespace tesk_clap_adapter
