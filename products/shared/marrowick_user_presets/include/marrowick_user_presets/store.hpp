// The device's user preset library: the file's location and the last list read from or
// written to it. The file, not the list in memory, is authoritative: every command starts
// from the file.
//
// A change is one worker-pool job that reloads the file, applies the change to the list and
// saves it while holding the file's lock (user_presets.json.lock, taken by every process), so
// changes made at the same time by several instances, in one process or in several, all land;
// the store's list is replaced only after the save succeeded:
//
//     auto store = UserPresetStore::create(user_preset_file_path(settings_folder, "Kestrane"), {"Kestrane"});
//     auto job = update_user_presets(store, [values, now](std::vector<UserPreset>& presets) {
//       return create_user_preset(presets, "Warm", values, now);   // the new id comes back
//     });
//     auto updated = co_await std::move(job);   // {presets as saved, "user:<now>"} or the error
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvor_error/error.hpp"
#include "kalvor_sync/poisonable_mutex.hpp"
#include "kalvor_worker_pool/worker_pool.hpp"
#include "marrowick_user_presets/file.hpp"
#include "marrowick_user_presets/library.hpp"

namespace marrowick_user_presets {

// user_presets.json in the settings folder; without one, in Marrowick/<product> inside the
// user's private temporary folder. Nothing when neither exists.
std::optional<std::filesystem::path> user_preset_file_path(const std::optional<std::filesystem::path>& settings_folder,
                                                           std::string_view product_name);

class UserPresetStore {
 public:
  // Loads the file on the calling thread (a damaged file is moved aside). Without a path the
  // library is empty and every save fails.
  static std::shared_ptr<UserPresetStore> create(std::optional<std::filesystem::path> path,
                                                 UserPresetFileLocation location);

  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }
  const UserPresetFileLocation& location() const noexcept { return location_; }

  // A copy of the list; INTERNAL "Failed to access saved {} user presets" when poisoned.
  std::expected<std::vector<UserPreset>, kalvor_error::KalvorError> presets();
  std::expected<void, kalvor_error::KalvorError> replace(std::vector<UserPreset> presets);

  UserPresetStore(std::optional<std::filesystem::path> path, UserPresetFileLocation location,
                  std::vector<UserPreset> presets);

 private:
  std::optional<std::filesystem::path> path_;
  UserPresetFileLocation location_;
  kalvor_sync::PoisonableMutex<std::vector<UserPreset>> presets_;
};

struct UserPresetUpdate {
  std::vector<UserPreset> presets;  // the list as saved
  std::string id;                   // what the change returned (the new id of a created preset)
};

// Runs on a worker thread with the file's current list; its error leaves file and store as
// they were.
using UserPresetChange = std::function<std::expected<std::string, kalvor_error::KalvorError>(std::vector<UserPreset>&)>;

// Blocking forms, for worker threads.
std::expected<std::vector<UserPreset>, kalvor_error::KalvorError> reload_user_presets_blocking(UserPresetStore& store);
std::expected<void, kalvor_error::KalvorError> persist_user_presets_blocking(UserPresetStore& store,
                                                                             const std::vector<UserPreset>& presets);
std::expected<UserPresetUpdate, kalvor_error::KalvorError> update_user_presets_blocking(UserPresetStore& store,
                                                                                       const UserPresetChange& change);

// The same as worker-pool jobs (inline, so that callers see the handle made).
inline kalvor_worker_pool::JobHandle<std::expected<std::vector<UserPreset>, kalvor_error::KalvorError>>
reload_user_presets(std::shared_ptr<UserPresetStore> store) {
  return kalvor_worker_pool::spawn_worker_job(
      [store = std::move(store)] { return reload_user_presets_blocking(*store); });
}

inline kalvor_worker_pool::JobHandle<std::expected<void, kalvor_error::KalvorError>> persist_user_presets(
    std::shared_ptr<UserPresetStore> store, std::vector<UserPreset> presets) {
  return kalvor_worker_pool::spawn_worker_job([store = std::move(store), presets = std::move(presets)] {
    return persist_user_presets_blocking(*store, presets);
  });
}

inline kalvor_worker_pool::JobHandle<std::expected<UserPresetUpdate, kalvor_error::KalvorError>> update_user_presets(
    std::shared_ptr<UserPresetStore> store, UserPresetChange change) {
  return kalvor_worker_pool::spawn_worker_job([store = std::move(store), change = std::move(change)] {
    return update_user_presets_blocking(*store, change);
  });
}

}  // namespace marrowick_user_presets
