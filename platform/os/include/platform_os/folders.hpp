// The user's folders: the home folder, the product folders under it (kept in the same
// Library/... places on every platform, so files and support archives look alike) and a
// private per-user folder for temporary files.
//
//     auto logs = platform_os::library_folder(platform_os::LibraryFolder::Logs, {"Marrowick", "Kestrane"});
//     auto tmp = platform_os::private_temp_dir("kestrane");   // $TMPDIR/kestrane-<uid>, mode 0700
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace platform_os {

struct OsError {
  std::string message;
  int error_number = 0;  // errno, 0 when the failure is not a system call's

  const std::string& display() const noexcept { return message; }
};

// HOME when it is set to an absolute path, else the home folder of the user's account;
// nothing when neither is known.
std::optional<std::filesystem::path> home_dir();

enum class LibraryFolder { ApplicationSupport, Logs, Caches };

// HOME/Library/Application Support, HOME/Library/Logs or HOME/Library/Caches followed by
// the given components. Each component must be a plain folder or file name (not empty, no
// '/', no NUL, not "." or ".."). Creates nothing.
std::expected<std::filesystem::path, OsError> library_folder(LibraryFolder kind,
                                                             std::initializer_list<std::string_view> components = {});

// The private temporary folder "<name>-<uid>" below TMPDIR (when it is an absolute path) or
// /tmp. Created with mode 0700 when missing; an existing one must be a real folder (not a
// link) owned by this user, and is narrowed to 0700 if it was wider. `name` follows the
// component rule above.
std::expected<std::filesystem::path, OsError> private_temp_dir(std::string_view name);

// The same rule for any folder: created 0700 when missing, else it must be a real folder (not
// a link) owned by this user, narrowed to 0700 if wider. Gives the open folder's descriptor
// (the caller closes it), for creating files in it with openat.
std::expected<int, OsError> open_private_folder(const std::filesystem::path& dir);

}  // namespace platform_os
