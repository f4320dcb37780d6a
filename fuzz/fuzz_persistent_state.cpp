// The plug-in state bytes a host hands back on restore. A document that reads gives finite
// parameter values and reads back the same after writing it out again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tesk_core_device/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = tesk_core_device::decode_persistent_state(bytes);
  if (!record) return 0;
  for (const auto& [id, value] : record->params) {
    if (!std::isfinite(value)) std::abort();
  }
  auto again = tesk_core_device::decode_persistent_state(tesk_core_device::encode_persistent_state(*record));
  if (!again || *again != *record) std::abort();
  return 0;
}
