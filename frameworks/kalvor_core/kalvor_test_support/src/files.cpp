/*
 * Reads whole files and builds file names for tests; current_test_file_name() needs a running
 * test, because it dereferences GoogleTest's current test info.
 */
#include "kalvor_test_support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kalvor_test_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string current_test_file_name() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

}  // namespace kalvor_test_support
