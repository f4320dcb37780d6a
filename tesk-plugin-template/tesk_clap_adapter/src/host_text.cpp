/*
 * Repairs byte strings into valid UTF-8 and compares text without regard to ASCII case. The repair
 * walks the input once, copying well-formed sequences unchanged and putting U+FFFD where a
 * sequence is broken. The comparisons fold each char with ascii_lower, and the prefix test is
 * built on the equality test. No state is kept between calls.
 */
#include "tesk_clap_adapter/host_text.hpp"

#include <algorithm>

namespace tesk_clap_adapter {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    std::size_t length = 0;
    // These bounds apply to the second byte alone; later bytes may be anything from 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out.append(replacement);
      ++i;
      continue;
    }
    // The lead and as many fitting continuation bytes as follow form one unit; a unit cut
    // short is replaced as a whole and reading resumes at the byte that broke it.
    std::size_t taken = 1;
    // For E2 82 41, 82 fits and 41 does not, so taken ends at 2: one U+FFFD is written and 41 is
    // then copied as A.
    while (taken < length && i + taken < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i + taken]);
      const bool fits = taken == 1 ? (c >= low && c <= high) : is_continuation(c);
      if (!fits) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(replacement);
    }
    i += taken;
  }
  return out;
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  // The size test must come first: std::equal reads as many chars of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool contains_ignore_ascii_case(std::string_view text, std::string_view pattern) noexcept {
  const auto found = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                                 [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
  // With both strings empty, std::search returns text.end(), so an empty pattern needs its own
  // test to count as found.
  return found != text.end() || pattern.empty();
}

}  // namespace tesk_clap_adapter
