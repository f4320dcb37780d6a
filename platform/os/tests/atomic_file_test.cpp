/*
 * Runs atomic writes and file locks against real files and checks what is left on disk: content,
 * permission bits, links and stray temporary files. Each test gets its own folder and a fixed
 * umask from the fixture, which also clears the write hook afterwards. The hook supplies a failure
 * just before the rename, and the kernel's lock list shows when a second lock holder is really
 * waiting.
 */
#include "platform_os/atomic_file.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so this does not tell a missing file from an empty
// one.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Counts hidden names too, so a leftover temporary file, whose name begins with a dot, shows up in
// the total.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Whether /proc/locks lists someone waiting for the lock of the file with this inode.
bool lock_has_waiter(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // A waiting entry is marked with "->", and the inode stands after the last colon of its device
    // field. The colon and the space around the number keep inode 12 from matching 123 or 512.
    if (line.find(" -> ") != std::string::npos && line.find(":" + std::to_string(inode) + " ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id keep tests that run at the same time out of each other's
    // folders.
    folder_ = fs::temp_directory_path() /
              ("atomic-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The umask decides the mode of new files and belongs to the whole process, so it is fixed
    // here for predictable modes and put back in TearDown.
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    // A hook may refer to local variables of the test that set it, so it must not outlive that
    // test, even when the test stopped early.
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
  // The longer old text would leave a tail behind if the new one were written over it in place.
  std::ofstream(kept) << "old content that is longer than the new one";
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  ASSERT_TRUE(platform_os::write_file_atomically(kept, "new"));
  EXPECT_EQ(read_text(kept), "new");
  // A new file would have 0644 under this umask, so 0600 shows that the bits came from the
  // replaced file.
  EXPECT_EQ(mode_of(kept), 0600u);

  EXPECT_EQ(entries_in(folder_), 2u) << "no temporary file is left behind";
}

TEST_F(AtomicFileTest, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
  const fs::path target = folder_ / "settings.json";
  std::ofstream(target) << "old";
  fs::path seen;
  // Runs when the temporary file is complete and closed but not yet renamed, the last point at
  // which the target must still be untouched.
  platform_os::set_atomic_write_hook_for_testing([&](const fs::path& temporary) {
    seen = temporary;
    EXPECT_EQ(read_text(temporary), "new") << "the temporary file holds the whole content before the rename";
    EXPECT_EQ(temporary.parent_path(), folder_);
    // Simulates a full disk: the writer takes this as the errno of the failure and must clean up
    // and report it.
    return ENOSPC;
  });
  auto written = platform_os::write_file_atomically(target, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error_number, ENOSPC);
  EXPECT_EQ(written.error().message, "No space left on device");
  // Shows that the hook ran; without it the checks inside the hook would be skipped unnoticed.
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(entries_in(folder_), 1u);
}

TEST_F(AtomicFileTest, AMissingFolderIsReportedWithTheSystemError) {
  // The writer does not create parent folders, so it fails on creating the temporary file, before
  // any data is written.
  auto written = platform_os::write_file_atomically(folder_ / "missing" / "file.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error_number, ENOENT);
  EXPECT_EQ(written.error().message, "No such file or directory");
}

// A file kept in a dotfile manager's folder and linked into place: the file the link leads to
// is replaced, in its own folder, and the link (relative, absolute, or a chain of them) stays.
TEST_F(AtomicFileTest, ThroughALinkTheFileItLeadsToIsReplacedAndTheLinkStays) {
  const fs::path dotfiles = folder_ / "dotfiles";
  const fs::path config = folder_ / "config";
  fs::create_directories(dotfiles);
  fs::create_directories(config);
  struct Case {
    const char* what;
    std::vector<std::pair<fs::path, fs::path>> links;  // link, what it holds; the first is written to
    fs::path file;                                     // where the chain ends
  };
  // In "chain", c.json leads to c2.json beside it, which leads on to the other folder, so both
  // links must survive. In "dangling" the end of the chain does not exist yet, and the write has
  // to create it there.
  const Case cases[] = {
      {"relative", {{config / "a.json", "../dotfiles/a.json"}}, dotfiles / "a.json"},
      {"absolute", {{config / "b.json", dotfiles / "b.json"}}, dotfiles / "b.json"},
      {"chain", {{config / "c.json", "c2.json"}, {config / "c2.json", "../dotfiles/c.json"}}, dotfiles / "c.json"},
      {"dangling", {{config / "d.json", "../dotfiles/d.json"}}, dotfiles / "d.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [link, target] : c.links) fs::create_symlink(target, link);
    if (std::string(c.what) != "dangling") {
      std::ofstream(c.file) << "old";
      // Differs from the 0644 of a new file, so the later check proves that the mode was taken
      // over through the link.
      ASSERT_EQ(::chmod(c.file.c_str(), 0640), 0);
    }
    ASSERT_TRUE(platform_os::write_file_atomically(c.links.front().first, "new"));
    EXPECT_EQ(read_text(c.file), "new");
    for (const auto& [link, target] : c.links) {
      ASSERT_TRUE(fs::is_symlink(link)) << link;
      // Compares what the link holds, not where it leads, so a relative link rewritten as an
      // absolute one would fail.
      EXPECT_EQ(fs::read_symlink(link), target);
    }
    if (std::string(c.what) != "dangling") {
      EXPECT_EQ(mode_of(c.file), 0640u);
    }
  }
  // One file for each of the four cases.
  EXPECT_EQ(entries_in(dotfiles), 4u) << "no temporary file is left behind";

  // A link to itself never reaches a file, so following it must stop at the limit on links.
  fs::create_symlink("loop.json", config / "loop.json");
  auto looped = platform_os::write_file_atomically(config / "loop.json", "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().error_number, ELOOP);
}

// Two holders of one file's lock, in threads of one process here (each lock is its own open
// file, as another process's would be): the second waits until the first lets go.
TEST_F(AtomicFileTest, AFileLockIsHeldByOneHolderAtATime) {
  const fs::path file = folder_ / "settings.json";
  auto first = platform_os::FileLock::beside(file);
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::exists(folder_ / "settings.json.lock"));
  EXPECT_EQ(mode_of(folder_ / "settings.json.lock"), 0600u);
  std::atomic<bool> second_held{false};
  std::thread other([&] {
    auto second = platform_os::FileLock::beside(file);
    EXPECT_TRUE(second);
    // Set only after beside() has returned, so it stays false while the thread is blocked in the
    // lock call.
    second_held = true;
  });
  // The kernel lists the second holder as waiting for the lock file's lock.
  struct stat lock_file {};
  ASSERT_EQ(::stat((folder_ / "settings.json.lock").c_str(), &lock_file), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the kernel lists the second holder as blocked. Without this the check below could
  // pass merely because the thread had not reached the lock yet.
  while (!lock_has_waiter(lock_file.st_ino)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second holder never waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(second_held.load());
  { auto released = std::move(*first); }
  // The first lock was moved into an object that died at the end of its block, which closed the
  // descriptor. If that did not release the lock, the thread would stay blocked and this call
  // would not return.
  other.join();
  EXPECT_TRUE(second_held.load());

  // Like the writer, the lock does not create the folder it needs.
  auto nowhere = platform_os::FileLock::beside(folder_ / "missing" / "settings.json");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().error_number, ENOENT);
}

}  // namespace
