// The built Kestrane.clap opens its editor in the test host's window under a private Xvfb:
// the page loads from the embedded archive, calls the product's commands and receives
// telemetry, and what the window shows is the editor; a knob dragged there with the X pointer
// changes the parameter the host reads back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "editor_window.hpp"

namespace {

using namespace kestrane_editor_window;

// The window shows the editor: the dark shell with the knob's accent, not an empty area.
struct EditorShown {
  std::size_t colours = 0;
  std::size_t accent = 0;
  bool shown() const { return colours > 50U && accent > 50U; }
};
EditorShown editor_shown(const kalvor_test_support::Pixels& pixels) {
  std::set<std::uint32_t> colours;
  std::size_t accent = 0;
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const auto rgb = pixels.at(x, y);
      colours.insert(rgb);
      const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF), b = static_cast<int>(rgb & 0xFF);
      if (g > 200 && b > 170 && r < 140) ++accent;  // the teal of the value arc
    }
  }
  return {colours.size(), accent};
}

// The page's own hover text (its raised surface) below and right of a pointer resting at x, y.
bool hover_text_near(const kalvor_test_support::Pixels& pixels, int x, int y) {
  std::size_t raised = 0;
  for (int py = std::max(0, y + 10); py < std::min(pixels.height, y + 90); ++py) {
    for (int px = std::max(0, x + 5); px < std::min(pixels.width, x + 320); ++px) raised += pixels.at(px, py) == 0x2D3036 ? 1 : 0;
  }
  return raised > 1000U;
}

class KestraneEditor : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto sandbox = EditorSandbox::start(std::string("window_") + (GetParam() ? "1" : "0"));
    if (!sandbox) GTEST_SKIP() << sandbox.error();
    sandbox_.emplace(std::move(*sandbox));
  }
  void TearDown() override { sandbox_.reset(); }

  std::optional<EditorSandbox> sandbox_;
};

