/*
 * Gives a thread a size-limited tmpfs and can use up its space. The thread gets its own mount
 * namespace, then the mounts are made private, and only then is the tmpfs mounted. A non-empty
 * folder_ marks ownership of the mount, so the object must be destroyed on a thread inside that
 * namespace.
 */
#include "kalvor_test_support/small_tmpfs.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kalvor_test_support {

std::expected<SmallTmpfs, std::string> SmallTmpfs::mount(const std::filesystem::path& folder, std::size_t bytes) {
  // A namespace of this thread's own, whose mounts never reach the one it came from.
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::unexpected(std::string("no mount namespace of its own (needs root): ") + std::strerror(errno));
  }
  // A new namespace can inherit shared propagation, which would carry the tmpfs back to the
  // original one.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::unexpected(std::string("cannot make the mounts private: ") + std::strerror(errno));
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::unexpected("cannot mount a tmpfs on " + folder.string() + ": " + std::strerror(errno));
  }
  return SmallTmpfs(folder);
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH lets the unmount succeed while files below it are still open.
  if (!folder_.empty()) (void)::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallTmpfs::fill() const {
  const int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'x');
  // When 4096 bytes no longer fit, 2048, 1024 and so on down to 1 use up the remainder.
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(fd);
}

std::size_t SmallTmpfs::free_bytes() const {
  struct statvfs info {};
  if (::statvfs(folder_.c_str(), &info) != 0) return 0;
  return static_cast<std::size_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace kalvor_test_support
