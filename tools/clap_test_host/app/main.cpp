/*
 * Passes the arguments after the program name to run_cli and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "clap_test_host/cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return clap_test_host::run_cli(args, std::cout, std::cerr);
}
