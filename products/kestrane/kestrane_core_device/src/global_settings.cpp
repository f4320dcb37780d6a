/*
 * Reads, checks and writes the user's Kestrane settings as one JSON file in the settings folder. A
 * load runs from read_user_file through parse_kestrane_global_settings to a check of the schema
 * version; a file that fails either step is moved aside under a file lock and the defaults stand
 * in for it. A change goes through update_global_settings_blocking, which makes the folder, takes
 * the lock, loads the current record, applies the change to a copy and writes it atomically.
 * LoadedSettings carries a refusal from the load to that update, so that a file which could not be
 * read or moved is not overwritten.
 */
#include "kestrane_core_device/global_settings.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kalvor_json/reader.hpp"
#include "kalvor_json/writer.hpp"
#include "marrowick_user_files/notices.hpp"
#include "marrowick_user_files/user_file.hpp"
#include "platform_os/atomic_file.hpp"
#include "platform_os/folders.hpp"
#include "tesk_log/log.hpp"

namespace kestrane_core_device {
namespace {

using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;
using kalvor_json::Json;

constexpr std::string_view kUnresolvedMessage = "The user settings directory cannot be resolved";
constexpr std::string_view kSettingsLogTarget = "kestrane_core_device::global_settings";
// How notices and log lines name the file.
constexpr std::string_view kFileKind = "Kestrane settings file";
// A damaged file may be rewritten by another instance between our read and the rename; after
// that many fresh reads the load gives up and reads as the defaults.
constexpr int kLoadAttempts = 3;

// Both read_enum and parse_language_setting search this array. An enumerator left out of it would
// still be written by language_text, but the next load would reject the file and move it aside.
// The order is also what supported_languages hands out.
constexpr std::array<KestraneLanguage, 7> kLanguages{KestraneLanguage::System, KestraneLanguage::En,
                                                     KestraneLanguage::Ja,     KestraneLanguage::De,
                                                     KestraneLanguage::Fr,     KestraneLanguage::Es,
                                                     KestraneLanguage::ZhHans};
constexpr std::array<KestraneHoverHelp, 2> kHoverHelp{KestraneHoverHelp::Shown, KestraneHoverHelp::Hidden};
constexpr std::array<KestraneControlsVisibility, 2> kControlsVisibility{KestraneControlsVisibility::Open,
                                                                        KestraneControlsVisibility::Closed};

// These overloads let the read_enum template find the right text function from the type of the
// candidate alone. A new enumeration in the file needs its own overload and array.
std::string_view text_of(KestraneLanguage value) { return language_text(value); }
std::string_view text_of(KestraneHoverHelp value) { return hover_help_text(value); }
std::string_view text_of(KestraneControlsVisibility value) { return controls_visibility_text(value); }

// An enumeration is its text, or an object with exactly one member named by the text
// whose value is null.
template <class Enum, std::size_t N>
std::expected<Enum, std::string> read_enum(const Json& value, const std::array<Enum, N>& values,
                                           std::string_view key) {
  // Points into the Json value itself, either its string or its member name, so no text is copied.
  // It must not outlive the value.
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // The object form {"en": null} therefore reads the same as the plain string "en". Two members,
    // or a value other than null, leave the pointer null and end in the error below.
    text = &value.begin().key();
  }
  if (text != nullptr) {
    // The match is exact and case-sensitive: "zh-Hans" is found and "zh-hans" is not.
    for (const Enum candidate : values) {
      if (text_of(candidate) == *text) return candidate;
    }
  }
  return std::unexpected(fmt::format("{}: not one of its values", key));
}

// Takes integers stored as either signed or unsigned and checks the range before narrowing, so
// nothing wraps. 60 is returned as 60, while -1, 4294967296, 60.0 and "60" all give nullopt.
std::optional<std::uint32_t> read_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
  }
  return std::nullopt;
}

// Pairs the settings to use with the permission to save. An empty refusal means a change may be
// written; a filled one means the settings are defaults that do not reflect what is on disk.
struct LoadedSettings {
  KestraneGlobalSettings settings;
  std::optional<std::string> refusal;  // why a change must leave the file as it is
};

