// Writes the framework's injected page scripts (with invoke) to a file, for the page's
// browser tests.
#include <fstream>
#include <iostream>

#include "zev/initialization.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_bridge_scripts <file>\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << zev::get_initialization_scripts(true);
  return out ? 0 : 1;
}
