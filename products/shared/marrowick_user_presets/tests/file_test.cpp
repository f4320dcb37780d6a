/*
 * Tests the preset file and the store on real files below a temporary root folder. The fixture
 * sets up the paths; the tests then write a file, call the load, save or store functions and
 * compare the returned presets, the exact bytes or the names left in the folder. They cover the
 * JSON format, damaged and unreadable files, failed and interrupted saves, two stores on one file
 * and a linked file. Background jobs are waited for through wait_for, and TearDown clears the
 * atomic write hook that some tests install.
 */
#include "marrowick_user_presets/file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalvor_test_support/files.hpp"
#include "kalvor_test_support/temp_home.hpp"
#include "marrowick_user_files/notices.hpp"
#include "marrowick_user_presets/store.hpp"
#include "platform_os/atomic_file.hpp"

namespace marrowick_user_presets {
namespace {

namespace fs = std::filesystem;
using kalvor_error::KalvorError;
using kalvor_test_support::read_file;

const UserPresetFileLocation kLocation{"Kestrane"};
// The numbers exercise the text format: 1.0 and 0.0 must keep their decimal part, and 1e-7 must
// come out in exponent form.
const KestraneUserPresetValues kValues{1.0, 0.25, 1e-7, 0.0, 0.5, KestraneUserPresetOversampling::Quality, true};

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Blocks until the job calls its waker, then takes the result. The waker fulfils a promise, and a
// promise can be set only once, so a second call would throw.
template <class T>
T wait_for(kalvor_worker_pool::JobHandle<T>& job) {
  std::promise<void> done;
  auto ready = done.get_future();
  job.set_waker([&done] { done.set_value(); });
  ready.wait();
  auto outcome = job.take();
  EXPECT_TRUE(outcome.has_value());
  return std::move(*outcome);
}

class UserPresetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside enter() would only return from that function; the macro also ends
    // SetUp, so no paths are built from a root that was not set up.
    ASSERT_NO_FATAL_FAILURE(temp_.enter("user-presets"));
    root_ = temp_.root();
    folder_ = root_ / "home" / ".config" / "Marrowick" / "Kestrane";
    file_ = folder_ / "user_presets.json";
  }
  void TearDown() override {
    // TearDown runs after a failed assertion too, so a hook set by one test cannot reach the next.
    platform_os::set_atomic_write_hook_for_testing({});
    temp_.leave();
  }
  void write_file(std::string_view text) {
    fs::create_directories(folder_);
    std::ofstream(file_, std::ios::binary) << text;
  }
  // What the folder holds besides the file's lock (user_presets.json.lock, made by every change).
  std::vector<fs::path> folder_entries() const {
    // Directory order is unspecified, so the exact comparisons in the tests expect a single entry.
    // The iterator throws if the folder is missing.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename() != "user_presets.json.lock") entries.push_back(entry.path().filename());
    }
    return entries;
  }

  kalvor_test_support::TempHome temp_;
  fs::path root_;
  fs::path folder_;
  fs::path file_;
};

TEST_F(UserPresetFileTest, WritesPrettyJsonWithShortestNumbersAndReadsItBack) {
  EXPECT_TRUE(load_user_preset_file(file_, kLocation).empty());
  EXPECT_FALSE(fs::exists(folder_)) << "a load creates nothing";

  // An empty list is still written with both keys, and there is no newline after the closing
  // brace.
  ASSERT_TRUE(save_user_preset_file(file_, kLocation, {}));
  EXPECT_EQ(read_file(file_), "{\n  \"schema_version\": 1,\n  \"presets\": []\n}");

  // The name has a two-byte character, which stays as raw UTF-8, and quotes, which are escaped.
  const std::vector<UserPreset> presets = {{"user:1700000000000", "W\xc3\xa4rm \"1\"", kValues}};
  ASSERT_TRUE(save_user_preset_file(file_, kLocation, presets));
  EXPECT_EQ(read_file(file_),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"presets\": [\n"
            "    {\n"
            "      \"id\": \"user:1700000000000\",\n"
            "      \"name\": \"W\xc3\xa4rm \\\"1\\\"\",\n"
            "      \"values\": {\n"
            "        \"input_gain\": 1.0,\n"
            "        \"output_gain\": 0.25,\n"
            "        \"saturation\": 1e-7,\n"
            "        \"threshold\": 0.0,\n"
            "        \"dry_wet\": 0.5,\n"
            "        \"oversampling_mode\": \"quality\",\n"
            "        \"adaa_enabled\": true\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(load_user_preset_file(file_, kLocation), presets);
}

TEST_F(UserPresetFileTest, AcceptsTheLenientFormsAndKeepsLoadedValuesAsTheyAre) {
  // Keys come in another order, integers stand for doubles, the mode is an object with a null
  // member, and unknown keys appear at the top level and in the preset. The values 2.5 and -1 lie
  // outside 0 to 1 and the name is empty, yet all are kept: loading does not apply the checks of
  // validated() or validated_name().
  write_file(R"({"presets": [
      {"values": {"input_gain": 2.5, "output_gain": 0, "saturation": -1, "threshold": 1e-3, "dry_wet": 1,
                  "oversampling_mode": {"off": null}, "adaa_enabled": false},
       "name": "", "id": "factory:old", "note": "skipped"}],
    "schema_version": 1, "written_by": "an older version"})");
  const auto presets = load_user_preset_file(file_, kLocation);
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].id, "factory:old");
  EXPECT_EQ(presets[0].values, (KestraneUserPresetValues{2.5, 0.0, -1.0, 1e-3, 1.0, KestraneUserPresetOversampling::Off, false}));
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"user_presets.json"});
}

