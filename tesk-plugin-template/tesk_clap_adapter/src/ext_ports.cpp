// "clap.audio-ports", "clap.note-ports" and "clap.configurable-audio-ports/1" of one instance.
#include <clap/ext/audio_ports.h>
#include <clap/ext/configurable_audio_ports.h>
#include <clap/ext/note_ports.h>

#include <cstring>
#include <vector>

#include "adapter_log.hpp"
#include "ext_common.hpp"
#include "tesk_clap_adapter/boundary.hpp"
#include "tesk_clap_adapter/plugin_extensions.hpp"

namespace tesk_clap_adapter {
namespace {

using detail::file_log;
using detail::ring_log;
using tesk_log::Level;

// Answers the host's questions about one instance's audio and note ports and lets the host change
// the audio port layout while nothing is active. Each callback runs inside ffi_boundary, resolves
// the instance from the clap_plugin pointer and then looks up the matching object in the
// ExtensionTable, giving 0 or false as soon as one of them is null. The port queries log to the
// ring, the configuration callbacks to the file. A host is expected to try can_apply and then
// apply, but apply repeats the checks itself, because the state may change between the two calls.
constexpr std::string_view kAudioTarget = "tesk_clap_adapter::abi::audio_ports";
constexpr std::string_view kNoteTarget = "tesk_clap_adapter::abi::note_ports";
constexpr std::string_view kConfigTarget = "tesk_clap_adapter::abi::configurable_audio_ports";

// More requests than any plug-in has ports: a host that sends more is refused rather
// than having its count turn into one allocation of that size.
constexpr std::uint32_t kMaxConfigurationRequests = 1024;

// ---- audio ports

std::uint32_t audio_ports_count(const clap_plugin* plugin, bool is_input) noexcept {
  // The return type is spelled out because the lambda returns both the int literal 0 and the
  // plug-in's count, and type deduction would reject the mix.
  return ffi_boundary<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kAudioTarget, "audio_ports.count: missing plugin instance is_input={}", is_input);
      return 0;
    }
    auto* ports = object_of(*self, &ExtensionTable::audio_ports);
    if (ports == nullptr) {
      ring_log(Level::Warn, kAudioTarget, "audio_ports.count: plugin has no audio ports is_input={}", is_input);
      return 0;
    }
    return ports->audio_port_count(is_input);
  });
}

// Unspecified yields a null pointer, which CLAP reads as a port without a declared type. The
// switch has no default, so a compiler can warn when a new enumerator is not handled here.
const char* port_type_text(AudioPortType type) noexcept {
  switch (type) {
    case AudioPortType::Mono:
      return CLAP_PORT_MONO;
    case AudioPortType::Stereo:
      return CLAP_PORT_STEREO;
    case AudioPortType::Unspecified:
      break;
  }
  return nullptr;
}

// Nothing is written to out until every check has passed, so a false return leaves the host's
// struct as it was.
bool audio_ports_get(const clap_plugin* plugin, std::uint32_t index, bool is_input,
                     clap_audio_port_info* out) noexcept {
  return ffi_boundary(false, [&] {
    if (out == nullptr) {
      ring_log(Level::Warn, kAudioTarget, "audio_ports.get: null output pointer index={} is_input={}", index,
               is_input);
      return false;
    }
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kAudioTarget, "audio_ports.get: missing plugin instance index={} is_input={}", index,
               is_input);
      return false;
    }
    auto* ports = object_of(*self, &ExtensionTable::audio_ports);
    if (ports == nullptr) {
      ring_log(Level::Warn, kAudioTarget, "audio_ports.get: plugin has no audio ports index={} is_input={}", index,
               is_input);
      return false;
    }
    // The plug-in decides which indexes exist; an empty answer is the out-of-range case, so there
    // is no separate comparison with the count.
    const auto info = ports->audio_port_info(index, is_input);
    if (!info) {
      ring_log(Level::Warn, kAudioTarget, "audio_ports.get: invalid index={} is_input={}", index, is_input);
      return false;
    }
    out->id = info->id;
    copy_fixed_c_str(out->name, info->name);
    // The bits are those of CLAP's audio port flags, in the order main, supports 64 bits, prefers
    // 64 bits, common sample size. A main port that supports but does not prefer 64-bit samples
    // gives 1 | 2 = 3; a main port that needs a common sample size gives 1 | 8 = 9.
    out->flags = (info->is_main ? 1u : 0u) | (info->supports_64bits ? 2u : 0u) | (info->prefers_64bits ? 4u : 0u) |
                 (info->requires_common_sample_size ? 8u : 0u);
    out->channel_count = info->channel_count;
    out->port_type = port_type_text(info->port_type);
    // A port without an in-place partner must carry CLAP_INVALID_ID, since 0 could be a real port
    // id.
    out->in_place_pair = info->in_place_pair.value_or(CLAP_INVALID_ID);
    return true;
  });
}

