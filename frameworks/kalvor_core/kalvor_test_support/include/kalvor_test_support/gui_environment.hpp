// Points a GUI test's process at its private X server and a fresh home folder, so that the
// toolkits and web engines it starts keep their settings, data and caches below `home`.
#pragma once

#include <filesystem>

#include "kalvor_test_support/xvfb.hpp"

namespace kalvor_test_support {

// Creates `home` and sets DISPLAY, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME.
void enter_gui_environment(const XvfbServer& server, const std::filesystem::path& home);

}  // namespace kalvor_test_support
