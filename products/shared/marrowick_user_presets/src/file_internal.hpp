// What the store shares with the file functions: the file's lock and the file work done while
// holding it.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "marrowick_user_presets/file.hpp"
#include "platform_os/atomic_file.hpp"

namespace marrowick_user_presets::detail {

// The preset file's lock (marrowick_user_files::lock_user_file), its folder created first.
// INTERNAL "Failed to create {} user preset directory: {}: {}" or "Failed to save {} user
// presets: <lock file>: {}".
std::expected<platform_os::FileLock, kalvor_error::KalvorError> lock_file(const std::filesystem::path& path,
                                                                          const UserPresetFileLocation& location);

// The file's list. Without the lock held, a damaged file is moved aside under the lock taken
// here; with it held (`holding_lock`), under that one.
std::vector<UserPreset> load(const std::filesystem::path& path, const UserPresetFileLocation& location,
                             bool holding_lock);
// Holding the lock: refuses a file that cannot be read or is read-only, else replaces it.
std::expected<void, kalvor_error::KalvorError> save_locked(const std::filesystem::path& path,
                                                           const UserPresetFileLocation& location,
                                                           const std::vector<UserPreset>& presets);

}  // namespace marrowick_user_presets::detail
