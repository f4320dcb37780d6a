// UTF-8 checks for texts the host hands over.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tesk_clap_adapter/host_text.hpp"

namespace tesk_clap_adapter {

// The decoding error of the first invalid sequence, or none for valid UTF-8.
inline std::optional<std::string> utf8_error(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned min = 0;
    // A single-byte character needs no further checks, so it bypasses everything below.
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // `min` is the smallest code point that needs this length. Leads 0xC0 and 0xC1 are excluded
      // above because they could only encode values below 0x80.
      length = 2;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      min = 0x10000;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // Strips the length marker from the lead byte. For E2 82 AC the mask is 0x0F, which leaves 2,
    // and the two loop steps give 0x20AC.
    unsigned code = lead & (0xFFu >> (length + 1));
    std::size_t k = 1;
    for (; k < length && i + k < text.size(); ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        break;
      }
      code = (code << 6) | (next & 0x3Fu);
    }
    // `k` counts the bytes that fitted. Running out of text is reported as incomplete, a wrong
    // byte as invalid.
    if (k < length) {
      if (i + k >= text.size()) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    // Catches overlong forms such as E0 80 80, surrogates such as ED A0 80, and values above
    // 0x10FFFF.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    i += length;
  }
  return std::nullopt;
}

inline bool is_valid_utf8(std::string_view text) { return !utf8_error(text).has_value(); }

inline std::string utf8_lossy(const char* text) { return to_utf8_lossy(text); }

}  // namespace tesk_clap_adapter
