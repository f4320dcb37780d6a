/*
 * Turns the bytes of the preset file into a checked list of presets and back, and does the locked
 * disk work around both. A load reads and parses the file and compares its version; bytes that
 * fail either test are read once more under the file's lock before they are moved aside. A save
 * takes the lock, asks whether the file may be replaced, builds the whole text and only then
 * writes it. The functions in detail expect the caller to keep the lock across calls, so that a
 * reload, a change and a save can run under a single one.
 */
#include "marrowick_user_presets/file.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "file_internal.hpp"
#include "kalvor_json/reader.hpp"
#include "kalvor_json/utf8.hpp"
#include "kalvor_json/writer.hpp"
#include "marrowick_user_files/notices.hpp"
#include "marrowick_user_files/user_file.hpp"
#include "platform_os/folders.hpp"
#include "tesk_log/log.hpp"

namespace marrowick_user_presets {
namespace {

using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;
using kalvor_json::Json;

// A damaged file may be rewritten by another instance between our read and the rename;
// after that many fresh reads the load gives up and reads as empty.
constexpr int kLoadAttempts = 3;

KalvorError internal(std::string message) { return KalvorError(ErrorCode::Internal, std::move(message)); }

// Takes two spellings: the plain string "quality", or an object with that one key and a null
// value, {"quality": null}. The text must match oversampling_text exactly, which the writer uses
// too, so a mode that is written can be read back.
std::expected<KestraneUserPresetOversampling, std::string> read_oversampling(const Json& value) {
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    text = &value.begin().key();
  }
  if (text != nullptr) {
    for (const auto mode : {KestraneUserPresetOversampling::Off, KestraneUserPresetOversampling::Balanced,
                            KestraneUserPresetOversampling::Quality}) {
      if (oversampling_text(mode) == *text) return mode;
    }
  }
  return std::unexpected("oversampling_mode: not one of off, balanced, quality");
}

// Checks presence and type, not range: an input_gain of 1.5 is read as it stands. The first
// problem ends the reading, and its text travels up to the log line in load.
std::expected<KestraneUserPresetValues, std::string> read_values(const Json& value) {
  if (!value.is_object()) return std::unexpected("values: not an object");
  KestraneUserPresetValues values;
  // Each key is paired with the address of its field, so the loop fills `values` directly. A new
  // number needs a row here and a line in serialize_user_preset_file: written but not listed, it
  // is an unknown key; listed but not written, it is "not a number". Either way the next load
  // rejects the file.
  const std::pair<const char*, double*> numbers[] = {{"input_gain", &values.input_gain},
                                                     {"output_gain", &values.output_gain},
                                                     {"saturation", &values.saturation},
                                                     {"threshold", &values.threshold},
                                                     {"dry_wet", &values.dry_wet}};
  std::size_t known = 0;
  for (const auto& [key, target] : numbers) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::unexpected(fmt::format("values: {} is not a number", key));
    *target = it->get<double>();
    ++known;
  }
  const auto mode = value.find("oversampling_mode");
  if (mode == value.end()) return std::unexpected("values: oversampling_mode is missing");
  auto oversampling = read_oversampling(*mode);
  if (!oversampling) return std::unexpected(oversampling.error());
  values.oversampling_mode = *oversampling;
  const auto adaa = value.find("adaa_enabled");
  if (adaa == value.end() || !adaa->is_boolean()) return std::unexpected("values: adaa_enabled is not a boolean");
  values.adaa_enabled = adaa->get<bool>();
  known += 2;
  // By now 5 numbers and 2 further keys have been found, so `known` is 7. An object of size 8 must
  // hold a key that nothing above looked for.
  if (value.size() != known) return std::unexpected("values: unknown key");
  return values;
}

