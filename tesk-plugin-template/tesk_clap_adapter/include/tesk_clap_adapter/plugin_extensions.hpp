// The extension objects a plug-in core hands to the CLAP layer: parameters, state, audio and
// note ports, configurable ports, render mode, tail and latency.
//
// They complete the classes that plugin_instance.hpp declares. The core (the device
// framework) implements them; the CLAP callbacks of each extension call them on the host's
// threads:
//
//     auto params = core->params();                 // std::shared_ptr<PluginParamsExtension>
//     if (auto info = params->get_info(0)) { ... }  // HostParamInfo with host values
//
// Operations that a host may call on its audio thread (params get_value, tail, latency) are
// noexcept and must not block or allocate.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_clap_adapter/plugin_error.hpp"
#include "tesk_clap_adapter/plugin_instance.hpp"

namespace tesk_clap_adapter {

// One parameter as the host sees it (host values). The flags map to CLAP's parameter flag
// bits 0..16 in declaration order.
struct HostParamInfo {
  std::string name;
  std::string module;
  double min_value = 0.0;
  double max_value = 0.0;
  double default_value = 0.0;
  std::uint32_t id = 0;
  bool is_stepped = false;
  bool is_periodic = false;
  bool is_hidden = false;
  bool is_readonly = false;
  bool is_bypass = false;
  bool is_automatable = false;
  bool is_automatable_per_note_id = false;
  bool is_automatable_per_key = false;
  bool is_automatable_per_channel = false;
  bool is_automatable_per_port = false;
  bool is_modulatable = false;
  bool is_modulatable_per_note_id = false;
  bool is_modulatable_per_key = false;
  bool is_modulatable_per_channel = false;
  bool is_modulatable_per_port = false;
  bool requires_process = false;
  bool is_enum = false;

  std::uint32_t clap_flags() const noexcept {
    const bool bits[] = {is_stepped,
                         is_periodic,
                         is_hidden,
                         is_readonly,
                         is_bypass,
                         is_automatable,
                         is_automatable_per_note_id,
                         is_automatable_per_key,
                         is_automatable_per_channel,
                         is_automatable_per_port,
                         is_modulatable,
                         is_modulatable_per_note_id,
                         is_modulatable_per_key,
                         is_modulatable_per_channel,
                         is_modulatable_per_port,
                         requires_process,
                         is_enum};
    std::uint32_t flags = 0;
    for (std::uint32_t bit = 0; bit < 17; ++bit) {
      flags |= bits[bit] ? (1U << bit) : 0U;
    }
    return flags;
  }

  friend bool operator==(const HostParamInfo&, const HostParamInfo&) = default;
};

// The parameter object ("clap.params").
class PluginParamsExtension {
 public:
  virtual ~PluginParamsExtension() = default;
  virtual std::uint32_t count() = 0;
  virtual std::optional<HostParamInfo> get_info(std::uint32_t index) = 0;
  virtual std::expected<double, PluginError> get_value(std::uint32_t param_id) noexcept = 0;
  virtual std::expected<std::string, PluginError> value_to_text(std::uint32_t param_id, double value) = 0;
  virtual std::expected<double, PluginError> text_to_value(std::uint32_t param_id, std::string_view text) = 0;
};
using PluginParamsQuery = PluginParamsExtension;

// Told whether writing the saved bytes to the host failed.
class SaveCompletion {
 public:
  virtual ~SaveCompletion() = default;
  virtual void finished(bool write_failed) = 0;
};

struct SavedState {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<SaveCompletion> completion;  // optional
};

// The state object ("clap.state").
class PluginStateExtension {
 public:
  virtual ~PluginStateExtension() = default;
  virtual std::expected<SavedState, PluginError> save_state() = 0;
  virtual std::expected<void, PluginError> restore_state(std::vector<std::uint8_t> bytes) = 0;
};

enum class AudioPortType : std::uint8_t { Unspecified = 0, Mono = 1, Stereo = 2 };

struct AudioPortInfo {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t channel_count = 0;
  bool is_main = false;
  bool supports_64bits = false;
  bool prefers_64bits = false;
  bool requires_common_sample_size = false;
  AudioPortType port_type = AudioPortType::Unspecified;
  std::optional<std::uint32_t> in_place_pair;

  friend bool operator==(const AudioPortInfo&, const AudioPortInfo&) = default;
};

struct NotePortInfo {
  std::uint32_t id = 0;
  std::uint32_t supported_dialects = 0;
  std::uint32_t preferred_dialect = 0;
  std::string name;

  friend bool operator==(const NotePortInfo&, const NotePortInfo&) = default;
};

struct AudioPortConfigRequest {
  bool is_input = false;
  std::uint32_t port_index = 0;
  std::uint32_t channel_count = 0;
  AudioPortType port_type = AudioPortType::Unspecified;
};

class PluginAudioPortsExtension {
 public:
  virtual ~PluginAudioPortsExtension() = default;
  virtual std::uint32_t audio_port_count(bool is_input) = 0;
  virtual std::optional<AudioPortInfo> audio_port_info(std::uint32_t index, bool is_input) = 0;
};

class PluginNotePortsExtension {
 public:
  virtual ~PluginNotePortsExtension() = default;
  virtual std::uint32_t note_port_count(bool is_input) = 0;
  virtual std::optional<NotePortInfo> note_port_info(std::uint32_t index, bool is_input) = 0;
};

class PluginConfigurableAudioPortsExtension {
 public:
  virtual ~PluginConfigurableAudioPortsExtension() = default;
  virtual bool can_apply_audio_port_configuration(std::span<const AudioPortConfigRequest> requests) = 0;
  virtual std::expected<void, PluginError> apply_audio_port_configuration(
      std::span<const AudioPortConfigRequest> requests) = 0;
};

enum class RenderMode : std::uint8_t { Realtime = 0, Offline = 1 };

class PluginRenderExtension {
 public:
  virtual ~PluginRenderExtension() = default;
  virtual bool has_hard_realtime_requirement() = 0;
  virtual std::expected<void, PluginError> set_render_mode(RenderMode mode) = 0;
};

// May be called on the audio thread: no lock, no allocation.
class PluginTailExtension {
 public:
  virtual ~PluginTailExtension() = default;
  virtual std::uint32_t tail_frames() noexcept = 0;
};

class PluginLatencyExtension {
 public:
  virtual ~PluginLatencyExtension() = default;
  virtual std::uint32_t latency_frames() noexcept = 0;
};

}  // namespace tesk_clap_adapter
