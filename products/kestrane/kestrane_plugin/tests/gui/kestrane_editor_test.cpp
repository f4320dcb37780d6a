// The built Kestrane.clap opens its editor in the test host's window under a private Xvfb:
// the page loads from the embedded archive, calls the product's commands and receives
// telemetry, and what the window shows is the editor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KestraneEditor : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto server = kalvor_test_support::XvfbServer::start(1280, 800);
    if (!server) GTEST_SKIP() << server.error();
    xvfb_.emplace(std::move(*server));
    dir_ = fs::temp_directory_path() / ("kestrane_editor_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(GetParam() ? 1 : 0));
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override {
    xvfb_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::optional<kalvor_test_support::XvfbServer> xvfb_;
  fs::path dir_;
};

TEST_P(KestraneEditor, OpensCallsTheProductsCommandsAndReceivesTelemetry) {
  const bool host_loop = GetParam();
  const fs::path png = dir_ / "editor.png";
  std::vector<std::string> args{CLI_PATH, "editor", KESTRANE_BUNDLE_PATH, "--size", "960x480", "--seconds", "8",
                                "--screenshot", png.string()};
  if (!host_loop) args.push_back("--no-host-loop");
  const auto outcome = kalvor_test_support::run_program(
      args, {{"DISPLAY", xvfb_->display()},
             {"HOME", (dir_ / "home").string()},
             {"TMPDIR", (dir_ / "tmp").string()},
             {"XDG_CACHE_HOME", (dir_ / "cache").string()},
             {"TESK_LOG_DIR", (dir_ / "logs").string()},
             {"TESK_LOG", "info,kestrane_plugin::gui::commands=debug"}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("editor: plug-in size 960 x 480"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("0 fds and 0 timers left registered"), std::string::npos) << outcome.out;

  const std::string log = read_all(dir_ / "logs" / "Kestrane Latest.log");
  EXPECT_NE(log.find("WebView page load state: Finished"), std::string::npos) << log;
  for (const char* command : {"core.param.list", "kestrane.list_user_presets", "kestrane.get_diagnostic_settings",
                              "kestrane.get_oversampling"}) {
    EXPECT_NE(log.find(std::string("device command ") + command + " answered"), std::string::npos) << command << "\n" << log;
  }
  // The editor is shown, so the device answers the page's polls as visible.
  EXPECT_NE(log.find("device command kestrane.get_telemetry answered"), std::string::npos) << log;
  EXPECT_NE(log.find("\"visible\":true"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find("code=gui."), std::string::npos) << log;  // no page error, no failure report

  // The window shows the editor: the dark shell with the knob's accent, not an empty area.
  auto pixels = kalvor_test_support::read_image_pixels(png);
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_EQ(pixels->width, 960);
  EXPECT_EQ(pixels->height, 480);
  std::set<std::uint32_t> colours;
  std::size_t accent = 0;
  for (int y = 0; y < pixels->height; ++y) {
    for (int x = 0; x < pixels->width; ++x) {
      const auto rgb = pixels->at(x, y);
      colours.insert(rgb);
      const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF), b = static_cast<int>(rgb & 0xFF);
      if (g > 200 && b > 170 && r < 140) ++accent;  // the teal of the value arc
    }
  }
  EXPECT_GT(colours.size(), 50U);
  EXPECT_GT(accent, 50U);
  if (const char* keep = std::getenv("KESTRANE_EDITOR_SCREENSHOT_DIR")) {
    fs::copy_file(png, fs::path(keep) / (host_loop ? "kestrane_editor.png" : "kestrane_editor_fallback.png"),
                  fs::copy_options::overwrite_existing);
  }
}

INSTANTIATE_TEST_SUITE_P(HostLoop, KestraneEditor, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FdAndTimer" : "Fallback"; });

}  // namespace
