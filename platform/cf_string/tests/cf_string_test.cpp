/*
 * Checks the UTF-8 conversion through the public handle functions, with buffers sized from
 * max_utf8_size or chosen just around the needed length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_cf_string/cf_string.hpp"

namespace platform_cf_string {
namespace {

// The 0x7f filling keeps a missing terminator from passing unnoticed as a zeroed buffer would let
// it; a refused conversion becomes nullopt.
std::optional<std::string> convert(const CfString& string, std::size_t capacity) {
  std::vector<char> buffer(capacity, '\x7f');
  if (!get_utf8(string.ref(), buffer)) {
    return std::nullopt;
  }
  return std::string(buffer.data());
}

TEST(CfString, ConvertsToUtf8WithinTheMaximumSize) {
  struct Case {
    std::u16string units;
    std::optional<std::string> utf8;
  } cases[] = {
      {u"", ""},
      {u"com.example.host", "com.example.host"},
      {u"Gr\u00fc\u00dfe \u20ac", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
      {u"\U0001F3B5", "\xf0\x9f\x8e\xb5"},
      {std::u16string(1, char16_t(0xD800)), std::nullopt},       // lone high surrogate
      {std::u16string(1, char16_t(0xDC00)) + u"a", std::nullopt},  // lone low surrogate
  };
  for (const auto& c : cases) {
    const CfString string(c.units);
    // The maximum size leaves out the NUL, hence the extra byte.
    EXPECT_EQ(convert(string, max_utf8_size(string.ref()) + 1), c.utf8);
  }
}

TEST(CfString, RefusesBuffersThatAreTooSmallAndNullHandles) {
  // The invalid byte 0xff becomes U+FFFD, three bytes in UTF-8, so the text takes 3 + 3 bytes plus
  // the NUL.
  const auto string = CfString::from_utf8("abc\xff");
  EXPECT_EQ(convert(string, 100), "abc\xef\xbf\xbd");
  EXPECT_EQ(convert(string, 6), std::nullopt) << "six bytes and the NUL need seven";
  EXPECT_EQ(convert(string, 7), "abc\xef\xbf\xbd");
  EXPECT_EQ(max_utf8_size(nullptr), 0u);
  char buffer[4];
  EXPECT_FALSE(get_utf8(nullptr, buffer));
  EXPECT_FALSE(get_utf8(string.ref(), std::span<char>()));
}

}  // namespace
}  // namespace platform_cf_string
