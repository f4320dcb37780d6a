// The device-state test bundle: the CLAP test host saves a state with changed parameters
// and restores it into a fresh instance, all through the bundle's exported entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kalvor_test_support/run_program.hpp"

namespace {

using Outcome = kalvor_test_support::RunOutcome;

// Runs the CLAP test host program on `args`.
Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), CLI_PATH);
  return kalvor_test_support::run_program(args);
}

// The "param ..." lines the test host prints after a save or a load.
std::string param_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line, lines;
  while (std::getline(in, line)) {
    if (line.rfind("param ", 0) == 0) {
      lines += line + "\n";
    }
  }
  return lines;
}

class DeviceStateBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("device-state-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(DeviceStateBundle, TestHostSavesAndRestoresTheDeviceState) {
  const std::string defaults_file = (dir / "defaults.state").string();
  const std::string changed_file = (dir / "changed.state").string();
  const Outcome defaults = run({"state-save", DEVICE_STATE_PATH, defaults_file});
  ASSERT_EQ(defaults.exit_code, 0) << defaults.err << defaults.out;
  const Outcome saved =
      run({"state-save", DEVICE_STATE_PATH, "--param", "1=0.25", "--param", "2=2", changed_file});
  ASSERT_EQ(saved.exit_code, 0) << saved.err << saved.out;
  ASSERT_NE(param_lines(saved.out), param_lines(defaults.out)) << saved.out;
  EXPECT_NE(saved.out.find("param 1 Param 1 = 0.25"), std::string::npos) << saved.out;

  const Outcome loaded = run({"state-load", DEVICE_STATE_PATH, changed_file});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err << loaded.out;
  EXPECT_EQ(param_lines(loaded.out), param_lines(saved.out)) << "a fresh instance takes the saved values";

  const Outcome back = run({"state-load", DEVICE_STATE_PATH, defaults_file});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(param_lines(back.out), param_lines(defaults.out));
}

TEST_F(DeviceStateBundle, TestHostRefusesAStateThatIsNotTheDevices) {
  const std::string junk = (dir / "junk.state").string();
  std::ofstream(junk) << "not a state";
  const Outcome loaded = run({"state-load", DEVICE_STATE_PATH, junk});
  EXPECT_NE(loaded.exit_code, 0) << loaded.out;
}

}  // namespace
