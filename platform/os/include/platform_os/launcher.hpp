// Opens a file, a folder or a URL with the user's default application.
//
// Callers hold a Launcher so that tests can put a recording fake in its place. The system
// launcher starts `xdg-open` with posix_spawn and an argument list (never a shell), with
// standard input from /dev/null and no descriptor beyond the standard three inherited:
//
//     auto launcher = platform_os::system_launcher();
//     if (auto opened = launcher->open_and_wait("https://example.com/"); !opened) {
//       log(opened.error().display());   // "xdg-open exited with status 4"
//     }
//     launcher->open_detached(folder);     // returns once started; the child is reaped later
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform_os/folders.hpp"

namespace platform_os {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the opener and waits for it; fails when it cannot start or exits unsuccessfully.
  virtual std::expected<void, OsError> open_and_wait(std::string_view target) = 0;
  // Starts the opener without waiting for it; fails only when it cannot start.
  virtual std::expected<void, OsError> open_detached(std::string_view target) = 0;
};

// A launcher that runs `program` (searched in PATH when it has no '/') with the target as
// its only argument. A target that is empty, holds a NUL or begins with '-' (it would read
// as an option) is refused with EINVAL without starting anything.
std::shared_ptr<Launcher> make_spawn_launcher(std::string program);

// The process-wide launcher: make_spawn_launcher("xdg-open").
std::shared_ptr<Launcher> system_launcher();

}  // namespace platform_os
