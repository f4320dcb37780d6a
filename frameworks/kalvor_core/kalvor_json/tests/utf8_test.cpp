/*
 * Runs one table of byte sequences through both decode_utf8 and is_valid_utf8, so the two cannot
 * drift apart. Accepted rows include the edges of the code point ranges; refused rows cover
 * overlong, surrogate, out-of-range and incomplete forms. A refusal is a length of 0 with a value
 * of 0.
 */
#include "kalvor_json/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kalvor_json {
namespace {

// Each form at the start of a text, with a byte after it that must not be taken in.
TEST(Utf8, DecodesWellFormedSequencesOnly) {
  struct Case {
    const char* what;
    std::string text;
    char32_t value;
    std::size_t length;  // 0: refused
  };
  // An overlong form spends more bytes than its value needs: C0 A0 carries only 0x20, which is
  // plain ASCII.
  const Case cases[] = {
      {"ASCII", "A!", U'A', 1},
      {"two bytes, lowest", "\xC2\x80!", 0x80, 2},
      {"no-break space", "\xC2\xA0!", 0xA0, 2},
      {"three bytes, lowest", "\xE0\xA0\x80!", 0x800, 3},
      {"ideographic space", "\xE3\x80\x80!", 0x3000, 3},
      {"last before the surrogates", "\xED\x9F\xBF!", 0xD7FF, 3},
      {"four bytes, lowest", "\xF0\x90\x80\x80!", 0x10000, 4},
      {"highest code point", "\xF4\x8F\xBF\xBF!", 0x10FFFF, 4},
      {"overlong space (2 bytes)", "\xC0\xA0!", 0, 0},
      {"overlong slash (2 bytes)", "\xC1\xAF!", 0, 0},
      {"overlong no-break space (3 bytes)", "\xE0\x82\xA0!", 0, 0},
      {"overlong ideographic space (4 bytes)", "\xF0\x83\x80\x80!", 0, 0},
      {"high surrogate", "\xED\xA0\x80!", 0, 0},
      {"low surrogate", "\xED\xBF\xBF!", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80!", 0, 0},
      {"lead byte F5", "\xF5\x80\x80\x80!", 0, 0},
      {"lone continuation byte", "\x80!", 0, 0},
      {"continuation missing", "\xC3!", 0, 0},
      {"truncated at the end", "\xE2\x82", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_utf8(c.text);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.value, c.value);
    // The checker agrees with the decoder.
    if (c.length != 0) {
      EXPECT_TRUE(is_valid_utf8(std::string_view(c.text).substr(0, c.length)));
    } else if (!c.text.empty()) {
      // The following "!" stays in here, since it is what breaks "\xC3!". Empty text is left out:
      // it decodes to length 0 but is not claimed to be invalid.
      EXPECT_FALSE(is_valid_utf8(c.text));
    }
  }
}

}  // namespace
}  // namespace kalvor_json
