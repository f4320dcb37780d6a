/*
 * Translates between the editor's JSON and the device's records, in both directions. The writers
 * turn telemetry, oversampling, preset, language and consent records into JSON, with larger
 * records calling the writers of the smaller ones they contain. Levels, rates and preset numbers
 * go through f32_json or f64_json on the way, so a non-finite value becomes null. The readers
 * return either a value or an error text; the enumeration readers all end in read_variant, and
 * both accepted forms of a preset go through read_preset_field. No mutable state is shared, but
 * the constant name tables fix positions that the readers turn into enum values and struct
 * members.
 */
#include "kestrane_plugin/editor_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "tesk_core_device/gui_request_records.hpp"

namespace kestrane_plugin {

namespace {

namespace kcd = kestrane_core_device;
namespace presets = marrowick_user_presets;
using tesk_core_device::describe_json_value;

Json level_json(const kcd::ChannelLevelTelemetry& channel) {
  return Json{{"name", std::string(channel.name)},
              {"peak_db", f32_json(channel.peak_db)},
              {"rms_db", f32_json(channel.rms_db)},
              {"max_peak_db", f32_json(channel.max_peak_db)},
              {"max_rms_db", f32_json(channel.max_rms_db)},
              {"over_dbfs", channel.over_dbfs}};
}

// The one-channel overload has to stay declared above this one, because the loop picks it by
// argument type.
Json level_json(const kcd::LevelTelemetry& level) {
  Json channels = Json::array();
  for (const auto& channel : level.channels) channels.push_back(level_json(channel));
  return Json{{"peak_db", f32_json(level.peak_db)},
              {"rms_db", f32_json(level.rms_db)},
              {"max_peak_db", f32_json(level.max_peak_db)},
              {"max_rms_db", f32_json(level.max_rms_db)},
              {"over_dbfs", level.over_dbfs},
              {"channels", std::move(channels)}};
}

Json clip_trace_json(const kcd::ClipTraceTelemetry& trace) {
  // Starting from an explicit array makes a trace without channels come out as [] and not as null.
  Json channels = Json::array();
  for (const auto& buckets : trace.channels) {
    Json list = Json::array();
    for (const auto& bucket : buckets) {
      list.push_back(Json{{"bucket_index", bucket.bucket_index}, {"original_db", f32_json(bucket.original_db)}});
    }
    // A channel without buckets still adds an empty list, so a list's position in the output
    // remains its channel's position in the trace.
    channels.push_back(std::move(list));
  }
  return Json{{"bucket_hz", f64_json(trace.bucket_hz)}, {"channels", std::move(channels)}};
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how an expected variant list reads.
std::string expected_variants(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // kOversampling reads "one of `off`, `balanced`, `quality`" here. An empty span also reaches
  // this branch and yields just "one of ".
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", names[i]);
  }
  return text;
}

// Reads an enumeration whose variants are named `names`, in their stored order: a string, or
// a map of one key with a null value. The key is looked up before its value is looked at, so
// an unknown key is named as such whatever it carries.
RecordRead<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names) {
  // Both pointers refer into `value`, so nothing is copied and they hold only while it lives.
  // `content` stays null for the string form, which is how the last check tells the two forms
  // apart.
  const std::string* name = nullptr;
  const Json* content = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // This turns away the empty map too, which is what allows begin() to be dereferenced below.
    if (value.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    const auto entry = value.begin();
    name = &entry.key();
    content = &entry.value();
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected string or map", describe_json_value(value)));
  }
  // The match is exact, including case: "quality" in kOversampling is found at index 2, while
  // "Quality" is an unknown variant.
  const auto found = std::find(names.begin(), names.end(), *name);
  if (found == names.end()) {
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", *name, expected_variants(names)));
  }
  // {"closed": null} passes and gives index 1 in kControlsVisibility; {"closed": 3} fails here
  // because the variants carry no data.
  if (content != nullptr && !content->is_null()) {
    return std::unexpected(fmt::format("invalid type: {}, expected unit variant", describe_json_value(*content)));
  }
  return static_cast<std::size_t>(found - names.begin());
}

// The index is cast straight to E, so the enumerators of E must be numbered from 0 in the order of
// `names`. With kHoverHelp, "hidden" becomes the enumerator whose value is 1. Nothing checks this
// match at compile time.
template <class E, std::size_t N>
RecordRead<E> read_enum(const Json& value, const std::array<std::string_view, N>& names) {
  auto index = read_variant(value, names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// The order in these four tables is part of their meaning: moving a name changes which enumerator
// it reads as, without any compile error.
constexpr std::array<std::string_view, 2> kControlsVisibility{"open", "closed"};
constexpr std::array<std::string_view, 2> kHoverHelp{"shown", "hidden"};
constexpr std::array<std::string_view, 2> kGainLink{"linked", "independent"};
constexpr std::array<std::string_view, 3> kOversampling{"off", "balanced", "quality"};

// Array presets are read in this order, and read_preset_field picks the member by position. The
// numbers must come first, then the oversampling mode, then the boolean.
constexpr std::array<std::string_view, 7> kPresetFields{"input_gain", "output_gain", "saturation", "threshold",
                                                        "dry_wet",    "oversampling_mode", "adaa_enabled"};
// Splits the positions: 0 to 4 are numbers, 5 is the oversampling mode and 6 is the flag.
constexpr std::size_t kNumberFields = 5;

// One field of the preset values by its position in kPresetFields.
std::optional<std::string> read_preset_field(presets::KestraneUserPresetValues& values, std::size_t field,
                                             const Json& value) {
  // Success is an empty optional and failure is the error text. Integers count as numbers too, so
  // 3 is stored as 3.0; no range is applied here.
  if (field < kNumberFields) {
    if (!value.is_number()) return fmt::format("invalid type: {}, expected f64", describe_json_value(value));
    // This list must follow the first five names of kPresetFields: field 2 is "saturation" and
    // writes to the third pointer.
    double* const numbers[] = {&values.input_gain, &values.output_gain, &values.saturation, &values.threshold,
                               &values.dry_wet};
    *numbers[field] = value.get<double>();
    return std::nullopt;
  }
  if (field == kNumberFields) {
    auto mode = read_preset_oversampling(value);
    if (!mode) return std::move(mode.error());
    values.oversampling_mode = *mode;
    return std::nullopt;
  }
  // What is left is the flag at position 6. Only true and false are accepted; 0 and 1 are numbers
  // and fail.
  if (!value.is_boolean()) return fmt::format("invalid type: {}, expected a boolean", describe_json_value(value));
  values.adaa_enabled = value.get<bool>();
  return std::nullopt;
}

}  // namespace

// JSON has no notation for infinity or NaN, so a level of minus infinity dB is sent as null and
// the receiver must expect that. Widening a finite float to double keeps its exact value.
Json f32_json(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr); }
Json f64_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json telemetry_frame_json(const kcd::TelemetryFrame& frame) {
  return Json{{"seq", frame.seq},
              {"sample_rate", f64_json(frame.sample_rate)},
              {"processing",
               Json{{"state", std::string(frame.processing.state)}, {"session_id", frame.processing.session_id}}},
              {"input", level_json(frame.input)},
              {"output", level_json(frame.output)},
              {"clip_trace", clip_trace_json(frame.clip_trace)},
              {"curve_params",
               Json{{"saturation_db", f32_json(frame.curve_params.saturation_db)},
                    {"threshold_db", f32_json(frame.curve_params.threshold_db)}}},
              {"curve_marker", Json{{"input_peak_db", f32_json(frame.curve_marker.input_peak_db)}}}};
}

// A poll without a frame gives a null "telemetry", whatever "visible" says, so the two keys have
// to be read separately.
Json telemetry_poll_json(const kcd::TelemetryPollResult& poll) {
  return Json{{"visible", poll.visible},
              {"telemetry", poll.telemetry ? telemetry_frame_json(*poll.telemetry) : Json(nullptr)}};
}

Json oversampling_state_json(const kcd::OversamplingState& state) {
  return Json{{"mode", state.mode},
              {"effective_factor", state.effective_factor},
              {"filter_order", state.filter_order},
              {"adaa_enabled", state.adaa_enabled}};
}

// The default state is written by the same function as the current one, so both carry the same
// keys.
Json oversampling_metadata_json(const kcd::OversamplingMetadata& metadata) {
  Json modes = Json::array();
  for (const auto& mode : metadata.modes) modes.push_back(Json{{"value", mode.value}, {"label", mode.label}});
  return Json{{"modes", std::move(modes)},
              {"filter_orders", metadata.filter_orders},
              {"default_state", oversampling_state_json(metadata.default_state)}};
}

Json oversampling_result_json(const kcd::OversamplingResult& result) {
  return Json{{"state", oversampling_state_json(result.state)},
              {"metadata", oversampling_metadata_json(result.metadata)}};
}

// The keys are those of kPresetFields, so the result can go back through read_user_preset_values.
// That holds only for finite numbers, since a null is refused there, and only while
// oversampling_text yields the names in kOversampling.
Json user_preset_values_json(const presets::KestraneUserPresetValues& values) {
  return Json{{"input_gain", f64_json(values.input_gain)},
              {"output_gain", f64_json(values.output_gain)},
              {"saturation", f64_json(values.saturation)},
              {"threshold", f64_json(values.threshold)},
              {"dry_wet", f64_json(values.dry_wet)},
              {"oversampling_mode", std::string(presets::oversampling_text(values.oversampling_mode))},
              {"adaa_enabled", values.adaa_enabled}};
}

Json user_preset_json(const presets::UserPreset& preset) {
  return Json{{"id", preset.id}, {"name", preset.name}, {"values", user_preset_values_json(preset.values)}};
}

Json user_preset_list_json(const std::vector<presets::UserPreset>& list) {
  Json array = Json::array();
  for (const auto& preset : list) array.push_back(user_preset_json(preset));
  return array;
}

Json language_settings_json(const kcd::LanguageSettingsResult& result) {
  Json supported = Json::array();
  for (auto language : result.supported_languages) supported.push_back(std::string(kcd::language_text(language)));
  return Json{{"language", std::string(kcd::language_text(result.language))},
              {"supported_languages", std::move(supported)}};
}

// The three states become true, false and null, so an unanswered question stays distinct from a
// refusal. Without a default label the compiler can warn about an unhandled enumerator, and such a
// value would come out as null.
Json consent_json(kcd::CrashReportingConsent consent) {
  switch (consent) {
    case kcd::CrashReportingConsent::Granted:
      return true;
    case kcd::CrashReportingConsent::Refused:
      return false;
    case kcd::CrashReportingConsent::Unset:
      break;
  }
  return nullptr;
}

// KestraneCommandResultObserver looks for this same key in command results. It acts on a boolean
// and ignores the null of an unset consent.
Json diagnostic_settings_json(kcd::CrashReportingConsent consent) {
  return Json{{"crash_reporting_consent", consent_json(consent)}};
}

// Accepts an array with the fields in kPresetFields order, or an object with the fields by name.
// The first failure ends the read, and the partly filled values are dropped.
RecordRead<presets::KestraneUserPresetValues> read_user_preset_values(const Json& value) {
  presets::KestraneUserPresetValues values;
  if (value.is_array()) {
    // Exactly seven elements pass, so neither trailing fields nor defaults are possible in this
    // form. The 7 in the text is written out and has to follow any change to kPresetFields.
    if (value.size() < kPresetFields.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct KestraneUserPresetValues with 7 elements", value.size()));
    }
    if (value.size() > kPresetFields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    for (std::size_t field = 0; field < kPresetFields.size(); ++field) {
      if (auto failure = read_preset_field(values, field, value[field])) return std::unexpected(std::move(*failure));
    }
    return values;
  }
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct KestraneUserPresetValues", describe_json_value(value)));
  }
  // A parsed object holds each key once, so a repeated field cannot reach this point.
  std::array<bool, kPresetFields.size()> seen{};
  // A key that matches no field is skipped without an error. A field with a bad value fails at
  // once, so that error wins over a missing field, which is looked for only after this loop.
  for (const auto& [key, member] : value.items()) {
    for (std::size_t field = 0; field < kPresetFields.size(); ++field) {
      if (kPresetFields[field] != key) continue;
      if (auto failure = read_preset_field(values, field, member)) return std::unexpected(std::move(*failure));
      seen[field] = true;
    }
  }
  // The first gap in table order is the one named: an empty object reports `input_gain`.
  for (std::size_t field = 0; field < kPresetFields.size(); ++field) {
    if (!seen[field]) return std::unexpected(fmt::format("missing field `{}`", kPresetFields[field]));
  }
  return values;
}

RecordRead<kcd::KestraneControlsVisibility> read_controls_visibility(const Json& value) {
  return read_enum<kcd::KestraneControlsVisibility>(value, kControlsVisibility);
}
RecordRead<kcd::KestraneHoverHelp> read_hover_help(const Json& value) {
  return read_enum<kcd::KestraneHoverHelp>(value, kHoverHelp);
}
RecordRead<kcd::KestraneGainLinkMode> read_gain_link_mode(const Json& value) {
  return read_enum<kcd::KestraneGainLinkMode>(value, kGainLink);
}
// read_preset_field uses this too, so the mode inside a preset accepts "balanced" as well as
// {"balanced": null}.
RecordRead<presets::KestraneUserPresetOversampling> read_preset_oversampling(const Json& value) {
  return read_enum<presets::KestraneUserPresetOversampling>(value, kOversampling);
}

}  // namespace kestrane_plugin
