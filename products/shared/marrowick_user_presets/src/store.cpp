/*
 * Keeps one product's user presets in memory next to the JSON file they are saved in.
 * UserPresetStore guards its list with a lock and hands out copies, while the blocking functions
 * tie that list to the file. An update rereads the file under the file lock, applies the change to
 * that fresh list, saves it and then publishes it to the store, so instances that share a file
 * build on each other's changes. Persisting and updating return an error when the store has no
 * path.
 */
#include "marrowick_user_presets/store.hpp"

#include <fmt/format.h>

#include "file_internal.hpp"
#include "platform_os/folders.hpp"
#include "tesk_log/log.hpp"

namespace marrowick_user_presets {
namespace {

using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;

// No folder for the file at all: logged like every other save that fails.
KalvorError unresolved(const UserPresetFileLocation& location) {
  KalvorError error(ErrorCode::Internal, fmt::format("Failed to resolve {} user preset directory", location.product_name));
  TESK_LOG_WARN(kLogTarget, "{} user presets not saved: {}", location.product_name, error.message());
  return error;
}

}  // namespace

std::optional<std::filesystem::path> user_preset_file_path(const std::optional<std::filesystem::path>& settings_folder,
                                                           std::string_view product_name) {
  if (settings_folder) {
    return *settings_folder / "user_presets.json";
  }
  // The shared temporary folder is never written directly: a private per-user one instead.
  auto temporary = platform_os::maker_temp_folder({"Marrowick", product_name});
  if (!temporary) {
    TESK_LOG_WARN(kLogTarget, "no folder for the {} user preset file: {}", product_name, temporary.error().display());
    return std::nullopt;
  }
  return *temporary / "user_presets.json";
}

UserPresetStore::UserPresetStore(std::optional<std::filesystem::path> path, UserPresetFileLocation location,
                                 std::vector<UserPreset> presets)
    : path_(std::move(path)), location_(std::move(location)), presets_("user preset store", std::move(presets)) {}

std::shared_ptr<UserPresetStore> UserPresetStore::create(std::optional<std::filesystem::path> path,
                                                         UserPresetFileLocation location) {
  std::vector<UserPreset> presets;
  // Loading has to come before the return statement, which moves path and location away.
  if (path) presets = load_user_preset_file(*path, location);
  return std::make_shared<UserPresetStore>(std::move(path), std::move(location), std::move(presets));
}

std::expected<std::vector<UserPreset>, KalvorError> UserPresetStore::presets() {
  auto guard = presets_.lock();
  if (!guard) {
    return std::unexpected(KalvorError(ErrorCode::Internal,
                                       fmt::format("Failed to access saved {} user presets", location_.product_name)));
  }
  // The first star reaches the guard and the second the list, which is copied into the result
  // while the lock is still held.
  return **guard;
}

std::expected<void, KalvorError> UserPresetStore::replace(std::vector<UserPreset> presets) {
  auto guard = presets_.lock();
  if (!guard) {
    return std::unexpected(KalvorError(ErrorCode::Internal,
                                       fmt::format("Failed to access saved {} user presets", location_.product_name)));
  }
  **guard = std::move(presets);
  return {};
}

std::expected<std::vector<UserPreset>, KalvorError> reload_user_presets_blocking(UserPresetStore& store) {
  std::vector<UserPreset> presets;
  if (store.path()) presets = load_user_preset_file(*store.path(), store.location());
  if (auto replaced = store.replace(presets); !replaced) return std::unexpected(replaced.error());
  return presets;
}

std::expected<void, KalvorError> persist_user_presets_blocking(UserPresetStore& store,
                                                               const std::vector<UserPreset>& presets) {
  if (!store.path()) return std::unexpected(unresolved(store.location()));
  // The file goes first: if the save fails, the store keeps the list it had.
  if (auto saved = save_user_preset_file(*store.path(), store.location(), presets); !saved) {
    return std::unexpected(saved.error());
  }
  return store.replace(presets);
}

std::expected<UserPresetUpdate, KalvorError> update_user_presets_blocking(UserPresetStore& store,
                                                                         const UserPresetChange& change) {
  if (!store.path()) return std::unexpected(unresolved(store.location()));
  const std::filesystem::path& path = *store.path();
  // Held in a local until the function returns, so the load, the change and the save form one step
  // for everyone who takes the same lock.
  auto lock = detail::lock_file(path, store.location());
  if (!lock) return std::unexpected(lock.error());
  UserPresetUpdate update{detail::load(path, store.location(), true), {}};
  // Publishes what was loaded before the change runs, so the store has the reloaded list even if
  // the change is refused or the save fails.
  if (auto replaced = store.replace(update.presets); !replaced) return std::unexpected(replaced.error());
  // The change edits a local list, so whatever it did before returning an error is dropped.
  // Without a change the id stays empty and the loaded list is saved again.
  if (change) {
    auto changed = change(update.presets);
    if (!changed) return std::unexpected(changed.error());
    update.id = std::move(*changed);
  }
  if (auto saved = detail::save_locked(path, store.location(), update.presets); !saved) {
    return std::unexpected(saved.error());
  }
  if (auto replaced = store.replace(update.presets); !replaced) return std::unexpected(replaced.error());
  return update;
}

}  // namespace marrowick_user_presets
