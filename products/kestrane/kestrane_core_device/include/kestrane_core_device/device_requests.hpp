// The typed envelope in which the editor runtime's "kestrane." commands reach the device.
//
// Every command is a type with its name, its request record and its response record. The
// sender packs a request naming the response type it expects; the device opens it with the
// same command's unpack, which checks the name, the expected response type and the payload's
// type before it reads anything:
//
//     auto request = pack_device_request<SetGainLink>(KestraneGainLinkMode::Linked);
//     auto response = co_await control->handle_request(std::move(request));
//     auto mode = unpack_device_response<SetGainLink>(std::move(*response));   // linked
//
// A mismatch between the two sides is an INTERNAL error naming the command. Envelopes live
// in memory only; they are never encoded.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "kestrane_core_device/global_settings.hpp"
#include "kestrane_core_device/kestrane_device.hpp"
#include "kestrane_core_device/telemetry_frame.hpp"
#include "marrowick_user_presets/library.hpp"

namespace kestrane_core_device {

using TypeIdentity = std::type_index;
// typeid ignores references and top-level const, so T and const T give the same identity. void is
// a valid T, which the default of response_type relies on.
template <class T>
TypeIdentity type_identity_of() {
  return TypeIdentity(typeid(T));
}

// The record travels type-erased, and std::any accepts only copy-constructible types. A Request or
// Response with a move-only member, such as a unique_ptr, would therefore not compile in the pack
// functions.
struct DeviceCommandRequest {
  std::string request_id;
  std::any payload;
  // No command in the catalogue has void as its Response, so an envelope filled by hand without
  // this field is refused by unpack_device_request even when its name and payload are right.
  TypeIdentity response_type = type_identity_of<void>();
};

// Unlike the request, it carries no separate type identity: the payload's own type is checked when
// it is opened. Several commands share a response type, so request_id is what tells their answers
// apart.
struct DeviceCommandResponse {
  std::string request_id;
  std::any payload;
};

// ---- value records --------------------------------------------------------------------

struct EmptyResponse {
  // With no members, two values are always equal. The type gives commands without a result
  // something to put in the payload, since std::any cannot hold void and an empty payload fails to
  // unpack.
  bool operator==(const EmptyResponse&) const = default;
};

struct OversamplingState {
  // Text here, but a number in ClipperParameters (0 off, 1 balanced, 2 quality), so code that
  // passes the mode between the two must map it.
  std::string mode;  // "off", "balanced", "quality"
  std::uint32_t effective_factor = 4;
  std::uint32_t filter_order = 8;
  bool adaa_enabled = false;
  bool operator==(const OversamplingState&) const = default;
};

struct OversamplingModeEntry {
  std::string value;
  std::string label;
  bool operator==(const OversamplingModeEntry&) const = default;
};

struct OversamplingMetadata {
  std::vector<OversamplingModeEntry> modes;
  OversamplingState default_state;
  std::vector<std::uint32_t> filter_orders;
  // The comparison goes through the vectors element by element, so the same modes or filter orders
  // in another sequence count as different.
  bool operator==(const OversamplingMetadata&) const = default;
};

// The answer to both GetOversampling and SetOversampling, so a caller that changes the setting
// gets the state and the choices back without a second request.
struct OversamplingResult {
  OversamplingMetadata metadata;
  OversamplingState state;
  bool operator==(const OversamplingResult&) const = default;
};

struct LanguageSettingsResult {
  std::vector<KestraneLanguage> supported_languages;
  KestraneLanguage language = KestraneLanguage::System;
  bool operator==(const LanguageSettingsResult&) const = default;
};

// The save request holds only a name and values, so the id reaches the sender through this answer.
// Overwrite, rename and delete already name the preset by id and answer with the list alone.
struct SaveUserPresetResult {
  std::string id;
  std::vector<marrowick_user_presets::UserPreset> presets;
  bool operator==(const SaveUserPresetResult&) const = default;
};

using UserPresetList = std::vector<marrowick_user_presets::UserPreset>;

// ---- the command catalogue ------------------------------------------------------------

struct GetTelemetry {
  // Packing copies this constant into request_id and unpacking compares against it exactly,
  // including case, so both sides must be built with the same text.
  static constexpr std::string_view name = "kestrane.get_telemetry";
  // With `quiet_db` (and a cursor) the poll waits until the telemetry changes what the page
  // shows (see TelemetryWait).
  struct Request {
    // The two fields are independent optionals: a record with quiet_db but no cursor still unpacks
    // without error, and the handler has to deal with that combination.
    std::optional<std::uint64_t> after;
    std::optional<float> quiet_db;
  };
  using Response = TelemetryPollResult;
};
struct SetTelemetryVisible {
  static constexpr std::string_view name = "kestrane.set_telemetry_visible";
  struct Request { bool visible = false; };
  using Response = EmptyResponse;
};
struct ResetTelemetryMaxima {
  static constexpr std::string_view name = "kestrane.reset_telemetry_maxima";
  // Empty, yet a type of its own: the payload check tells it from the equally empty Request of
  // GetFrameRate or any other command.
  struct Request {};
  using Response = EmptyResponse;
};
struct GetFrameRate {
  static constexpr std::string_view name = "kestrane.get_frame_rate";
  struct Request {};
  using Response = KestraneFrameRate;
};
struct SetFrameRate {
  static constexpr std::string_view name = "kestrane.set_frame_rate";
  // A request built with {} asks for Fps30; it does not mean "leave unchanged". The same holds for
  // the other setters whose field has a default value.
  struct Request { KestraneFrameRate frame_rate = KestraneFrameRate::Fps30; };
  using Response = KestraneFrameRate;
};
struct GetControlsVisibility {
  static constexpr std::string_view name = "kestrane.get_controls_visibility";
  struct Request {};
  using Response = KestraneControlsVisibility;
};
struct SetControlsVisibility {
  static constexpr std::string_view name = "kestrane.set_controls_visibility";
  struct Request { KestraneControlsVisibility visibility = KestraneControlsVisibility::Closed; };
  using Response = KestraneControlsVisibility;
};
struct GetGainLink {
  static constexpr std::string_view name = "kestrane.get_gain_link";
  struct Request {};
  using Response = KestraneGainLinkMode;
};
struct SetGainLink {
  static constexpr std::string_view name = "kestrane.set_gain_link";
  struct Request { KestraneGainLinkMode mode = KestraneGainLinkMode::Independent; };
  using Response = KestraneGainLinkMode;
};
struct GetHoverHelp {
  static constexpr std::string_view name = "kestrane.get_hover_help";
  struct Request {};
  using Response = KestraneHoverHelp;
};
struct SetHoverHelp {
  static constexpr std::string_view name = "kestrane.set_hover_help";
  struct Request { KestraneHoverHelp hover_help = KestraneHoverHelp::Shown; };
  using Response = KestraneHoverHelp;
};
struct GetOversampling {
  static constexpr std::string_view name = "kestrane.get_oversampling";
  struct Request {};
  using Response = OversamplingResult;
};
struct SetOversampling {
  static constexpr std::string_view name = "kestrane.set_oversampling";
  // Optionals keep "not given" apart from a real value: an empty adaa_enabled is not the same as
  // false, and a request can carry filter_order = 8 alone with the other two empty.
  struct Request {
    std::optional<std::string> mode;
    std::optional<std::uint32_t> filter_order;
    std::optional<bool> adaa_enabled;
  };
  using Response = OversamplingResult;
};
struct GetPresetChangeZarnAdjust {
  static constexpr std::string_view name = "kestrane.get_preset_change_zarn_adjust";
  struct Request {};
  using Response = bool;
};
struct SetPresetChangeZarnAdjust {
  // This name ends in _settings while the getter's does not, so take names from these constants
  // and never derive one from the other.
  static constexpr std::string_view name = "kestrane.set_preset_change_zarn_adjust_settings";
  struct Request { bool preset_change_zarn_adjust_enabled = true; };
  using Response = bool;
};
struct GetDiagnosticSettings {
  static constexpr std::string_view name = "kestrane.get_diagnostic_settings";
  struct Request {};
  using Response = CrashReportingConsent;
};
struct SetDiagnosticSettings {
  static constexpr std::string_view name = "kestrane.set_diagnostic_settings";
  struct Request { CrashReportingConsent crash_reporting_consent = CrashReportingConsent::Unset; };
  using Response = CrashReportingConsent;
};
struct GetLanguageSettings {
  static constexpr std::string_view name = "kestrane.get_language_settings";
  struct Request {};
  using Response = LanguageSettingsResult;
};
struct SetLanguageSettings {
  static constexpr std::string_view name = "kestrane.set_language_settings";
  // Plain text, whereas the answer holds a KestraneLanguage. The payload check proves only that a
  // string arrived, so an unknown language has to be handled after unpacking.
  struct Request { std::string language; };
  using Response = LanguageSettingsResult;
};
struct GetActivePreset {
  static constexpr std::string_view name = "kestrane.get_active_preset";
  struct Request {};
  using Response = ActivePresetState;
};
struct SetActivePreset {
  static constexpr std::string_view name = "kestrane.set_active_preset";
  // Both fields are strings, so swapping them in a positional initializer compiles and passes each
  // check in unpack_device_request. Designated initializers avoid this; RenameUserPreset has the
  // same shape.
  struct Request { std::string preset_id; std::string name; };
  using Response = ActivePresetState;
};
struct ListUserPresets {
  static constexpr std::string_view name = "kestrane.list_user_presets";
  struct Request {};
  using Response = UserPresetList;
};
struct SaveUserPreset {
  static constexpr std::string_view name = "kestrane.save_user_preset";
  struct Request { std::string name; marrowick_user_presets::KestraneUserPresetValues values; };
  using Response = SaveUserPresetResult;
};
struct OverwriteUserPreset {
  static constexpr std::string_view name = "kestrane.overwrite_user_preset";
  struct Request { std::string preset_id; marrowick_user_presets::KestraneUserPresetValues values; };
  using Response = UserPresetList;
};
struct RenameUserPreset {
  static constexpr std::string_view name = "kestrane.rename_user_preset";
  struct Request { std::string preset_id; std::string name; };
  using Response = UserPresetList;
};
struct DeleteUserPreset {
  static constexpr std::string_view name = "kestrane.delete_user_preset";
  struct Request { std::string preset_id; };
  using Response = UserPresetList;
};
struct OpenHelpDocument {
  static constexpr std::string_view name = "kestrane.open_help_document";
  struct Request { std::string locale; std::optional<std::string> section; };
  using Response = EmptyResponse;
};
struct OpenProductPage {
  static constexpr std::string_view name = "kestrane.open_product_page";
  struct Request {};
  using Response = EmptyResponse;
};
struct GenerateSupportFile {
  static constexpr std::string_view name = "kestrane.generate_support_file";
  struct Request {};
  using Response = EmptyResponse;
};

// Every command above, once: the device's handler table and the editor's page commands are
// checked against this list when they compile.
using DeviceCommands =
    std::tuple<GetTelemetry, SetTelemetryVisible, ResetTelemetryMaxima, GetFrameRate, SetFrameRate,
               GetControlsVisibility, SetControlsVisibility, GetGainLink, SetGainLink, GetHoverHelp, SetHoverHelp,
               GetOversampling, SetOversampling, GetPresetChangeZarnAdjust, SetPresetChangeZarnAdjust,
               GetDiagnosticSettings, SetDiagnosticSettings, GetLanguageSettings, SetLanguageSettings, GetActivePreset,
               SetActivePreset, ListUserPresets, SaveUserPreset, OverwriteUserPreset, RenameUserPreset,
               DeleteUserPreset, OpenHelpDocument, OpenProductPage, GenerateSupportFile>;

// Their names, in the list's order.
inline constexpr auto kDeviceCommandNames = []<class... Command>(std::type_identity<std::tuple<Command...>>) {
  // The type_identity argument lets the compiler deduce the pack without creating a tuple of
  // commands. Entry i belongs to tuple element i, and the views point at string literals, so they
  // stay valid for the whole run.
  return std::array<std::string_view, sizeof...(Command)>{Command::name...};
}(std::type_identity<DeviceCommands>{});

// ---- packing and unpacking ------------------------------------------------------------

template <class Command>
DeviceCommandRequest pack_device_request(typename Command::Request record) {
  // Command cannot be deduced from a nested type, so callers must name it. The initializers follow
  // the field order of DeviceCommandRequest, and the record is moved, so its strings are not
  // copied.
  return DeviceCommandRequest{std::string(Command::name), std::any(std::move(record)),
                              type_identity_of<typename Command::Response>()};
}

// Takes the envelope by value: a caller that moves it in gives it up even when the result is an
// error.
template <class Command>
Result<typename Command::Request> unpack_device_request(DeviceCommandRequest request) {
  using Record = typename Command::Request;
  // Opening a SetGainLink envelope as GetGainLink stops here, with "expected
  // kestrane.get_gain_link, got kestrane.set_gain_link".
  if (request.request_id != Command::name) {
    return std::unexpected(KalvorError(
        ErrorCode::Internal, fmt::format("Unexpected request id: expected {}, got {}", Command::name, request.request_id)));
  }
  // Catches a sender that expects another answer, say bool for SetGainLink, before the command is
  // carried out. Otherwise the mismatch would show only when the response is opened, after the
  // setting had changed.
  if (request.response_type != type_identity_of<typename Command::Response>()) {
    return std::unexpected(
        KalvorError(ErrorCode::Internal, fmt::format("Unexpected response type requested for {}", Command::name)));
  }
  // The pointer form returns null for an empty payload or another type, where the reference form
  // would throw. The match is exact, with no conversions, and the pointer refers into request, so
  // it is valid only within this call.
  auto* record = std::any_cast<Record>(&request.payload);
  if (record == nullptr) {
    return std::unexpected(
        KalvorError(ErrorCode::Internal, fmt::format("Unexpected request payload for {}", Command::name)));
  }
  // *record is not a local variable, so without std::move its strings and preset values would be
  // copied.
  return std::move(*record);
}

template <class Command>
DeviceCommandResponse pack_device_response(typename Command::Response record) {
  // The parameter type converts the argument to Command::Response before it is stored, so the
  // payload has exactly the type that unpack_device_response looks for.
  return DeviceCommandResponse{std::string(Command::name), std::any(std::move(record))};
}

template <class Command>
Result<typename Command::Response> unpack_device_response(DeviceCommandResponse response) {
  using Record = typename Command::Response;
  // RenameUserPreset and DeleteUserPreset both answer with UserPresetList, so a mixed-up response
  // would pass the payload check; only this comparison finds it.
  if (response.request_id != Command::name) {
    return std::unexpected(KalvorError(ErrorCode::Internal,
                                       fmt::format("Unexpected response request id: expected {}, got {}",
                                                   Command::name, response.request_id)));
  }
  // A default-constructed response has an empty payload and would end in the error below, so
  // commands without a result must still pack an EmptyResponse.
  auto* record = std::any_cast<Record>(&response.payload);
  if (record == nullptr) {
    return std::unexpected(
        KalvorError(ErrorCode::Internal, fmt::format("Unexpected response payload for {}", Command::name)));
  }
  return std::move(*record);
}

// The oversampling answer built from the stored settings.
OversamplingResult build_oversampling_result(const OversamplingSettings& stored);

}  // namespace kestrane_core_device
