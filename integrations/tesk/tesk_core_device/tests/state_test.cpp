/*
 * Exercises the saved-state codec through encode_persistent_state and decode_persistent_state,
 * then the same codec behind a plug-in adapter. The document tests pin the exact text written, the
 * bit patterns that survive a round trip, the other layouts that still load and the message given
 * for each refused text. The adapter test sends encoded documents through restore_state to a
 * TestDevice and reads the effect from the DeviceValues it shares with that device. The locale
 * test changes process-wide settings, so it must put them back before it can leave.
 */
#include <bit>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/fixture.hpp"
#include "tesk_core_device/state.hpp"

namespace tesk_core_device::testing {
namespace {

using tesk_clap_adapter::PluginError;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The saved text is compared character for character, so a change in member order, spacing or
// number format fails here. A value is stored as the integer holding its IEEE 754 bits: 0.5 is
// 0x3FE0000000000000, which is 4602678819172646912.
TEST(StateDocumentTest, SavesTheExactCompactForm) {
  sd::DeviceStateRecord record;
  record.device_state_version = 1;
  // Ids are given out of order on purpose: the output must list 1 before 9.
  record.params = {{9, 0.0}, {1, 0.5}};
  EXPECT_EQ(encode_persistent_state(record),
            R"({"format_version":1,"device_state_version":1,"params":[{"param_id":1,"value_bits":4602678819172646912},)"
            R"({"param_id":9,"value_bits":0}],"custom_properties":{}})");
  record.params.clear();
  // A quote and a control character in the name check the escaping, and an empty property must
  // still appear as an empty array.
  record.custom_properties = {{"b\"\x01", {}}, {"a", {0, 255}}};
  EXPECT_EQ(encode_persistent_state(record),
            R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"a":[0,255],"b\"\u0001":[]}})");
}

TEST(StateDocumentTest, RoundTripIsBitExactAndEqualStatesSaveIdentically) {
  sd::DeviceStateRecord record;
  record.device_state_version = 7;
  // These values are easily lost in decimal text: negative zero, an inexact fraction, the largest
  // double below 1 and the smallest subnormal.
  record.params = {{1, -0.0}, {2, 0.1}, {3, std::nextafter(1.0, 0.0)}, {4, 5e-324}};
  record.custom_properties = {{"k\n", {1, 2, 3}}, {"empty", {}}};
  const std::string saved = encode_persistent_state(record);
  auto restored = decode_persistent_state(saved);
  ASSERT_TRUE(restored) << restored.error().message;
  for (const auto& [id, value] : record.params) {
    // Bits are compared because -0.0 == 0.0 is true, so a plain comparison would miss a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(restored->params.at(id)), std::bit_cast<std::uint64_t>(value));
  }
  EXPECT_EQ(restored->custom_properties, record.custom_properties);
  EXPECT_EQ(restored->device_state_version, 7U);
  EXPECT_EQ(encode_persistent_state(*restored), saved);
}

TEST(StateDocumentTest, ReadsTheOlderFormAndItsRules) {
  struct Case {
    const char* text;
    std::map<std::uint32_t, double> params;
    std::uint32_t version;
    std::map<std::string, std::vector<std::uint8_t>> properties;
  };
  // Without device_state_version, format_version supplies the device's version, so 4 is accepted
  // in the first case. The third case is the positional layout, where the second "p" replaces the
  // first. The last mixes a named document with [id, bits] pairs: the later entry for id 1 wins,
  // 4607182418800017408 being the bits of 1.0, and the unknown member "x" is skipped.
  const Case cases[] = {
      {R"({"format_version":4,"params":[{"param_id":1,"value":0.75}]})", {{1, 0.75}}, 4, {}},
      {R"({"format_version":1,"params":[]})", {}, 1, {}},
      {R"([2,[[3,1e-1]],{"p":[1],"p":[2]}])", {{3, 0.1}}, 2, {{"p", {2}}}},
      {R"({"format_version":1,"device_state_version":5,"params":[[1,0],[1,4607182418800017408]],"x":[[[{}]]]})",
       {{1, 1.0}}, 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = decode_persistent_state(c.text);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->params, c.params);
    EXPECT_EQ(record->device_state_version, c.version);
    EXPECT_EQ(record->custom_properties, c.properties);
  }
}

// Hosts built on toolkits that adopt the user's locale run the plug-in with a decimal comma
// in LC_NUMERIC. The older form's numbers are JSON numbers whatever the locale.
TEST(StateDocumentTest, OlderFormNumbersDoNotDependOnTheHostLocale) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/tesk-state-locale-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string root = folder;
  {
    std::ofstream source(root + "/comma");
    source << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
              "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
  }
  // The exit status is ignored; whether the locale can be used is decided by setlocale below.
  const std::string compile = "localedef -c -i '" + root + "/comma' -f ANSI_X3.4-1968 '" + root +
                              "/xx_COMMA' >/dev/null 2>&1";
  (void)std::system(compile.c_str());
  const char* old_locpath = std::getenv("LOCPATH");
  // The text is copied because the setenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved_locpath =
      old_locpath != nullptr ? std::optional<std::string>(old_locpath) : std::nullopt;
  ::setenv("LOCPATH", root.c_str(), 1);
  // Also a copy, since the next setlocale call may overwrite the returned string.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const bool switched = std::setlocale(LC_NUMERIC, "xx_COMMA") != nullptr;

  // Nothing is asserted until the locale, LOCPATH and the folder are restored, because a failed
  // ASSERT returns at once and would leave later tests with a decimal comma. A parser that
  // followed the locale would stop at the point and read 0.75 as 0.
  auto record = decode_persistent_state(R"({"format_version":1,"params":[{"param_id":1,"value":0.75},)"
                                        R"({"param_id":2,"value":-2.5e-1}]})");

  std::setlocale(LC_NUMERIC, previous.c_str());
  if (saved_locpath) {
    ::setenv("LOCPATH", saved_locpath->c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
  std::filesystem::remove_all(root);
  // The skip also returns from the test, so it too has to wait for the cleanup.
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma could be made here (localedef)";

  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->params, (std::map<std::uint32_t, double>{{1, 0.75}, {2, -0.25}}));
}

