/*
 * Pins what a host sees of the device's parameters and what the user guide says about them. Values
 * run from 0 to 1 and go through parameter_value_to_text and back through parameter_text_to_value,
 * so the tests check each direction alone and then the round trip. The table, the labels and the
 * defaults come from the same functions the guide test reads, which ties the help pages to the
 * code. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "kestrane_core_device/host_params.hpp"
#include "kestrane_core_device/oversampler.hpp"
#include "kestrane_web_ui/web_ui.hpp"

namespace kestrane_core_device {
namespace {

// The rows follow the table's own order, 1, 2, 9, 7, 4, 5, so moving a parameter fails here just
// as changing its default does.
TEST(HostParams, TableOfTheSixParameters) {
  const auto table = build_parameter_table();
  struct Row {
    std::uint32_t id;
    const char* name;
    double value;
    const char* text;
    std::uint8_t kind;
  };
  const Row rows[] = {
      {1, "Input Gain", 0.25, "0.0 dB", 2}, {2, "Output Gain", 0.75, "0.0 dB", 2}, {9, "Bypass", 0.0, "Off", 4},
      {7, "Dry/Wet", 1.0, "100 %", 2},      {4, "Saturation", 0.0, "0.0 dB", 2},   {5, "Threshold", 0.875, "-3.0 dB", 2},
  };
  // The sizes must agree before the loop, because it counts by the table and indexes rows with the
  // same number; a longer table would read past the array.
  ASSERT_EQ(table.size(), std::size(rows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(table[i].id, rows[i].id);
    EXPECT_EQ(table[i].name, rows[i].name);
    EXPECT_EQ(table[i].default_value, rows[i].value);
    EXPECT_EQ(table[i].default_text, rows[i].text);
    EXPECT_EQ(table[i].kind, rows[i].kind);
    // The default text is what value-to-text says for the default.
    EXPECT_EQ(parameter_value_to_text(table[i].id, table[i].default_value).value(), rows[i].text);
    // Bypass is the one parameter with named choices; the others must carry an empty list.
    EXPECT_EQ(table[i].choice_labels.size(), rows[i].id == 9 ? 2u : 0u);
  }
  // Index 2 is Bypass, the third row. The label order matches the values: 0 is Off and 1 is On.
  EXPECT_EQ(table[2].choice_labels[0], "Off");
  EXPECT_EQ(table[2].choice_labels[1], "On");
}

// The dB texts are linear in the value. Input Gain spans -12 to 36 dB, so 0.3 gives 0.3 * 48 - 12
// = 2.4; Threshold spans -24 to 0 dB, so 0.875 gives 21 - 24 = -3.0.
TEST(HostParams, ValueToText) {
  struct Case {
    std::uint32_t id;
    double value;
    const char* text;
  };
  // Several cases use binary fractions so that the product is exact and the tie rule really is
  // reached. In percent, exact zero, negative zero and NaN show "0 %", while a small positive
  // value such as 0.0004 keeps a decimal and shows "0.0 %".
  const Case cases[] = {
      {1, 0.25, "0.0 dB"},
      {1, 0.3, "2.4 dB"},
      {1, 0.296875, "2.2 dB"},   // 2.25 exactly: tie to the even digit
      {1, 0.265625, "0.8 dB"},   // 0.75 exactly: tie to the even digit
      {1, 0.2499, "-0.0 dB"},    // negative, rounds to zero: keeps the sign
      {1, 1.0, "36.0 dB"},
      {1, 7.0, "36.0 dB"},       // clamped
      {1, -1.0, "-12.0 dB"},
      {2, 0.765625, "0.8 dB"},
      {2, 0.0, "-36.0 dB"},
      {4, 1.0, "12.0 dB"},
      {5, 0.875, "-3.0 dB"},
      {5, 0.0, "-24.0 dB"},
      {7, 0.125, "12 %"},        // 12.5: tie to even
      {7, 0.375, "38 %"},        // 37.5: tie to even
      {7, 0.5, "50 %"},
      {7, -0.0, "0 %"},
      {7, 0.005, "0.5 %"},       // below 1 %: one decimal
      {7, 0.0004, "0.0 %"},
      {7, 0.01, "1 %"},
      {7, std::nan(""), "0 %"},
      {9, 0.5, "On"},
      {9, 0.49, "Off"},
      {9, 3.0, "On"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.value);
    const auto text = parameter_value_to_text(c.id, c.value);
    ASSERT_TRUE(text.has_value()) << text.error().display();
    EXPECT_EQ(*text, c.text);
  }
  // These ids lie in the gaps between the real ones and just past the highest. The text "0" is
  // valid for every parameter, so the id alone can cause the refusal.
  for (std::uint32_t id : {0u, 3u, 6u, 8u, 10u}) {
    EXPECT_EQ(parameter_value_to_text(id, 0.5).error().display(), fmt::format("Unknown parameter id: {}", id));
    EXPECT_EQ(parameter_text_to_value(id, "0").error().display(), fmt::format("Unknown parameter id: {}", id));
  }
}

// Parsing is strict about the form and lenient about the range: a well-formed number outside the
// range is clamped, so "-30 dB" gives Threshold 0.0, while a misspelt unit is refused.
TEST(HostParams, TextToValue) {
  struct Case {
    std::uint32_t id;
    std::string text;
    double value;         // when error is empty
    std::string error;
  };
  // Overflow clamps to the end of the range, and underflow reads as zero: "1e-999" is 0 dB, which
  // is (0 + 12) / 48 = 0.25 for Input Gain. The unit is case-sensitive but the Bypass words are
  // not. A Bypass error quotes the text untrimmed, so " 0.5 " keeps its spaces.
  const Case cases[] = {
      {5, "-3 dB", 0.875, ""},
      {5, "  -3dB \t", 0.875, ""},
      {5, "-3", 0.875, ""},
      {5, "-3.0 dB", 0.875, ""},
      {5, "\u00a0\u3000-3 dB\u2003", 0.875, ""},  // Unicode white space
      // Malformed UTF-8 is no white space: overlong forms of U+0020, U+00A0 and U+3000, and an
      // encoded surrogate, at either end.
      {5, "\xC0\xA0-3 dB", 0, "Invalid Threshold dB value"},
      {5, "-3 dB\xC0\xA0", 0, "Invalid Threshold dB value"},
      {5, "\xE0\x82\xA0-3 dB", 0, "Invalid Threshold dB value"},
      {5, "-3 dB\xF0\x83\x80\x80", 0, "Invalid Threshold dB value"},
      {5, "-3 dB\xED\xA0\x80", 0, "Invalid Threshold dB value"},
      {7, "50\xE0\x80\xA0%", 0, "Invalid Dry/Wet percent value"},
      {5, "-30 dB", 0.0, ""},
      {5, "-3 db", 0, "Invalid Threshold dB value"},
      {5, "-3 dB dB", 0, "Invalid Threshold dB value"},
      {1, "+12", 0.5, ""},
      {1, "1.2e1", 0.5, ""},
      {1, ".5e1", (5.0 + 12.0) / 48.0, ""},
      {1, "6.", 0.375, ""},
      {1, "1e999", 1.0, ""},
      {1, "-1e999", 0.0, ""},
      {1, "1e-999", 0.25, ""},
      {2, "", 0, "Invalid Output Gain dB value"},
      {2, "dB", 0, "Invalid Output Gain dB value"},
      {2, "inf", 0, "Invalid Output Gain dB value"},
      {2, "-infinity", 0, "Invalid Output Gain dB value"},
      {2, "nan", 0, "Invalid Output Gain dB value"},
      {2, "NaN dB", 0, "Invalid Output Gain dB value"},
      {2, "0x10", 0, "Invalid Output Gain dB value"},
      {2, "0x1p3", 0, "Invalid Output Gain dB value"},
      {2, "1e", 0, "Invalid Output Gain dB value"},
      {2, "--1", 0, "Invalid Output Gain dB value"},
      {2, "1,5", 0, "Invalid Output Gain dB value"},
      {4, "6 dB", 0.5, ""},
      {7, "50%", 0.5, ""},
      {7, " 50 % ", 0.5, ""},
      {7, "150", 1.0, ""},
      {7, "-5 %", 0.0, ""},
      {7, "50 %%", 0, "Invalid Dry/Wet percent value"},
      {7, "inf %", 0, "Invalid Dry/Wet percent value"},
      {7, "nan", 0, "Invalid Dry/Wet percent value"},
      {9, " ON ", 1.0, ""},
      {9, "true", 1.0, ""},
      {9, "1", 1.0, ""},
      {9, "Off", 0.0, ""},
      {9, "FALSE", 0.0, ""},
      {9, "0", 0.0, ""},
      {9, "yes", 0, "Invalid Bypass choice: yes"},
      {9, " 0.5 ", 0, "Invalid Bypass choice:  0.5 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " '" << c.text << "'");
    const auto value = parameter_text_to_value(c.id, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(value.has_value()) << value.error().display();
      // Some expected values are quotients such as 17 / 48, so the comparison allows for the last
      // few bits.
      EXPECT_DOUBLE_EQ(*value, c.value);
    } else {
      ASSERT_FALSE(value.has_value()) << *value;
      EXPECT_EQ(value.error().display(), c.error);
      // The fmt formatter and display() must give the same text, since either may be used to show
      // the error.
      EXPECT_EQ(fmt::format("{}", value.error()), c.error);
    }
  }
}

// Every text the host is shown reads back to a value that shows the same text.
TEST(HostParams, ShownTextsReadBack) {
  for (std::uint32_t id : {1u, 2u, 4u, 5u, 7u, 9u}) {
    // Steps of 0.005 with both ends included.
    for (int i = 0; i <= 200; ++i) {
      const double v = i / 200.0;
      const auto text = parameter_value_to_text(id, v).value();
      const auto back = parameter_text_to_value(id, text);
      ASSERT_TRUE(back.has_value()) << text;
      // Texts are compared, not values, because rounding loses digits. For Input Gain 0.005 is
      // -11.76 dB, shown as "-11.8 dB"; that reads back as 0.2 / 48, about 0.00417, which shows
      // "-11.8 dB" again.
      EXPECT_EQ(parameter_value_to_text(id, *back).value(), text) << id << " " << v;
    }
  }
}

TEST(HostParams, OversamplingVocabulary) {
  const auto options = oversampling_options();
  ASSERT_EQ(options.modes.size(), 3u);
  EXPECT_EQ(options.modes[0].key, "off");
  EXPECT_EQ(options.modes[0].label, "OFF (1x)");
  EXPECT_EQ(options.modes[1].label, "BALANCED (4x)");
  EXPECT_EQ(options.modes[2].label, "QUALITY (16x)");
  EXPECT_EQ(options.modes[2].factor, 16u);
  EXPECT_EQ(options.filter_orders, (std::array<std::uint32_t, 4>{6, 8, 10, 12}));
  EXPECT_EQ(options.default_mode, "balanced");
  EXPECT_EQ(options.default_factor, 4u);
  EXPECT_EQ(options.default_filter_order, 8u);
  EXPECT_FALSE(options.default_adaa_enabled);
  // The default mode number, key and factor name the same mode.
  EXPECT_EQ(options.modes[kDefaultOversamplingMode].key, options.default_mode);
  EXPECT_EQ(options.modes[kDefaultOversamplingMode].factor, options.default_factor);

  struct ModeCase {
    const char* key;
    int value;  // -1: refused
  };
  // "eco" is accepted as another key for mode 0. Keys match exactly: a capital letter, a leading
  // space or an empty key is refused, not trimmed or folded.
  for (const auto& c : {ModeCase{"off", 0}, ModeCase{"eco", 0}, ModeCase{"balanced", 1}, ModeCase{"quality", 2},
                        ModeCase{"Balanced", -1}, ModeCase{"", -1}, ModeCase{" off", -1}}) {
    const auto mode = parse_oversampling_mode(c.key);
    if (c.value < 0) {
      EXPECT_EQ(mode.error().display(), fmt::format("Unknown oversampling mode: {}", c.key));
    } else {
      EXPECT_EQ(mode.value(), static_cast<std::uint32_t>(c.value)) << c.key;
    }
  }
  for (std::uint32_t order : {6u, 8u, 10u, 12u}) EXPECT_EQ(validate_filter_order(order).value(), order);
  // An unlisted order is an error here, whereas Oversampler::switch_oversampling accepts order 7
  // and runs with 8.
  for (std::uint32_t order : {0u, 7u, 14u}) {
    EXPECT_EQ(validate_filter_order(order).error().display(), fmt::format("Unknown IIR filter order: {}", order));
  }
}

// The user guide, in every language, names the oversampling modes as the settings list shows
// them (the device's labels), and in English names the parameters as hosts show them, the mode a
// new instance starts in, and the delay of the oversampling filters.
TEST(HostParams, TheUserGuideSaysWhatTheDeviceDoes) {
  const auto options = oversampling_options();
  std::string english;
  int pages = 0;
  for (const auto& file : kestrane_web_ui::help_files()) {
    // The help files may include more than pages, and only pages have to name the modes.
    if (!file.relative_path.ends_with(".html")) continue;
    ++pages;
    const std::string page(file.content);
    for (const auto& mode : options.modes) EXPECT_NE(page.find(mode.label), std::string::npos) << file.relative_path << ": " << mode.label;
    // The off mode is labelled "OFF (1x)", so the reversed wording would not match the settings
    // list.
    EXPECT_EQ(page.find("1x (Off)"), std::string::npos) << file.relative_path;
    if (file.relative_path == "en.html") english = page;
  }
  // Without this count the loop above would pass on an empty file list. Adding or removing a
  // language means changing it.
  EXPECT_EQ(pages, 6);
  ASSERT_FALSE(english.empty());
  for (const auto& param : build_parameter_table()) {
    // The guide need not mention Bypass by its parameter name.
    if (param.id == kBypassParamId) continue;
    EXPECT_NE(english.find(param.name), std::string::npos) << param.name;
  }
  const auto& start = options.modes[kDefaultOversamplingMode];
  // With the present defaults the page must contain "A new instance starts with BALANCED (4x) and
  // ADAA Off" unbroken, so markup inside that sentence would fail the search.
  EXPECT_NE(english.find(fmt::format("A new instance starts with {} and ADAA {}", start.label, options.default_adaa_enabled ? "On" : "Off")),
            std::string::npos);
  // The matches point into english, which therefore must stay alive and unchanged until their text
  // is copied out.
  std::smatch delays;
  ASSERT_TRUE(std::regex_search(english, delays, std::regex(R"(delay the signal by about ([0-9.]+) and ([0-9.]+) samples)")));
  // The first figure in the sentence belongs to 4x and the second to 16x; swapping them in the
  // guide fails the test.
  for (const auto& [factor, said] : {std::pair{4U, delays[1].str()}, std::pair{16U, delays[2].str()}}) {
    Oversampler<double> oversampler(64, factor, options.default_filter_order, false, 48000.0);
    // The guide may round its figures: up to 0.15 samples away from the computed delay is
    // accepted.
    EXPECT_NEAR(std::stod(said), oversampler.filter_delay(), 0.15) << factor << "x";
  }
}

}  // namespace
}  // namespace kestrane_core_device
