// The global settings file as found on disk.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrane_core_device/global_settings.hpp"

// Runs both parsers on the same bytes and drops their results, so only a crash, sanitizer report
// or escaping exception fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kestrane_core_device::parse_kestrane_global_settings(bytes);
  (void)kestrane_core_device::parse_language_setting(bytes);
  return 0;
}
