// The product's custom properties in a restored plug-in state. The first byte picks the
// reader; a record that reads is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrane_core_device/state_properties.hpp"

namespace {

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto record = read(text);
  if (!record) return;
  auto written = write(*record);
  if (!written) std::abort();
  auto again = read(*written);
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  namespace d = kestrane_core_device;
  switch (data[0] % 4) {
    case 0: round_trip(text, d::read_state_meta, d::write_state_meta); break;
    case 1: round_trip(text, d::read_oversampling_state, d::write_oversampling_state); break;
    case 2:
      round_trip(text, d::read_active_preset_state, d::write_active_preset_state);
      if (auto preset = d::read_active_preset_state(text)) (void)d::check_restored_active_preset(*preset);
      break;
    default: round_trip(text, d::read_gain_link_state, d::write_gain_link_state); break;
  }
  return 0;
}
