/*
 * Creates the home folder, then overwrites process-wide variables without restoring them, so it
 * has to run before a toolkit or child process reads them.
 */
#include "kalvor_test_support/gui_environment.hpp"

#include <stdlib.h>

namespace kalvor_test_support {

void enter_gui_environment(const XvfbServer& server, const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
}

}  // namespace kalvor_test_support
