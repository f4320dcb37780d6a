// The product core of one plug-in instance, as the adapter drives it.
//
// The product factory creates one PluginInstance in plugin.init; the adapter then asks it
// for its processor and its extension objects and drives its lifecycle:
//
//     auto inactive = core->initialize_processor();                 // plugin.init
//     auto outcome = core->activate({tail, 48000.0, 1, 512}, std::move(*inactive));
//     auto back = core->deactivate(std::move(outcome->processor));  // plugin.deactivate
//
// Errors never reach the host: the adapter logs their display text and answers the
// callback's failure value. Exceptions are caught at the callback boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "tesk_clap_adapter/plugin_error.hpp"
#include "tesk_clap_adapter/process.hpp"

namespace tesk_clap_adapter {

class HostTail;
class GuiExtension;
// The extension objects' operations belong to the extensions that use them; the adapter
// only holds and hands out shared references.
class PluginParamsExtension;
class PluginAudioPortsExtension;
class PluginConfigurableAudioPortsExtension;
class PluginNotePortsExtension;
class PluginStateExtension;
class PluginRenderExtension;
class PluginTailExtension;
class PluginLatencyExtension;

struct ActivationRequest {
  std::shared_ptr<HostTail> host_tail;  // only when the core has a tail object and the host a tail extension
  double sample_rate = 0.0;
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
};

struct ActivationOutcome {
  std::unique_ptr<ActiveProcessor> processor;
  bool latency_changed = false;
};

class PluginInstance {
 public:
  virtual ~PluginInstance() = default;

  virtual std::expected<std::unique_ptr<InactiveProcessor>, PluginError> initialize_processor() = 0;
  // On an error the inactive processor is gone.
  virtual std::expected<ActivationOutcome, PluginError> activate(ActivationRequest request,
                                                                 std::unique_ptr<InactiveProcessor> inactive) = 0;
  virtual std::expected<std::unique_ptr<InactiveProcessor>, PluginError> deactivate(
      std::unique_ptr<ActiveProcessor> active) = 0;
  // Called once, after both processors are gone and before the core is released.
  virtual void destroy() = 0;
  virtual void on_main_thread() = 0;

  virtual std::shared_ptr<PluginAudioPortsExtension> audio_ports() { return nullptr; }
  virtual std::shared_ptr<PluginConfigurableAudioPortsExtension> configurable_audio_ports() { return nullptr; }
  virtual std::shared_ptr<PluginNotePortsExtension> note_ports() { return nullptr; }
  virtual std::shared_ptr<PluginParamsExtension> params() = 0;
  virtual std::shared_ptr<PluginStateExtension> state() { return nullptr; }
  virtual std::shared_ptr<GuiExtension> gui() { return nullptr; }
  virtual std::shared_ptr<PluginRenderExtension> render() { return nullptr; }
  virtual std::shared_ptr<PluginTailExtension> tail() { return nullptr; }
  virtual std::shared_ptr<PluginLatencyExtension> latency() { return nullptr; }
};

}  // namespace tesk_clap_adapter
