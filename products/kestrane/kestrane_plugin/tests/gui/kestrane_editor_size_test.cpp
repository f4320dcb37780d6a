// The editor's size in a real window: at a host scale of 1.5 and 2 the host's window (sized in
// pixels, as X11 hosts size it) holds the whole 1.0 layout drawn at the scale, with every
// control where the scaled layout puts it; the resize grip dragged with the X pointer resizes
// the host's window (the test host resizes it on request_resize, as hosts do), larger and
// smaller, within the editor's limits, the grip staying under the pointer; a host that
// refuses the resize leaves the editor whole at its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "editor_window.hpp"

namespace {

using namespace kestrane_editor_window;

constexpr const char* kTelemetry = "device command kestrane.get_telemetry answered";
constexpr int kWideScreenWidth = 2400;
constexpr int kWideScreenHeight = 1400;

class EditorSize : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto sandbox = EditorSandbox::start(name, kWideScreenWidth, kWideScreenHeight);
    if (!sandbox) GTEST_SKIP() << sandbox.error();
    sandbox_.emplace(std::move(*sandbox));
    sandbox_->write_settings(settings_json("en"));
  }

  // Opens the editor and waits until the page polls its telemetry (it has started and drawn).
  bool open(const std::string& size, std::vector<std::string> options = {}) {
    std::vector<std::string> args{CLI_PATH, "editor", KESTRANE_BUNDLE_PATH, "--size", size, "--seconds", "60",
                                  "--until-file", sandbox_->done_file()};
    args.insert(args.end(), options.begin(), options.end());
    host_.emplace(std::move(args), sandbox_->env());
    const bool polling = sandbox_->wait_for_log(kTelemetry, 30s, 3);
    park_pointer();
    return polling;
  }
  const kalvor_test_support::RunOutcome& close() {
    sandbox_->finish();
    const auto& outcome = host_->join();
    // The next run waits for its own done file and log lines.
    std::error_code ignored;
    fs::remove(sandbox_->done_file(), ignored);
    fs::remove(sandbox_->log_file(), ignored);
    return outcome;
  }
  void park_pointer() const {
    sandbox_->xdotool({"mousemove", std::to_string(kWideScreenWidth - 1), std::to_string(kWideScreenHeight - 1)});
  }
  // The host window's size from `xdotool getwindowgeometry`.
  std::pair<int, int> host_window_size() const {
    const auto window = sandbox_->host_window();
    if (!window) return {0, 0};
    const auto outcome = kalvor_test_support::run_program(
        {"/usr/bin/xdotool", "getwindowgeometry", std::to_string(*window)}, {{"DISPLAY", sandbox_->display()}});
    std::smatch match;
    if (!std::regex_search(outcome.out, match, std::regex(R"(Geometry: (\d+)x(\d+))"))) return {0, 0};
    return {std::stoi(match[1]), std::stoi(match[2])};
  }
  // Drags with the primary button from `from` to `to` in small steps, as a hand does.
  void drag(std::pair<int, int> from, std::pair<int, int> to) const {
    std::vector<std::string> steps{"mousemove", std::to_string(from.first), std::to_string(from.second), "mousedown", "1"};
    for (int i = 1; i <= 8; ++i) {
      steps.insert(steps.end(), {"mousemove", std::to_string(from.first + (to.first - from.first) * i / 8),
                                 std::to_string(from.second + (to.second - from.second) * i / 8), "sleep", "0.05"});
    }
    steps.insert(steps.end(), {"mouseup", "1"});
    sandbox_->xdotool(std::move(steps));
  }
  // Waits until the host's window has this size and the editor has drawn itself into all of
  // it, its grip settled in the corner (the next drag starts there; on a loaded machine the page
  // lays itself out well after the window changed); false when not within `timeout`.
  bool wait_for_window_size(std::pair<int, int> size, std::chrono::milliseconds timeout = 10s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (host_window_size() != size) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    const auto [width, height] = size;
    const auto filled = [&](const kalvor_test_support::Pixels& shot) {
      return shot.width == width && shot.height == height && shot.at(width - 3, height - 3) != 0x808080u;
    };
    const Box corner{width - 80, height - 80, width, height};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const auto shot = sandbox_->settled_screenshot("resized", corner, filled, 300ms, std::max(left, 1000ms));
    return shot && filled(*shot);
  }

  std::optional<EditorSandbox> sandbox_;
  std::optional<HostRun> host_;
};

// The mean difference of two pictures of one size, from 0 (equal) to 1.
double mean_difference(const kalvor_test_support::Pixels& a, const kalvor_test_support::Pixels& b) {
  if (a.width != b.width || a.height != b.height) return 1.0;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
  return sum / (255.0 * static_cast<double>(a.rgb.size()));
}

