// What the plug-in relies on from the VST3 wrapper layer that loads it in VST3 hosts.
//
// The wrapper presents itself to the CLAP side as a host whose name is the VST3 host's name
// followed by " (CLAP-as-VST3)" (HostContext reads the format and the real host from it),
// and offers the host-latency-change extension with a function that always answers false,
// so a latency change falls back to a restart request. A wrapper implements this interface:
//
//     class Vst3WrapperHost final : public WrapperHostContract {
//       std::optional<std::string> vst3_host_name() const override { return known_name_; }
//     };
//     wrapper.clap_host_name();              // "Cubase (CLAP-as-VST3)"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_clap_adapter {

inline constexpr std::string_view vst3_wrapper_default_host_name = "CLAP-As-VST3-Wrapper";
inline constexpr const char* host_latency_change_extension_id = "com.marrowick.tesk.host-latency-change/0";

// "<VST3 host name> (CLAP-as-VST3)" for a known non-empty name, else the wrapper's default name.
std::string vst3_wrapper_host_name(std::optional<std::string_view> vst3_host_name);

class WrapperHostContract {
 public:
  virtual ~WrapperHostContract() = default;

  // The VST3 host application's name once the wrapper knows it.
  virtual std::optional<std::string> vst3_host_name() const = 0;

  // The name the wrapper's CLAP host record carries.
  std::string clap_host_name() const;

  // The wrapper's answer to a latency change offered through the host-latency-change
  // extension: never taken, so the plug-in asks for a restart instead.
  static bool request_latency_change(std::uint32_t latency_samples) noexcept;
};

}  // namespace tesk_clap_adapter
