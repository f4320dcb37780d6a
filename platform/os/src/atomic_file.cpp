/*
 * Replaces a file's content in one step, reads whole files up to a size limit, and locks a file by
 * way of a second file beside it. A write first follows links to the real target, fills a new
 * temporary file in the target's own folder, flushes and closes it, and renames it over the
 * target, so whoever opens the name finds the old content or the new. The first errno met skips
 * the remaining steps and leads to one exit that removes the temporary file. The writer takes no
 * lock itself: a caller that reads, changes and writes back must hold a FileLock around the whole
 * sequence.
 */
#include "platform_os/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace platform_os {
namespace {

// Guards `hook`, which all threads of the process share.
std::mutex hook_mutex;
std::function<int(const std::filesystem::path&)> hook;

// Copies the hook under the lock and calls it after the lock is released, so a hook may itself
// call set_atomic_write_hook_for_testing without deadlock. With no hook set the result is 0, which
// lets the write go on; any other result is treated as the errno of a failed write.
int run_hook(const std::filesystem::path& temporary) {
  std::function<int(const std::filesystem::path&)> current;
  {
    std::lock_guard lock(hook_mutex);
    current = hook;
  }
  return current ? current(temporary) : 0;
}

OsError os_error(int error_number) { return OsError{std::strerror(error_number), error_number}; }

// Creates a new, empty temporary file beside the target; never opens an existing one.
UniqueFd create_temporary(const std::filesystem::path& folder, const std::string& name, mode_t mode,
                          std::filesystem::path& temporary) {
  // Keeps names apart between threads of one process; the process id in the name does so between
  // processes.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    temporary = folder / fmt::format(".{}.tmp-{}-{}-{:x}", name, ::getpid(), counter.fetch_add(1), stamp);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // Only a name already taken is worth another attempt. Any other failure would repeat, so it is
    // returned at once, with errno left for the caller to read.
    if (fd || errno != EEXIST) {
      return fd;
    }
  }
  errno = EEXIST;
  return UniqueFd();
}

// write() may take fewer bytes than it is given, so the rest is offered again: if 4 of 10 bytes
// are taken, the next call gets the remaining 6. Returns 0 or the errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Flushing a file does not flush its name. The rename is recorded in the folder, which needs its
// own fsync to outlast a power cut.
void sync_folder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) {
    (void)::fsync(fd.get());  // best effort: the rename itself has already happened
  }
}

}  // namespace

std::expected<FileContent, OsError> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return std::unexpected(os_error(errno));
  }
  FileContent content;
  int failure = 0;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    failure = errno;
  } else {
    // Taken from the open descriptor, so device and inode belong to the file whose bytes are read,
    // even if the name is given to another file meanwhile.
    content.device = info.st_dev;
    content.inode = info.st_ino;
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      if (got == 0) break;
      // Tested before appending, so the content never grows past the limit. With a limit of 10, a
      // file of 10 bytes is accepted and one of 11 gives EFBIG.
      if (content.bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
        failure = EFBIG;
        break;
      }
      content.bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  if (failure != 0) {
    return std::unexpected(os_error(failure));
  }
  return content;
}

std::expected<std::filesystem::path, OsError> link_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // Allows 40 links: the last pass, with `followed` at 40, may still find the end of the chain,
  // while a 41st link falls out of the loop as ELOOP.
  for (int followed = 0; followed <= 40; ++followed) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      // A file, a folder, or nothing yet: this is where the chain ends. Through links, its folder
      // is named as the system resolves it ("a/link/../b" is not "a/b" when link leads elsewhere),
      // so that messages show where the file is; a folder that cannot be resolved is left as the
      // links named it, which the system still finds.
      if (followed == 0) return current;
      std::error_code failed;
      auto folder = std::filesystem::weakly_canonical(current.parent_path(), failed);
      return failed ? current : folder / current.filename();
    }
    // The extra byte tells a complete target from a cut one: a target of 20 bytes gets a buffer of
    // 21, and 20 < 21 proves that it fitted. Some file systems, such as /proc, report size 0 for
    // links, hence the 255.
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t got = ::readlink(current.c_str(), target.data(), target.size());
      if (got < 0) return std::unexpected(os_error(errno));
      if (static_cast<std::size_t>(got) < target.size()) {
        target.resize(static_cast<std::size_t>(got));
        break;
      }
      target.resize(target.size() * 2);  // the link grew since lstat
    }
    const std::filesystem::path next(target);
    // A relative target counts from the folder that holds the link, not from the working
    // directory.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(os_error(ELOOP));
}

std::expected<void, OsError> write_file_atomically(const std::filesystem::path& named, std::string_view bytes,
                                                   mode_t mode) {
  // Through a link, the file it leads to is replaced; the link stays.
  const auto resolved = link_target(named);
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  const std::filesystem::path& path = *resolved;
  // A bare name such as "a.json" has an empty parent path, which open() would refuse when the
  // folder is synced.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(os_error(EINVAL));
  }

  std::filesystem::path temporary;
  UniqueFd fd = create_temporary(folder, name, mode, temporary);
  if (!fd) {
    return std::unexpected(os_error(errno));
  }

  int failure = 0;
  // A replaced file keeps its permission bits; a new one keeps what open() gave it.
  struct stat existing {};
  // fchmod is not subject to the umask, so a replaced file with 0640 gives exactly 0640.
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    failure = errno;
  }
  if (failure == 0) failure = write_all(fd.get(), bytes);
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // an incomplete file.
  if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
  // Closes even after an earlier failure, but then keeps that first failure as the one reported.
  if (const int closed = fd.close(); closed != 0 && failure == 0) failure = closed;
  if (failure == 0) failure = run_hook(temporary);
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(failure));
  }
  sync_folder(folder);
  return {};
}

// The lock needs a file of its own. Each atomic write puts a new inode under the target's name, so
// a lock on the target itself would stay with the replaced file and no longer exclude anyone.
std::filesystem::path FileLock::lock_path(const std::filesystem::path& path) {
  return path.parent_path() / (path.filename().string() + ".lock");
}

std::expected<FileLock, OsError> FileLock::beside(const std::filesystem::path& path) {
  const std::filesystem::path lock = lock_path(path);
  UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    return std::unexpected(os_error(errno));
  }
  // Waits without a time limit. The lock belongs to this open file, so two calls in one process
  // exclude each other too, and closing the descriptor releases it.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return std::unexpected(os_error(errno));
    }
  }
  return FileLock(std::move(fd));
}

void set_atomic_write_hook_for_testing(std::function<int(const std::filesystem::path& temporary)> new_hook) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(new_hook);
}

}  // namespace platform_os
