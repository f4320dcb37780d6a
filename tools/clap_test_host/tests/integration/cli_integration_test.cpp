// Drives the built test host program on bundles built with kestrane_bundle().
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clap_test_host/audio.hpp"
#include "kalvor_test_support/run_program.hpp"

namespace clap_test_host {
namespace {

namespace fs = std::filesystem;

using Outcome = kalvor_test_support::RunOutcome;

// Gives each test a scratch directory of its own and starts the built program as a child process,
// so that tests judge exit codes and printed output as a user would see them. The directory is
// made before the test body and removed after it, also when an assertion has failed.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / fmt_name(info->test_suite_name(), info->name());
    // A directory left by an earlier process with the same id would otherwise bring old files into
    // this run.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Suite, test and process id together keep concurrent runs apart. Names of parameterised tests
  // contain '/', which would otherwise split the result into nested directories: "A/B" and "C/0"
  // become "A_B_C_0".
  static std::string fmt_name(std::string suite, std::string name) {
    std::string s = "clap_test_host_it_" + suite + "_" + name + "_" + std::to_string(getpid());
    for (char& c : s) {
      if (c == '/') c = '_';
    }
    return s;
  }

  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the program with its own HOME and TMPDIR; no shell involved.
  Outcome run(std::vector<std::string> args) const {
    // The argument list is taken by value, so putting the program's path in front doesn't touch
    // the caller's table rows.
    args.insert(args.begin(), CLI_PATH);
    return kalvor_test_support::run_program(
        args, {{"HOME", (dir_ / "home").string()}, {"TMPDIR", (dir_ / "tmp").string()}});
  }

