/*
 * These tests check how the per-user folders are worked out from environment variables and then
 * made on disk. The two plain tests pass in a lookup backed by a map, so their paths under `/h`,
 * `/x` and `/c` are only compared. The fixture tests run against real folders below a temporary
 * root, where `home` serves as HOME and `tmp` as TMPDIR. They compare paths, exact permission bits
 * and error texts, because privacy here rests on the mode of each new folder.
 */
#include "platform_os/folders.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "kalvor_test_support/temp_home.hpp"

namespace platform_os {
namespace {

namespace fs = std::filesystem;

// Gives each test its own HOME and TMPDIR and restores the previous values.
class UserFolders : public ::testing::Test {
 protected:
  // A fatal assertion inside a called function ends only that function. The macro passes it on, so
  // `root_` is not read from a home whose set-up failed.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_.enter("platform_os_folders"));
    root_ = temp_.root();
  }
  static unsigned mode_of(const fs::path& path) {
    // Zeroed first, because the check below does not stop the function: after a failed `lstat` the
    // mode reads as 0. `lstat` looks at the path itself, so a link is not mistaken for the folder
    // behind it.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0700
    // also fails on an extra special bit.
    return info.st_mode & 07777;
  }

  kalvor_test_support::TempHome temp_;
  fs::path root_;
};

using Env = std::map<std::string, std::string>;

// The returned function refers to `env` without copying it, so the map must outlive each use of
// the lookup. A variable that is absent gives nullopt, while one set to nothing gives an empty
// string; the cases below need both.
EnvironmentLookup lookup_in(const Env& env) {
  return [&env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// Each kind from its XDG variable when that is absolute, else from HOME when that is absolute.
TEST(UserFolder, FollowsTheXdgRules) {
  struct Case {
    const char* what;
    Env env;
    std::optional<fs::path> config, state, cache;
  };
  // Has no HOME on purpose. Used alone it shows that absolute XDG values are enough, and the copy
  // with HOME added shows that they win over HOME.
  const Env xdg{{"XDG_CONFIG_HOME", "/x/conf"}, {"XDG_STATE_HOME", "/x/state"}, {"XDG_CACHE_HOME", "/x/cache"}};
  Env with_home = xdg;
  with_home["HOME"] = "/h";
  // Each kind falls back on its own: with only XDG_STATE_HOME=/s the state folder is `/s`, while
  // the other two still come from `/h`. `~/cache` counts as relative because no shell expands the
  // tilde here, so the result is `/h/.cache`.
  const Case cases[] = {
      {"only HOME", {{"HOME", "/h"}}, "/h/.config", "/h/.local/state", "/h/.cache"},
      {"XDG and HOME", with_home, "/x/conf", "/x/state", "/x/cache"},
      {"XDG without HOME", xdg, "/x/conf", "/x/state", "/x/cache"},
      {"relative XDG",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "conf"}, {"XDG_STATE_HOME", "./state"}, {"XDG_CACHE_HOME", "~/cache"}},
       "/h/.config", "/h/.local/state", "/h/.cache"},
      {"empty XDG",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_CACHE_HOME", ""}},
       "/h/.config", "/h/.local/state", "/h/.cache"},
      {"one XDG set", {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}}, "/h/.config", "/s", "/h/.cache"},
      {"no HOME", {}, std::nullopt, std::nullopt, std::nullopt},
      {"empty HOME", {{"HOME", ""}}, std::nullopt, std::nullopt, std::nullopt},
      {"relative HOME and XDG", {{"HOME", "h"}, {"XDG_CACHE_HOME", "c"}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto env = lookup_in(c.env);
    EXPECT_EQ(user_folder(UserFolder::Config, env), c.config);
    EXPECT_EQ(user_folder(UserFolder::State, env), c.state);
    EXPECT_EQ(user_folder(UserFolder::Cache, env), c.cache);
  }
}

TEST(UserFolder, MakerFoldersSitInTheMakersFolderAndRefuseUnsafeNames) {
  // Only the cache has its own variable, so the checks cover a base taken from HOME and one taken
  // from XDG.
  const Env env{{"HOME", "/h"}, {"XDG_CACHE_HOME", "/c"}};
  EXPECT_EQ(maker_folder(UserFolder::Config, {"Kestrane"}, lookup_in(env)), fs::path("/h/.config/Marrowick/Kestrane"));
  EXPECT_EQ(maker_folder(UserFolder::State, {"Kestrane"}, lookup_in(env)),
            fs::path("/h/.local/state/Marrowick/Kestrane"));
  EXPECT_EQ(maker_folder(UserFolder::Cache, {"Kestrane", "Support"}, lookup_in(env)),
            fs::path("/c/Marrowick/Kestrane/Support"));
  // With no names given, the result is the maker's folder itself.
  EXPECT_EQ(maker_folder(UserFolder::Cache, {}, lookup_in(env)), fs::path("/c/Marrowick"));

  // The explicit length 3 keeps the NUL inside the last name; without it the view would end at
  // `a`, a valid name. `/abs` matters because joining an absolute path with `fs::path` replaces
  // everything before it.
  for (const std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                     std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\0b", 3)}) {
    // The bad name follows a good one, so checking just the first name would not be enough.
    const auto result = maker_folder(UserFolder::State, {"Kestrane", bad}, lookup_in(env));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().display().starts_with("invalid folder name"));
  }
  // Both values are present but relative, which must count the same as not being set. The message
  // names the variable that belongs to the requested kind.
  const Env relative{{"HOME", "h"}, {"XDG_CONFIG_HOME", "c"}};
  const auto unknown = maker_folder(UserFolder::Config, {"Kestrane"}, lookup_in(relative));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(),
            "no folder for user files: neither XDG_CONFIG_HOME nor HOME is set to an absolute path");
}

