#include "platform_os/atomic_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("atomic-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    platform_os::set_atomic_write_hook_for_testing({});
    ::umask(old_mask_);
    fs::remove_all(folder_);
  }
  fs::path folder_;
  mode_t old_mask_ = 0;
};

TEST_F(AtomicFileTest, WritesNewFilesUnderTheMaskAndKeepsTheModeOfReplacedOnes) {
  const fs::path fresh = folder_ / "fresh.json";
  ASSERT_TRUE(platform_os::write_file_atomically(fresh, "{\n  \"a\": 1\n}"));
  EXPECT_EQ(read_text(fresh), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(fresh), 0644u);  // 0666 before the mask of 022

  const fs::path kept = folder_ / "kept.json";
  std::ofstream(kept) << "old content that is longer than the new one";
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  ASSERT_TRUE(platform_os::write_file_atomically(kept, "new"));
  EXPECT_EQ(read_text(kept), "new");
  EXPECT_EQ(mode_of(kept), 0600u);

  EXPECT_EQ(entries_in(folder_), 2u) << "no temporary file is left behind";
}

TEST_F(AtomicFileTest, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
  const fs::path target = folder_ / "settings.json";
  std::ofstream(target) << "old";
  fs::path seen;
  platform_os::set_atomic_write_hook_for_testing([&](const fs::path& temporary) {
    seen = temporary;
    EXPECT_EQ(read_text(temporary), "new") << "the temporary file holds the whole content before the rename";
    EXPECT_EQ(temporary.parent_path(), folder_);
    return ENOSPC;
  });
  auto written = platform_os::write_file_atomically(target, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error_number, ENOSPC);
  EXPECT_EQ(written.error().message, "No space left on device");
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(entries_in(folder_), 1u);
}

TEST_F(AtomicFileTest, AMissingFolderIsReportedWithTheSystemError) {
  auto written = platform_os::write_file_atomically(folder_ / "missing" / "file.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error_number, ENOENT);
  EXPECT_EQ(written.error().message, "No such file or directory");
}

}  // namespace
