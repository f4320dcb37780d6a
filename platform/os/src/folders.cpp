#include "platform_os/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace platform_os {
namespace {

OsError system_error(std::string_view what, const std::filesystem::path& path, int error_number) {
  return OsError{fmt::format("{} {}: {}", what, path.string(), std::strerror(error_number)), error_number};
}

bool is_plain_component(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) {
    return home;
  }
  return account_home();
}

std::expected<std::filesystem::path, OsError> library_folder(LibraryFolder kind,
                                                             std::initializer_list<std::string_view> components) {
  auto home = home_dir();
  if (!home) {
    return std::unexpected(OsError{"the home folder is unknown", 0});
  }
  std::filesystem::path path = *home / "Library";
  switch (kind) {
    case LibraryFolder::ApplicationSupport: path /= "Application Support"; break;
    case LibraryFolder::Logs: path /= "Logs"; break;
    case LibraryFolder::Caches: path /= "Caches"; break;
  }
  for (const auto component : components) {
    if (!is_plain_component(component)) {
      return std::unexpected(OsError{fmt::format("invalid folder name \"{}\"", component), 0});
    }
    path /= std::string(component);
  }
  return path;
}

std::expected<std::filesystem::path, OsError> private_temp_dir(std::string_view name) {
  if (!is_plain_component(name)) {
    return std::unexpected(OsError{fmt::format("invalid folder name \"{}\"", name), 0});
  }
  const std::filesystem::path base = absolute_env("TMPDIR").value_or("/tmp");
  const uid_t uid = ::getuid();
  const std::filesystem::path dir = base / fmt::format("{}-{}", name, uid);

  auto fd = open_private_folder(dir);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  ::close(*fd);
  return dir;
}

std::expected<int, OsError> open_private_folder(const std::filesystem::path& dir) {
  const uid_t uid = ::getuid();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error("cannot create", dir, errno));
  }
  // Check what is there without following a link planted in its place.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(system_error("not a private folder:", dir, errno));
  }
  struct stat info {};
  std::expected<int, OsError> result = fd;
  if (::fstat(fd, &info) != 0) {
    result = std::unexpected(system_error("cannot inspect", dir, errno));
  } else if (!S_ISDIR(info.st_mode)) {
    result = std::unexpected(OsError{fmt::format("not a private folder: {}: not a folder", dir.string()), ENOTDIR});
  } else if (info.st_uid != uid) {
    result = std::unexpected(
        OsError{fmt::format("not a private folder: {}: owned by user {}", dir.string(), info.st_uid), EPERM});
  } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    result = std::unexpected(system_error("cannot make private", dir, errno));
  }
  if (!result) {
    ::close(fd);
  }
  return result;
}

}  // namespace platform_os
