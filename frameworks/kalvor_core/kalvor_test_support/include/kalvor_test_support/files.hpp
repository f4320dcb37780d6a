// Small file helpers for tests.
#pragma once

#include <filesystem>
#include <string>

namespace kalvor_test_support {

// All bytes of the file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace kalvor_test_support
