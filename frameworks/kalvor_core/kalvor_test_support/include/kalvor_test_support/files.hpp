// Small file helpers for tests.
#pragma once

#include <filesystem>
#include <string>

namespace kalvor_test_support {

// All bytes of the file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The running test's name as one file name: a parametrised test's "/<case>" becomes "_<case>"
// (as a path it would make a folder in a folder, and removing the inner one would leave the
// outer behind).
std::string current_test_file_name();

}  // namespace kalvor_test_support
