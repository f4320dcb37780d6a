// The UTF-8 check the reader and the writer share: well-formed sequences only, so no
// overlong forms, no surrogates and nothing above U+10FFFF.
//
//     kalvor_json::is_valid_utf8("Kestrane \xE2\x9C\x93");  // true
//     kalvor_json::is_valid_utf8("\xC0\xAF");               // false: overlong
#pragma once

#include <cstddef>
#include <string_view>

namespace kalvor_json {

// Length (2 to 4) of the well-formed multi-byte sequence at the start of `text`, or 0
// when `text` is empty or does not start with one (a single ASCII byte included).
std::size_t utf8_sequence_length(std::string_view text) noexcept;

// Whether all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace kalvor_json