// The file's record, or the defaults. A file that cannot be read stays and refuses changes; one
// that cannot be used is moved aside under the file's lock: the one held (`holding_lock`), else
// one taken here.
LoadedSettings load_settings_file(const std::filesystem::path& path, bool holding_lock) {
  for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
    const auto read = marrowick_user_files::read_user_file(path);
    // A missing file is the normal first start: defaults without a refusal, so that the first save
    // can create it.
    if (read.state == marrowick_user_files::UserFileRead::State::Missing) return {};
    if (read.state == marrowick_user_files::UserFileRead::State::Unreadable) {
      auto notice = marrowick_user_files::unreadable_notice(kFileKind, path, read.error.message);
      TESK_LOG_WARN(kSettingsLogTarget, "{}; using the defaults", notice.message);
      marrowick_user_files::publish_user_file_notice(std::move(notice));
      // The refusal matters here because the file may hold good settings that are merely
      // unreadable at the moment. Without it the next change would replace them with defaults plus
      // that one change.
      return {{}, fmt::format("the file cannot be read: {}", read.error.message)};
    }
    auto parsed = parse_kestrane_global_settings(read.content.bytes);
    // Equality is required, so a file of an older or a newer schema takes the same way as a
    // damaged one and is moved aside; there is no conversion between versions.
    if (parsed && parsed->schema_version == kKestraneGlobalSettingsSchemaVersion) {
      return {*parsed, std::nullopt};
    }
    // What was read without the lock is not enough to act on, because another process may have
    // replaced the file since. Once the lock is taken the whole load starts again from a fresh
    // read. The recursion is one level deep, since the inner call has holding_lock set and cannot
    // come back here.
    if (!holding_lock) {
      auto lock = marrowick_user_files::lock_user_file(path);
      if (!lock) {
        TESK_LOG_WARN(kSettingsLogTarget, "{} cannot be used and stays where it is: {}: {}", kFileKind, path.string(),
                      lock.error().message);
        return {{}, fmt::format("the file cannot be used and could not be moved aside: {}", lock.error().message)};
      }
      return load_settings_file(path, true);
    }
    // Parsing may have succeeded with the wrong version, or failed altogether; the log gets the
    // version number in the first case and the parser's message in the second.
    const std::string why = parsed ? fmt::format("schema_version {}", parsed->schema_version) : parsed.error();
    // The content that was judged unusable is passed along with the path. An outcome other than
    // MovedAside or Failed matches neither branch below and leads to the next pass, which reads
    // the file again.
    const auto moved = marrowick_user_files::move_aside(path, read.content);
    if (moved.outcome == marrowick_user_files::MoveAsideOutcome::MovedAside) {
      auto notice = marrowick_user_files::moved_aside_notice(kFileKind, moved.aside);
      TESK_LOG_WARN(kSettingsLogTarget, "{} ({})", notice.message, why);
      marrowick_user_files::publish_user_file_notice(std::move(notice));
      // The path is free now, so no refusal is given and the update that holds the lock can write
      // a new file there.
      return {};
    }
    if (moved.outcome == marrowick_user_files::MoveAsideOutcome::Failed) {
      TESK_LOG_WARN(kSettingsLogTarget, "{} cannot be used ({}) and could not be moved aside: {} -> {}: {}", kFileKind, why,
                    path.string(), moved.aside.string(), moved.error);
      return {{}, fmt::format("the file cannot be used and could not be moved aside: {}", moved.error)};
    }
  }
  return {};
}

// Gives failures of the lock, of the replacement check and of the write one wording. The path is
// the one that failed, which for a lock failure is the lock file and not the settings file.
KalvorError save_failure(const std::filesystem::path& path, std::string_view why) {
  return KalvorError(ErrorCode::Internal, fmt::format("Failed to save Kestrane global settings: {}: {}", path.string(), why));
}

}  // namespace

