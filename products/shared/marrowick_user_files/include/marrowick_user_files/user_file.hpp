// The rules every file of the user's that the plug-ins keep (settings.json, user_presets.json)
// follows, so that a file is never lost or clobbered:
//
// - Every load-change-save runs under the file's lock (flock on "<name>.lock" beside it),
//   which every instance in every process takes, so two changes made at once both land.
// - A file that exists but cannot be read, or may not be written, is left as it is: the change
//   fails and says why (replace_refusal).
// - A file that cannot be used (it does not parse, or has an unknown version) is moved aside as
//   "<name>.corrupted-<unix ms>" before anything else is written in its place (move_aside).
// - A file reached through a symbolic link is replaced where the link leads; the link stays.
//
//     auto lock = marrowick_user_files::lock_user_file(path);          // waits for other writers
//     if (!lock) return fail(lock.error());
//     auto read = marrowick_user_files::read_user_file(path);
//     if (auto refusal = marrowick_user_files::replace_refusal(path)) return fail(*refusal);
//     ... parse read.content, or move_aside(path, read.content) when it cannot be used ...
//     platform_os::write_file_atomically(path, bytes);
//
// What the user must learn about (a file moved aside, a file that cannot be read) goes to the
// open editors as a notice (notices.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform_os/atomic_file.hpp"
#include "platform_os/folders.hpp"

namespace marrowick_user_files {

struct UserFileRead {
  enum class State : std::uint8_t {
    Missing,     // no such file (a dangling link too)
    Read,        // content holds the whole file
    Unreadable,  // it is there but cannot be read (no permission, a folder, too large, an I/O error)
  };
  State state = State::Missing;
  platform_os::FileContent content;
  platform_os::OsError error;  // when Unreadable
};

// Reads the whole file, through a link.
UserFileRead read_user_file(const std::filesystem::path& path);

// Why the file must be left as it is rather than replaced; nothing when it may be replaced or
// does not exist. "the file cannot be read: <system error>" for a file that is there but cannot
// be read; "the file is read-only" for one this process may not write or that has no write
// permission bit at all (which holds for root too, who could write anything).
std::optional<std::string> replace_refusal(const std::filesystem::path& path);

enum class MoveAsideOutcome : std::uint8_t {
  MovedAside,
  Changed,  // the file no longer holds what was read: left (or put back) where it is
  Failed,   // the rename failed; `error` says why
};

struct MovedAside {
  MoveAsideOutcome outcome = MoveAsideOutcome::Failed;
  std::filesystem::path aside;  // "<name>.corrupted-<unix ms>" beside the file
  std::string error;
};

// Moves the file aside as "<name>.corrupted-<unix ms>" in its folder, but only while it is still
// the file `read` came from with the same bytes: a file another instance has just written in its
// place stays. Through a link, the file the link leads to is moved (in its own folder) and the
// link stays, so the next save writes a new file where the link leads. Call it holding the
// file's lock.
MovedAside move_aside(const std::filesystem::path& path, const platform_os::FileContent& read);

// The file's lock: "<name>.lock" beside `path` (beside the link, for a link), its folder created
// as the user folders are (platform_os::create_user_folders). Waits while another process or
// thread holds it. Taking it twice in one thread waits forever: functions that run under it say so.
std::expected<platform_os::FileLock, platform_os::OsError> lock_user_file(const std::filesystem::path& path);

}  // namespace marrowick_user_files