  fs::path dir_;
};

TEST_F(CliTest, ListShowsEveryDescriptor) {
  const Outcome gain = run({"list", RAW_GAIN_PATH});
  ASSERT_EQ(gain.exit_code, 0) << gain.err;
  EXPECT_NE(gain.out.find("1 plug-in(s)"), std::string::npos) << gain.out;
  EXPECT_NE(gain.out.find("[0] org.kestrane.test.raw-gain"), std::string::npos) << gain.out;
  EXPECT_NE(gain.out.find("name: Raw Gain"), std::string::npos);
  EXPECT_NE(gain.out.find("features: audio-effect, utility, stereo"), std::string::npos);

  const Outcome faults = run({"list", RAW_FAULTS_PATH});
  ASSERT_EQ(faults.exit_code, 0) << faults.err;
  EXPECT_NE(faults.out.find("6 plug-in(s)"), std::string::npos) << faults.out;

  // The shipped bundle loads.
  const Outcome shipped = run({"list", PLACEHOLDER_PATH});
  EXPECT_EQ(shipped.exit_code, 0) << shipped.err;
}

TEST_F(CliTest, RenderAppliesParametersInBothSampleSizes) {
  struct Case {
    std::vector<std::string> options;
    double expected_peak_db;
  };
  // The expected peak is the signal's level plus the gain in dB: -6 + -6 = -12, -6 + 6 = 0 and,
  // for the full-scale impulse, 0 - 20 = -20. The row with "7" sets the same parameter by its id
  // instead of its name.
  const Case cases[] = {
      {{"--signal", "sine:1000:-6"}, -6.0},
      {{"--signal", "sine:1000:-6", "--param", "Gain=-6"}, -12.0},
      {{"--signal", "sine:1000:-6", "--param", "7=6", "--double", "--block", "100"}, 0.0},
      {{"--signal", "impulse", "--rate", "44100", "--seconds", "0.5", "--param", "Gain=-20"}, -20.0},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so the exit code is asserted before it is read: after a
    // failed run, the file could still hold the previous case's audio.
    std::vector<std::string> args = {"render", RAW_GAIN_PATH, "--out", file("out.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto audio = read_audio_file(file("out.wav"));
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(audio->channels.size(), 2u);
    EXPECT_NEAR(to_dbfs(peak(*audio)), c.expected_peak_db, 0.01) << r.out;
  }

  // A rendered file can be fed back in.
  ASSERT_EQ(run({"render", RAW_GAIN_PATH, "--signal", "noise", "--seconds", "0.25", "--out", file("a.wav")}).exit_code, 0);
  const Outcome again = run({"render", RAW_GAIN_PATH, "--in", file("a.wav"), "--param", "Gain=6", "--out", file("b.wav")});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  auto a = read_audio_file(file("a.wav"));
  auto b = read_audio_file(file("b.wav"));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->frames(), b->frames());
  // The peak of the noise isn't fixed by this test, so the two files are compared with each other;
  // a gain of 6 dB shows as a difference of 6.
  EXPECT_NEAR(to_dbfs(peak(*b)) - to_dbfs(peak(*a)), 6.0, 0.01);
}

TEST_F(CliTest, StateSurvivesSaveAndLoadInANewInstance) {
  const Outcome saved = run({"state-save", RAW_GAIN_PATH, "--param", "Gain=-12.5", file("gain.state")});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_NE(saved.out.find("saved 12 bytes"), std::string::npos) << saved.out;

  // Each run is a separate process, so the value can only have come through the file.
  const Outcome loaded = run({"state-load", RAW_GAIN_PATH, file("gain.state")});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_NE(loaded.out.find("param 7 Gain = -12.5 (-12.5 dB)"), std::string::npos) << loaded.out;
}

TEST_F(CliTest, DemoReportsPeaksAndGainReduction) {
  const Outcome r = run({"demo", RAW_GAIN_PATH});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // No gain is set here and the level passes unchanged, so the reduction is 6 - 6 = 0 dB.
  EXPECT_NE(r.out.find("input peak: +6.00 dBFS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("output peak: +6.00 dBFS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("gain reduction: +0.00 dB"), std::string::npos) << r.out;
}

TEST_F(CliTest, MisbehaviourAndBadInputFailWithAClearMessage) {
  {
    // The inner block closes the stream, which flushes the text to the file before a child process
    // opens it. Its 11 bytes are no saved state, which takes 12 in the test above, and the same
    // file also serves as a bundle that can't be loaded.
    std::ofstream garbage(file("garbage.state"), std::ios::binary);
    garbage << "not a state";
  }
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::string faults = RAW_FAULTS_PATH;
  const std::string out = file("x.wav");
  // Exit code 2 means that the command line itself is unusable, 1 that the command was understood
  // but the work failed. So "Gain" without '=' gives 2, whereas "Volume=1" is well formed and
  // gives 1, because the plug-in has no such parameter.
  const Case cases[] = {
      {{"render", faults, "--plugin", "org.kestrane.test.nan-output", "--out", out}, 1, "non-finite output sample at frame 0"},
      {{"render", faults, "--plugin", "org.kestrane.test.process-error", "--out", out}, 1, "CLAP_PROCESS_ERROR"},
      {{"render", faults, "--plugin", "org.kestrane.test.start-fails", "--out", out}, 1, "plugin.start_processing returned false"},
      {{"list", faults, "--plugin", "x"}, 0, ""},
      {{"demo", faults, "--plugin", "org.kestrane.test.init-fails"}, 1, "plugin.init returned false"},
      {{"demo", faults, "--plugin", "org.kestrane.test.null-process"}, 1, "the plug-in record has a null process"},
      {{"state-save", faults, "--plugin", "org.kestrane.test.bad-param-range", "--param", "Gain=1", file("s")}, 1,
       "has an invalid range"},
      {{"demo", faults, "--plugin", "org.kestrane.test.missing"}, 1, "returned null"},
      {{"state-load", RAW_GAIN_PATH, file("garbage.state")}, 1, "state.load returned false"},
      {{"render", RAW_GAIN_PATH, "--param", "Volume=1", "--out", out}, 1, "unknown parameter 'Volume'"},
      {{"render", RAW_GAIN_PATH, "--param", "Gain=30", "--out", out}, 1, "outside [-60, 24]"},
      {{"render", RAW_GAIN_PATH, "--in", file("absent.wav"), "--out", out}, 1, "cannot read"},
      {{"render", RAW_GAIN_PATH, "--signal", "square:1", "--out", out}, 1, "unknown signal"},
      {{"list", file("absent.clap")}, 1, "bundle not found"},
      {{"list", file("garbage.state")}, 1, "cannot load"},
      {{"render", RAW_GAIN_PATH}, 2, "render needs --out"},
      {{"render", RAW_GAIN_PATH, "--block", "0", "--out", out}, 2, "--block needs a whole number"},
      {{"render", RAW_GAIN_PATH, "--param", "Gain", "--out", out}, 2, "is not id_or_name=value"},
      {{"editor", RAW_GAIN_PATH, "--reopen-after", "-1"}, 2, "--reopen-after needs seconds"},
      {{"play", RAW_GAIN_PATH}, 2, "unknown command play"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message names
  // the row.
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in:\n" << r.err;
  }
}

}  // namespace
}  // namespace clap_test_host
