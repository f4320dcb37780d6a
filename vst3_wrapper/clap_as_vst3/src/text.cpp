/*
 * Converts text between UTF-8 and UTF-16 and copies it into fixed char fields. The functions share
 * no state. The two that write into a caller's buffer keep a slot for the terminator and shorten
 * by whole characters. A byte that cannot start a character ends the UTF-8 decoding, while a lone
 * surrogate on the way back becomes U+FFFD.
 */
#include "clap_as_vst3/text.hpp"

#include <cstdint>
#include <cstring>

namespace clap_as_vst3 {

std::size_t utf8_to_utf16(std::string_view text, char16_t* out, std::size_t capacity) noexcept {
  // With no room even for the terminator, nothing is written.
  if (!out || capacity == 0) return 0;
  std::size_t written = 0;
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  while (i < text.size() && written + 1 < capacity) {
    const std::uint8_t lead = byte(i);
    std::uint32_t value = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      value = lead;
      length = 1;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      value = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      value = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      value = lead & 0x07;
      length = 4;
    } else {
      break;
    }
    if (i + length > text.size()) break;
    bool cut = false;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t next = byte(i + k);
      if (next == 0) {
        cut = true;
        break;
      }
      value = (value << 6) | (next & 0x3F);
    }
    if (cut || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) break;
    if (value > 0xFFFF) {
      // A pair needs two units plus the terminator: with capacity 4 it fits at written 1 but not
      // at 2.
      if (written + 2 >= capacity) break;
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
      value -= 0x10000;
      out[written++] = static_cast<char16_t>(0xD800 + (value >> 10));
      out[written++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      out[written++] = static_cast<char16_t>(value);
    }
    i += length;
  }
  out[written] = 0;
  return written;
}

std::string utf16_to_utf8(const char16_t* text, std::size_t max_units) {
  std::string out;
  if (!text) return out;
  // max_units bounds the read, so a full field without a terminator is accepted.
  for (std::size_t i = 0; i < max_units && text[i] != 0; ++i) {
    std::uint32_t value = text[i];
    if (value >= 0xD800 && value <= 0xDBFF && i + 1 < max_units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (value >= 0xD800 && value <= 0xDFFF) {
      value = 0xFFFD;
    }
    if (value < 0x80) {
      out += static_cast<char>(value);
    } else if (value < 0x800) {
      out += static_cast<char>(0xC0 | (value >> 6));
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      out += static_cast<char>(0xE0 | (value >> 12));
      out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (value >> 18));
      out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (value & 0x3F));
    }
  }
  return out;
}

void copy_cut(char* field, std::size_t size, std::string_view text) noexcept {
  if (!field || size == 0) return;
  std::size_t n = text.size() < size ? text.size() : size - 1;
  if (n < text.size()) {
    // Do not leave half a character at the cut.
    while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, text.data(), n);
  // n is below size, so at least one zero ends the field.
  std::memset(field + n, 0, size - n);
}

}  // namespace clap_as_vst3