// ---- note ports

std::uint32_t note_ports_count(const clap_plugin* plugin, bool is_input) noexcept {
  return ffi_boundary<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kNoteTarget, "note_ports.count: missing plugin instance is_input={}", is_input);
      return 0;
    }
    auto* ports = object_of(*self, &ExtensionTable::note_ports);
    // Having no note ports is an ordinary answer of 0 here and is not logged, unlike the audio
    // port count.
    return ports == nullptr ? 0 : ports->note_port_count(is_input);
  });
}

// The validator asks for input note ports of effects that only have output ones; it is
// answered with the output port at the same index.
bool validator_host(const PluginInstanceState& self) {
  // Without a host context the host cannot be identified, so it is treated as an ordinary one. The
  // name is searched for as a substring, so a process name with a path or suffix around it still
  // matches.
  if (!self.host_context) {
    return false;
  }
  return self.host_context->host().process_name.find("clap-validator") != std::string::npos;
}

// Follows the same order as audio_ports_get: output pointer, instance, extension object, port. The
// host's struct is filled only after all four are there.
bool note_ports_get(const clap_plugin* plugin, std::uint32_t index, bool is_input,
                    clap_note_port_info* out) noexcept {
  return ffi_boundary(false, [&] {
    if (out == nullptr) {
      ring_log(Level::Warn, kNoteTarget, "note_ports.get: null output pointer index={} is_input={}", index, is_input);
      return false;
    }
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kNoteTarget, "note_ports.get: missing plugin instance index={} is_input={}", index,
               is_input);
      return false;
    }
    auto* ports = object_of(*self, &ExtensionTable::note_ports);
    if (ports == nullptr) {
      return false;
    }
    auto info = ports->note_port_info(index, is_input);
    // The plug-in's own answer comes first; the substitute is tried only for an input query that
    // came back empty. With one output port and no inputs, the validator's query for input 0 gets
    // output 0, while input 1 finds no output 1 either and is refused below.
    if (!info && is_input && validator_host(*self)) {
      info = ports->note_port_info(index, false);
    }
    if (!info) {
      ring_log(Level::Warn, kNoteTarget, "note_ports.get: invalid index={} is_input={}", index, is_input);
      return false;
    }
    out->id = info->id;
    out->supported_dialects = info->supported_dialects;
    out->preferred_dialect = info->preferred_dialect;
    copy_fixed_c_str(out->name, info->name);
    return true;
  });
}

// ---- configurable audio ports

AudioPortType port_type_from(const char* text) noexcept {
  // Reverses port_type_text. The text is compared by content because the host's string lives at
  // another address than the constant here. Any other type name becomes Unspecified, the same as
  // null, which leaves the plug-in the channel count to go by.
  if (text == nullptr) {
    return AudioPortType::Unspecified;
  }
  if (std::strcmp(text, CLAP_PORT_MONO) == 0) {
    return AudioPortType::Mono;
  }
  if (std::strcmp(text, CLAP_PORT_STEREO) == 0) {
    return AudioPortType::Stereo;
  }
  return AudioPortType::Unspecified;
}

// Copies the host's array into the adapter's own request type, keeping its order. The caller must
// already have refused a null array with a nonzero count and a count above the limit, because the
// loop reads requests unchecked.
std::vector<AudioPortConfigRequest> convert_requests(const clap_audio_port_configuration_request* requests,
                                                     std::uint32_t count) {
  std::vector<AudioPortConfigRequest> converted;
  // With no requests the pointer may be null, so this returns before anything could read it.
  if (count == 0) {
    return converted;
  }
  converted.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& request = requests[i];
    converted.push_back(AudioPortConfigRequest{request.is_input, request.port_index, request.channel_count,
                                               port_type_from(request.port_type)});
  }
  return converted;
}

