// The user's global Kestrane settings: editor preferences and the crash-reporting consent,
// one JSON file per user shared by every instance in every host:
//
//     ~/.config/Marrowick/Kestrane/settings.json   (XDG_CONFIG_HOME in place of ~/.config when set)
//
// Reading never fails: a missing file and an unknown home folder read as the defaults. A file
// that cannot be read reads as the defaults and stays as it is; changes then fail rather than
// replace it, as they do for a read-only file. A file that does not parse, or has another
// schema version, is moved aside as "settings.json.corrupted-<unix ms>" and reads as the
// defaults. Both are logged and told to the open editors (marrowick_user_files notices).
// Saving replaces the whole file through a temporary file and a rename, so a crash keeps the
// old settings; through a symbolic link, the file the link leads to is replaced and the link
// stays. Nothing is cached: every reader loads the file again.
//
// File work belongs on the worker pool. A change is one job that loads, changes and saves
// while holding the file's lock (settings.json.lock beside it, which every process takes), so
// two changes made at once, in one process or in two, both land:
//
//     auto job = kestrane_core_device::update_global_settings([](KestraneGlobalSettings& s)
//         -> std::expected<void, kalvor_error::KalvorError> { s.frame_rate = KestraneFrameRate::Fps60; return {}; });
//     auto saved = co_await std::move(job);   // the record as saved, or the error
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kalvor_error/error.hpp"
#include "kalvor_worker_pool/worker_pool.hpp"

namespace kestrane_core_device {

inline constexpr std::uint32_t kKestraneGlobalSettingsSchemaVersion = 5;

// Editor animation rate; the file holds 30 or 60.
enum class KestraneFrameRate : std::uint8_t { Fps30, Fps60 };
enum class KestraneHoverHelp : std::uint8_t { Shown, Hidden };
enum class KestraneControlsVisibility : std::uint8_t { Open, Closed };
// In the order of the supported-language list shown to the user.
enum class KestraneLanguage : std::uint8_t { System, En, Ja, De, Fr, Es, ZhHans };
// JSON null, true, false.
enum class CrashReportingConsent : std::uint8_t { Unset, Granted, Refused };

struct KestraneDiagnosticSettings {
  CrashReportingConsent crash_reporting_consent = CrashReportingConsent::Unset;
  bool operator==(const KestraneDiagnosticSettings&) const = default;
};

// Fields in the order of the file's keys.
struct KestraneGlobalSettings {
  std::uint32_t schema_version = kKestraneGlobalSettingsSchemaVersion;
  KestraneFrameRate frame_rate = KestraneFrameRate::Fps30;
  KestraneHoverHelp hover_help = KestraneHoverHelp::Shown;
  KestraneControlsVisibility controls_visibility = KestraneControlsVisibility::Closed;
  bool preset_change_zarn_adjust_enabled = true;
  KestraneLanguage language = KestraneLanguage::System;
  KestraneDiagnosticSettings diagnostics;
  std::optional<bool> enable_gui_bridge;  // written only when set

  bool operator==(const KestraneGlobalSettings&) const = default;
};

// "system", "en", "ja", "de", "fr", "es", "zh-Hans".
std::string_view language_text(KestraneLanguage language) noexcept;
std::span<const KestraneLanguage> supported_languages() noexcept;
std::string_view hover_help_text(KestraneHoverHelp value) noexcept;
std::string_view controls_visibility_text(KestraneControlsVisibility value) noexcept;
std::uint32_t frames_per_second(KestraneFrameRate rate) noexcept;

// One of the seven exact texts (no trimming, no case folding), else INVALID_ARGUMENT
// "Unsupported Kestrane language: {}".
std::expected<KestraneLanguage, kalvor_error::KalvorError> parse_language_setting(std::string_view text);

// The strict reading of the file's bytes: one JSON object, duplicate keys, trailing text and
// invalid UTF-8 refused, schema_version required, other keys defaulted when missing and
// skipped when unknown. The error says what was wrong (for logs and tests). The version is
// not checked here.
std::expected<KestraneGlobalSettings, std::string> parse_kestrane_global_settings(std::string_view bytes);

// Pretty JSON, two spaces per level, no newline after the final brace.
std::expected<std::string, kalvor_error::KalvorError> serialize_kestrane_global_settings(
    const KestraneGlobalSettings& settings);

// <user configuration folder>/Marrowick/Kestrane (and .../settings.json): XDG_CONFIG_HOME,
// else HOME/.config (platform_os::maker_folder); nothing when neither is an absolute path.
// No file system access.
std::optional<std::filesystem::path> resolve_settings_folder();
std::optional<std::filesystem::path> kestrane_global_settings_path();

// Reads the file; never fails (see above). Blocks: run it on a worker or where the caller
// accepts a file read.
KestraneGlobalSettings load_kestrane_global_settings_blocking();
// The consent of the file; Unset whenever the file gives none.
CrashReportingConsent load_kestrane_diagnostic_settings_blocking();

// Writes the whole record (blocking), under the file's lock like a change. DATA_LOSS
// "Unsupported Kestrane global settings schema version: {}" for another version; INTERNAL
// "The user settings directory cannot be resolved" without a home folder; INTERNAL for
// folder, serializer and write failures, and "Failed to save Kestrane global settings: <file>:
// the file cannot be read: <error>" or "...: the file is read-only" for a file left as it is.
std::expected<void, kalvor_error::KalvorError> run_save_settings_job(const KestraneGlobalSettings& settings);

using SettingsChange = std::function<std::expected<void, kalvor_error::KalvorError>(KestraneGlobalSettings&)>;

// Load, change and save in one step under the file's lock (blocking). The change sees the
// file's current record; its error, a failed save, or a file that must be left as it is
// (see run_save_settings_job) leaves the file untouched. Returns the record as saved.
std::expected<KestraneGlobalSettings, kalvor_error::KalvorError> update_global_settings_blocking(
    const SettingsChange& change);

// The same operations as worker-pool jobs (inline, so that callers see the handle made).
inline kalvor_worker_pool::JobHandle<KestraneGlobalSettings> load_global_settings() {
  return kalvor_worker_pool::spawn_worker_job([] { return load_kestrane_global_settings_blocking(); });
}

inline kalvor_worker_pool::JobHandle<std::expected<void, kalvor_error::KalvorError>> save_global_settings(
    KestraneGlobalSettings settings) {
  return kalvor_worker_pool::spawn_worker_job([settings] { return run_save_settings_job(settings); });
}

inline kalvor_worker_pool::JobHandle<std::expected<KestraneGlobalSettings, kalvor_error::KalvorError>>
update_global_settings(SettingsChange change) {
  return kalvor_worker_pool::spawn_worker_job(
      [change = std::move(change)] { return update_global_settings_blocking(change); });
}

}  // namespace kestrane_core_device
