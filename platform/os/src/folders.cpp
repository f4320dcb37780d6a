/*
 * Finds the per-user and temporary folders from environment variables, creates folders, and
 * prepares the environment for child processes. One rule runs through it: a folder variable counts
 * only when it holds an absolute path, both when this process reads it and when it is passed to a
 * child. user_folder and maker_folder only compute paths, which create_user_folders can then
 * create. The temporary side differs: maker_temp_folder creates and checks its private base at
 * once, but leaves the folders named below it uncreated.
 */
#include "platform_os/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace platform_os {
namespace {

OsError system_error(std::string_view what, const std::filesystem::path& path, int error_number) {
  return OsError{fmt::format("{} {}: {}", what, path.string(), std::strerror(error_number)), error_number};
}

// Accepts a name only if it stays one level below its parent. The length 2 is needed because a
// string_view built from the bare literal would end before the NUL and miss it.
bool is_plain_component(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

// The variable's value when it is an absolute path; a relative or empty value counts as unset.
std::optional<std::filesystem::path> absolute_env(const char* name, const EnvironmentLookup& environment = {}) {
  // A lookup passed by the caller replaces the process environment completely; a name it does not
  // know is not looked up in the real one.
  const auto value = environment ? environment(name) : process_environment(name);
  if (!value || !value->starts_with('/')) {
    return std::nullopt;
  }
  return std::filesystem::path(*value);
}

std::expected<std::filesystem::path, OsError> append_components(std::filesystem::path path,
                                                                 std::initializer_list<std::string_view> components) {
  for (const auto component : components) {
    // Each name is checked before it is joined, because `/=` with an absolute path such as "/etc"
    // would discard everything gathered so far, and ".." would climb out of the base.
    if (!is_plain_component(component)) {
      return std::unexpected(OsError{fmt::format("invalid folder name \"{}\"", component), 0});
    }
    path /= std::string(component);
  }
  return path;
}

}  // namespace

std::string_view user_folder_variable(UserFolder kind) noexcept {
  switch (kind) {
    case UserFolder::Config: return "XDG_CONFIG_HOME";
    case UserFolder::State: return "XDG_STATE_HOME";
    case UserFolder::Cache: break;
  }
  return "XDG_CACHE_HOME";
}

std::optional<std::filesystem::path> user_folder(UserFolder kind, const EnvironmentLookup& environment) {
  // data() is used as a C string here, which holds only while user_folder_variable returns string
  // literals, as these end in a NUL.
  if (auto folder = absolute_env(user_folder_variable(kind).data(), environment)) {
    return folder;
  }
  auto home = absolute_env("HOME", environment);
  if (!home) {
    return std::nullopt;
  }
  // The fallbacks below the home folder: with HOME=/home/u, State gives /home/u/.local/state and
  // Cache gives /home/u/.cache.
  switch (kind) {
    case UserFolder::Config: return *home / ".config";
    case UserFolder::State: return *home / ".local" / "state";
    case UserFolder::Cache: break;
  }
  return *home / ".cache";
}

std::expected<std::filesystem::path, OsError> maker_folder(UserFolder kind,
                                                           std::initializer_list<std::string_view> components,
                                                           const EnvironmentLookup& environment) {
  auto base = user_folder(kind, environment);
  if (!base) {
    // No system call failed here, so the error number is 0 and the message alone carries the
    // cause.
    return std::unexpected(OsError{
        fmt::format("no folder for user files: neither {} nor HOME is set to an absolute path", user_folder_variable(kind)),
        0});
  }
  return append_components(*base / std::string(kMakerFolder), components);
}

std::expected<std::filesystem::path, OsError> maker_temp_folder(std::initializer_list<std::string_view> components) {
  auto temporary = private_temp_dir("marrowick");
  if (!temporary) {
    return std::unexpected(temporary.error());
  }
  return append_components(*temporary, components);
}

// Builds the null-terminated pointer array that exec-style calls expect. The pointers lead into
// the strings of entries_, so they are taken only after the move, and entries_ must not change
// afterwards.
ChildEnvironment::ChildEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
  pointers_.reserve(entries_.size() + 1);
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

// Copies the environment, leaving out folder settings that this process would ignore itself, so
// that parent and child agree on where files are. A null argument stands for the environment of
// this process.
ChildEnvironment child_environment(const char* const* environment) {
  static constexpr std::string_view kFolders[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                  "XDG_DATA_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};
  static constexpr std::string_view kFolderLists[] = {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS"};
  std::vector<std::string> kept;
  for (const char* const* entry = environment != nullptr ? environment : environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    // An entry without '=' is all name and has an empty value: it is dropped if it names one of
    // the folder variables and kept as it is otherwise.
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    if (std::find(std::begin(kFolders), std::end(kFolders), name) != std::end(kFolders)) {
      if (value.starts_with('/')) kept.emplace_back(text);
      continue;
    }
    if (std::find(std::begin(kFolderLists), std::end(kFolderLists), name) != std::end(kFolderLists)) {
      std::string absolute;
      std::size_t start = 0;
      // Keeps the absolute parts in their order: "/usr/share:rel:/opt" becomes "/usr/share:/opt".
      // The clamp to size() makes the last part end the loop, since `start` then becomes size() +
      // 1. The `<=` admits one empty part after a trailing colon, which is dropped like a relative
      // one.
      while (start <= value.size()) {
        const auto colon = std::min(value.find(':', start), value.size());
        const std::string_view folder = value.substr(start, colon - start);
        if (folder.starts_with('/')) {
          if (!absolute.empty()) absolute += ':';
          absolute += folder;
        }
        start = colon + 1;
      }
      // With no absolute part left the variable is omitted, not passed on empty, so the child sees
      // it as unset.
      if (!absolute.empty()) kept.push_back(fmt::format("{}={}", name, absolute));
      continue;
    }
    kept.emplace_back(text);
  }
  return ChildEnvironment(std::move(kept));
}

std::vector<std::filesystem::path> host_crash_report_folders() { return {}; }

// Creates each missing level from the top: for /a/b/c it tries /a, then /a/b, then /a/b/c. Mode
// 0700 goes only to folders made here; existing ones keep theirs. Levels already created stay when
// a later one fails.
std::expected<void, OsError> create_user_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder.lexically_normal()) {
    partial /= part;
    // The root needs no creating, and a trailing slash yields an empty last part.
    if (part.empty() || part == partial.root_path()) {
      continue;
    }
    if (::mkdir(partial.c_str(), 0700) == 0) {
      continue;
    }
    const int error = errno;
    // A folder that is there will do, whatever mkdir said (EEXIST, or EACCES above it).
    struct stat info {};
    if (::stat(partial.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        continue;
      }
      return std::unexpected(OsError{std::strerror(ENOTDIR), ENOTDIR});
    }
    // A link that leads nowhere makes mkdir say EEXIST while stat says ENOENT. The second explains
    // the failure, so it is reported; otherwise mkdir's own error is.
    const int reported = error == EEXIST ? errno : error;
    return std::unexpected(OsError{std::strerror(reported), reported});
  }
  return {};
}

std::expected<std::filesystem::path, OsError> private_temp_dir(std::string_view name) {
  if (!is_plain_component(name)) {
    return std::unexpected(OsError{fmt::format("invalid folder name \"{}\"", name), 0});
  }
  const std::filesystem::path base = absolute_env("TMPDIR").value_or("/tmp");
  const uid_t uid = ::getuid();
  // The user id gives users who share /tmp separate folders, such as "marrowick-1000".
  const std::filesystem::path dir = base / fmt::format("{}-{}", name, uid);

  // Only the check is wanted here: the descriptor closes at once and the caller gets the path.
  if (auto fd = open_private_folder(dir); !fd) {
    return std::unexpected(fd.error());
  }
  return dir;
}

// Creates the folder if needed, opens it, and makes the remaining checks and the mode change on
// the descriptor. Working by path instead would let the name be swapped between a check and the
// step that relies on it.
std::expected<UniqueFd, OsError> open_private_folder(const std::filesystem::path& dir) {
  const uid_t uid = ::getuid();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error("cannot create", dir, errno));
  }
  // Check what is there without following a link planted in its place.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Saved first, because lstat below may overwrite errno.
    const int error = errno;
    // Say what is there instead of the system's "Not a directory" for a link or a file.
    struct stat there {};
    if ((error == ENOTDIR || error == ELOOP) && ::lstat(dir.c_str(), &there) == 0) {
      const char* what = S_ISLNK(there.st_mode) ? "a symbolic link, which is not followed" : "not a folder";
      return std::unexpected(OsError{fmt::format("not a private folder: {}: {}", dir.string(), what), error});
    }
    return std::unexpected(system_error("not a private folder:", dir, error));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(system_error("cannot inspect", dir, errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(OsError{fmt::format("not a private folder: {}: not a folder", dir.string()), ENOTDIR});
  }
  // The owner counts as well as the mode, since an owner can change the permission bits back at
  // will.
  if (info.st_uid != uid) {
    return std::unexpected(
        OsError{fmt::format("not a private folder: {}: owned by user {}", dir.string(), info.st_uid), EPERM});
  }
  // Mode 0755 has 055 set for group and others, so it is reduced to 0700; a folder already at 0700
  // is left alone.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(system_error("cannot make private", dir, errno));
  }
  return fd;
}

}  // namespace platform_os