TEST(StateDocumentTest, MalformedDocumentsAreRefusedWithTheirReason) {
  // The member "x" starts its value at column 62, so the expected column 189 is the 128th bracket,
  // the 129th level counting the enclosing object.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string text;
    std::string error;
  };
  // Integers must be written as plain digits, so 1.0 and 1e0 are refused although they are whole.
  // 9218868437227405312 is the bit pattern of infinity, and 1e400 overflows a double. A parameter
  // that fits neither form gets both reasons in one message.
  const Case cases[] = {
      {"", "unexpected end of input at line 1 column 1"},
      {"not json", "unexpected character at line 1 column 2"},
      {R"({"format_version":2,"device_state_version":1,"params":[]})", "unsupported state format_version: 2"},
      {R"({"format_version":1,"device_state_version":1,"params":[],"params":[]})",
       "duplicate member `params` in the state document"},
      {R"({"format_version":1,"device_state_version":1,"params":[{"param_id":1.0,"value_bits":0}]})",
       "`param_id` must be an unsigned integer not above 4294967295"},
      {R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"a":[256]}})",
       "`custom property byte` must be an unsigned integer not above 255"},
      {R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"a":[-1]}})",
       "`custom property byte` must be an unsigned integer not above 255"},
      {R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"a":[1e0]}})",
       "`custom property byte` must be an unsigned integer not above 255"},
      {R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":null})",
       "`custom_properties` must be an object"},
      {R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"a":"AQ=="}})",
       "custom property `a` must be an array of bytes"},
      {R"({"format_version":1,"device_state_version":1,"params":[{"param_id":1,"value_bits":9218868437227405312}]})",
       "parameter 1 holds a value that is not a finite number"},
      {R"({"format_version":1,"params":[{"param_id":1,"value":1e400}]})",
       "parameter 1 holds a value that is not a finite number"},
      {R"({"format_version":1,"params":[{"param_id":1,"value":"0.75"}]})",
       "missing member `value_bits` in a parameter; as the older form: a parameter `value` must be a number"},
      {R"({"format_version":1,"device_state_version":1,"params":[]} x)", "trailing characters at line 1 column 59"},
      {R"({"format_version":1,"device_state_version":1,"params":[],"x":)" + deep + "}",
       "nesting exceeds the depth limit at line 1 column 189"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto record = decode_persistent_state(c.text);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, c.error);
  }
}

TEST(StateAdapterTest, RestoreIsAllOrNothing) {
  Instance instance({.params = {plain_param(1, 0.5), plain_param(2, 0.5)}});
  auto state = instance.core().state();
  // Refused documents never reach the device.
  for (const char* bad : {"", R"({"format_version":2,"device_state_version":1,"params":[]})"}) {
    EXPECT_EQ(state->restore_state(bytes_of(bad)).error(), PluginError::invalid_state());
  }
  EXPECT_TRUE(instance.values->loaded.empty());

  // A device that fails midway gets its previous state back.
  instance.values->fail_load_midway = true;
  // Parameters load in id order, so 1 becomes 0.1 before the device fails on 2.
  sd::DeviceStateRecord next;
  next.params = {{1, 0.1}, {2, 0.2}};
  auto failed = state->restore_state(bytes_of(encode_persistent_state(next)));
  // The device's own text, "Unknown parameter id", is replaced by a general message.
  EXPECT_EQ(failed.error(), PluginError::message("core device operation failed"));
  // This is the check that proves the rollback: parameter 1 had already been overwritten, while 2
  // was never touched.
  EXPECT_EQ(instance.values->values[1], 0.5);
  EXPECT_EQ(instance.values->values[2], 0.5);

  // The same document now loads, because the device clears fail_load_midway when it fails.
  ASSERT_TRUE(state->restore_state(bytes_of(encode_persistent_state(next))));
  EXPECT_EQ(instance.values->values[2], 0.2);
  auto saved = state->save_state();
  ASSERT_TRUE(saved);
  auto decoded = decode_persistent_state(std::string(saved->bytes.begin(), saved->bytes.end()));
  EXPECT_EQ(decoded->params, next.params);
  // The version and the blob come from TestDevice's save_state, not from the record restored
  // above, which set neither.
  EXPECT_EQ(decoded->device_state_version, 3U);
  EXPECT_EQ(decoded->custom_properties.at("test.blob"), (std::vector<std::uint8_t>{0, 1, 255}));
}

}  // namespace
}  // namespace tesk_core_device::testing
