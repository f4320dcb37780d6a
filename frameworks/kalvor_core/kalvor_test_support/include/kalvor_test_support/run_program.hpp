// Runs a program for a test and captures what it prints and how it ended.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kalvor_test_support {

struct RunOutcome {
  // The exit status, 128 + the signal number when a signal ended the program, or -1 when it
  // could not be started (the reason is then in `err`).
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `args[0]` (a path; no search, no shell) with `args[1..]` as its arguments and waits for
// it. The program inherits this process's environment with `env` set on top.
RunOutcome run_program(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace kalvor_test_support
