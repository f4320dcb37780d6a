/*
 * Encodes and decodes base64 in groups: three bytes become a 24-bit number that is cut into four
 * 6-bit digits, and decoding reverses this. Decoding refuses a text at the first fault and returns
 * nothing of what was decoded so far; an empty text gives an empty vector, not a refusal.
 */
#include "kalvor_digest/base64.hpp"

namespace kalvor_digest {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a digit, or -1.
int digit_value(char c) noexcept {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    // Missing bytes count as zero: "f" (0x66) gives n = 0x660000, so digits 25 and 32, "Zg", and
    // then two "=".
    const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                            (i + 2 < size ? std::uint32_t{data[i + 2]} : 0);
    text += kAlphabet[(n >> 18) & 63];
    text += kAlphabet[(n >> 12) & 63];
    text += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    text += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return text;
}

std::string base64(std::string_view bytes) {
  return base64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // A "=" in third place counts only if the fourth is one too. Other misplaced ones reach
    // digit_value, which has no value for them.
    const std::size_t padding = last ? (text[at + 3] == '=') + (text[at + 2] == '=' && text[at + 3] == '=') : 0;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int value = i < 4 - padding ? digit_value(text[at + i]) : 0;
      if (value < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(value);
    }
    // The bits a padded group does not use must be zero.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(n));
  }
  return bytes;
}

}  // namespace kalvor_digest
