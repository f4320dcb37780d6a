/*
 * These tests run small shell scripts as the opener program, because what matters is what a
 * separate process receives. Each script appends its findings to the file `args` in a scratch
 * folder, and `recorded` reads them back. `open_and_wait` returns after the script has ended, so
 * its record can be read at once; after `open_detached` the test has to poll for it.
 */
#include "platform_os/launcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace platform_os {
namespace {

namespace fs = std::filesystem;

class SpawnLauncherTest : public ::testing::Test {
 protected:
  // `mkdtemp` replaces the X characters in place, so the pattern must be a writable array and is
  // copied to `root_` only afterwards.
  void SetUp() override {
    char pattern[] = "/tmp/platform_os_launcher_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A stand-in opener that records its arguments, one per line, and exits with `status`.
  fs::path opener(int status) {
    // The status is part of the name, so openers with different exit codes can exist side by side
    // in one test.
    const fs::path script = root_ / fmt::format("opener-{}", status);
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << (root_ / "args").string()
                          << "'; done\nexit " << status << "\n";
    // The script must be executable to be started directly. The stream that wrote it is already
    // closed, as Linux refuses to run a file that is still open for writing.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // Gives an empty string while `args` does not exist, which the polling in the last test relies
  // on.
  std::string recorded() const {
    std::ifstream in(root_ / "args");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path root_;
};

TEST_F(SpawnLauncherTest, PassesTargetAsOneArgumentWithoutShell) {
  auto launcher = make_spawn_launcher(opener(0));
  // A shell would split this at the space and the semicolon and run the substitutions. A single
  // recorded line with the same text shows that none of that happened.
  const std::string target = "/a folder/$(touch x); `y` 'z'.zip";
  ASSERT_TRUE(launcher->open_and_wait(target));
  EXPECT_EQ(recorded(), target + "\n");
}

TEST_F(SpawnLauncherTest, ReportsStartFailuresAndExitStatus) {
  auto failing = make_spawn_launcher(opener(4))->open_and_wait("https://example.com/");
  ASSERT_FALSE(failing);
  EXPECT_NE(failing.error().display().find("exited with status 4"), std::string::npos);

  auto missing = make_spawn_launcher((root_ / "no-such-opener").string())->open_and_wait("/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error_number, ENOENT);
  // A bare name goes through the PATH search, and even the detached call must report that nothing
  // could be started.
  auto missing_in_path = make_spawn_launcher("kestrane-no-such-opener")->open_detached("/x");
  ASSERT_FALSE(missing_in_path);
  EXPECT_NE(missing_in_path.error().display().find("cannot start kestrane-no-such-opener"), std::string::npos);

  // An opener would take a leading dash as an option, so such targets are refused with EINVAL
  // before anything starts.
  for (const char* refused : {"", "-h", "--help"}) {
    auto result = make_spawn_launcher(opener(0))->open_and_wait(refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().error_number, EINVAL);
  }
  EXPECT_EQ(recorded(), "https://example.com/\n");  // only the failing opener ran
}

// The browser the opener starts must not write its caches relative to the host's working folder.
TEST_F(SpawnLauncherTest, TheOpenerGetsNoRelativeFolderVariables) {
  // `${NAME-unset}` without a colon prints `unset` only for an absent variable, so one passed on
  // as empty would not match.
  const fs::path script = root_ / "env-opener";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"${XDG_CACHE_HOME-unset}\" \"${XDG_CONFIG_HOME-unset}\" "
                           "\"${XDG_DATA_DIRS-unset}\" >> '"
                        << (root_ / "args").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  const char* names[] = {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("XDG_CACHE_HOME", "relcache", 1);
  ::setenv("XDG_CONFIG_HOME", "/abs/config", 1);
  ::setenv("XDG_DATA_DIRS", "share:/usr/share", 1);
  const auto opened = make_spawn_launcher(script)->open_and_wait("/x");
  // The environment is restored before the assertion, since a fatal failure returns from the test
  // and would leave the changed values to later tests.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
  ASSERT_TRUE(opened);
  // The relative cache folder is removed, the absolute config folder is kept, and the list
  // `share:/usr/share` loses only its relative entry.
  EXPECT_EQ(recorded(), "unset|/abs/config|/usr/share\n");
}

TEST_F(SpawnLauncherTest, DetachedOpenStartsWithoutWaiting) {
  // Exit status 3 must not turn into an error, because nobody waits for it. The polling gives up
  // after 2000 rounds of 5 ms, about 10 seconds.
  ASSERT_TRUE(make_spawn_launcher(opener(3))->open_detached("/some/folder"));
  // The opener runs on its own; wait for its record without any timing assertion.
  for (int i = 0; i < 2000 && recorded().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(recorded(), "/some/folder\n");
}

}  // namespace
}  // namespace platform_os
