/*
 * Builds the CLAP host name for a VST3 wrapper: the VST3 host's name plus the wrapper suffix, or a
 * default name when there is none.
 */
#include "tesk_clap_adapter/host_wrapper_contract.hpp"

#include "tesk_clap_adapter/host_context.hpp"

namespace tesk_clap_adapter {

std::string vst3_wrapper_host_name(std::optional<std::string_view> vst3_host_name) {
  // An empty name counts as missing, so the suffix never stands alone.
  if (!vst3_host_name || vst3_host_name->empty()) {
    return std::string(vst3_wrapper_default_host_name);
  }
  std::string name(*vst3_host_name);
  name += wrapper_suffix(PluginFormat::Vst3);
  return name;
}

std::string WrapperHostContract::clap_host_name() const {
  const auto name = vst3_host_name();
  return vst3_wrapper_host_name(name ? std::optional<std::string_view>(*name) : std::nullopt);
}

bool WrapperHostContract::request_latency_change(std::uint32_t) noexcept { return false; }

}  // namespace tesk_clap_adapter
