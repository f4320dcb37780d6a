// Kestrane.clap copied somewhere without the editor's helper beside it: the host's gui.create
// is refused, and the plug-in's log says which file is missing, so that the host can tell the
// user there is no editor instead of showing an empty window.
#include <gtest/gtest.h>

#include "editor_window.hpp"

namespace {

using namespace kestrane_editor_window;

TEST(BundleWithoutHelper, RefusesToCreateTheEditorAndLogsWhatIsMissing) {
  auto sandbox = EditorSandbox::start("without_helper");
  if (!sandbox) GTEST_SKIP() << sandbox.error();
  const fs::path alone = sandbox->dir() / "alone";
  fs::create_directories(alone);
  fs::copy_file(KESTRANE_BUNDLE_PATH, alone / "Kestrane.clap");
  const auto run = kalvor_test_support::run_program(
      {CLI_PATH, "editor", (alone / "Kestrane.clap").string(), "--seconds", "5"}, sandbox->env());
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("gui.create failed"), std::string::npos) << run.err;
  const std::string log = sandbox->log();
  EXPECT_NE(log.find("the editor cannot open: the web view helper is not available: " +
                     (alone / "zev_qel_helper").string() + " is missing"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("zev_qel_helper must stay beside the plug-in's library"), std::string::npos) << log;
}

}  // namespace
