// Crash-safe replacement of a whole file.
//
// write_file_atomically writes the bytes to a new temporary file in the target's folder,
// flushes it to disk, and renames it over the target, so that a reader (or the next start
// after a crash) sees either the old content or the new one, never a mix or an empty file.
// The folder is flushed after the rename so that the new name survives a power loss.
//
// Modes: a file that is replaced keeps its permission bits; a new file gets `mode` minus the
// process's file-creation mask, as open(2) would give it.
//
// Links: when the path is a symbolic link (a dotfile manager's, say), the file it leads to is
// replaced, in that file's folder, and the link stays as it is.
//
//     auto written = platform_os::write_file_atomically(folder / "settings.json", text);
//     if (!written) { log(written.error().display()); }   // "... settings.json: No space left on device"
//
// A failed write leaves the target as it was and removes its temporary file. A crash
// between the write and the rename can leave a temporary file named ".<name>.tmp-..."
// beside the target; it is never read as the target.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform_os/folders.hpp"
#include "platform_os/unique_fd.hpp"

namespace platform_os {

// A whole file as read, with the identity of the file it came from: a file replaced by
// write_file_atomically is a new file with a new identity.
struct FileContent {
  std::string bytes;
  dev_t device = 0;
  ino_t inode = 0;
};

// Reads the whole file (at most `max_bytes`, else EFBIG). The error's error_number is the
// errno of the failing call (ENOENT for a missing file, EISDIR for a folder).
std::expected<FileContent, OsError> read_whole_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes = std::size_t{64} * 1024 * 1024);

// The system error's text is the message; error_number is errno.
std::expected<void, OsError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode = 0666);

// The file a path leads to: the path itself unless its last component is a symbolic link, else
// where the chain of links ends (relative targets taken from the link's folder), its folder
// resolved (absolute, without "." or ".." or links); that file need not exist. ELOOP after 40
// links; other failures to read a link are the error.
std::expected<std::filesystem::path, OsError> link_target(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on a lock file, held until the object is destroyed. Every
// process and thread that takes the lock of the same file waits for the others, so a
// load-change-save made under it never interleaves with another one.
//
//     auto lock = platform_os::FileLock::beside(folder / "settings.json");   // settings.json.lock
//     if (!lock) return error(lock.error());
//     ... load, change, save ...
class FileLock {
 public:
  // Creates "<name>.lock" beside `path` when missing (mode 0600) and waits for its lock. The
  // folder must exist.
  static std::expected<FileLock, OsError> beside(const std::filesystem::path& path);
  static std::filesystem::path lock_path(const std::filesystem::path& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing the last descriptor of the open file releases its lock
};

// Tests only: called with the temporary file's path after it has been written and flushed,
// just before the rename. Returning an errno value makes the write fail as if the rename
// had failed with it; 0 lets it go on. An empty function removes the hook. Process-wide.
void set_atomic_write_hook_for_testing(std::function<int(const std::filesystem::path& temporary)> hook);

}  // namespace platform_os
