// The one UTF-8 reader of the code: well-formed sequences only, so no overlong forms, no
// surrogates and nothing above U+10FFFF. The JSON reader and writer check text with it, and
// other modules decode with it.
//
//     kalvor_json::is_valid_utf8("Kestrane \xE2\x9C\x93");  // true
//     kalvor_json::is_valid_utf8("\xC0\xAF");               // false: overlong
//     kalvor_json::decode_utf8("\xE3\x80\x80 x");          // {U+3000, 3}
//     kalvor_json::decode_utf8("\xC0\xA0 x");               // {0, 0}: an overlong space is no space
#pragma once

#include <cstddef>
#include <string_view>

namespace kalvor_json {

// Length (2 to 4) of the well-formed multi-byte sequence at the start of `text`, or 0
// when `text` is empty or does not start with one (a single ASCII byte included).
std::size_t utf8_sequence_length(std::string_view text) noexcept;

// One code point and the length of its sequence (1 to 4).
struct Utf8CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// The code point at the start of `text` (an ASCII byte included); length 0 when `text` is
// empty or does not start with a well-formed sequence.
Utf8CodePoint decode_utf8(std::string_view text) noexcept;

// Whether all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace kalvor_json
