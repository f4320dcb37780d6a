/*
 * Converts between UTF-8 text and the UTF-16 units a CfString holds. The two free functions check
 * for a null handle before they call its virtual methods, and get_utf8 also turns away an empty
 * buffer. The two directions treat bad input differently: from_utf8 puts U+FFFD in its place and
 * goes on, while write_utf8 gives up on an unpaired surrogate.
 */
#include "platform_cf_string/cf_string.hpp"

namespace platform_cf_string {

std::size_t max_utf8_size(CfStringRef string) noexcept { return string == nullptr ? 0 : string->max_utf8_size(); }

bool get_utf8(CfStringRef string, std::span<char> buffer) noexcept {
  if (string == nullptr || buffer.empty()) {
    return false;
  }
  return string->write_utf8(buffer);
}

CfString CfString::from_utf8(std::string_view text) {
  std::u16string units;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned lead = byte(i);
    // 0xC0 and 0xC1 could only start overlong forms and bytes above 0xF4 only codes past U+10FFFF,
    // so they get length 0 like stray continuation bytes.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                                      : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                                                       : 0;
    char32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    const char32_t min = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
    // Just one byte is skipped, so a valid character right after a broken sequence survives; a
    // text ending in E2 82 gives two U+FFFD.
    if (!valid || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      units.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F3B5 leaves 0xF3B5, which splits into 0xD83C and 0xDFB5.
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return CfString(std::move(units));
}

// On failure the buffer may already hold part of the text without a NUL.
bool CfString::write_utf8(std::span<char> buffer) const noexcept {
  std::size_t out = 0;
  const auto put = [&](unsigned value) {
    if (out >= buffer.size()) {
      return false;
    }
    buffer[out++] = static_cast<char>(value);
    return true;
  };
  for (std::size_t i = 0; i < units_.size(); ++i) {
    char32_t code = units_[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= units_.size() || units_[i + 1] < 0xDC00 || units_[i + 1] > 0xDFFF) {
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (units_[++i] - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    bool ok = true;
    if (code < 0x80) {
      ok = put(code);
    } else if (code < 0x800) {
      ok = put(0xC0 | (code >> 6)) && put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      ok = put(0xE0 | (code >> 12)) && put(0x80 | ((code >> 6) & 0x3F)) && put(0x80 | (code & 0x3F));
    } else {
      ok = put(0xF0 | (code >> 18)) && put(0x80 | ((code >> 12) & 0x3F)) && put(0x80 | ((code >> 6) & 0x3F)) &&
           put(0x80 | (code & 0x3F));
    }
    if (!ok) {
      return false;
    }
  }
  // The NUL needs room too, so an exact fit without it fails.
  return put(0);
}

}  // namespace platform_cf_string
