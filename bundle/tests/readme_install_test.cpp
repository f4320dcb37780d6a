// The README's "Installing for hosts" section, as a user who has just cloned the tree follows it:
// its commands, taken from the README itself, run in a clean copy of this tree (what git tracks
// or would track, so no node_modules and no build folder), after a first configuration run
// before the set-up, which fails as it does on such a clone. The install must be the user's
// (~/.clap, ~/.vst3), as the section says of a build folder configured without a prefix.
//
// Two things differ from a user's clone, neither in what is checked: the set-up's npm packages
// are this tree's node_modules (made by npm ci from the same lock file) linked into the copy, so
// no second download runs; and the configuration takes the developer build's build type, so
// that the compiler cache serves the developer build's compilations to the copy. DESTDIR holds
// the install in the test's folder, so that a wrong destination (/usr/local) shows there instead
// of reaching the system.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kalvor_test_support/files.hpp"
#include "kalvor_test_support/run_program.hpp"

namespace {

namespace fs = std::filesystem;

// The lines of the first ```sh block after the heading `heading`.
std::vector<std::string> commands_of_section(const std::string& readme, const std::string& heading) {
  std::vector<std::string> commands;
  const auto at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return commands;
  const auto block = readme.find("```sh\n", at);
  const auto next_heading = readme.find("\n## ", at + 1);
  if (block == std::string::npos || (next_heading != std::string::npos && block > next_heading)) return commands;
  std::istringstream lines(readme.substr(block + 6, readme.find("```", block + 6) - block - 6));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) commands.push_back(line);
  }
  return commands;
}

// The command with the developer build's build type given to its configuration
// (DEVELOPER_BUILD_OPTIONS, "-DCMAKE_BUILD_TYPE=... -DKESTRANE_WERROR=...").
std::string with_developer_build_type(std::string command) {
  const std::string configure = "cmake --preset release";
  for (auto at = command.find(configure); at != std::string::npos; at = command.find(configure, at + 1)) {
    command.insert(at + configure.size(), " " DEVELOPER_BUILD_OPTIONS);
  }
  return command;
}

class ReadmeInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrane_readme_install_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // `command` by the shell in the copy, HOME the test's and the install below DESTDIR.
  kalvor_test_support::RunOutcome run(const std::string& command) const {
    return kalvor_test_support::run_program({"/bin/sh", "-c", "cd \"$0\" && " + command, tree().string()},
                                            {{"HOME", (root_ / "home").string()},
                                             {"DESTDIR", (root_ / "stage").string()},
                                             {"CMAKE_BUILD_PARALLEL_LEVEL", "4"}});
  }
  fs::path tree() const { return root_ / "tree"; }

  fs::path root_;
};

TEST_F(ReadmeInstall, TheSectionsCommandsOnACleanCloneInstallForTheUserAfterAFailedFirstConfiguration) {
  const fs::path source = fs::absolute(SOURCE_DIR).lexically_normal();
  const auto commands = commands_of_section(kalvor_test_support::read_file(source / "README.md"), "## Installing for hosts");
  ASSERT_EQ(commands.size(), 3u) << "the section begins with the set-up, then configures and builds, then installs";
  ASSERT_EQ(commands[0], "bash scripts/setup.sh");
  const std::string configure = commands[1].substr(0, commands[1].find(" && "));
  ASSERT_TRUE(configure.starts_with("cmake --preset ")) << commands[1];

  // A clean copy of the tree.
  if (!fs::exists(source / ".git")) GTEST_SKIP() << "the source is not a git checkout";
  fs::create_directories(tree());
  fs::create_directories(root_ / "home");
  const auto copied = kalvor_test_support::run_program(
      {"/bin/sh", "-c",
       "cd \"$0\" && git ls-files -z --cached --others --exclude-standard | "
       "tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C \"$1\"",
       source.string(), tree().string()});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  ASSERT_FALSE(fs::exists(tree() / "frontend/node_modules"));

  // The first configuration, before the set-up: it stops, and says why.
  const auto failed = run(with_developer_build_type(configure));
  ASSERT_NE(failed.exit_code, 0) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("frontend/node_modules is missing: run scripts/setup.sh"), std::string::npos) << failed.err;

  // The set-up's npm packages, as npm ci from the same lock file makes them.
  const auto linked = kalvor_test_support::run_program(
      {"/bin/sh", "-c", "cp -al \"$0\" \"$1\" 2>/dev/null || cp -a \"$0\" \"$1\"",
       (source / "frontend/node_modules").string(), (tree() / "frontend/node_modules").string()});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;

  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    const auto ran = run(with_developer_build_type(command));
    ASSERT_EQ(ran.exit_code, 0) << ran.out.substr(ran.out.size() > 8000 ? ran.out.size() - 8000 : 0) << ran.err;
  }

  // For the user: into HOME (below DESTDIR), nothing system-wide.
  const fs::path user = root_ / "stage" / (root_ / "home").relative_path();
  for (const fs::path& file : {user / ".clap/Marrowick/Kestrane.clap", user / ".clap/Marrowick/zev_qel_helper",
                               user / ".vst3/Kestrane.vst3/Contents/x86_64-linux/Kestrane.so",
                               user / ".vst3/Kestrane.vst3/Contents/x86_64-linux/zev_qel_helper"}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  std::vector<fs::path> staged;
  for (const auto& entry : fs::directory_iterator(root_ / "stage")) staged.push_back(entry.path());
  EXPECT_EQ(staged, std::vector<fs::path>{root_ / "stage" / *(root_ / "home").relative_path().begin()})
      << "nothing but the user's home folder (no usr/local)";
}

}  // namespace
