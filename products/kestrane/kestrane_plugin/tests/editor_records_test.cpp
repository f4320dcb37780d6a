/*
 * Checks the conversions between the editor's records and JSON by calling them directly, without a
 * device. Telemetry frames and consent are written out and compared, partly as dumped text where
 * the exact form matters. Preset values and enumerations are read in, and the tables pin the exact
 * error text for each malformed input.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kestrane_plugin/editor_records.hpp"

namespace kestrane_plugin {
namespace {

namespace kcd = kestrane_core_device;
using marrowick_user_presets::KestraneUserPresetOversampling;

TEST(EditorRecordsTest, TelemetryFramesWidenFloatsAndWriteNonFiniteAsNull) {
  // The fields left unset are part of the test: the bucket rate of 120.0, the "inactive" state and
  // the marker at -120.0 are expected below without being given here.
  kcd::TelemetryFrame frame;
  frame.seq = 7;
  frame.sample_rate = 48000.0;
  // JSON has no way to write NaN or infinity, so both must come out as null while the finite
  // values around them stay numbers.
  frame.output.peak_db = std::numeric_limits<float>::quiet_NaN();
  frame.output.max_peak_db = std::numeric_limits<float>::infinity();
  frame.input.peak_db = -0.1F;
  frame.clip_trace.channels[1].push_back({3, -6.0F});
  const Json json = telemetry_poll_json({true, frame});
  EXPECT_EQ(json["visible"], true);
  const Json& t = json["telemetry"];
  EXPECT_EQ(t["output"]["peak_db"], nullptr);
  EXPECT_EQ(t["output"]["max_peak_db"], nullptr);
  // Compared as text to show the plain widening: the float nearest to -0.1 is -0.10000000149011612
  // as a double. Rounding it to "-0.1" on the way would fail.
  EXPECT_EQ(t["input"]["peak_db"].dump(), "-0.10000000149011612");
  EXPECT_EQ(t["input"]["channels"].size(), 2U);
  EXPECT_EQ(t["input"]["channels"][0]["name"], "L");
  EXPECT_EQ(t["input"]["channels"][1]["name"], "R");
  EXPECT_EQ(t["clip_trace"]["bucket_hz"], 120.0);
  // Only the second channel got a point. The first must still appear as an empty array, since a
  // channel is known by its position.
  EXPECT_EQ(t["clip_trace"]["channels"], (Json{Json::array(), {{{"bucket_index", 3}, {"original_db", -6.0}}}}));
  EXPECT_EQ(t["processing"], (Json{{"session_id", 0}, {"state", "inactive"}}));
  EXPECT_EQ(t["curve_marker"]["input_peak_db"], -120.0);
  // Keys in ascending order.
  EXPECT_EQ(telemetry_poll_json({}).dump(), R"({"telemetry":null,"visible":false})");
}

TEST(EditorRecordsTest, PresetValuesAreReadFromObjectsAndArrays) {
  // Accepts more than the writer produces: integers for the gains, the mode as a map with one key
  // and null, and an extra `name` that is ignored.
  const Json full = {{"input_gain", 1},        {"output_gain", 0.5},        {"saturation", 0.25}, {"threshold", 0},
                     {"dry_wet", 1.0},          {"oversampling_mode", {{"quality", nullptr}}},
                     {"adaa_enabled", true},    {"name", "ignored"}};
  auto read = read_user_preset_values(full);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->input_gain, 1.0);
  EXPECT_EQ(read->oversampling_mode, KestraneUserPresetOversampling::Quality);
  EXPECT_TRUE(read->adaa_enabled);
  // The mode came in as a map but goes out as the plain string.
  EXPECT_EQ(user_preset_values_json(*read)["oversampling_mode"], "quality");

  struct Case {
    Json value;
    const char* error;
  };
  // Each broken object is a copy of `full` with one change, so the error can come only from that
  // change.
  Json without_adaa = full;
  without_adaa.erase("adaa_enabled");
  Json text_gain = full;
  text_gain["threshold"] = "0.5";
  Json bad_mode = full;
  bad_mode["oversampling_mode"] = {{"quality", 1}};
  Json two_modes = full;
  two_modes["oversampling_mode"] = {{"off", nullptr}, {"quality", nullptr}};
  // Arrays are read by position and need exactly seven elements: six and eight fail with different
  // texts. "Off" shows that variant names are case-sensitive.
  const Case cases[] = {
      {without_adaa, "missing field `adaa_enabled`"},
      {text_gain, "invalid type: string \"0.5\", expected f64"},
      {bad_mode, "invalid type: integer `1`, expected unit variant"},
      {two_modes, "invalid value: map, expected map with a single key"},
      {Json::array({0, 0, 0, 0, 0, "off"}), "invalid length 6, expected struct KestraneUserPresetValues with 7 elements"},
      {Json::array({0, 0, 0, 0, 0, "off", true, 1}), "invalid length 8, expected fewer elements in array"},
      {Json::array({0, 0, 0, 0, 0, "Off", true}),
       "unknown variant `Off`, expected one of `off`, `balanced`, `quality`"},
      {"values", "invalid type: string \"values\", expected struct KestraneUserPresetValues"},
  };
  for (const auto& c : cases) {
    auto failed = read_user_preset_values(c.value);
    ASSERT_FALSE(failed) << c.value.dump();
    EXPECT_EQ(failed.error(), c.error) << c.value.dump();
  }
}

TEST(EditorRecordsTest, AnEnumerationNamesAnUnknownKeyBeforeItLooksAtTheValue) {
  struct Case {
    Json value;
    const char* error;
  };
  // The unknown key `a` gives the same error with 1 and with null, so the key is judged first.
  // Only with the known key `closed` does the value count, and then anything but null is refused.
  const Case cases[] = {
      {{{"a", 1}}, "unknown variant `a`, expected `open` or `closed`"},
      {{{"a", nullptr}}, "unknown variant `a`, expected `open` or `closed`"},
      {{{"closed", 1}}, "invalid type: integer `1`, expected unit variant"},
      {{{"closed", {{"x", nullptr}}}}, "invalid type: map, expected unit variant"},
  };
  for (const auto& c : cases) {
    auto read = read_controls_visibility(c.value);
    ASSERT_FALSE(read) << c.value.dump();
    EXPECT_EQ(read.error(), c.error) << c.value.dump();
  }
  // The accepted form, for contrast with the refused rows: a known key with null as its value.
  auto closed = read_controls_visibility(Json{{"closed", nullptr}});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, kcd::KestraneControlsVisibility::Closed);
}

TEST(EditorRecordsTest, ConsentIsNullTrueOrFalse) {
  // Comparing the dumped text shows that the key is written with null, not left out, so an
  // undecided consent stays distinct from a refused one, which is false.
  EXPECT_EQ(diagnostic_settings_json(kcd::CrashReportingConsent::Unset).dump(), R"({"crash_reporting_consent":null})");
  EXPECT_EQ(consent_json(kcd::CrashReportingConsent::Granted), true);
  EXPECT_EQ(consent_json(kcd::CrashReportingConsent::Refused), false);
}

}  // namespace
}  // namespace kestrane_plugin
