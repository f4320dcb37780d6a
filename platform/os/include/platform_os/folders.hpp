// Where the user's files live: the one place every module asks.
//
// On Linux they follow the XDG base directories, each below the maker's folder "Marrowick":
//
//   settings, user presets, switches   $XDG_CONFIG_HOME (else ~/.config)       UserFolder::Config
//   logs                               $XDG_STATE_HOME  (else ~/.local/state)  UserFolder::State
//   help pages, support files, the
//   web view's data                    $XDG_CACHE_HOME  (else ~/.cache)        UserFolder::Cache
//
// A relative or empty XDG value is ignored, as the XDG rules say; so is a relative or empty
// HOME. Temporary files go into a private per-user folder below TMPDIR (else /tmp).
//
//     auto logs = platform_os::maker_folder(platform_os::UserFolder::State, {"Kestrane"});
//     // ~/.local/state/Marrowick/Kestrane
//     auto bridge = platform_os::maker_temp_folder({"marrowick_gui_bridge"});
//     // $TMPDIR/marrowick-<uid>/marrowick_gui_bridge (the first folder made private, 0700)
//     if (logs) platform_os::create_user_folders(*logs);   // missing folders made 0700
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_os/unique_fd.hpp"

namespace platform_os {

struct OsError {
  std::string message;
  int error_number = 0;  // errno, 0 when the failure is not a system call's

  const std::string& display() const noexcept { return message; }
};

// Reads one environment variable; nothing when it is unset. An empty function reads the
// process environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The maker's folder inside every user folder.
inline constexpr std::string_view kMakerFolder = "Marrowick";

enum class UserFolder {
  Config,  // XDG_CONFIG_HOME, else HOME/.config
  State,   // XDG_STATE_HOME, else HOME/.local/state
  Cache,   // XDG_CACHE_HOME, else HOME/.cache
};

// The name of the variable that names the folder of `kind` ("XDG_CONFIG_HOME", ...).
std::string_view user_folder_variable(UserFolder kind) noexcept;

// The base folder of `kind`: its XDG variable when that is an absolute path, else the
// default below HOME when HOME is an absolute path; nothing when neither is. Creates nothing.
std::optional<std::filesystem::path> user_folder(UserFolder kind, const EnvironmentLookup& environment = {});

// The base folder of `kind`, then "Marrowick", then the given components. Each component
// must be a plain folder or file name (not empty, no '/', no NUL, not "." or ".."). Fails
// when the base folder is unknown or a component is not plain. Creates nothing.
std::expected<std::filesystem::path, OsError> maker_folder(UserFolder kind,
                                                           std::initializer_list<std::string_view> components = {},
                                                           const EnvironmentLookup& environment = {});

// The maker's private temporary folder, private_temp_dir("marrowick"), then the given
// components (plain names as above). The private folder itself is created and checked;
// the components are not created.
std::expected<std::filesystem::path, OsError> maker_temp_folder(std::initializer_list<std::string_view> components = {});

// The environment for a program we start (such as the editor's helper), as "NAME=value"
// entries: `environment` (null: the process's own) without the folder variables that the rules
// above ignore, so that the program and whatever it starts use the folders Kestrane uses and
// never one relative to the host's working folder. HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_DATA_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR are left out when empty or relative;
// XDG_CONFIG_DIRS and XDG_DATA_DIRS keep only their absolute entries. Everything else is kept.
//
//     auto environment = platform_os::child_environment();
//     ::posix_spawn(&pid, program, &actions, nullptr, argv, environment.envp());
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::string> entries);
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  const std::vector<std::string>& entries() const noexcept { return entries_; }
  // The entries as posix_spawn and exec take them, ending with a null pointer.
  char* const* envp() const noexcept { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};
ChildEnvironment child_environment(const char* const* environment = nullptr);

// Folders where the system collects the crash reports of other programs (the hosts), to be
// searched for the support archive. Linux has no such common folder: none.
std::vector<std::filesystem::path> host_crash_report_folders();

// Creates the folder and every missing folder above it with mode 0700 (the XDG rule for
// folders a program makes), leaving folders that exist as they are. Fails with ENOTDIR when
// something in the way is not a folder; the message is the system's error text.
std::expected<void, OsError> create_user_folders(const std::filesystem::path& folder);

// The private temporary folder "<name>-<uid>" below TMPDIR (when it is an absolute path) or
// /tmp. Created with mode 0700 when missing; an existing one must be a real folder (not a
// link) owned by this user, and is narrowed to 0700 if it was wider. `name` follows the
// component rule above.
std::expected<std::filesystem::path, OsError> private_temp_dir(std::string_view name);

// The same rule for any folder: created 0700 when missing, else it must be a real folder (not
// a link) owned by this user, narrowed to 0700 if wider. Gives the open folder, for creating
// files in it with openat.
std::expected<UniqueFd, OsError> open_private_folder(const std::filesystem::path& dir);

}  // namespace platform_os
