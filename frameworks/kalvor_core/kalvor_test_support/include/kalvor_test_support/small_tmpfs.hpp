// A small file system of its own over a test's folder, to meet a full disk for real ("No space
// left on device"): a tmpfs of a given size mounted on the folder in a mount namespace private
// to the calling thread, so that neither the machine nor other processes ever see it. Programs
// the thread starts afterwards (kalvor_test_support::run_program) see it too.
//
//     auto disk = kalvor_test_support::SmallTmpfs::mount(root / "config", 64 * 1024);
//     if (!disk) GTEST_SKIP() << disk.error();     // not root, or no mount namespaces here
//     disk->fill();                                 // every free block taken
//     ... a save into root / "config" fails with ENOSPC ...
//
// Mounting needs root (CAP_SYS_ADMIN); elsewhere mount() fails with the reason. The mount goes
// when the object is destroyed; the thread stays in its private namespace (a copy of the one it
// had, so every other path reads as before).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace kalvor_test_support {

class SmallTmpfs {
 public:
  // Mounts an empty tmpfs of `bytes` (rounded up to whole pages) on `folder`, which must exist;
  // its root gets mode 0755. What the folder held is hidden until the mount goes.
  static std::expected<SmallTmpfs, std::string> mount(const std::filesystem::path& folder, std::size_t bytes);

  SmallTmpfs(SmallTmpfs&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
  SmallTmpfs& operator=(SmallTmpfs&&) = delete;
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs();

  // Writes a file ".filler" in the root until no block is left.
  void fill() const;
  // Bytes still free.
  std::size_t free_bytes() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit SmallTmpfs(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace kalvor_test_support