TEST_F(UserFolders, ProcessEnvironmentIsReadWhenNoLookupIsGiven) {
  kalvor_test_support::ScopedEnv cache("XDG_CACHE_HOME");
  cache.set((root_ / "cache").string());
  kalvor_test_support::ScopedEnv config("XDG_CONFIG_HOME");
  // A relative value is ignored in the process environment too, so the config path comes from the
  // fixture's HOME.
  config.set("relative");
  EXPECT_EQ(maker_folder(UserFolder::Cache, {"Kestrane"}), root_ / "cache" / "Marrowick" / "Kestrane");
  EXPECT_EQ(maker_folder(UserFolder::Config, {"Kestrane"}), root_ / "home" / ".config" / "Marrowick" / "Kestrane");
  // Working out a path must not create anything on disk.
  EXPECT_FALSE(fs::exists(root_ / "cache"));
  // The system keeps no crash reports of other programs in a common folder here.
  EXPECT_TRUE(host_crash_report_folders().empty());
}

TEST_F(UserFolders, CreateUserFoldersMakesTheMissingOnesPrivateAndLeavesOthers) {
  const fs::path existing = root_ / "home" / ".cache";
  fs::create_directories(existing);
  // Set explicitly because the mode left by `create_directories` depends on the umask. 0755
  // differs from the 0700 of new folders, so a change to the existing one would show.
  fs::permissions(existing, fs::perms(0755));
  const fs::path target = existing / "Marrowick" / "Kestrane" / "Support";
  ASSERT_TRUE(create_user_folders(target).has_value());
  EXPECT_EQ(mode_of(existing), 0755u);
  EXPECT_EQ(mode_of(existing / "Marrowick"), 0700u);
  EXPECT_EQ(mode_of(target), 0700u);
  EXPECT_TRUE(create_user_folders(target).has_value()) << "again";

  // A folder reached through a link is the user's choice; a file in the way is not a folder.
  fs::create_directory_symlink(existing, root_ / "home" / "linked");
  // `linked` points to `.cache`, so the new folder has to appear as `.cache/Marrowick/x`, which
  // the next line looks up by its real path.
  EXPECT_TRUE(create_user_folders(root_ / "home" / "linked" / "Marrowick" / "x").has_value());
  EXPECT_TRUE(fs::is_directory(existing / "Marrowick" / "x"));
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // next call meets it.
  std::ofstream(root_ / "home" / "file") << "x";
  const auto blocked = create_user_folders(root_ / "home" / "file" / "below");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().error_number, ENOTDIR);
  EXPECT_EQ(blocked.error().display(), std::strerror(ENOTDIR));
}

