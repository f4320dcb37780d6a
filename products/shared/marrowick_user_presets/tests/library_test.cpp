/*
 * Tests the preset rules on plain in-memory lists, without files or a store. The larger tests are
 * tables: a loop runs the cases and compares the outcome with the expected name, error text or
 * list. display() puts the error code in brackets before the text, while message() gives the text
 * alone, so the expected strings differ in form. The operations table also compares the names left
 * in the list, which shows that the refused calls add, drop and rename nothing.
 */
#include "marrowick_user_presets/library.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marrowick_user_presets {
namespace {

std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(UserPresetNames, AreTrimmedOfUnicodeWhiteSpaceAndHoldOneTo64Characters) {
  struct Case {
    std::string input;
    std::optional<std::string> name;  // nothing: refused with `error`
    std::string error;
  };
  const std::string empty = "[INVALID_ARGUMENT] Preset name must not be empty";
  const std::string too_long = "[INVALID_ARGUMENT] Preset name must be 64 characters or fewer";
  // The second case surrounds the name with the single code points and the range ends that
  // is_white_space lists. The padded name of 64 two-byte letters has 67 characters and 133 bytes
  // before trimming, but it passes because the limit counts only the 64 characters that remain.
  const std::vector<Case> cases = {
      {"  Warm  ", "Warm", ""},
      {"\t\n\v\f\r Warm \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf"
       "\xe2\x81\x9f\xe3\x80\x80",
       "Warm", ""},
      {"Warm  and  Loud", "Warm  and  Loud", ""},
      {"\xe2\x80\x8bZero width\xe2\x80\x8b", "\xe2\x80\x8bZero width\xe2\x80\x8b", ""},  // U+200B is no white space
      {repeat("a", 64), repeat("a", 64), ""},
      {"  " + repeat("\xc3\xa9", 64) + "\xe3\x80\x80", repeat("\xc3\xa9", 64), ""},  // characters, not bytes
      {repeat("\xf0\x9f\x8e\x9b", 64), repeat("\xf0\x9f\x8e\x9b", 64), ""},
      {repeat("a", 65), std::nullopt, too_long},
      {repeat("\xc3\xa9", 65), std::nullopt, too_long},
      {"", std::nullopt, empty},
      {"   \t\n", std::nullopt, empty},
      {"\xe3\x80\x80\xc2\xa0", std::nullopt, empty},
  };
  for (const auto& c : cases) {
    auto name = validated_name(c.input);
    if (c.name) {
      // The streamed text is built only when the check fails, so error() is not called on a name
      // that was accepted.
      ASSERT_TRUE(name) << c.input << ": " << name.error().display();
      EXPECT_EQ(*name, *c.name);
    } else {
      ASSERT_FALSE(name) << c.input;
      EXPECT_EQ(name.error().display(), c.error) << c.input;
    }
  }
}

TEST(UserPresetValues, EachNumberMustLieWithinZeroAndOne) {
  // Uses 0.0 and 1.0 themselves, since both ends of the range are allowed.
  const KestraneUserPresetValues inside{0.0, 1.0, 0.5, 0.25, 1.0, KestraneUserPresetOversampling::Quality, true};
  ASSERT_TRUE(inside.validated());
  EXPECT_EQ(*inside.validated(), inside);

  struct Case {
    // A pointer to member lets one loop spoil a different field in each case. The other fields
    // stay valid, so the message has to name exactly that field.
    double KestraneUserPresetValues::*field;
    double value;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values lie far outside, just outside (-0.0001 and 1.0000001) or are not finite. The
  // messages also fix the number format: 2 rather than 2.0, and NaN and inf as words.
  const std::vector<Case> cases = {
      {&KestraneUserPresetValues::input_gain, 2.0, "User preset value input_gain is out of range: 2"},
      {&KestraneUserPresetValues::output_gain, -0.0001, "User preset value output_gain is out of range: -0.0001"},
      {&KestraneUserPresetValues::saturation, nan, "User preset value saturation is out of range: NaN"},
      {&KestraneUserPresetValues::threshold, std::numeric_limits<double>::infinity(),
       "User preset value threshold is out of range: inf"},
      {&KestraneUserPresetValues::dry_wet, 1.0000001, "User preset value dry_wet is out of range: 1.0000001"},
  };
  for (const auto& c : cases) {
    KestraneUserPresetValues values = inside;
    values.*c.field = c.value;
    auto checked = values.validated();
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().code(), kalvor_error::ErrorCode::InvalidArgument);
    EXPECT_EQ(checked.error().message(), c.message);
  }
  KestraneUserPresetValues two_bad = inside;
  // The order of these assignments does not matter: validated() walks its own array and stops at
  // output_gain, the second entry, before it reaches dry_wet.
  two_bad.dry_wet = 3.0;
  two_bad.output_gain = 4.5;
  EXPECT_EQ(two_bad.validated().error().message(), "User preset value output_gain is out of range: 4.5")
      << "the first field in record order is the one reported";
}

const KestraneUserPresetValues kLibraryValues{0.5, 0.5, 0.25, 0.75, 1.0, KestraneUserPresetOversampling::Balanced, false};

TEST(UserPresetIds, CountUpFromTheGivenMillisecondPastTakenIds) {
  std::vector<UserPreset> presets;
  EXPECT_EQ(create_user_preset(presets, "A", kLibraryValues, 1700000000000), "user:1700000000000");
  EXPECT_EQ(create_user_preset(presets, "B", kLibraryValues, 1700000000000), "user:1700000000001");
  EXPECT_EQ(create_user_preset(presets, "C", kLibraryValues, 1699999999999), "user:1699999999999");
  // The number ending in 999 is taken by C, 000 by A and 001 by B, so the fourth try gives 002.
  EXPECT_EQ(create_user_preset(presets, "D", kLibraryValues, 1699999999999), "user:1700000000002");
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[3].name, "D") << "new presets go to the end";
  EXPECT_EQ(create_user_preset(presets, "A", kLibraryValues, 0), "user:0") << "names need not be unique";
}

