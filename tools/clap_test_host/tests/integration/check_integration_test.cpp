// Runs `clap_test_host check` on a plug-in that follows every rule and on the same plug-in
// breaking one rule at a time: each check must pass on the first and catch its own fault.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clap_test_host/check.hpp"
#include "kalvor_test_support/run_program.hpp"

namespace clap_test_host {
namespace {

namespace fs = std::filesystem;

using Outcome = kalvor_test_support::RunOutcome;

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("clap_test_host_check_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a program with its own HOME and TMPDIR and, when given, the fault to build in.
  Outcome run(const std::vector<std::string>& args, std::optional<std::string> fault = std::nullopt) const {
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", (dir_ / "home").string()},
                                                            {"TMPDIR", (dir_ / "tmp").string()}};
    if (fault) env.emplace_back("KESTRANE_BROKEN_CHECK", *fault);
    return kalvor_test_support::run_program(args, env);
  }

  static std::vector<std::string> failed_checks(const std::string& out) {
    std::vector<std::string> failed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("FAIL  ")) failed.push_back(line.substr(6, line.find(' ', 6) - 6));
    }
    return failed;
  }

  fs::path dir_;
};

TEST_F(CheckTest, AWellBehavedPlugInPassesEveryCheck) {
  const Outcome r = run({CLI_PATH, "check", CHECKED_GAIN_PATH});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const std::string& name : check_names()) {
    EXPECT_NE(r.out.find("PASS  " + name + " "), std::string::npos) << name << " in:\n" << r.out;
  }
  const std::string total = std::to_string(check_names().size());
  EXPECT_NE(r.out.find(total + " of " + total + " checks passed"), std::string::npos) << r.out;
}

// Every fault is caught by its own check (some faults, such as a lying constant mask, show
// in other checks too).
TEST_F(CheckTest, EachCheckCatchesItsOwnFault) {
  for (const std::string& name : check_names()) {
    if (name == "library.rtld-now") continue;  // a load-time fault: see the next test
    const Outcome r = run({CLI_PATH, "check", CHECKED_GAIN_BROKEN_PATH, "--only", name}, name);
    EXPECT_EQ(r.exit_code, 1) << name << "\n" << r.out << r.err;
    EXPECT_EQ(failed_checks(r.out), std::vector<std::string>{name}) << r.out;
  }
}

TEST_F(CheckTest, LibrariesAreLoadedWithEverySymbolResolved) {
  const Outcome r = run({CLI_PATH, "check", UNRESOLVED_PATH, "--only", "library.rtld-now"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("kestrane_test_function_nobody_defines"), std::string::npos) << r.err;
}

TEST_F(CheckTest, UsageErrorsAreReported) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {{CLI_PATH, "check", CHECKED_GAIN_PATH, "--only", "params.nothing"}, 1, "unknown check 'params.nothing'"},
      {{CLI_PATH, "check", CHECKED_GAIN_PATH, "--plugin", "org.kestrane.absent"}, 1, "does not offer org.kestrane.absent"},
      {{CLI_PATH, "check", CHECKED_GAIN_PATH, "--seed", "-1"}, 2, "--seed needs a whole number"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

#ifdef RT_CLI_PATH
// With the real-time sanitizer runtime: clean processing passes, a single allocation inside
// process stops the run.
TEST_F(CheckTest, RealTimeSanitizerStopsAnAllocationInProcess) {
  const Outcome clean = run({RT_CLI_PATH, "check", CHECKED_GAIN_PATH});
  EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  const Outcome dirty = run({RT_CLI_PATH, "check", CHECKED_GAIN_BROKEN_PATH, "--only", "process.audio"},
                            "threads.rt-safety");
  EXPECT_NE(dirty.exit_code, 0);
  EXPECT_NE(dirty.err.find("Real-time violation"), std::string::npos) << dirty.err;
}
#endif

}  // namespace
}  // namespace clap_test_host
