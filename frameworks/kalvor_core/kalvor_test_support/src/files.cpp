#include "kalvor_test_support/files.hpp"

#include <fstream>
#include <sstream>

namespace kalvor_test_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kalvor_test_support
