/*
 * Checks the two number formats, then the writer's layouts, key order, escaping and refusals, and
 * finally that written text reads back as the same value. The reader serves as the other half of
 * the round trips, so a fault in either side can fail these tests.
 */
#include "kalvor_json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kalvor_json/number.hpp"

namespace kalvor_json {
namespace {

TEST(NumberText, ShortestRoundTripForms) {
  struct Case {
    double value;
    const char* shortest;
    std::string plain;
  };
  // The shortest form keeps ".0" on whole numbers and switches to an exponent between 1e15 and
  // 1e16, and between 1e-5 and 1.5e-6. The plain form has no exponent at all, so 5e-324 needs 323
  // zeros after the point before its 5.
  const Case cases[] = {
      {1.0, "1.0", "1"},
      {1e-7, "1e-7", "0.0000001"},
      {0.1, "0.1", "0.1"},
      {-0.0, "-0.0", "-0"},
      {0.0, "0.0", "0"},
      {1e300, "1e300", "1" + std::string(300, '0')},
      {0.25, "0.25", "0.25"},
      {2.0, "2.0", "2"},
      {1e-5, "0.00001", "0.00001"},
      {1.5e-6, "1.5e-6", "0.0000015"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {1e16, "1e16", "10000000000000000"},
      {1.2345e20, "1.2345e20", "123450000000000000000"},
      {-123.456, "-123.456", "-123.456"},
      {5e-324, "5e-324", "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "1.7976931348623157e308", "17976931348623157" + std::string(292, '0')},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortest);
    EXPECT_EQ(format_shortest(c.value), c.shortest);
    EXPECT_EQ(format_plain(c.value), c.plain);
    // "NaN" and "-inf" are not JSON, so only finite values can be read back.
    if (std::isfinite(c.value)) {
      const double back = read(c.shortest).value().get<double>();
      // Equality treats -0.0 and 0.0 as the same, so the sign is compared separately.
      EXPECT_EQ(std::signbit(back), std::signbit(c.value));
      EXPECT_EQ(back, c.value);
    }
  }
}

TEST(Writer, CompactAndPrettyLayouts) {
  const Json value = read(R"({"b":[1,-2,0.5,{}],"a":{"x":null,"y":[]},"c":"t"})").value();
  // The input has "b" first, but Json iterates its members in key order.
  EXPECT_EQ(write(value).value(), R"({"a":{"x":null,"y":[]},"b":[1,-2,0.5,{}],"c":"t"})");
  EXPECT_EQ(write(value, {.layout = Layout::Pretty}).value(),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null,\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    0.5,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": \"t\"\n"
            "}");
}

TEST(Writer, KeyOrderFollowsTheRecordOrSortsOnRequest) {
  OrderedJson record;
  record["zeta"] = 1.0;
  record["Alpha"] = true;
  record["alpha"] = OrderedJson::object({{"b", 1}, {"a", 2}});
  EXPECT_EQ(write(record).value(), R"({"zeta":1.0,"Alpha":true,"alpha":{"b":1,"a":2}})");
  // Sorting reaches nested objects too: the inner "b","a" comes out as "a","b".
  EXPECT_EQ(write(record, {.key_order = KeyOrder::Sorted}).value(),
            R"({"Alpha":true,"alpha":{"a":2,"b":1},"zeta":1.0})");
  // A sorted value compares keys as bytes: upper case and multi-byte text in byte order.
  const Json sorted = Json::object({{"\xC3\xA9", 1}, {"z", 2}, {"Z", 3}});
  // The first bytes decide: Z is 0x5A, z is 0x7A and é starts with 0xC3.
  EXPECT_EQ(write(sorted).value(), "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}");
}

TEST(Writer, StringsAndSpecialNumbers) {
  const Json value = Json::array({std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 16),
                                  std::numeric_limits<double>::infinity(), std::nan(""), -0.0, 1e-7,
                                  std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(write(value).value(),
            "[\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\\u0000\",null,null,-0.0,1e-7,"
            "-9223372036854775808,18446744073709551615]");
}

TEST(Writer, RefusesWhatHasNoJsonForm) {
  EXPECT_EQ(write(Json::array({"ok", "\xC3"})).error().kind, WriteErrorKind::InvalidUtf8);
  // An invalid key is refused just like an invalid value.
  EXPECT_EQ(write(Json::object({{"\xFF", 1}})).error().kind, WriteErrorKind::InvalidUtf8);
  EXPECT_EQ(write(Json::binary({1, 2})).error().kind, WriteErrorKind::UnsupportedValue);
  Json deep = Json::array();
  // Wrapping kMaxWriteDepth + 1 times puts the innermost array at depth kMaxWriteDepth + 1, the
  // first one refused.
  for (std::size_t i = 0; i < kMaxWriteDepth + 1; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(write(deep).error().kind, WriteErrorKind::TooDeep);
}

TEST(Writer, ReadBackGivesTheSameValue) {
  const char* text = R"({"a":[1,-1,1.5,1e-7,1e300,"\u00e9\n",true,false,null],"b":{"c":{}}})";
  const Json value = read(text).value();
  EXPECT_EQ(read(write(value).value()).value(), value);
  EXPECT_EQ(read(write(value, {.layout = Layout::Pretty}).value()).value(), value);
}

}  // namespace
}  // namespace kalvor_json
