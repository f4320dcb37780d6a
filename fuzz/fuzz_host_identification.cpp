// Host identification from the host's name and the executable path, both outside input:
// the input is "<name>\0<executable path>" (no NUL: a name and an unknown path; a leading
// 0xFF byte: no name at all).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tesk_clap_adapter/host_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string_view> name;
  if (!input.empty() && static_cast<unsigned char>(input.front()) == 0xFF) {
    input.remove_prefix(1);
  } else {
    name = input.substr(0, input.find('\0'));
  }
  tesk_clap_adapter::SystemFacts facts;
  if (const auto nul = input.find('\0'); nul != std::string_view::npos) facts.executable_path = std::string(input.substr(nul + 1));
  auto detection = tesk_clap_adapter::HostContext::detect_current(name, facts);
  (void)detection.context.host();
  (void)detection.context.is_validation_or_scan_host();
  (void)tesk_clap_adapter::match_host_names(facts.executable_path, name.value_or(""));
  (void)tesk_clap_adapter::identify_au_host(input);
  return 0;
}
