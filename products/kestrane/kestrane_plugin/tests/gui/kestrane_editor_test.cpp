// The built Kestrane.clap opens its editor in the test host's window under a private Xvfb:
// the page loads from the embedded archive, calls the product's commands and receives
// telemetry, and what the window shows is the editor; a knob dragged there with the X pointer
// changes the parameter the host reads back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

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

// The text between the first `start` in `text` and the next `end` after it; empty if either is missing.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
  const auto from = text.find(start);
  if (from == std::string::npos) return {};
  const auto to = text.find(end, from + start.size());
  if (to == std::string::npos) return {};
  return text.substr(from + start.size(), to - from - start.size());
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

// Waits until the log file holds `text`; false when `timeout` passed first.
bool wait_for_log(const fs::path& log, const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (read_all(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The pointer round trip needs one host loop only: the one with fds and timers.
class KestraneEditorPointer : public KestraneEditor {};

TEST_P(KestraneEditorPointer, KnobDraggedWithThePointerChangesTheParameterTheHostReads) {
  const fs::path xdotool = "/usr/bin/xdotool";
  if (!fs::exists(xdotool)) GTEST_SKIP() << "xdotool is not installed";
  const fs::path log = dir_ / "logs" / "Kestrane Latest.log";
  const std::vector<std::pair<std::string, std::string>> env{
      {"DISPLAY", xvfb_->display()},
      {"HOME", (dir_ / "home").string()},
      {"TMPDIR", (dir_ / "tmp").string()},
      {"XDG_CACHE_HOME", (dir_ / "cache").string()},
      {"TESK_LOG_DIR", (dir_ / "logs").string()},
      {"TESK_LOG", "info,kestrane_plugin::gui::commands=debug"}};
  const std::string edit_ended = "device command core.param_edit.end answered";
  // The host window sits at the screen's origin (no window manager), so screen and editor
  // coordinates are the same.
  const fs::path png = dir_ / "knob.png";
  kalvor_test_support::RunOutcome host;
  std::thread host_thread([&] {
    host = kalvor_test_support::run_program({CLI_PATH, "editor", KESTRANE_BUNDLE_PATH, "--size", "960x480", "--seconds",
                                             "12", "--screenshot", png.string(), "--print-params"},
                                            env);
  });
  auto pointer = [&](std::vector<std::string> steps) {
    steps.insert(steps.begin(), xdotool.string());
    const auto outcome = kalvor_test_support::run_program(steps, {{"DISPLAY", xvfb_->display()}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  };

  const bool loaded = wait_for_log(log, "device command kestrane.get_diagnostic_settings answered", std::chrono::seconds(8));
  if (loaded) {
    // A fresh home asks for diagnostics consent first, in a dialog over the editor: decline it,
    // clicking again until the page has drawn the dialog and answered.
    bool declined = false;
    for (int attempt = 0; attempt < 40 && !declined; ++attempt) {
      pointer({"mousemove", "547", "312", "click", "1"});
      declined = wait_for_log(log, "device command kestrane.set_diagnostic_settings answered", std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(declined) << read_all(log);
    // Input Gain's knob: press on it, move up 40 px in steps as a hand does, release.
    pointer({"mousemove", "105", "238", "mousedown", "1", "mousemove", "105", "228", "mousemove", "105", "218",
             "mousemove", "105", "208", "mousemove", "105", "198", "mouseup", "1"});
  }
  const bool edited = loaded && wait_for_log(log, edit_ended, std::chrono::seconds(3));
  host_thread.join();
  ASSERT_TRUE(loaded) << host.out << host.err;
  ASSERT_EQ(host.exit_code, 0) << host.out << host.err;

  const std::string text = read_all(log);
  ASSERT_TRUE(edited) << text;
  EXPECT_NE(text.find("device command core.param_edit.begin answered"), std::string::npos) << text;
  const std::string edit_text = between(text, "core.param_edit.value answered {\"ok\":true,\"text\":\"", "\"");
  const std::string edit_value = between(text, edit_text + "\",\"value\":", "}");
  ASSERT_FALSE(edit_text.empty()) << text;
  ASSERT_FALSE(edit_value.empty()) << text;
  // Dragging up raises the gain from its default (0.25, 0 dB), and the host reads back the
  // value the page was answered, after the editor closed.
  const std::string read_value = between(host.out, "param 1 Input Gain = ", " (");
  ASSERT_FALSE(read_value.empty()) << host.out;
  const double value = std::stod(read_value);
  EXPECT_GT(value, 0.3) << host.out;
  EXPECT_DOUBLE_EQ(value, std::stod(edit_value)) << host.out << text;
  EXPECT_EQ(between(host.out, "param 1 Input Gain = " + read_value + " (", ")\n"), edit_text);
  // The host took the edit through params.flush, as a host without running audio does.
  EXPECT_EQ(host.out.find("params.flush 0 times"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("param 2 Output Gain = 0.75 (0.0 dB)"), std::string::npos) << host.out;  // only the knob moved
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  if (const char* keep = std::getenv("KESTRANE_EDITOR_SCREENSHOT_DIR")) {
    fs::copy_file(png, fs::path(keep) / "kestrane_editor_knob.png", fs::copy_options::overwrite_existing);
  }
}

INSTANTIATE_TEST_SUITE_P(HostLoop, KestraneEditor, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FdAndTimer" : "Fallback"; });

INSTANTIATE_TEST_SUITE_P(HostLoop, KestraneEditorPointer, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("FdAndTimer"); });

}  // namespace
