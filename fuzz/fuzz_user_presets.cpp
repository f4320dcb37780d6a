// The user presets file as found on disk.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "marrowick_user_presets/file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)marrowick_user_presets::parse_user_preset_file(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
