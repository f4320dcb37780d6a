// The user preset file: pretty JSON {schema_version 1, presets}, shared by every instance.
//
// Loading never fails. A missing file is an empty library; a file that cannot be read is
// left where it is, with a warning and a notice for the editor, and the library is empty; a
// file that does not parse or has another schema version is moved aside as
// "<name>.corrupted-<unix ms>" (logged, with a notice naming the moved file) and the library
// is empty. Saving replaces the whole file through a temporary file and a rename (through a
// link, the file the link leads to), and refuses a file that cannot be read or is read-only.
// Every save and every move aside runs under the file's lock (user_presets.json.lock beside
// it, taken by every process), and a damaged file is moved aside only while it still holds
// the bytes that were read, so a file another instance has just written is never the one
// moved aside (marrowick_user_files).
//
//     const UserPresetFileLocation location{"Kestrane"};
//     std::vector<UserPreset> presets = load_user_preset_file(path, location);
//     auto saved = save_user_preset_file(path, location, presets);
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kalvor_error/error.hpp"
#include "marrowick_user_presets/library.hpp"
#include "platform_os/atomic_file.hpp"

namespace marrowick_user_presets {

inline constexpr std::uint32_t kUserPresetSchemaVersion = 1;
inline constexpr std::string_view kLogTarget = "marrowick_user_presets::file";

struct UserPresetFileLocation {
  std::string product_name;  // in messages: "Failed to save Kestrane user presets: ..."
  std::uint32_t schema_version = kUserPresetSchemaVersion;
};

struct UserPresetFile {
  std::uint32_t schema_version = kUserPresetSchemaVersion;
  std::vector<UserPreset> presets;
};

// The strict reading of the file's bytes (the version is not checked here); the error
// says what was wrong.
std::expected<UserPresetFile, std::string> parse_user_preset_file(std::string_view bytes);
// Pretty JSON, numbers in their shortest round-trip form ("1.0", "0.25", "1e-7").
std::expected<std::string, kalvor_error::KalvorError> serialize_user_preset_file(const UserPresetFileLocation& location,
                                                                                 const std::vector<UserPreset>& presets);

std::vector<UserPreset> load_user_preset_file(const std::filesystem::path& path,
                                              const UserPresetFileLocation& location);
std::expected<void, kalvor_error::KalvorError> save_user_preset_file(const std::filesystem::path& path,
                                                                     const UserPresetFileLocation& location,
                                                                     const std::vector<UserPreset>& presets);

enum class QuarantineOutcome : std::uint8_t {
  MovedAside,
  Changed,  // the file no longer holds what was read: left (or put back) where it is
  Failed,   // logged
};

// Moves the file aside as "<name>.corrupted-<unix ms>" in its folder, but only while it is
// still the file `read` came from with the same bytes; logs the moved file's name and tells
// the editors. Call it holding the file's lock.
QuarantineOutcome quarantine_unreadable_file(const std::filesystem::path& path, std::string_view product_name,
                                             const platform_os::FileContent& read);

}  // namespace marrowick_user_presets
