#include "platform_os/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace platform_os {
namespace {

namespace fs = std::filesystem;

// Gives each test its own HOME and TMPDIR and restores the previous values.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/platform_os_folders_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    save("HOME", old_home_);
    save("TMPDIR", old_tmpdir_);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    restore("HOME", old_home_);
    restore("TMPDIR", old_tmpdir_);
    fs::remove_all(root_);
  }
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  fs::path root_;
  std::optional<std::string> old_home_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(UserFolders, HomeComesFromHomeWhenAbsoluteElseFromTheAccount) {
  EXPECT_EQ(home_dir(), root_ / "home");
  ::setenv("HOME", "relative/home", 1);
  const auto fallback = home_dir();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_TRUE(fallback->is_absolute());
  ::unsetenv("HOME");
  EXPECT_EQ(home_dir(), fallback);
}

TEST_F(UserFolders, LibraryFoldersSitUnderHomeAndRefuseUnsafeNames) {
  const fs::path library = root_ / "home" / "Library";
  EXPECT_EQ(library_folder(LibraryFolder::ApplicationSupport, {"Marrowick", "Kestrane"}),
            library / "Application Support" / "Marrowick" / "Kestrane");
  EXPECT_EQ(library_folder(LibraryFolder::Logs, {"Marrowick", "Kestrane"}), library / "Logs" / "Marrowick" / "Kestrane");
  EXPECT_EQ(library_folder(LibraryFolder::Caches), library / "Caches");
  EXPECT_FALSE(fs::exists(library));

  for (const std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                     std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\0b", 3)}) {
    const auto result = library_folder(LibraryFolder::Logs, {"Marrowick", bad});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().display().starts_with("invalid folder name"));
  }
}

TEST_F(UserFolders, PrivateTempDirIsCreatedOnceAsPrivateAndReused) {
  const fs::path expected = root_ / "tmp" / ("kestrane-" + std::to_string(::getuid()));
  EXPECT_EQ(private_temp_dir("kestrane"), expected);
  EXPECT_EQ(mode_of(expected), 0700u);
  std::ofstream(expected / "keep") << "x";
  EXPECT_EQ(private_temp_dir("kestrane"), expected);
  EXPECT_TRUE(fs::exists(expected / "keep"));

  fs::permissions(expected, fs::perms(0755));
  EXPECT_EQ(private_temp_dir("kestrane"), expected);
  EXPECT_EQ(mode_of(expected), 0700u);
}

TEST_F(UserFolders, PrivateTempDirRefusesWhatIsNotItsOwnFolder) {
  const std::string uid = std::to_string(::getuid());
  fs::create_directories(root_ / "elsewhere");
  fs::permissions(root_ / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "tmp" / ("linked-" + uid));
  std::ofstream(root_ / "tmp" / ("file-" + uid)) << "x";

  for (const std::string_view name : {"linked", "file"}) {
    SCOPED_TRACE(name);
    const auto result = private_temp_dir(name);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().display().starts_with("not a private folder:"));
  }
  EXPECT_EQ(mode_of(root_ / "elsewhere"), 0755u);  // the link's target was left alone
  EXPECT_FALSE(private_temp_dir("a/b").has_value());
}

TEST_F(UserFolders, PrivateTempDirFallsBackToTmpWithoutAnAbsoluteTmpdir) {
  const std::string name = "platform-os-test-" + std::to_string(::getpid());
  ::setenv("TMPDIR", "relative", 1);
  const auto dir = private_temp_dir(name);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->parent_path(), fs::path("/tmp"));
  fs::remove(*dir);
}

}  // namespace
}  // namespace platform_os