TEST_P(KestraneEditor, OpensCallsTheProductsCommandsAndReceivesTelemetry) {
  const bool host_loop = GetParam();
  const fs::path png = sandbox_->dir() / (host_loop ? "kestrane_editor.png" : "kestrane_editor_fallback.png");
  // The host keeps the editor open until the test is done with it (the time is only a backstop).
  std::vector<std::string> args{CLI_PATH, "editor", KESTRANE_BUNDLE_PATH, "--size", "960x480", "--seconds", "100",
                                "--screenshot", png.string(), "--until-file", sandbox_->done_file()};
  if (!host_loop) args.push_back("--no-host-loop");
  HostRun run(args, sandbox_->env());
  // Once the page polls telemetry it has started; the host's screenshot follows once it has drawn.
  // The editor is shown, so the device answers the page's polls as visible: wait for such an
  // answer (one of the first polls can come before the show).
  const Allowance allowance(90s);
  if (sandbox_->wait_for_log("device command kestrane.get_telemetry answered", allowance.left())) {
    (void)sandbox_->wait_for_log("\"visible\":true", allowance.left());
    (void)sandbox_->screenshot_when("drawn", [](const kalvor_test_support::Pixels& pixels) { return editor_shown(pixels).shown(); },
                                    allowance.left());
  }
  sandbox_->finish();
  const auto& outcome = run.join();
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("editor: plug-in size 960 x 480"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("0 fds and 0 timers left registered"), std::string::npos) << outcome.out;

  const std::string log = sandbox_->log();
  EXPECT_NE(log.find("WebView page load state: Finished"), std::string::npos) << log;
  for (const char* command : {"core.param.list", "kestrane.list_user_presets", "kestrane.get_diagnostic_settings",
                              "kestrane.get_oversampling"}) {
    EXPECT_NE(log.find(std::string("device command ") + command + " answered"), std::string::npos) << command << "\n" << log;
  }
  EXPECT_NE(log.find("device command kestrane.get_telemetry answered"), std::string::npos) << log;
  EXPECT_NE(log.find("\"visible\":true"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  // No page error and no failure report. A page that took long to load on a loaded machine is
  // reported too (gui.page_load_timeout, gui.page_load_delayed): that is the machine's speed.
  for (const auto& line : lines_with(log, "code=gui.")) {
    const bool slow_load = line.find("code=gui.page_load_timeout") != std::string::npos ||
                           line.find("code=gui.page_load_delayed") != std::string::npos;
    EXPECT_TRUE(slow_load) << line;
  }

  // The window shows the editor.
  auto pixels = kalvor_test_support::read_image_pixels(png);
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_EQ(pixels->width, 960);
  EXPECT_EQ(pixels->height, 480);
  const EditorShown shown = editor_shown(*pixels);
  EXPECT_GT(shown.colours, 50U);
  EXPECT_GT(shown.accent, 50U);
  EditorSandbox::keep(png);
}

// The pointer round trip needs one host loop only: the one with fds and timers.
class KestraneEditorPointer : public KestraneEditor {};

TEST_P(KestraneEditorPointer, KnobDraggedWithThePointerChangesTheParameterTheHostReads) {
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // The diagnostics question is answered, so no dialog lies over the knob (the prompt has tests
  // of its own); everything else as in a fresh home.
  sandbox_->write_settings(R"({"schema_version": 5, "diagnostics": {"crash_reporting_consent": false}})");
  const std::string edit_ended = "device command core.param_edit.end answered";
  const fs::path png = sandbox_->dir() / "kestrane_editor_knob.png";
  // The host keeps the editor open until the test is done with it (the time is only a backstop);
  // every step waits for what it needs, within one allowance for the whole test.
  HostRun run({CLI_PATH, "editor", KESTRANE_BUNDLE_PATH, "--size", "960x480", "--seconds", "100", "--screenshot",
               png.string(), "--print-params", "--until-file", sandbox_->done_file()},
              sandbox_->env());
  const Allowance allowance(90s);
  auto pointer = [&](std::vector<std::string> steps) { sandbox_->xdotool(std::move(steps)); };

  // The page has started and drawn the knobs, so that it takes the pointer.
  bool loaded = sandbox_->wait_for_log("device command kestrane.get_diagnostic_settings answered", allowance.left());
  if (loaded) {
    auto drawn = sandbox_->screenshot_when("drawn", [](const kalvor_test_support::Pixels& pixels) {
      return editor_shown(pixels).shown();
    }, allowance.left());
    loaded = drawn && editor_shown(*drawn).shown();
  }
  // The pointer rests on Input Gain's label until the page's own hover text shows, which it does
  // later than a native tooltip would. This comes before the drag: releasing the knob hands the
  // keyboard back to the host's window, and the page's window losing the focus ends any hover
  // text on its way; on a loaded machine that can happen after the pointer has come to rest.
  bool hover_text = false;
  if (loaded) {
    pointer({"mousemove", "105", "123"});
    auto shot = sandbox_->screenshot_when("hover", [](const kalvor_test_support::Pixels& pixels) {
      return hover_text_near(pixels, 105, 123);
    }, allowance.left());
    hover_text = shot && hover_text_near(*shot, 105, 123);
    // Input Gain's knob: press on it, move up 40 px in steps as a hand does, release. The
    // pointer stays there for the host's screenshot.
    pointer({"mousemove", "105", "238", "mousedown", "1", "mousemove", "105", "228", "mousemove", "105", "218",
             "mousemove", "105", "208", "mousemove", "105", "198", "mouseup", "1"});
  }
  const bool edited = loaded && sandbox_->wait_for_log(edit_ended, allowance.left());
  sandbox_->finish();
  const auto& host = run.join();
  ASSERT_TRUE(loaded) << host.out << host.err;
  ASSERT_EQ(host.exit_code, 0) << host.out << host.err;

  const std::string text = sandbox_->log();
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
  // Hover texts are drawn by the page: no native tooltip window (which the server draws as an
  // empty black box) lies over the knob the pointer rests on.
  auto pixels = kalvor_test_support::read_image_pixels(png);
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_TRUE(hover_text) << text;
  EXPECT_LT(pixels->count(0x000000), 200U);
  EditorSandbox::keep(png);
}

INSTANTIATE_TEST_SUITE_P(HostLoop, KestraneEditor, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FdAndTimer" : "Fallback"; });

INSTANTIATE_TEST_SUITE_P(HostLoop, KestraneEditorPointer, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("FdAndTimer"); });

}  // namespace