TEST_F(UserPresetFileTest, DamagedFilesAreMovedAsideUnderTheirOwnName) {
  const std::string good_values =
      R"("input_gain": 0.5, "output_gain": 0.5, "saturation": 0.5, "threshold": 0.5, "dry_wet": 0.5, "oversampling_mode": "off", "adaa_enabled": true)";
  const auto with_values = [&](std::string values) {
    return fmt::format(R"({{"schema_version": 1, "presets": [{{"id": "user:1", "name": "A", "values": {{{}}}}}]}})", values);
  };
  // The cases go from the outer object inwards: a wrong or missing version, a missing or wrongly
  // typed list, a preset without a name, then unknown, repeated or badly formed members of values
  // and a number too large for a double. Trailing text, a cut-off UTF-8 sequence and an empty file
  // come last. An unknown key is an error inside values, although the preset and the top level
  // allow one.
  const std::vector<std::string> damaged = {
      R"({"schema_version": 2, "presets": []})",
      R"({"schema_version": -1, "presets": []})",
      R"({"presets": []})",
      R"({"schema_version": 1})",
      R"({"schema_version": 1, "presets": {}})",
      R"({"schema_version": 1, "presets": [{"id": "user:1", "values": {}}]})",
      with_values(good_values + R"(, "extra": 1)"),
      with_values(good_values + R"(, "dry_wet": 0.5)"),
      with_values(R"("input_gain": "0.5", "output_gain": 0.5, "saturation": 0.5, "threshold": 0.5, "dry_wet": 0.5, "oversampling_mode": "off", "adaa_enabled": true)"),
      with_values(R"("input_gain": 0.5, "output_gain": 0.5, "saturation": 0.5, "threshold": 0.5, "dry_wet": 0.5, "oversampling_mode": "Quality", "adaa_enabled": true)"),
      with_values(R"("input_gain": 0.5, "output_gain": 0.5, "saturation": 0.5, "threshold": 0.5, "dry_wet": 0.5, "oversampling_mode": {"off": null, "quality": null}, "adaa_enabled": true)"),
      with_values(R"("input_gain": 0.5, "output_gain": 0.5, "saturation": 0.5, "threshold": 0.5, "dry_wet": 0.5, "oversampling_mode": "off", "adaa_enabled": 1)"),
      with_values(R"("input_gain": 1e999, "output_gain": 0.5, "saturation": 0.5, "threshold": 0.5, "dry_wet": 0.5, "oversampling_mode": "off", "adaa_enabled": true)"),
      with_values(good_values) + " trailing",
      "{\"schema_version\": 1, \"presets\": [], \"x\": \"\xc3\"}",
      "",
  };
  // Without this check the cases could be refused because of a mistake in the shared template.
  ASSERT_EQ(parse_user_preset_file(with_values(good_values))->presets.size(), 1u) << "the base of the cases is good";
  for (const auto& text : damaged) {
    fs::remove_all(folder_);
    write_file(text);
    // Notices are held across loads, so the comparison at the end of the loop would otherwise see
    // those of earlier cases too.
    marrowick_user_files::clear_held_user_file_notices_for_testing();
    // The two clock readings bracket the load, so the number in the new name must fall between
    // them.
    const std::uint64_t before = now_ms();
    EXPECT_TRUE(load_user_preset_file(file_, kLocation).empty()) << text;
    const std::uint64_t after = now_ms();
    const auto entries = folder_entries();
    ASSERT_EQ(entries.size(), 1u) << text;
    const std::string name = entries[0].string();
    const std::string prefix = "user_presets.json.corrupted-";
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    const std::string digits = name.substr(prefix.size());
    // stoull stops at the first character that is not a digit without an error, so the whole
    // suffix is checked first.
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_GE(std::stoull(digits), before);
    EXPECT_LE(std::stoull(digits), after);
    EXPECT_EQ(read_file(folder_ / name), text);
    // The editor learns where the file went.
    EXPECT_EQ(marrowick_user_files::held_user_file_notices(),
              (std::vector<marrowick_user_files::UserFileNotice>{
                  {"user_file.moved_aside", fmt::format("Kestrane user preset file could not be read and was moved aside: {}",
                                                        (folder_ / name).string())}}));
  }
}