// These texts are the stored form of the language as well as the form parse_language_setting
// accepts. Changing one makes existing files that contain it fail to parse. The return after the
// switch covers a value outside the enumerators, for example one made by a cast.
std::string_view language_text(KestraneLanguage language) noexcept {
  switch (language) {
    case KestraneLanguage::System: return "system";
    case KestraneLanguage::En: return "en";
    case KestraneLanguage::Ja: return "ja";
    case KestraneLanguage::De: return "de";
    case KestraneLanguage::Fr: return "fr";
    case KestraneLanguage::Es: return "es";
    case KestraneLanguage::ZhHans: return "zh-Hans";
  }
  return "system";
}

// The span refers to a constant array with static storage, so callers may keep it for the life of
// the program.
std::span<const KestraneLanguage> supported_languages() noexcept { return kLanguages; }

// Compares with Hidden alone, so a value outside the enumerators reads as "shown". The function
// below does the reverse and falls back to "closed".
std::string_view hover_help_text(KestraneHoverHelp value) noexcept {
  return value == KestraneHoverHelp::Hidden ? "hidden" : "shown";
}

std::string_view controls_visibility_text(KestraneControlsVisibility value) noexcept {
  return value == KestraneControlsVisibility::Open ? "open" : "closed";
}

std::uint32_t frames_per_second(KestraneFrameRate rate) noexcept { return rate == KestraneFrameRate::Fps60 ? 60 : 30; }

// Accepts the plain text only, not the object form that read_enum allows in the file, and reports
// a mismatch as InvalidArgument instead of as a parse message.
std::expected<KestraneLanguage, KalvorError> parse_language_setting(std::string_view text) {
  for (const KestraneLanguage language : kLanguages) {
    if (language_text(language) == text) return language;
  }
  return std::unexpected(KalvorError(ErrorCode::InvalidArgument, fmt::format("Unsupported Kestrane language: {}", text)));
}

// Starts from the default record and overwrites the fields found in the document. An absent key
// keeps its default and an unknown key is ignored, but one present key of the wrong type fails the
// whole parse. The schema version is returned without being compared to the supported one;
// load_settings_file does that.
std::expected<KestraneGlobalSettings, std::string> parse_kestrane_global_settings(std::string_view bytes) {
  auto document = kalvor_json::read(bytes);
  if (!document) {
    return std::unexpected(document.error().display());
  }
  const Json& root = *document;
  if (!root.is_object()) {
    return std::unexpected("the settings are not a JSON object");
  }
  KestraneGlobalSettings settings;

  const auto version = root.find("schema_version");
  // This is the one key that must be present. Without it there would be no telling whether the
  // other keys have the meaning expected here.
  if (version == root.end()) {
    return std::unexpected("schema_version is missing");
  }
  const auto schema = read_u32(*version);
  if (!schema) {
    return std::unexpected("schema_version: not an unsigned 32-bit integer");
  }
  settings.schema_version = *schema;

  if (const auto it = root.find("frame_rate"); it != root.end()) {
    const auto rate = read_u32(*it);
    if (!rate) return std::unexpected("frame_rate: not an unsigned 32-bit integer");
    // Any number other than 60 becomes Fps30, so 30, 24 and 144 all read as 30 and would be saved
    // as 30. Only a value that is not an unsigned 32-bit integer is an error.
    settings.frame_rate = *rate == 60 ? KestraneFrameRate::Fps60 : KestraneFrameRate::Fps30;
  }
  if (const auto it = root.find("hover_help"); it != root.end()) {
    auto value = read_enum(*it, kHoverHelp, "hover_help");
    if (!value) return std::unexpected(value.error());
    settings.hover_help = *value;
  }
  if (const auto it = root.find("controls_visibility"); it != root.end()) {
    auto value = read_enum(*it, kControlsVisibility, "controls_visibility");
    if (!value) return std::unexpected(value.error());
    settings.controls_visibility = *value;
  }
  if (const auto it = root.find("preset_change_zarn_adjust_enabled"); it != root.end()) {
    if (!it->is_boolean()) return std::unexpected("preset_change_zarn_adjust_enabled: not a boolean");
    settings.preset_change_zarn_adjust_enabled = it->get<bool>();
  }
  if (const auto it = root.find("language"); it != root.end()) {
    auto value = read_enum(*it, kLanguages, "language");
    if (!value) return std::unexpected(value.error());
    settings.language = *value;
  }
  if (const auto it = root.find("diagnostics"); it != root.end()) {
    if (!it->is_object()) return std::unexpected("diagnostics: not an object");
    // A missing consent and an explicit null both leave the default in place. That keeps "not
    // answered yet" apart from false, which is a recorded refusal.
    if (const auto consent = it->find("crash_reporting_consent"); consent != it->end() && !consent->is_null()) {
      if (!consent->is_boolean()) return std::unexpected("crash_reporting_consent: not a boolean or null");
      settings.diagnostics.crash_reporting_consent =
          consent->get<bool>() ? CrashReportingConsent::Granted : CrashReportingConsent::Refused;
    }
  }
  // Null counts as absent here, unlike the boolean preset_change_zarn_adjust_enabled above, where
  // null is an error.
  if (const auto it = root.find("enable_gui_bridge"); it != root.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected("enable_gui_bridge: not a boolean or null");
    settings.enable_gui_bridge = it->get<bool>();
  }
  return settings;
}