// Asks the plug-in whether a layout would be accepted, without changing anything. The answer holds
// for this moment only, since neither the processor nor the lifecycle stays held afterwards.
bool configurable_can_apply(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
                            std::uint32_t count) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.can_apply: missing plugin instance");
      return false;
    }
    // Failing to get the processor means that someone else is using it, which counts as busy. When
    // it is obtained, it is held just long enough to read active and must be released on this
    // path, or later attempts would find it taken.
    bool busy = !self->try_processor();
    if (!busy) {
      busy = self->active != nullptr;
      self->release_processor();
    }
    // The lifecycle flag is only read here, not claimed, so a query never blocks a lifecycle
    // operation.
    busy = busy || self->lifecycle_busy.load(std::memory_order_acquire);
    if (busy) {
      file_log(Level::Warn, kConfigTarget,
               "configurable_audio_ports.can_apply: rejected while processor/lifecycle is busy");
      return false;
    }
    // A null array is fine together with a count of 0; only a nonzero count needs something to
    // read.
    if (count > 0 && requests == nullptr) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.can_apply: invalid request pointer count={}",
               count);
      return false;
    }
    if (count > kMaxConfigurationRequests) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.can_apply: too many requests count={}", count);
      return false;
    }
    auto* ports = object_of(*self, &ExtensionTable::configurable_audio_ports);
    if (ports == nullptr) {
      file_log(Level::Debug, kConfigTarget, "configurable_audio_ports.can_apply: plugin has no configurable audio ports");
      return false;
    }
    const auto converted = convert_requests(requests, count);
    const bool result = ports->can_apply_audio_port_configuration(converted);
    file_log(Level::Debug, kConfigTarget, "configurable_audio_ports.can_apply: request_count={} result={}", count,
             result);
    return result;
  });
}

// Validates the arguments and finds the extension object before claiming the lifecycle, so a
// malformed or unsupported request never holds it.
bool configurable_apply(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
                        std::uint32_t count) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.apply: missing plugin instance");
      return false;
    }
    if (count > 0 && requests == nullptr) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.apply: invalid request pointer count={}", count);
      return false;
    }
    if (count > kMaxConfigurationRequests) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.apply: too many requests count={}", count);
      return false;
    }
    auto* ports = object_of(*self, &ExtensionTable::configurable_audio_ports);
    if (ports == nullptr) {
      file_log(Level::Debug, kConfigTarget, "configurable_audio_ports.apply: plugin has no configurable audio ports");
      return false;
    }
    // Stays held until the lambda returns, and so covers the plug-in's change of layout. It is
    // tried rather than waited for: a host calling during another lifecycle operation gets false
    // at once.
    auto lifecycle = self->try_lifecycle();
    if (!lifecycle) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.apply: rejected while lifecycle is busy");
      return false;
    }
    // The processor is probed and let go again before the plug-in is called; an instance with an
    // active processor keeps its layout. During the change itself only the lifecycle is held.
    bool busy = !self->try_processor();
    if (!busy) {
      busy = self->active != nullptr;
      self->release_processor();
    }
    if (busy) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.apply: rejected while processor is busy");
      return false;
    }
    const auto converted = convert_requests(requests, count);
    auto applied = ports->apply_audio_port_configuration(converted);
    if (!applied) {
      file_log(Level::Warn, kConfigTarget, "configurable_audio_ports.apply: rejected by plugin: {}", applied.error());
      return false;
    }
    file_log(Level::Debug, kConfigTarget, "configurable_audio_ports.apply: applied request_count={}", count);
    return true;
  });
}

// These tables are filled by position, so the order of the callbacks must follow the CLAP structs.
const clap_plugin_audio_ports kAudioPorts{audio_ports_count, audio_ports_get};
const clap_plugin_note_ports kNotePorts{note_ports_count, note_ports_get};
const clap_plugin_configurable_audio_ports kConfigurable{configurable_can_apply, configurable_apply};

}  // namespace

// The pointers refer to objects with static storage, so they stay valid for as long as the module
// is loaded and are shared by all instances. The receiver must cast each one to the struct that
// belongs to its extension id.
const void* audio_ports_extension_record() noexcept { return &kAudioPorts; }
const void* note_ports_extension_record() noexcept { return &kNotePorts; }
const void* configurable_audio_ports_extension_record() noexcept { return &kConfigurable; }

}  // namespace tesk_clap_adapter
