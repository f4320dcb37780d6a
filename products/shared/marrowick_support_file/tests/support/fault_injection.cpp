/*
 * Replaces three C library calls by defining functions of the same names in the test program,
 * where the dynamic linker finds them first. The fail_ functions store a path and an error under
 * g_mutex. Each replacement compares its target with the stored path under the same lock, and
 * either sets errno and fails or passes the call on. The readdir fault disarms itself when it
 * fires, while the other two stay until clear_injected_faults.
 */
#include "support/fault_injection.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>

namespace marrowick_support_file::testing {
namespace {

struct Armed {
  std::string path;
  int error = 0;
};

std::mutex g_mutex;
std::optional<Armed> g_readdir, g_fstat, g_open;

// The path an open descriptor refers to.
std::string path_of_fd(int fd) {
  // readlink writes no terminating null, so the string is built from the returned length. A
  // failure gives an empty string.
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The links below /proc/self/fd show paths with symbolic links resolved, so an armed path needs
// the same form to compare equal.
std::string resolved(const std::filesystem::path& path) { return std::filesystem::weakly_canonical(path).string(); }

template <class F>
F real(const char* name) {
  // RTLD_NEXT skips this program's own definition; a plain lookup would find the replacement again
  // and recurse without end.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void fail_next_readdir(const std::filesystem::path& folder, int error) {
  // Resolving touches the file system, so it is done before locking: the replacements take g_mutex
  // too, and it is not recursive.
  Armed armed{resolved(folder), error};
  std::lock_guard lock(g_mutex);
  g_readdir = std::move(armed);
}

void fail_fstat(const std::filesystem::path& file, int error) {
  Armed armed{resolved(file), error};
  std::lock_guard lock(g_mutex);
  g_fstat = std::move(armed);
}

void fail_open(const std::filesystem::path& path, int error) {
  std::lock_guard lock(g_mutex);
  // Kept as given, because open compares the text of its argument before any descriptor exists.
  g_open = Armed{path.string(), error};
}

void clear_injected_faults() {
  std::lock_guard lock(g_mutex);
  g_readdir.reset();
  g_fstat.reset();
  g_open.reset();
}

}  // namespace marrowick_support_file::testing

using namespace marrowick_support_file::testing;

extern "C" __attribute__((visibility("default"))) dirent* readdir(DIR* listing) {
  {
    std::lock_guard lock(g_mutex);
    // path_of_fd runs under the lock, so it must not call open or fstat, which would lock g_mutex
    // a second time.
    if (g_readdir && path_of_fd(::dirfd(listing)) == g_readdir->path) {
      const int error = g_readdir->error;
      g_readdir.reset();
      // A null result with errno set is how a caller tells an error from the end of the listing.
      errno = error;
      return nullptr;
    }
  }
  static const auto next = real<dirent* (*)(DIR*)>("readdir");
  return next(listing);
}

extern "C" __attribute__((visibility("default"))) int fstat(int fd, struct stat* info) {
  {
    std::lock_guard lock(g_mutex);
    if (g_fstat && path_of_fd(fd) == g_fstat->path) {
      errno = g_fstat->error;
      return -1;
    }
  }
  static const auto next = real<int (*)(int, struct stat*)>("fstat");
  return next(fd, info);
}

extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode argument exists only with these flags, and reading it otherwise is undefined.
  // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  {
    std::lock_guard lock(g_mutex);
    if (g_open && g_open->path == path) {
      errno = g_open->error;
      return -1;
    }
  }
  static const auto next = real<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}