TEST_F(EditorSize, AtTheHostsScaleTheWindowHoldsTheWholeLayoutDrawnAtThatScale) {
  ASSERT_TRUE(open("960x480")) << sandbox_->log();
  auto reference = sandbox_->screenshot("editor_scale_1");
  ASSERT_EQ(close().exit_code, 0);
  ASSERT_TRUE(reference) << reference.error();

  for (const double scale : {1.5, 2.0}) {
    SCOPED_TRACE(scale);
    const int width = static_cast<int>(960 * scale), height = static_cast<int>(480 * scale);
    const std::string name = scale == 2.0 ? "editor_scale_2" : "editor_scale_1_5";
    ASSERT_TRUE(open(std::to_string(width) + "x" + std::to_string(height), {"--scale", scale == 2.0 ? "2" : "1.5"}))
        << sandbox_->log();
    auto shot = sandbox_->screenshot(name);
    // A control where the scaled layout puts it: the settings button (926, 34 at 1.0).
    const bool settings = click_until(*sandbox_, static_cast<int>(926 * scale), static_cast<int>(34 * scale),
                                      "kestrane.get_frame_rate answered");
    const auto& outcome = close();
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
    // The host's pixels: get_size follows the scale.
    EXPECT_NE(outcome.out.find("plug-in size " + std::to_string(width) + " x " + std::to_string(height)),
              std::string::npos)
        << outcome.out;
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_EQ(shot->width, width);
    ASSERT_EQ(shot->height, height);
    // The window holds the whole layout: brought down to 1.0 it is the 1.0 picture.
    const fs::path png = sandbox_->dir() / (name + ".png");
    const fs::path down = sandbox_->dir() / (name + "_at_1.png");
    const auto resized = kalvor_test_support::run_program(
        {"/usr/bin/convert", png.string(), "-resize", "960x480!", down.string()}, {});
    ASSERT_EQ(resized.exit_code, 0) << resized.err;
    auto scaled_down = kalvor_test_support::read_image_pixels(down);
    ASSERT_TRUE(scaled_down) << scaled_down.error();
    EXPECT_LT(mean_difference(*scaled_down, *reference), 0.03) << png;
    EXPECT_TRUE(settings) << sandbox_->log();
  }
}

TEST_F(EditorSize, TheGripDraggedWithThePointerResizesTheHostsWindowWithinTheEditorsLimits) {
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    const auto px = [&](int logical) { return static_cast<int>(std::lround(logical * scale)); };
    ASSERT_TRUE(open(std::to_string(px(960)) + "x" + std::to_string(px(480)), {"--scale", scale == 2.0 ? "2" : "1"}))
        << sandbox_->log();
    // The grip's middle: 8 + 15 logical pixels from the bottom right corner.
    const std::pair<int, int> grip{px(960) - px(23), px(480) - px(23)};
    // Larger: the window follows the pointer, and the grip is under it, where a second drag
    // from there takes it back.
    const std::pair<int, int> larger{grip.first + 160, grip.second + 70};
    drag(grip, larger);
    EXPECT_TRUE(wait_for_window_size({px(960) + 160, px(480) + 70})) << host_window_size().first;
    drag(larger, grip);
    EXPECT_TRUE(wait_for_window_size({px(960), px(480)})) << host_window_size().first;
    // Smaller than the editor allows (960 x 400 logical): the window stops at the limit.
    drag(grip, {grip.first - 300, grip.second - 200});
    EXPECT_TRUE(wait_for_window_size({px(960), px(400)})) << host_window_size().second;
    park_pointer();
    auto shot = sandbox_->screenshot(scale == 2.0 ? "editor_resized_small_scale_2" : "editor_resized_small");
    const auto& outcome = close();
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("window size at close " + std::to_string(px(960)) + " x " + std::to_string(px(400))),
              std::string::npos)
        << outcome.out;
    // The editor fills the smaller window: its own dark background, not the host's grey, at
    // the window's corners.
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_EQ(shot->height, px(400));
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{shot->width - 3, shot->height - 3}}) {
      EXPECT_NE(shot->at(x, y), 0x808080u) << x << "," << y;
    }
  }
}

TEST_F(EditorSize, AHostThatRefusesTheResizeLeavesTheEditorWholeAtItsSize) {
  ASSERT_TRUE(open("960x480", {"--refuse-resize"})) << sandbox_->log();
  drag({937, 457}, {1097, 527});
  EXPECT_TRUE(sandbox_->wait_for_log("zev resize: the host kept its size")) << sandbox_->log();
  auto shot = sandbox_->screenshot("editor_resize_refused");
  const auto& outcome = close();
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("refused the plug-in's resize"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("window size at close 960 x 480"), std::string::npos) << outcome.out;
  // The page keeps the window's size: its grip is still in the corner, nothing cut off.
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 960);
  EXPECT_EQ(shot->height, 480);
  EXPECT_NE(shot->at(957, 477), 0x808080u);
}

}  // namespace
