/*
 * Pins down which texts the reader refuses, the kind and place it reports, how options move those
 * limits, and which stored type and value accepted text gets. Most tests call read, which yields a
 * whole value or one error; the last two step a PullReader through its tokens. Lines and columns
 * count from 1.
 */
#include "kalvor_json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kalvor_json {
namespace {

// One text that must fail, with the expected error kind and place; name only labels the trace of a
// failing case.
struct Refusal {
  std::string name;
  std::string text;
  ReadErrorKind kind;
  std::size_t line;
  std::size_t column;
};

// The place depends on the fault. Missing input is reported one past the end, so "[1" fails at
// column 3. A bad number is reported at its first character, so "01" fails at column 1, and a bad
// escape at its backslash. A duplicate key is reported at the opening quote of the second key.
TEST(StrictReader, RefusesMalformedAndUnsafeInput) {
  // The default limit allows 128 open containers; the last case adds one more bracket and must
  // fail at column 129.
  const std::string deep_ok(128, '[');
  // Some cases fix which kind wins. "nul" ends while it still matches null, so it is
  // UnexpectedEnd, while "trve" has a wrong letter at column 3. A cut-off UTF-8 sequence in an
  // unclosed string is InvalidUtf8, not UnexpectedEnd. A byte order mark is not skipped.
  const Refusal cases[] = {
      {"empty", "", ReadErrorKind::UnexpectedEnd, 1, 1},
      {"only white space", " \n ", ReadErrorKind::UnexpectedEnd, 2, 2},
      {"trailing text", "{} x", ReadErrorKind::TrailingCharacters, 1, 4},
      {"second value", "1 2", ReadErrorKind::TrailingCharacters, 1, 3},
      {"duplicate member", "{\"a\":1,\n\"a\":2}", ReadErrorKind::DuplicateKey, 2, 1},
      {"nested duplicate", "[{\"k\":{},\"k\":null}]", ReadErrorKind::DuplicateKey, 1, 10},
      {"trailing comma in array", "[1,]", ReadErrorKind::TrailingComma, 1, 4},
      {"trailing comma in object", "{\"a\":1,}", ReadErrorKind::TrailingComma, 1, 8},
      {"unquoted key", "{a:1}", ReadErrorKind::KeyMustBeString, 1, 2},
      {"missing colon", "{\"a\" 1}", ReadErrorKind::ExpectedColon, 1, 6},
      {"missing comma", "[1 2]", ReadErrorKind::UnexpectedCharacter, 1, 4},
      {"unclosed array", "[1", ReadErrorKind::UnexpectedEnd, 1, 3},
      {"unclosed string", "\"abc", ReadErrorKind::UnexpectedEnd, 1, 5},
      {"bad literal", "nul", ReadErrorKind::UnexpectedEnd, 1, 4},
      {"misspelt literal", "trve", ReadErrorKind::UnexpectedCharacter, 1, 3},
      {"single quotes", "'a'", ReadErrorKind::UnexpectedCharacter, 1, 1},
      {"leading zero", "01", ReadErrorKind::InvalidNumber, 1, 1},
      {"bare minus", "[-]", ReadErrorKind::InvalidNumber, 1, 2},
      {"fraction without digits", "1.", ReadErrorKind::InvalidNumber, 1, 1},
      {"exponent without digits", "1e+", ReadErrorKind::InvalidNumber, 1, 1},
      {"leading plus", "+1", ReadErrorKind::UnexpectedCharacter, 1, 1},
      {"overflowing float", "[1e400]", ReadErrorKind::NumberOutOfRange, 1, 2},
      {"overflowing long mantissa", "-1797693134862315800000000000000000000000000000000000000000000000000000000000000000000"
                                    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                    "0000000000000000000000000000000000000000000000000000000000000000000000.0",
       ReadErrorKind::NumberOutOfRange, 1, 1},
      {"unknown escape", "\"\\x\"", ReadErrorKind::InvalidEscape, 1, 2},
      {"short unicode escape", "\"\\u12\"", ReadErrorKind::InvalidEscape, 1, 2},
      {"lone high surrogate", "\"\\ud800x\"", ReadErrorKind::LoneSurrogate, 1, 2},
      {"lone low surrogate", "\"\\udc00\"", ReadErrorKind::LoneSurrogate, 1, 2},
      {"raw line feed in string", "\"a\nb\"", ReadErrorKind::ControlCharacterInString, 1, 3},
      {"invalid continuation", "\"\xC3\x28\"", ReadErrorKind::InvalidUtf8, 1, 2},
      {"overlong encoding", "\"\xC0\xAF\"", ReadErrorKind::InvalidUtf8, 1, 2},
      {"encoded surrogate", "\"\xED\xA0\x80\"", ReadErrorKind::InvalidUtf8, 1, 2},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", ReadErrorKind::InvalidUtf8, 1, 2},
      {"truncated sequence", "\"\xE2\x82", ReadErrorKind::InvalidUtf8, 1, 2},
      {"byte order mark", "\xEF\xBB\xBF{}", ReadErrorKind::UnexpectedCharacter, 1, 1},
      {"too deep", deep_ok + "[", ReadErrorKind::TooDeep, 1, 129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read(c.text);
    // Must stop the test here, because calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().display();
    EXPECT_EQ(result.error().line, c.line);
    EXPECT_EQ(result.error().column, c.column);
  }
}

TEST(StrictReader, ErrorDisplayNamesTheFaultAndItsPlace) {
  // Column 8 is the opening quote of the second "a", not its value.
  EXPECT_EQ(read("{\"a\":1,\"a\":2}").error().display(), "duplicate key `a` at line 1 column 8");
  EXPECT_EQ(read("[1]x").error().display(), "trailing characters at line 1 column 4");
}

TEST(StrictReader, SizeLimitCountsTheWholeInput) {
  ReadOptions options;
  // "[1,2,3]" is 7 bytes, so one trailing space just fits and a second makes 9, which is refused
  // although the value itself is unchanged.
  options.max_bytes = 8;
  EXPECT_TRUE(read("[1,2,3] ", options).has_value());
  const auto refused = read("[1,2,3]  ", options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ReadErrorKind::TooLarge);
}

TEST(StrictReader, DepthLimitIsInclusive) {
  ReadOptions options;
  // Array, object and inner array make depth 3, which passes; one more array inside them is
  // refused.
  options.max_depth = 3;
  EXPECT_TRUE(read("[{\"a\":[]}]", options).has_value());
  EXPECT_EQ(read("[{\"a\":[[]]}]", options).error().kind, ReadErrorKind::TooDeep);
  // Far deeper input than any stack would survive is refused, not recursed into.
  EXPECT_EQ(read(std::string(1'000'000, '[')).error().kind, ReadErrorKind::TooDeep);
}

TEST(StrictReader, NumbersKeepTheKindOfTheirText) {
  // The spelling picks the stored type: plain digits give unsigned, a leading minus gives signed,
  // and a fraction or exponent gives a float, so 1e2 is a float although it is whole. The test
  // checks the elements by index in this order.
  const Json value = read("[0, 18446744073709551615, -1, -0, -9223372036854775808, 1.0, 1e2, "
                          "18446744073709551616, 1e-400, -1e-400, 5e-324]")
                         .value();
  EXPECT_TRUE(value[0].is_number_unsigned());
  EXPECT_EQ(value[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // is_number_integer is also true for unsigned values, so the second condition is what proves the
  // signed type.
  EXPECT_TRUE(value[2].is_number_integer() && !value[2].is_number_unsigned());
  EXPECT_TRUE(value[3].is_number_integer() && !value[3].is_number_unsigned()) << "-0 keeps its sign as a signed integer";
  EXPECT_EQ(value[4].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(value[5].is_number_float());
  EXPECT_TRUE(value[6].is_number_float());
  EXPECT_TRUE(value[7].is_number_float()) << "an integer beyond 64 bits becomes the nearest double";
  // This is 2^64, one more than the largest unsigned 64-bit value, and a double holds it exactly.
  EXPECT_EQ(value[7].get<double>(), 18446744073709551616.0);
  EXPECT_EQ(value[8].get<double>(), 0.0);
  // Underflow is no error, unlike overflow: -1e-400 becomes -0.0. Since -0.0 == 0.0, only signbit
  // can show that the sign was kept.
  EXPECT_TRUE(std::signbit(value[9].get<double>()));
  EXPECT_EQ(value[10].get<double>(), 5e-324);
}

TEST(StrictReader, OverflowCanReadAsInfinity) {
  ReadOptions options;
  // By default 1e400 is refused as NumberOutOfRange; with this option it reads as infinity with
  // the sign of its text.
  options.number_overflow = NumberOverflow::Infinity;
  const Json value = read("[1e400, -1e400]", options).value();
  EXPECT_EQ(value[0].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(value[1].get<double>(), -std::numeric_limits<double>::infinity());
}

TEST(StrictReader, StringsDecodeEscapesAndKeepUtf8) {
  const Json value = read(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "é€😀", "\u0000"])").value();
  EXPECT_EQ(value[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ(value[1], "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(value[2], value[1]);
  // Built with a length, because a comparison with a C string would stop at the zero byte.
  EXPECT_EQ(value[3].get<std::string>(), std::string(1, '\0'));
}

TEST(StrictReader, LastWinsModeKeepsTheLaterMember) {
  ReadOptions options;
  options.duplicate_keys = DuplicateKeys::LastWins;
  const Json value = read(R"({"b":[1,2],"a":1,"b":{"x":true}})", options).value();
  // The later "b" replaces the array whole, with no merging. The library's own parser supplies the
  // expected value.
  EXPECT_EQ(value, Json::parse(R"({"a":1,"b":{"x":true}})"));
}

TEST(PullReader, ReportsTokensSourceTextAndSkipsValues) {
  PullReader reader(R"({"skip":{"deep":[1,{"x":[]}]},"n":-1.50e1,"s":"t"} )");
  EXPECT_EQ(reader.next().value(), Token::ObjectStart);
  EXPECT_EQ(reader.next().value(), Token::Key);
  EXPECT_EQ(reader.text(), "skip");
  // Called right after a key, this consumes that key's whole value, nested containers included.
  // The depth is then 1 again, inside the outer object, and the next token is the key "n".
  ASSERT_TRUE(reader.skip_value().has_value());
  EXPECT_EQ(reader.depth(), 1u);
  EXPECT_EQ(reader.next().value(), Token::Key);
  EXPECT_EQ(reader.next().value(), Token::Float);
  // text() gives the number as it was spelled, with its trailing zero and exponent, while
  // float_value() gives the parsed result.
  EXPECT_EQ(reader.text(), "-1.50e1");
  EXPECT_EQ(reader.float_value(), -15.0);
  EXPECT_EQ(reader.next().value(), Token::Key);
  EXPECT_EQ(reader.next().value(), Token::String);
  EXPECT_EQ(reader.text(), "t");
  EXPECT_EQ(reader.next().value(), Token::ObjectEnd);
  // The space after the closing brace is passed over before End is reported.
  EXPECT_EQ(reader.next().value(), Token::End);
}

TEST(PullReader, AnErrorStaysAndCallersCanPlaceTheirOwn) {
  PullReader reader("[1,\n  true x]");
  EXPECT_EQ(reader.next().value(), Token::ArrayStart);
  EXPECT_EQ(reader.next().value(), Token::Unsigned);
  EXPECT_EQ(reader.next().value(), Token::True);
  const ReadError own = reader.error_at_token(ReadErrorKind::DuplicateKey, "k");
  EXPECT_EQ(own.line, 2u);
  EXPECT_EQ(own.column, 3u);
  const auto failure = reader.next();
  ASSERT_FALSE(failure.has_value());
  // A second call after a failure must return the same error and not read on past the fault.
  EXPECT_EQ(reader.next().error(), failure.error());
}

}  // namespace
}  // namespace kalvor_json