// Writes the form that parse_kestrane_global_settings reads, so the key names and value types of
// the two functions have to change together. The ordered record keeps the keys in the order of
// insertion, which gives the file a stable layout.
std::expected<std::string, KalvorError> serialize_kestrane_global_settings(const KestraneGlobalSettings& settings) {
  kalvor_json::OrderedJson record;
  record["schema_version"] = settings.schema_version;
  record["frame_rate"] = frames_per_second(settings.frame_rate);
  record["hover_help"] = hover_help_text(settings.hover_help);
  record["controls_visibility"] = controls_visibility_text(settings.controls_visibility);
  record["preset_change_zarn_adjust_enabled"] = settings.preset_change_zarn_adjust_enabled;
  record["language"] = language_text(settings.language);
  kalvor_json::OrderedJson diagnostics;
  // Three states are stored in one key: null, true and false. The parser maps null back to the
  // default state and the booleans to Granted and Refused.
  switch (settings.diagnostics.crash_reporting_consent) {
    case CrashReportingConsent::Unset: diagnostics["crash_reporting_consent"] = nullptr; break;
    case CrashReportingConsent::Granted: diagnostics["crash_reporting_consent"] = true; break;
    case CrashReportingConsent::Refused: diagnostics["crash_reporting_consent"] = false; break;
  }
  record["diagnostics"] = std::move(diagnostics);
  // The key is left out when the option is empty, so an unset value does not turn into false on
  // the way through the file.
  if (settings.enable_gui_bridge) {
    record["enable_gui_bridge"] = *settings.enable_gui_bridge;
  }
  std::string out;
  out.reserve(128);
  if (auto written = kalvor_json::write_to(out, record, {.layout = kalvor_json::Layout::Pretty}); !written) {
    return std::unexpected(KalvorError(ErrorCode::Internal,
                                       fmt::format("Failed to serialize Kestrane global settings: {}", written.error().display())));
  }
  return out;
}

std::optional<std::filesystem::path> resolve_settings_folder() {
  auto folder = platform_os::maker_folder(platform_os::UserFolder::Config, {"Kestrane"});
  if (!folder) return std::nullopt;
  return *folder;
}

std::optional<std::filesystem::path> kestrane_global_settings_path() {
  auto folder = resolve_settings_folder();
  if (!folder) return std::nullopt;
  return *folder / "settings.json";
}

// A load can have side effects: a damaged file is moved aside and a notice is published. The
// refusal is dropped because nothing is written here, and a folder that cannot be resolved gives
// the defaults.
KestraneGlobalSettings load_kestrane_global_settings_blocking() {
  const auto path = kestrane_global_settings_path();
  return path ? load_settings_file(*path, false).settings : KestraneGlobalSettings{};
}

// Loads and parses the whole file on each call; nothing is cached between calls.
CrashReportingConsent load_kestrane_diagnostic_settings_blocking() {
  return load_kestrane_global_settings_blocking().diagnostics.crash_reporting_consent;
}

