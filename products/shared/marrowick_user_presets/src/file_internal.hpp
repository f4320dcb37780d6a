// What the store shares with the file functions: the per-file lock and the file work done
// while holding it.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <vector>

#include "marrowick_user_presets/file.hpp"

namespace marrowick_user_presets::detail {

// One lock per preset file path for the whole process.
std::mutex& file_mutex(const std::filesystem::path& path);

std::vector<UserPreset> load_locked(const std::filesystem::path& path, const UserPresetFileLocation& location);
std::expected<void, kalvor_error::KalvorError> save_locked(const std::filesystem::path& path,
                                                           const UserPresetFileLocation& location,
                                                           const std::vector<UserPreset>& presets);

}  // namespace marrowick_user_presets::detail