TEST(UserPresetOperations, ChangeOnlyUserPresetsThatExist) {
  // The list holds a factory id on purpose: its refusal must come from the prefix and not from the
  // id being absent.
  const std::vector<UserPreset> start = {
      {"user:1", "One", kLibraryValues},
      {"factory:punchy", "From an old file", kLibraryValues},
      {"user:2", "Two", kLibraryValues},
      {"user:3", "Three", kLibraryValues},
  };
  // Differs from kLibraryValues in one flag, which is enough for the comparisons after an
  // overwrite to tell the two apart.
  KestraneUserPresetValues other = kLibraryValues;
  other.adaa_enabled = true;

  using Operation = std::function<std::expected<void, kalvor_error::KalvorError>(std::vector<UserPreset>&)>;
  struct Case {
    std::string label;
    Operation operation;
    std::string error;                // empty: succeeds
    std::vector<std::string> names;   // the list afterwards, by name
  };
  const std::vector<std::string> unchanged = {"One", "From an old file", "Two", "Three"};
  // The id and the name are captured by value because the operations run later, from the table.
  const auto rename = [](std::string id, std::string name) -> Operation {
    return [id, name](auto& presets) { return rename_user_preset(presets, id, name); };
  };
  const auto remove = [](std::string id) -> Operation {
    return [id](auto& presets) { return delete_user_preset(presets, id); };
  };
  // "User:1" and "user" both miss the prefix, so they are refused as factory presets, while
  // "user:9" has the prefix and fails in the search.
  const std::vector<Case> cases = {
      {"rename trims", rename("user:2", "  Deux \t"), "", {"One", "From an old file", "Deux", "Three"}},
      {"rename to blanks", rename("user:2", "   "), "Preset name must not be empty", unchanged},
      {"rename factory", rename("factory:punchy", "x"), "Factory presets cannot be modified: factory:punchy", unchanged},
      {"prefix is case-sensitive", rename("User:1", "x"), "Factory presets cannot be modified: User:1", unchanged},
      {"short id", remove("user"), "Factory presets cannot be modified: user", unchanged},
      {"absent id", remove("user:9"), "Unknown user preset id: user:9", unchanged},
      {"delete keeps order", remove("user:2"), "", {"One", "From an old file", "Three"}},
      {"delete factory", remove("factory:punchy"), "Factory presets cannot be modified: factory:punchy", unchanged},
      {"overwrite absent", [&](auto& p) { return overwrite_user_preset(p, "user:4", other); },
       "Unknown user preset id: user:4", unchanged},
      {"create blank",
       [](auto& p) -> std::expected<void, kalvor_error::KalvorError> {
         auto id = create_user_preset(p, " ", kLibraryValues, 5);
         if (!id) return std::unexpected(id.error());
         return {};
       },
       "Preset name must not be empty", unchanged},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the result of one operation out of the next.
    auto presets = start;
    auto result = c.operation(presets);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.label << ": " << result.error().display();
    } else {
      ASSERT_FALSE(result) << c.label;
      EXPECT_EQ(result.error().code(), kalvor_error::ErrorCode::InvalidArgument) << c.label;
      EXPECT_EQ(result.error().message(), c.error) << c.label;
    }
    std::vector<std::string> names;
    for (const auto& preset : presets) names.push_back(preset.name);
    EXPECT_EQ(names, c.names) << c.label;
  }

  auto presets = start;
  // Overwriting replaces the values alone: the name at index 3 and the neighbour at index 2 must
  // stay as they were.
  ASSERT_TRUE(overwrite_user_preset(presets, "user:3", other));
  EXPECT_EQ(presets[3].values, other);
  EXPECT_EQ(presets[3].name, "Three");
  EXPECT_EQ(presets[2].values, kLibraryValues);
}

}  // namespace
}  // namespace marrowick_user_presets
