/*
 * Checks the lossy UTF-8 conversion against valid and malformed byte strings, and the ASCII-only
 * case helpers against bytes just outside the letter ranges. Both tests call free functions
 * directly, without a plug-in or host.
 */
#include "tesk_clap_adapter/host_text.hpp"

#include <gtest/gtest.h>

namespace tesk_clap_adapter {
namespace {

// A macro, so that it joins neighbouring string literals at compile time.
#define FFFD "\xEF\xBF\xBD"

TEST(HostText, InvalidUtf8IsReplacedOneMaximalSubpartAtATime) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string output;
  };
  // E2 82 is a valid start of a three-byte character, so it collapses into one replacement. A0
  // cannot follow ED, so ED A0 80 fails byte by byte and gives three. "\xE2\x82" "A" is split
  // because a hex escape would otherwise swallow the A.
  const Case cases[] = {
      {"ascii", "REAPER", "REAPER"},
      {"valid multibyte", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"empty", "", ""},
      {"lone continuation", "a\x80z", "a" FFFD "z"},
      {"invalid leads", "\xC0\xC1\xF5\xFF", FFFD FFFD FFFD FFFD},
      {"overlong two bytes", "\xC0\xAF", FFFD FFFD},
      {"overlong three bytes", "\xE0\x80\xAF", FFFD FFFD FFFD},
      {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"truncated at end", "Live\xE2\x82", "Live" FFFD},
      {"truncated before ascii", "\xE2\x82" "A", FFFD "A"},
      {"truncated four bytes", "\xF0\x9F\x8E" "x", FFFD "x"},
      {"embedded nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8_lossy(c.input), c.output);
  }
}

TEST(HostText, OnlyAsciiLettersAreFolded) {
  EXPECT_EQ(to_ascii_lower("LUNA.App \xC3\x89 @[`{"), "luna.app \xC3\x89 @[`{");
  EXPECT_TRUE(equals_ignore_ascii_case("Logic PRO", "logic pro"));
  // C3 89 and C3 A9 differ in a byte that is no ASCII letter, so they stay unequal.
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"));
  EXPECT_FALSE(equals_ignore_ascii_case("Logic", "Logic "));
  EXPECT_TRUE(starts_with_ignore_ascii_case("AAXVAL_runner", "aaxval_"));
  EXPECT_FALSE(starts_with_ignore_ascii_case("aax", "aaxval_"));
  EXPECT_TRUE(contains_ignore_ascii_case("/Applications/LUNA.APP/x", "luna.app"));
  EXPECT_TRUE(contains_ignore_ascii_case("anything", ""));
  EXPECT_FALSE(contains_ignore_ascii_case("@", "`"));  // 0x40 and 0x60 are not letters
}

}  // namespace
}  // namespace tesk_clap_adapter