TEST_F(UserPresetFileTest, AFileThatCannotBeReadStaysWhereItIs) {
  fs::create_directories(file_);  // a folder in the file's place cannot be read as a file
  // Moving aside is for content that was read and found bad; here nothing could be read, so the
  // folder stays.
  EXPECT_TRUE(load_user_preset_file(file_, kLocation).empty());
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"user_presets.json"});
}

// A file that exists but cannot be read (no permission, an I/O error, beyond the read limit)
// reads as an empty library; a change made from that empty list must not replace the
// presets the file still holds. Root reads through any permission, so the read limit stands
// in for the other failures here.
TEST_F(UserPresetFileTest, AChangeNeverReplacesAFileThatCouldNotBeRead) {
  ASSERT_TRUE(save_user_preset_file(file_, kLocation, {{"user:1", "Keep me", kValues}}));
  const auto original_size = fs::file_size(file_);
  // The new size is 67108865 bytes, one more than 64 MiB. Growing the file appends zero bytes, so
  // cutting it back later restores the original content.
  fs::resize_file(file_, std::size_t{64} * 1024 * 1024 + 1);  // the presets stay at the start
  auto store = UserPresetStore::create(file_, kLocation);

  // What a preset command does: reload, change the copy, persist.
  auto reloaded = reload_user_presets_blocking(*store);
  // The reload itself succeeds with an empty list, so the refusal has to come from the save.
  ASSERT_TRUE(reloaded);
  EXPECT_TRUE(reloaded->empty());
  ASSERT_TRUE(create_user_preset(*reloaded, "New", kValues, 2));
  auto persisted = persist_user_presets_blocking(*store, *reloaded);
  EXPECT_FALSE(persisted);
  auto updated = update_user_presets_blocking(*store, [](std::vector<UserPreset>& presets) {
    return create_user_preset(presets, "New", kValues, 2);
  });
  EXPECT_FALSE(updated);

  // The size shows that neither attempt wrote: a saved file with one preset would be far smaller.
  ASSERT_EQ(fs::file_size(file_), std::size_t{64} * 1024 * 1024 + 1);
  fs::resize_file(file_, original_size);
  EXPECT_EQ(load_user_preset_file(file_, kLocation), (std::vector<UserPreset>{{"user:1", "Keep me", kValues}}));
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"user_presets.json"});
}

