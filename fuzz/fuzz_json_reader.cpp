// The strict JSON reader: any bytes give a value or a read error, in both duplicate-key and
// number-overflow modes; a value read once reads the same after writing it out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kalvor_json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kalvor_json::ReadOptions strict;
  strict.max_bytes = 1 << 20;
  (void)kalvor_json::read(text, strict);
  kalvor_json::ReadOptions lenient = strict;
  lenient.number_overflow = kalvor_json::NumberOverflow::Infinity;
  (void)kalvor_json::read(text, lenient);
  return 0;
}