// Unlike the values object, a preset may carry further keys; they are ignored, and gone after the
// next save, which writes only id, name and values. The id prefix and the name's length are not
// checked here.
std::expected<UserPreset, std::string> read_preset(const Json& value) {
  if (!value.is_object()) return std::unexpected("preset: not an object");
  const auto id = value.find("id");
  const auto name = value.find("name");
  const auto values = value.find("values");
  if (id == value.end() || !id->is_string()) return std::unexpected("preset: id is not a string");
  if (name == value.end() || !name->is_string()) return std::unexpected("preset: name is not a string");
  if (values == value.end()) return std::unexpected("preset: values are missing");
  auto read = read_values(*values);
  if (!read) return std::unexpected(read.error());
  return UserPreset{id->get<std::string>(), name->get<std::string>(), *read};
}

// How notices and log lines name the file: "Kestrane user preset file".
std::string file_kind(std::string_view product_name) { return fmt::format("{} user preset file", product_name); }

// Every way the file is not written reaches the log with the path and the reason, so that the
// support file shows it (a full disk, a folder that cannot be made, a read-only file).
std::unexpected<KalvorError> not_saved(const UserPresetFileLocation& location, const std::filesystem::path& where,
                                       std::string_view why, KalvorError error) {
  // `where` is whatever stood in the way: the preset file, its folder or the lock file.
  TESK_LOG_WARN(kLogTarget, "{} user presets not saved: {}: {}", location.product_name, where.string(), why);
  return std::unexpected(std::move(error));
}

}  // namespace

// All or nothing: one bad preset fails the whole file, so a caller never gets part of a list. An
// empty presets array is valid, and further keys beside the two read here are ignored.
std::expected<UserPresetFile, std::string> parse_user_preset_file(std::string_view bytes) {
  auto document = kalvor_json::read(bytes);
  if (!document) return std::unexpected(document.error().display());
  const Json& root = *document;
  if (!root.is_object()) return std::unexpected("the preset file is not a JSON object");
  UserPresetFile file;
  const auto version = root.find("schema_version");
  if (version == root.end()) return std::unexpected("schema_version is missing");
  // The range is tested before the cast, which would otherwise wrap: 4294967295 is accepted, while
  // 4294967296 would turn into 0.
  if (version->is_number_unsigned() && version->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    file.schema_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  } else if (version->is_number_integer() && !version->is_number_unsigned() && version->get<std::int64_t>() == 0) {
    // A zero held as a signed number still counts as version 0; -1 goes on to the error below.
    file.schema_version = 0;
  } else {
    return std::unexpected("schema_version: not an unsigned 32-bit integer");
  }
  const auto presets = root.find("presets");
  if (presets == root.end() || !presets->is_array()) return std::unexpected("presets: not an array");
  file.presets.reserve(presets->size());
  for (const Json& entry : *presets) {
    auto preset = read_preset(entry);
    if (!preset) return std::unexpected(preset.error());
    file.presets.push_back(std::move(*preset));
  }
  return file;
}

// Keys appear in the file in the order they are assigned here. The version comes from `location`,
// the same value load compares against, so a file saved and loaded with one location passes the
// version test.
std::expected<std::string, KalvorError> serialize_user_preset_file(const UserPresetFileLocation& location,
                                                                   const std::vector<UserPreset>& presets) {
  kalvor_json::OrderedJson root;
  root["schema_version"] = location.schema_version;
  kalvor_json::OrderedJson list = kalvor_json::OrderedJson::array();
  for (const auto& preset : presets) {
    kalvor_json::OrderedJson values;
    values["input_gain"] = preset.values.input_gain;
    values["output_gain"] = preset.values.output_gain;
    values["saturation"] = preset.values.saturation;
    values["threshold"] = preset.values.threshold;
    values["dry_wet"] = preset.values.dry_wet;
    values["oversampling_mode"] = oversampling_text(preset.values.oversampling_mode);
    values["adaa_enabled"] = preset.values.adaa_enabled;
    kalvor_json::OrderedJson entry;
    entry["id"] = preset.id;
    entry["name"] = preset.name;
    entry["values"] = std::move(values);
    list.push_back(std::move(entry));
  }
  root["presets"] = std::move(list);
  std::string out;
  out.reserve(128);
  if (auto written = kalvor_json::write_to(out, root, {.layout = kalvor_json::Layout::Pretty}); !written) {
    return std::unexpected(
        internal(fmt::format("Failed to serialize {} user presets: {}", location.product_name, written.error().display())));
  }
  return out;
}

