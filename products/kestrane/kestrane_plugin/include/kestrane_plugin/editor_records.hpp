// The product records the editor page and the native side exchange as JSON: telemetry
// frames, oversampling state and choices, user presets, the settings enumerations.
//
// Writers never fail. Objects list their keys in ascending order (kalvor_json::Json),
// single-precision numbers are widened to double, and a number that is not finite is
// written as null:
//
//     auto json = kestrane_plugin::telemetry_poll_json(poll);   // {"telemetry":{...},"visible":true}
//
// Readers take what the page sent and return the record or the reason it failed, in the
// words the page sees inside the command's error:
//
//     auto values = kestrane_plugin::read_user_preset_values(args["values"]);
//     if (!values) return fail(fmt::format("Invalid user preset values: {}", values.error()));
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "kalvor_json/reader.hpp"
#include "kestrane_core_device/device_requests.hpp"
#include "kestrane_core_device/global_settings.hpp"
#include "kestrane_core_device/kestrane_device.hpp"
#include "kestrane_core_device/telemetry_frame.hpp"
#include "marrowick_user_presets/library.hpp"

namespace kestrane_plugin {

using kalvor_json::Json;
template <class T>
using RecordRead = std::expected<T, std::string>;

// ---- writers ---------------------------------------------------------------------------

// A single-precision value widened to double; null when not finite.
Json f32_json(float value);
// A double as it is; null when not finite.
Json f64_json(double value);

Json telemetry_frame_json(const kestrane_core_device::TelemetryFrame& frame);
Json telemetry_poll_json(const kestrane_core_device::TelemetryPollResult& poll);
Json oversampling_state_json(const kestrane_core_device::OversamplingState& state);
Json oversampling_metadata_json(const kestrane_core_device::OversamplingMetadata& metadata);
// {"metadata": ..., "state": ...}
Json oversampling_result_json(const kestrane_core_device::OversamplingResult& result);
Json user_preset_values_json(const marrowick_user_presets::KestraneUserPresetValues& values);
Json user_preset_json(const marrowick_user_presets::UserPreset& preset);
Json user_preset_list_json(const std::vector<marrowick_user_presets::UserPreset>& presets);
Json language_settings_json(const kestrane_core_device::LanguageSettingsResult& result);
// null (not decided), true (granted), false (denied).
Json consent_json(kestrane_core_device::CrashReportingConsent consent);
// {"crash_reporting_consent": ...}
Json diagnostic_settings_json(kestrane_core_device::CrashReportingConsent consent);

// ---- readers ---------------------------------------------------------------------------

// The seven preset values from an object (any key order, unknown keys ignored) or from an
// array in field order.
RecordRead<marrowick_user_presets::KestraneUserPresetValues> read_user_preset_values(const Json& value);

// An enumeration from its exact name, or from an object with that name as its only key and
// null as its value.
RecordRead<kestrane_core_device::KestraneControlsVisibility> read_controls_visibility(const Json& value);
RecordRead<kestrane_core_device::KestraneHoverHelp> read_hover_help(const Json& value);
RecordRead<kestrane_core_device::KestraneGainLinkMode> read_gain_link_mode(const Json& value);
RecordRead<marrowick_user_presets::KestraneUserPresetOversampling> read_preset_oversampling(const Json& value);

}  // namespace kestrane_plugin
