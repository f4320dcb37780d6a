/*
 * Holds the in-memory rules for user presets: which names and values are acceptable, how ids are
 * chosen and how a list of presets is changed. The list belongs to the caller and is passed by
 * reference, so there is no state here, no locking and no file access. Operations on an existing
 * entry find it through find_user_preset_index, and names pass through validated_name before they
 * are stored. Checks come before the first write, so a failed call returns an InvalidArgument
 * error and leaves the list as it was.
 */
#include "marrowick_user_presets/library.hpp"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kalvor_json/number.hpp"

namespace marrowick_user_presets {
namespace {

using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;

KalvorError invalid(std::string message) { return KalvorError(ErrorCode::InvalidArgument, std::move(message)); }

// Decodes the UTF-8 character at `pos`; a malformed byte counts as one character of its own.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  // Without the cast, a signed char from 0x80 up would be negative, compare as less than 0x80 and
  // pass for ASCII.
  const auto byte = static_cast<unsigned char>(text[pos]);
  std::size_t need = 0;
  char32_t value = 0;
  if (byte < 0x80) {
    length = 1;
    return byte;
  }
  if ((byte & 0xE0) == 0xC0) {
    need = 1;
    value = byte & 0x1F;
  } else if ((byte & 0xF0) == 0xE0) {
    need = 2;
    value = byte & 0x0F;
  } else if ((byte & 0xF8) == 0xF0) {
    need = 3;
    value = byte & 0x07;
  } else {
    length = 1;
    return 0xFFFD;
  }
  // The last continuation byte sits at pos + need, so that index itself must lie inside the text.
  if (pos + need >= text.size()) {
    length = 1;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9, with a
    // length of 2.
    value = (value << 6) | (next & 0x3F);
  }
  length = need + 1;
  return value;
}

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view oversampling_text(KestraneUserPresetOversampling mode) noexcept {
  switch (mode) {
    case KestraneUserPresetOversampling::Off: return "off";
    case KestraneUserPresetOversampling::Balanced: return "balanced";
    case KestraneUserPresetOversampling::Quality: return "quality";
  }
  return "balanced";
}

std::expected<KestraneUserPresetValues, KalvorError> KestraneUserPresetValues::validated() const {
  const std::array<std::pair<std::string_view, double>, 5> fields{{{"input_gain", input_gain},
                                                                   {"output_gain", output_gain},
                                                                   {"saturation", saturation},
                                                                   {"threshold", threshold},
                                                                   {"dry_wet", dry_wet}}};
  for (const auto& [key, value] : fields) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(value >= 0.0 && value <= 1.0)) {
      return std::unexpected(
          invalid(fmt::format("User preset value {} is out of range: {}", key, kalvor_json::format_plain(value))));
    }
  }
  return *this;
}

std::expected<std::string, KalvorError> validated_name(std::string_view name) {
  // A begin equal to name.size() means that no visible character has been found yet.
  std::size_t begin = name.size();
  std::size_t end = 0;
  std::size_t characters_before_end = 0;
  std::size_t characters = 0;
  std::size_t characters_at_begin = 0;
  // One pass finds the byte range to keep and its length in characters. For "  Warm  " begin is 2
  // and end is 6, characters_at_begin is 2 and characters_before_end is 6, so 4 characters count.
  // decode_at sets length to at least 1, so the loop moves on even over malformed bytes.
  for (std::size_t pos = 0, length = 0; pos < name.size(); pos += length) {
    const char32_t c = decode_at(name, pos, length);
    ++characters;
    if (!is_white_space(c)) {
      if (begin == name.size()) {
        begin = pos;
        characters_at_begin = characters - 1;
      }
      // Moves on at each visible character, so inner blanks are kept and trailing ones stay
      // outside.
      end = pos + length;
      characters_before_end = characters;
    }
  }
  if (begin == name.size()) {
    return std::unexpected(invalid("Preset name must not be empty"));
  }
  if (characters_before_end - characters_at_begin > kMaxPresetNameCharacters) {
    return std::unexpected(invalid(fmt::format("Preset name must be {} characters or fewer", kMaxPresetNameCharacters)));
  }
  return std::string(name.substr(begin, end - begin));
}

std::expected<std::size_t, KalvorError> find_user_preset_index(const std::vector<UserPreset>& presets,
                                                              std::string_view id) {
  // The prefix is tested before the search, so an entry with another kind of id is refused even
  // when it is in the list.
  if (!id.starts_with(kUserPresetIdPrefix)) {
    return std::unexpected(invalid(fmt::format("Factory presets cannot be modified: {}", id)));
  }
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (presets[i].id == id) return i;
  }
  return std::unexpected(invalid(fmt::format("Unknown user preset id: {}", id)));
}

std::expected<std::string, KalvorError> create_user_preset(std::vector<UserPreset>& presets, std::string_view name,
                                                           const KestraneUserPresetValues& values,
                                                           std::uint64_t first_number) {
  auto trimmed = validated_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  // With 100 and 101 taken and first_number 100, the third round finds 102 free. The values are
  // stored as given; validated() is not called here.
  for (std::uint64_t n = first_number;; ++n) {
    std::string id = fmt::format("{}{}", kUserPresetIdPrefix, n);
    bool taken = false;
    for (const auto& preset : presets) {
      if (preset.id == id) {
        taken = true;
        break;
      }
    }
    if (!taken) {
      presets.push_back(UserPreset{id, std::move(*trimmed), values});
      return id;
    }
  }
}

std::expected<void, KalvorError> rename_user_preset(std::vector<UserPreset>& presets, std::string_view id,
                                                    std::string_view name) {
  auto index = find_user_preset_index(presets, id);
  if (!index) return std::unexpected(index.error());
  auto trimmed = validated_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  presets[*index].name = std::move(*trimmed);
  return {};
}

std::expected<void, KalvorError> overwrite_user_preset(std::vector<UserPreset>& presets, std::string_view id,
                                                       const KestraneUserPresetValues& values) {
  auto index = find_user_preset_index(presets, id);
  if (!index) return std::unexpected(index.error());
  presets[*index].values = values;
  return {};
}

std::expected<void, KalvorError> delete_user_preset(std::vector<UserPreset>& presets, std::string_view id) {
  auto index = find_user_preset_index(presets, id);
  if (!index) return std::unexpected(index.error());
  // Erasing shifts the later presets down by one, which keeps their order but makes indexes found
  // earlier stale.
  presets.erase(presets.begin() + static_cast<std::ptrdiff_t>(*index));
  return {};
}

}  // namespace marrowick_user_presets