TEST_F(UserFolders, MakerTempFolderIsBelowThePrivateTemporaryFolder) {
  const fs::path private_dir = root_ / "tmp" / ("marrowick-" + std::to_string(::getuid()));
  // The call creates the private parent as a side effect, but only names the folder below it. The
  // two checks that follow hold it to both.
  EXPECT_EQ(maker_temp_folder({"marrowick_gui_bridge"}), private_dir / "marrowick_gui_bridge");
  EXPECT_EQ(mode_of(private_dir), 0700u);
  EXPECT_FALSE(fs::exists(private_dir / "marrowick_gui_bridge"));
  EXPECT_FALSE(maker_temp_folder({".."}).has_value());
}

TEST_F(UserFolders, PrivateTempDirIsCreatedOnceAsPrivateAndReused) {
  const fs::path expected = root_ / "tmp" / ("kestrane-" + std::to_string(::getuid()));
  EXPECT_EQ(private_temp_dir("kestrane"), expected);
  EXPECT_EQ(mode_of(expected), 0700u);
  // A marker file: if the second call removed and remade the folder, the file would be gone.
  std::ofstream(expected / "keep") << "x";
  EXPECT_EQ(private_temp_dir("kestrane"), expected);
  EXPECT_TRUE(fs::exists(expected / "keep"));

  // Opens the folder to others. The next call must return the same path and also bring the mode
  // back to 0700.
  fs::permissions(expected, fs::perms(0755));
  EXPECT_EQ(private_temp_dir("kestrane"), expected);
  EXPECT_EQ(mode_of(expected), 0700u);
}

TEST_F(UserFolders, PrivateTempDirRefusesWhatIsNotItsOwnFolder) {
  const std::string uid = std::to_string(::getuid());
  fs::create_directories(root_ / "elsewhere");
  // A mode other than 0700, so that a permission change made through the link would be visible in
  // the check at the end.
  fs::permissions(root_ / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "tmp" / ("linked-" + uid));
  std::ofstream(root_ / "tmp" / ("file-" + uid)) << "x";

  // The refusal says what was found there.
  const std::pair<std::string_view, std::string_view> cases[] = {{"linked", "a symbolic link, which is not followed"},
                                                                 {"file", "not a folder"}};
  for (const auto& [name, what] : cases) {
    SCOPED_TRACE(name);
    const auto result = private_temp_dir(name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              fmt::format("not a private folder: {}: {}", (root_ / "tmp" / fmt::format("{}-{}", name, uid)).string(), what));
  }
  EXPECT_EQ(mode_of(root_ / "elsewhere"), 0755u);  // the link's target was left alone
  EXPECT_FALSE(private_temp_dir("a/b").has_value());
}

TEST_F(UserFolders, PrivateTempDirFallsBackToTmpWithoutAnAbsoluteTmpdir) {
  // This folder lands in the real `/tmp`, outside the fixture's root, so the process id keeps
  // parallel test runs apart.
  const std::string name = "platform-os-test-" + std::to_string(::getpid());
  ::setenv("TMPDIR", "relative", 1);
  const auto dir = private_temp_dir(name);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->parent_path(), fs::path("/tmp"));
  // Removed by hand for the same reason. `fs::remove` deletes a folder only when it is empty.
  fs::remove(*dir);
}

}  // namespace
}  // namespace platform_os