TEST_F(UserPresetFileTest, OnlyTheDamagedBytesThatWereReadAreMovedAside) {
  write_file("{broken");
  const auto read = platform_os::read_whole_file(file_);
  ASSERT_TRUE(read);

  // Another instance replaces the file (new file) after the read.
  const std::string good = R"({"schema_version": 1, "presets": []})";
  // An atomic write puts a new file under the same name, so the path alone does not tell it apart
  // from the one that was read.
  ASSERT_TRUE(platform_os::write_file_atomically(file_, good));
  EXPECT_EQ(quarantine_unreadable_file(file_, "Kestrane", *read), QuarantineOutcome::Changed);
  // An older writer changes it in place.
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << "{also broken";
  const auto replaced = platform_os::read_whole_file(file_);
  ASSERT_TRUE(replaced);
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << good;
  EXPECT_EQ(quarantine_unreadable_file(file_, "Kestrane", *replaced), QuarantineOutcome::Changed);
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"user_presets.json"});
  EXPECT_EQ(read_file(file_), good);

  std::ofstream(file_, std::ios::binary | std::ios::trunc) << "{broken";
  const auto unchanged = platform_os::read_whole_file(file_);
  EXPECT_EQ(quarantine_unreadable_file(file_, "Kestrane", *unchanged), QuarantineOutcome::MovedAside);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(UserPresetFileTest, AFailedSaveKeepsTheOldFileAndTheStoreList) {
  const std::vector<UserPreset> old = {{"user:1", "Old", kValues}};
  ASSERT_TRUE(save_user_preset_file(file_, kLocation, old));
  const std::string before = read_file(file_);
  auto store = UserPresetStore::create(file_, kLocation);

  // From here on atomic writes fail with EIO, which gives the Input/output error text below.
  platform_os::set_atomic_write_hook_for_testing([](const fs::path&) { return EIO; });
  auto persist = persist_user_presets(store, {});
  auto persisted = wait_for(persist);
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().display(),
            fmt::format("[INTERNAL] Failed to save Kestrane user presets: {}: Input/output error", file_.string()));
  auto updated = update_user_presets_blocking(*store, [](std::vector<UserPreset>& presets) {
    return create_user_preset(presets, "New", kValues, 2);
  });
  ASSERT_FALSE(updated);
  // The update publishes the reloaded list before it tries the change. The file still holds the
  // old presets, so the store matches them after both failures.
  EXPECT_EQ(store->presets(), old);
  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"user_presets.json"});

  platform_os::set_atomic_write_hook_for_testing({});
  // Now a plain file takes the folder's path, so the directory cannot be created. Only the start
  // of the message is compared, up to the path.
  fs::remove_all(folder_);
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "a file where the folder belongs";
  auto blocked = save_user_preset_file(file_, kLocation, old);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with(
      fmt::format("Failed to create Kestrane user preset directory: {}: ", folder_.string())))
      << blocked.error().message();
}

