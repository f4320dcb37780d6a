// Two small extensions for the format wrappers: "com.marrowick.tesk.au-host-identifier/1",
// through which an AU wrapper reports the bundle identifier of its host, and
// "clap.plugin-info-as-vst3/0", which answers the VST3 wrapper two fixed values.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ext_common.hpp"
#include "kalvor_json/utf8.hpp"
#include "platform_cf_string/cf_string.hpp"
#include "tesk_clap_adapter/au_host_identifier.hpp"
#include "tesk_clap_adapter/boundary.hpp"

namespace tesk_clap_adapter {
namespace {

// The identifier's text, or none when the string object does not convert to valid UTF-8.
std::optional<std::string> identifier_text(platform_cf_string::CfStringRef string) {
  std::vector<char> buffer(platform_cf_string::max_utf8_size(string) + 1, '\0');
  if (!platform_cf_string::get_utf8(string, buffer)) {
    return std::nullopt;
  }
  const void* nul = std::memchr(buffer.data(), '\0', buffer.size());
  if (nul == nullptr) {
    return std::nullopt;
  }
  const std::string_view text(buffer.data(), static_cast<const char*>(nul) - buffer.data());
  if (!kalvor_json::is_valid_utf8(text)) {
    return std::nullopt;
  }
  return std::string(text);
}

bool au_host_identifier_set(const clap_plugin* plugin, const void* host_identifier) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr || !self->au_host_identifier_writer) {
      return false;
    }
    if (host_identifier == nullptr) {
      self->au_host_identifier_writer->set(std::nullopt);
      return true;
    }
    auto text = identifier_text(static_cast<platform_cf_string::CfStringRef>(host_identifier));
    if (!text) {
      return false;
    }
    self->au_host_identifier_writer->set(std::move(*text));
    return true;
  });
}

// "clap.plugin-info-as-vst3/0": how the format wrapper maps note ports and expressions.
struct PluginInfoAsVst3 {
  std::uint32_t (*get_num_midi_channels)(const clap_plugin* plugin, std::uint32_t note_port);
  std::uint32_t (*supported_note_expressions)(const clap_plugin* plugin);
};

std::uint32_t num_midi_channels(const clap_plugin*, std::uint32_t) noexcept { return 1; }
std::uint32_t supported_note_expressions(const clap_plugin*) noexcept { return 0; }

const tesk_au_host_identifier_t kAuHostIdentifier{au_host_identifier_set};
const PluginInfoAsVst3 kPluginInfoAsVst3{num_midi_channels, supported_note_expressions};

}  // namespace

const void* au_host_identifier_extension_record() noexcept { return &kAuHostIdentifier; }
const void* plugin_info_as_vst3_extension_record() noexcept { return &kPluginInfoAsVst3; }

}  // namespace tesk_clap_adapter
