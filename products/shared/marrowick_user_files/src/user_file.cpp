#include "marrowick_user_files/user_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

namespace marrowick_user_files {
namespace {

std::uint64_t unix_millis() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool same_file(const std::filesystem::path& path, const platform_os::FileContent& read) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_dev == read.device && info.st_ino == read.inode;
}

}  // namespace

UserFileRead read_user_file(const std::filesystem::path& path) {
  UserFileRead result;
  auto content = platform_os::read_whole_file(path);
  if (content) {
    result.state = UserFileRead::State::Read;
    result.content = std::move(*content);
  } else if (content.error().error_number != ENOENT) {
    result.state = UserFileRead::State::Unreadable;
    result.error = std::move(content.error());
  }
  return result;
}

std::optional<std::string> replace_refusal(const std::filesystem::path& path) {
  const UserFileRead read = read_user_file(path);
  if (read.state == UserFileRead::State::Missing) return std::nullopt;
  if (read.state == UserFileRead::State::Unreadable) return fmt::format("the file cannot be read: {}", read.error.message);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;  // gone since: a new file may be written
  // Root may write any file; a file without a single write bit was still made read-only on purpose.
  if ((info.st_mode & 0222) == 0 || (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)) {
    return std::string("the file is read-only");
  }
  return std::nullopt;
}

MovedAside move_aside(const std::filesystem::path& named, const platform_os::FileContent& read) {
  MovedAside result;
  const auto resolved = platform_os::link_target(named);
  if (!resolved) {
    result.error = resolved.error().message;
    return result;
  }
  const std::filesystem::path& path = *resolved;
  result.aside = path.parent_path() / fmt::format("{}.corrupted-{}", path.filename().string(), unix_millis());

  // Only the file that was read goes aside: not one another instance put in its place.
  auto current = platform_os::read_whole_file(path);
  if (!current || current->device != read.device || current->inode != read.inode || current->bytes != read.bytes) {
    result.outcome = MoveAsideOutcome::Changed;
    return result;
  }
  if (::rename(path.c_str(), result.aside.c_str()) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  if (!same_file(result.aside, read)) {
    // Replaced between the check and the rename: put the new file back unless yet another one
    // has arrived since.
    (void)::renameat2(AT_FDCWD, result.aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    result.outcome = MoveAsideOutcome::Changed;
    return result;
  }
  result.outcome = MoveAsideOutcome::MovedAside;
  return result;
}

std::expected<platform_os::FileLock, platform_os::OsError> lock_user_file(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto created = platform_os::create_user_folders(path.parent_path()); !created) {
      return std::unexpected(created.error());
    }
  }
  return platform_os::FileLock::beside(path);
}

}  // namespace marrowick_user_files