TEST_F(UserPresetFileTest, ACrashBetweenWriteAndRenameKeepsTheOldPresets) {
  // Starts the test program anew for the child process instead of running on after a fork, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<UserPreset> old = {{"user:1", "Old", kValues}};
  ASSERT_TRUE(save_user_preset_file(file_, kLocation, old));
  // _exit ends the process inside the hook without running destructors or exit handlers, much like
  // a crash. Exit code 7 shows that the hook was reached and the save did not finish.
  EXPECT_EXIT(
      {
        platform_os::set_atomic_write_hook_for_testing([](const fs::path&) -> int { ::_exit(7); });
        (void)save_user_preset_file(file_, kLocation, {});
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(load_user_preset_file(file_, kLocation), old);
  // An interrupted write may leave other files behind, so only moved-aside copies are ruled out.
  for (const auto& entry : folder_entries()) {
    EXPECT_FALSE(entry.string().find("corrupted") != std::string::npos) << entry;
  }
}

TEST_F(UserPresetFileTest, StoreChangesReloadTheFileAndSaveOnlyWhenTheChangeHolds) {
  auto store = UserPresetStore::create(user_preset_file_path(folder_, "Kestrane"), kLocation);
  ASSERT_EQ(store->path(), file_);

  const auto create = [](std::string name, std::uint64_t first) -> UserPresetChange {
    // Captures name and first by value because the change runs after the call that made it has
    // returned.
    return [name, first](std::vector<UserPreset>& presets) { return create_user_preset(presets, name, kValues, first); };
  };
  auto first = update_user_presets_blocking(*store, create("  Warm  ", 100));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "user:100");
  // Another instance's save is seen by the next change.
  ASSERT_TRUE(save_user_preset_file(file_, kLocation, {{"user:100", "Warm", kValues}, {"user:7", "Theirs", kValues}}));
  // The store has only user:100 in memory, so finding user:7 proves that the update reads the file
  // again. A rename makes no new id, hence the empty string.
  auto job = update_user_presets(store, [](std::vector<UserPreset>& presets) -> std::expected<std::string, KalvorError> {
    auto renamed = rename_user_preset(presets, "user:7", "Mine now");
    if (!renamed) return std::unexpected(renamed.error());
    return std::string();
  });
  auto second = wait_for(job);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->presets.size(), 2u);
  EXPECT_EQ(second->presets[1].name, "Mine now");

  const std::string before = read_file(file_);
  auto refused = update_user_presets_blocking(*store, [](std::vector<UserPreset>& presets) -> std::expected<std::string, KalvorError> {
    auto removed = delete_user_preset(presets, "factory:punchy");
    if (!removed) return std::unexpected(removed.error());
    return std::string();
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "[INVALID_ARGUMENT] Factory presets cannot be modified: factory:punchy");
  // A refused change returns before the save, so the bytes stay the same.
  EXPECT_EQ(read_file(file_), before);

  auto reload = reload_user_presets(store);
  EXPECT_EQ(wait_for(reload), second->presets);
}

TEST_F(UserPresetFileTest, WithoutAHomeFolderPresetsLiveInThePrivateTemporaryFolder) {
  ::unsetenv("HOME");
  const auto path = user_preset_file_path(std::nullopt, "Kestrane");
  ASSERT_TRUE(path);
  // The user id in the folder name keeps the folders of different users apart.
  EXPECT_EQ(*path, root_ / "tmp" / fmt::format("marrowick-{}", ::getuid()) / "Marrowick" / "Kestrane" / "user_presets.json");
  auto store = UserPresetStore::create(path, kLocation);
  ASSERT_TRUE(update_user_presets_blocking(*store, [](std::vector<UserPreset>& presets) {
    return create_user_preset(presets, "Temp", kValues, 1);
  }));
  EXPECT_EQ(load_user_preset_file(*path, kLocation).size(), 1u);

  // Without a path the store starts empty, and persisting fails before a save is tried.
  auto nowhere = UserPresetStore::create(std::nullopt, kLocation);
  auto saved = persist_user_presets_blocking(*nowhere, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "[INTERNAL] Failed to resolve Kestrane user preset directory");
}

TEST_F(UserPresetFileTest, TwoInstancesSavingAtOnceLoseNothing) {
  auto first = UserPresetStore::create(file_, kLocation);
  auto second = UserPresetStore::create(file_, kLocation);
  constexpr int kPerStore = 12;
  std::vector<kalvor_worker_pool::JobHandle<std::expected<UserPresetUpdate, KalvorError>>> jobs;
  // All 24 jobs ask for number 5000. Each update looks for a free id in the list it has just read
  // under the lock, so the ids run from user:5000 to user:5023, whichever job comes first.
  for (int i = 0; i < kPerStore; ++i) {
    for (const auto& store : {first, second}) {
      jobs.push_back(update_user_presets(store, [i](std::vector<UserPreset>& presets) {
        return create_user_preset(presets, fmt::format("P{}", i), kValues, 5000);  // same millisecond
      }));
    }
  }
  std::vector<std::string> ids;
  for (auto& job : jobs) {
    auto done = wait_for(job);
    ASSERT_TRUE(done) << done.error().display();
    ids.push_back(done->id);
  }
  const auto presets = load_user_preset_file(file_, kLocation);
  ASSERT_EQ(presets.size(), 2u * kPerStore);
  // unique finds only neighbouring duplicates, so the ids have to be sorted first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "every preset got an id of its own";
  for (const auto& id : ids) {
    EXPECT_TRUE(std::any_of(presets.begin(), presets.end(), [&](const UserPreset& p) { return p.id == id; })) << id;
  }
}

TEST_F(UserPresetFileTest, ALinkedFileIsSavedWhereTheLinkLeadsAndTheLinkStays) {
  const fs::path kept = root_ / "home" / "dotfiles" / "presets.json";
  fs::create_directories(kept.parent_path());
  fs::create_directories(folder_);
  // Only the target's folder exists so far, so the first save has to create the target through the
  // link.
  fs::create_symlink(kept, file_);
  auto store = UserPresetStore::create(file_, kLocation);
  ASSERT_TRUE(update_user_presets_blocking(*store, [](std::vector<UserPreset>& presets) {
    return create_user_preset(presets, "Linked", kValues, 9);
  }));
  // is_symlink looks at the link itself. A rename onto the link would have left a plain file here.
  ASSERT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(fs::read_symlink(file_), kept);
  EXPECT_EQ(load_user_preset_file(kept, kLocation), (std::vector<UserPreset>{{"user:9", "Linked", kValues}}));
}

}  // namespace
}  // namespace marrowick_user_presets