QuarantineOutcome quarantine_unreadable_file(const std::filesystem::path& path, std::string_view product_name,
                                             const platform_os::FileContent& read) {
  const std::string name = path.filename().string();
  // A path that ends in a separator has an empty file name. Such a path is given up before
  // anything on disk is touched.
  if (name.empty() || !kalvor_json::is_valid_utf8(name)) {
    TESK_LOG_WARN(kLogTarget, "failed to resolve unreadable {} user preset file name: {}", product_name, path.string());
    return QuarantineOutcome::Failed;
  }
  const auto moved = marrowick_user_files::move_aside(path, read);
  switch (moved.outcome) {
    case marrowick_user_files::MoveAsideOutcome::MovedAside: {
      auto notice = marrowick_user_files::moved_aside_notice(file_kind(product_name), moved.aside);
      TESK_LOG_WARN(kLogTarget, "{}", notice.message);
      // Published after the log line because the notice is moved away here and its message is
      // needed above.
      marrowick_user_files::publish_user_file_notice(std::move(notice));
      return QuarantineOutcome::MovedAside;
    }
    // Not logged, since nothing is wrong yet: load answers this outcome with a fresh read.
    case marrowick_user_files::MoveAsideOutcome::Changed:
      return QuarantineOutcome::Changed;
    case marrowick_user_files::MoveAsideOutcome::Failed:
      break;
  }
  TESK_LOG_WARN(kLogTarget, "failed to quarantine unreadable {} user preset file: {} -> {}: {}", product_name,
                path.string(), moved.aside.string(), moved.error);
  return QuarantineOutcome::Failed;
}

namespace detail {

// The folder comes first because the lock file lies beside the preset file. The caller must keep
// the returned lock until its last step on the file is done. Each failure is logged here, so
// callers only pass the error on.
std::expected<platform_os::FileLock, KalvorError> lock_file(const std::filesystem::path& path,
                                                            const UserPresetFileLocation& location) {
  // A bare "user_presets.json" has no parent path and is refused, not taken as relative to the
  // working directory.
  if (!path.has_parent_path()) {
    return not_saved(location, path, "no folder",
                     internal(fmt::format("Failed to resolve {} user preset directory", location.product_name)));
  }
  const std::filesystem::path folder = path.parent_path();
  if (auto created = platform_os::create_user_folders(folder); !created) {
    return not_saved(location, folder, created.error().message,
                     internal(fmt::format("Failed to create {} user preset directory: {}: {}", location.product_name,
                                          folder.string(), created.error().message)));
  }
  auto lock = marrowick_user_files::lock_user_file(path);
  if (!lock) {
    const auto lock_path = platform_os::FileLock::lock_path(path);
    return not_saved(location, lock_path, lock.error().message,
                     internal(fmt::format("Failed to save {} user presets: {}: {}", location.product_name,
                                          lock_path.string(), lock.error().message)));
  }
  return std::move(*lock);
}

// Returns an empty list for every kind of failure, so the caller can't tell a damaged file from
// one with no presets. Without the lock, each path returns in the first pass; only a call with
// `holding_lock` true can go round the loop.
std::vector<UserPreset> load(const std::filesystem::path& path, const UserPresetFileLocation& location,
                             bool holding_lock) {
  for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
    const auto read = marrowick_user_files::read_user_file(path);
    // No log line or notice: having no file yet is the normal state before the first save.
    if (read.state == marrowick_user_files::UserFileRead::State::Missing) return {};
    if (read.state == marrowick_user_files::UserFileRead::State::Unreadable) {
      TESK_LOG_WARN(kLogTarget, "failed to read {} user preset file; using an empty library: {}: {}",
                    location.product_name, path.string(), read.error.message);
      marrowick_user_files::publish_user_file_notice(
          marrowick_user_files::unreadable_notice(file_kind(location.product_name), path, read.error.message));
      return {};
    }
    auto parsed = parse_user_preset_file(read.content.bytes);
    // A file that parses but says schema_version 2 where `location` says 1 fails here and is
    // treated like damaged bytes.
    if (parsed && parsed->schema_version == location.schema_version) {
      return std::move(parsed->presets);
    }
    if (!holding_lock) {
      // Moving it aside is a change of the file: made under its lock, from a fresh read.
      auto lock = marrowick_user_files::lock_user_file(path);
      if (!lock) {
        TESK_LOG_WARN(kLogTarget, "{} user preset file cannot be used and stays where it is: {}: {}",
                      location.product_name, path.string(), lock.error().message);
        return {};
      }
      // `lock` lives until the nested call has returned, and `true` keeps that call from taking
      // the lock again, so the nesting is one level deep. If another instance wrote a good file
      // while this one waited, the nested read returns its presets and nothing is moved.
      return load(path, location, true);
    }
    // Reached only with the lock held, so bytes rejected in the first, unlocked read are not
    // reported twice.
    TESK_LOG_WARN(kLogTarget, "{} user preset file cannot be used: {}: {}", location.product_name, path.string(),
                  parsed ? fmt::format("schema_version {}", parsed->schema_version) : parsed.error());
    // Passes on the very content that was judged, so that newer bytes are not moved in its place.
    // Moved aside or failed, the load ends empty; only Changed leads to another read.
    if (quarantine_unreadable_file(path, location.product_name, read.content) != QuarantineOutcome::Changed) {
      return {};
    }
  }
  // Three reads in a row were damaged and then changed before the move.
  return {};
}

