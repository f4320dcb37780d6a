#include "platform_os/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kalvor_test_support/temp_home.hpp"

namespace platform_os {
namespace {

namespace fs = std::filesystem;

// Gives each test its own HOME and TMPDIR and restores the previous values.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_.enter("platform_os_folders"));
    root_ = temp_.root();
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  kalvor_test_support::TempHome temp_;
  fs::path root_;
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
