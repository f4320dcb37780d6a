// The user's own presets and the rules for changing a list of them.
//
// A user preset's id is "user:" and a decimal number; an id without that prefix names a
// factory preset, which can never be changed here. Names are trimmed of Unicode white space
// and hold 1 to 64 characters; the five values are normalized parameter positions in 0..1.
// The list operations work on a list the caller owns and change nothing on failure:
//
//     std::vector<UserPreset> presets = ...;
//     auto id = create_user_preset(presets, "  Warm  ", values, now_ms);   // "user:<now_ms>", name "Warm"
//     auto renamed = rename_user_preset(presets, "factory:punchy", "x");
//     renamed.error().display();   // "[INVALID_ARGUMENT] Factory presets cannot be modified: factory:punchy"
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kalvor_error/error.hpp"

namespace marrowick_user_presets {

inline constexpr std::size_t kMaxPresetNameCharacters = 64;
inline constexpr std::string_view kUserPresetIdPrefix = "user:";

// JSON "off", "balanced", "quality".
enum class KestraneUserPresetOversampling : std::uint8_t { Off, Balanced, Quality };

std::string_view oversampling_text(KestraneUserPresetOversampling mode) noexcept;

struct KestraneUserPresetValues {
  double input_gain = 0.0;
  double output_gain = 0.0;
  double saturation = 0.0;
  double threshold = 0.0;
  double dry_wet = 0.0;
  KestraneUserPresetOversampling oversampling_mode = KestraneUserPresetOversampling::Balanced;
  bool adaa_enabled = false;

  // The values unchanged, or INVALID_ARGUMENT "User preset value {} is out of range: {}"
  // for the first of the five numbers outside 0..1 (NaN included).
  std::expected<KestraneUserPresetValues, kalvor_error::KalvorError> validated() const;

  bool operator==(const KestraneUserPresetValues&) const = default;
};

struct UserPreset {
  std::string id;
  std::string name;
  KestraneUserPresetValues values;

  bool operator==(const UserPreset&) const = default;
};

// The name without leading and trailing Unicode white space; INVALID_ARGUMENT "Preset name
// must not be empty" or "Preset name must be 64 characters or fewer" (counted in Unicode
// scalar values).
std::expected<std::string, kalvor_error::KalvorError> validated_name(std::string_view name);

// Index of the first preset with exactly this id. INVALID_ARGUMENT "Factory presets cannot
// be modified: {}" for an id without the "user:" prefix, "Unknown user preset id: {}" when
// no preset has it.
std::expected<std::size_t, kalvor_error::KalvorError> find_user_preset_index(const std::vector<UserPreset>& presets,
                                                                            std::string_view id);

// Appends the preset under the first free id "user:<n>" from n = first_number (the current
// time in milliseconds) upwards; returns the id.
std::expected<std::string, kalvor_error::KalvorError> create_user_preset(std::vector<UserPreset>& presets,
                                                                         std::string_view name,
                                                                         const KestraneUserPresetValues& values,
                                                                         std::uint64_t first_number);
std::expected<void, kalvor_error::KalvorError> rename_user_preset(std::vector<UserPreset>& presets, std::string_view id,
                                                                  std::string_view name);
std::expected<void, kalvor_error::KalvorError> overwrite_user_preset(std::vector<UserPreset>& presets,
                                                                     std::string_view id,
                                                                     const KestraneUserPresetValues& values);
std::expected<void, kalvor_error::KalvorError> delete_user_preset(std::vector<UserPreset>& presets, std::string_view id);

}  // namespace marrowick_user_presets