// The caller must already hold the lock, which keeps other instances that take it from changing
// the file between the check and the write.
std::expected<void, KalvorError> save_locked(const std::filesystem::path& path, const UserPresetFileLocation& location,
                                             const std::vector<UserPreset>& presets) {
  // A file that is there but could not be read was loaded as an empty library: the list being
  // saved may lack every preset it holds. A read-only file was made so on purpose. Both stay.
  if (auto refusal = marrowick_user_files::replace_refusal(path)) {
    return not_saved(location, path, *refusal,
                     internal(fmt::format("Failed to save {} user presets: {}: {}", location.product_name, path.string(),
                                          *refusal)));
  }
  // The whole text is built before the disk is touched, so a failure here leaves the old file as
  // it was.
  auto bytes = serialize_user_preset_file(location, presets);
  if (!bytes) return not_saved(location, path, bytes.error().message(), bytes.error());
  if (auto written = platform_os::write_file_atomically(path, *bytes, 0666); !written) {
    return not_saved(location, path, written.error().message,
                     internal(fmt::format("Failed to save {} user presets: {}: {}", location.product_name,
                                          path.string(), written.error().message)));
  }
  return {};
}

}  // namespace detail

// A good, absent or unreadable file is read without the lock; only a damaged one takes it. Code
// that already holds the lock calls detail::load with `true` instead.
std::vector<UserPreset> load_user_preset_file(const std::filesystem::path& path, const UserPresetFileLocation& location) {
  return detail::load(path, location, false);
}

// The given list replaces the file's list without merging: saving [A] over [A, B] leaves [A]. To
// change what the file holds, reload it and save under one lock, using the detail functions.
std::expected<void, KalvorError> save_user_preset_file(const std::filesystem::path& path,
                                                       const UserPresetFileLocation& location,
                                                       const std::vector<UserPreset>& presets) {
  // Kept in a local so that the lock lasts until save_locked has returned.
  auto lock = detail::lock_file(path, location);
  if (!lock) return std::unexpected(lock.error());
  return detail::save_locked(path, location, presets);
}

}  // namespace marrowick_user_presets
