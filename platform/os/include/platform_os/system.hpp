// Facts about the running system that the plug-in reports: where its executable is, which
// operating system and version, which processor architecture.
//
//     std::string exe = platform_os::executable_path();           // "" when unreadable
//     auto version = platform_os::os_version();                    // "12" on Debian 12
//     platform_os::os_name();                                      // "linux"
//
// Every reader takes the source it reads as an argument with the real one as default, so
// tests can point it at their own files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform_os {

inline constexpr std::string_view default_executable_link = "/proc/self/exe";
inline constexpr std::string_view default_os_release_path = "/etc/os-release";
inline constexpr std::size_t default_link_buffer = 8192;

// Target of a symbolic link, read into a buffer of `initial_capacity` bytes; a target that
// does not fit is read again into a larger buffer (up to 1 MiB). Empty when the link cannot
// be read.
std::string read_link(std::string_view link_path, std::size_t initial_capacity = default_link_buffer);

// Full path of the running executable; empty when it cannot be found.
std::string executable_path(std::string_view link_path = default_executable_link);

// The VERSION_ID value of an os-release text: "KEY=value" lines, the value bare or in
// single or double quotes (with \" \\ \$ \` escapes inside double quotes). Nothing when the
// key is missing, its value is empty or malformed (unbalanced quote, stray characters).
std::optional<std::string> parse_os_release_version(std::string_view os_release_text);

// VERSION_ID of the os-release file; nothing when the file is missing, unreadable, larger
// than 64 KiB or has no usable VERSION_ID.
std::optional<std::string> os_version(std::string_view os_release_path = default_os_release_path);

// "linux".
std::string_view os_name() noexcept;

// The processor architecture this build runs on: "x86_64", "aarch64", ...
std::string_view arch_name() noexcept;

}  // namespace platform_os
