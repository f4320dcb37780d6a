// Text a host or a user types for a parameter value. The first byte picks the reader.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrane_core_device/host_params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  namespace d = kestrane_core_device;
  switch (data[0] % 4) {
    case 0:
      if (auto v = d::parse_decibel_text(text, "Threshold"); v && std::isnan(*v)) std::abort();
      break;
    case 1:
      // Percent values are clamped to 0..1.
      if (auto v = d::parse_percent_text(text, "Mix"); v && !(*v >= 0.0 && *v <= 1.0)) std::abort();
      break;
    case 2:
      if (auto v = d::parse_choice_text(text, "Bypass"); v && *v != 0.0 && *v != 1.0) std::abort();
      break;
    default:
      if (auto v = d::parse_oversampling_mode(text); v && *v > 2) std::abort();
      break;
  }
  return 0;
}