// Replaces the complete record, including the schema version, instead of merging fields. A value
// that another process saved after these settings were read is overwritten; a caller that wants to
// change one field passes a narrower change to update_global_settings_blocking.
std::expected<void, KalvorError> run_save_settings_job(const KestraneGlobalSettings& settings) {
  auto saved = update_global_settings_blocking([&settings](KestraneGlobalSettings& record) -> std::expected<void, KalvorError> {
    record = settings;
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

// Returns the settings as written, so the caller sees the merged result and not just its own
// change. It blocks on the file lock and on disk access.
std::expected<KestraneGlobalSettings, KalvorError> update_global_settings_blocking(const SettingsChange& change) {
  // Every way the file is not written reaches the log with the path and the reason, so that the
  // support file shows it (a full disk, a folder that cannot be made, a read-only file).
  const auto not_saved = [](const std::filesystem::path& where, std::string_view why, KalvorError error) {
    TESK_LOG_WARN(kSettingsLogTarget, "Kestrane settings not saved: {}: {}", where.string(), why);
    return std::unexpected(std::move(error));
  };
  const auto path = kestrane_global_settings_path();
  if (!path) {
    TESK_LOG_WARN(kSettingsLogTarget, "Kestrane settings not saved: {}", kUnresolvedMessage);
    return std::unexpected(KalvorError(ErrorCode::Internal, std::string(kUnresolvedMessage)));
  }
  if (!path->has_parent_path()) {
    return not_saved(*path, "no folder",
                     KalvorError(ErrorCode::Internal, "Failed to resolve Kestrane global settings directory"));
  }
  const std::filesystem::path folder = path->parent_path();
  if (auto created = platform_os::create_user_folders(folder); !created) {
    return not_saved(folder, created.error().message,
                     KalvorError(ErrorCode::Internal, fmt::format("Failed to create Kestrane global settings directory: {}: {}",
                                                                  folder.string(), created.error().message)));
  }
  // Every process's changes wait for one another: each loads what the last one saved.
  auto lock = marrowick_user_files::lock_user_file(*path);
  if (!lock) {
    const auto lock_path = platform_os::FileLock::lock_path(*path);
    return not_saved(lock_path, lock.error().message, save_failure(lock_path, lock.error().message));
  }
  // The lock object lives until the function returns, so load, change and write form one step for
  // other processes. Passing true says that the lock is already held; with false a damaged file
  // would make the load ask for it a second time.
  LoadedSettings loaded = load_settings_file(*path, true);
  // A refusal from the load is kept as the more specific reason. The file itself is asked about
  // replacement only when the load had no objection.
  if (!loaded.refusal) loaded.refusal = marrowick_user_files::replace_refusal(*path);
  KestraneGlobalSettings settings = loaded.settings;
  // The change works on a copy and runs even if a refusal is pending, so its own error takes
  // precedence over the refusal. An empty change is allowed and simply writes the loaded settings
  // again.
  if (change) {
    if (auto changed = change(settings); !changed) {
      return std::unexpected(changed.error());
    }
  }
  // The change may have put a foreign version into the record, as run_save_settings_job can.
  // Writing it would produce a file that the next load moves aside.
  if (settings.schema_version != kKestraneGlobalSettingsSchemaVersion) {
    return std::unexpected(KalvorError(
        ErrorCode::DataLoss, fmt::format("Unsupported Kestrane global settings schema version: {}", settings.schema_version)));
  }
  if (loaded.refusal) {
    // The file stays as the user left it; the change is not made.
    return not_saved(*path, *loaded.refusal, save_failure(*path, *loaded.refusal));
  }
  auto bytes = serialize_kestrane_global_settings(settings);
  if (!bytes) return not_saved(*path, bytes.error().message(), bytes.error());
  // The text is complete before the file is touched, so a failed serialization leaves the old file
  // as it was.
  if (auto written = platform_os::write_file_atomically(*path, *bytes, 0666); !written) {
    return not_saved(*path, written.error().message, save_failure(*path, written.error().message));
  }
  return settings;
}

}  // namespace kestrane_core_device
