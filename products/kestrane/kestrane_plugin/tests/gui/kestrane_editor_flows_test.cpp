// The built Kestrane.clap's editor in the test host's window under a private Xvfb, used as a
// user would: with a loud signal playing, the meters, the plot's marker and the clip waveform
// move, at the smallest size and enlarged, in English and Japanese; settings changed with the
// pointer are there again when the editor is reopened and are in the settings file; a user
// preset saved, renamed and deleted in the window changes the device's preset file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "editor_window.hpp"

namespace {

using namespace kestrane_editor_window;

// Colours the editor draws with, as the window shows them.
constexpr std::uint32_t kWaveformOutput = 0xA0A0A0;
constexpr std::uint32_t kWaveformHardClip = 0xF26859;
constexpr std::uint32_t kGainReductionHard = 0xCE6B61;
constexpr std::uint32_t kMeterRms = 0x91CDBF;
constexpr std::uint32_t kAccent = 0x70FFDD;

std::size_t differing_pixels(const kalvor_test_support::Pixels& a, const kalvor_test_support::Pixels& b) {
  if (a.width != b.width || a.height != b.height) return static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
  std::size_t count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) count += a.at(x, y) != b.at(x, y) ? 1 : 0;
  }
  return count;
}

// The waveform shows the output with the hard-clipped part above it, the GR meter shows hard
// reduction and the output meter its levels: none of them is empty.
bool shows_loud_signal(const kalvor_test_support::Pixels& shot) {
  return shot.count(kWaveformOutput) > 1500U && shot.count(kWaveformHardClip) > 600U &&
         shot.count(kGainReductionHard) > 150U && shot.count(kMeterRms) > 300U;
}

const char* const kTelemetryWithData = "device command kestrane.get_telemetry answered {\"telemetry\":{\"clip_trace\"";

using EditorFlowTest = EditorWindowTest;

struct LoudCase {
  int width;
  int height;
  const char* language;
};

class KestraneEditorLoud : public EditorFlowTest, public ::testing::WithParamInterface<LoudCase> {};

TEST_P(KestraneEditorLoud, MetersPlotAndWaveformMoveWithALoudSignal) {
  const LoudCase c = GetParam();
  const std::string name = std::string("loud_") + c.language + "_" + std::to_string(c.width) + "x" + std::to_string(c.height);
  auto& sandbox = sandbox_;
  sandbox->write_settings(settings_json(c.language));
  // No hover text over the editor: the pointer rests outside its window.
  sandbox->xdotool({"mousemove", std::to_string(kScreenWidth - 1), std::to_string(kScreenHeight - 1)});
  // Bursts of changing loudness peaking 6 dB over full scale: the default curve clips the loud
  // ones hard. (White noise clipped this hard draws a steady picture: its bucket peaks differ
  // by less than a pixel, and the editor draws whole pixels only.)
  open_editor(std::to_string(c.width) + "x" + std::to_string(c.height), {"--signal", "beat:6"});

  const bool active = sandbox->wait_for_log(kTelemetryWithData, kPageStart);
  std::expected<kalvor_test_support::Pixels, std::string> first = std::unexpected("not taken"), second = first;
  if (active) {
    // The first moment: once the waveform, its clipped part and the meters have drawn (right
    // after the page loaded, its fonts can hold the page up long enough for the telemetry to
    // read as stale for a moment, and on a loaded machine the waveform fills in over a while).
    const auto until = std::chrono::steady_clock::now() + 12s;
    do {
      first = sandbox->screenshot(name + "_1");
    } while (first && !shows_loud_signal(*first) && std::chrono::steady_clock::now() < until);
    // The next moment: the picture has moved on.
    if (first) {
      second = sandbox->screenshot_when(name + "_2", [&](const kalvor_test_support::Pixels& shot) {
        return shows_loud_signal(shot) && differing_pixels(*first, shot) > 300U;
      });
    }
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(active) << outcome.out << outcome.err << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("editor: audio stopped after"), std::string::npos) << outcome.out;
  EXPECT_NE(log.find(std::string("kestrane.get_language_settings answered {\"language\":\"") + c.language + "\""),
            std::string::npos);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  for (const auto* shot : {&*first, &*second}) {
    EXPECT_EQ(shot->width, c.width);
    EXPECT_EQ(shot->height, c.height);
    EXPECT_TRUE(shows_loud_signal(*shot)) << "output " << shot->count(kWaveformOutput) << ", hard clip "
                                          << shot->count(kWaveformHardClip) << ", GR " << shot->count(kGainReductionHard)
                                          << ", RMS " << shot->count(kMeterRms);
  }
  // Music never draws the same picture twice: the waveform scrolls and the meters move.
  EXPECT_GT(differing_pixels(*first, *second), 300U);
}

INSTANTIATE_TEST_SUITE_P(SizeAndLanguage, KestraneEditorLoud,
                         ::testing::Values(LoudCase{960, 400, "en"}, LoudCase{960, 400, "ja"}, LoudCase{1400, 860, "en"},
                                           LoudCase{1400, 860, "ja"}),
                         [](const ::testing::TestParamInfo<LoudCase>& info) {
                           return std::string(info.param.language) + "_" + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// Where the controls are in a 960 x 400 editor.
constexpr int kSettingsButton[] = {926, 34};
constexpr int kFrameRate60[] = {717, 193};
constexpr int kHoverHelpOff[] = {560, 237};

TEST_F(EditorFlowTest, SettingsChangedWithThePointerAreReadBackAfterReopening) {
  auto& sandbox = sandbox_;
  // Both openings last until the test says it is done with them (finish()): the first one is
  // closed by the test once its settings are changed, however long the page took for that on a
  // loaded machine; the host's own 600 s (its largest) is only a backstop.
  open_editor("960x400", {"--reopen-after", "600"});

  bool changed = false, reopened = false, read_back = false;
  std::expected<kalvor_test_support::Pixels, std::string> shot = std::unexpected("not taken");
  // The page has loaded both settings it shows at start before the panel is opened.
  if (sandbox->wait_for_log("kestrane.get_hover_help answered \"shown\"", kPageStart) &&
      sandbox->wait_for_log("kestrane.get_frame_rate answered 30", kAnswer)) {
    changed = click_until_drawn(*sandbox, kSettingsButton[0], kSettingsButton[1], settings_panel_open) &&
              click_until(*sandbox, kFrameRate60[0], kFrameRate60[1], "kestrane.set_frame_rate answered 60") &&
              click_until(*sandbox, kHoverHelpOff[0], kHoverHelpOff[1], "kestrane.set_hover_help answered \"hidden\"");
    sandbox->xdotool({"mousemove", std::to_string(kScreenWidth - 1), std::to_string(kScreenHeight - 1)});
    // Close and reopen; the reopened page loads what was saved, and the panel shows it.
    sandbox->finish();
    reopened = changed && sandbox->wait_for_log("kestrane.get_hover_help answered \"hidden\"", kPageStart) &&
               sandbox->wait_for_log("kestrane.get_frame_rate answered 60", kAnswer);
    read_back = reopened && click_until_drawn(*sandbox, kSettingsButton[0], kSettingsButton[1], settings_panel_open);
    if (read_back) {
      sandbox->xdotool({"mousemove", std::to_string(kScreenWidth - 1), std::to_string(kScreenHeight - 1)});
      // The panel drawn with what it read.
      shot = sandbox->screenshot_when("settings_reopened", [](const kalvor_test_support::Pixels& pixels) {
        return pixels.at(kFrameRate60[0], kFrameRate60[1] - 8) == kAccent;
      });
    }
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(changed) << outcome.out << outcome.err << log;
  ASSERT_TRUE(reopened) << outcome.out << log;
  ASSERT_TRUE(read_back) << outcome.out << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("editor: closed, opening again"), std::string::npos) << outcome.out;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  // The settings file holds both, beside what it held before.
  const std::string settings = read_all(sandbox->settings_folder() / "settings.json");
  EXPECT_NE(settings.find("\"frame_rate\": 60"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"hover_help\": \"hidden\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"crash_reporting_consent\": false"), std::string::npos) << settings;

  // The reopened panel shows 60 fps chosen (accent) and Hover help off (the neutral choice).
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->at(kFrameRate60[0], kFrameRate60[1] - 8), kAccent);
  EXPECT_NE(shot->at(kFrameRate60[0] - 157, kFrameRate60[1] - 8), kAccent);
  EXPECT_NE(shot->at(kHoverHelpOff[0] + 157, kHoverHelpOff[1] - 7), kAccent);
}

// Where the browser's controls are in a 960 x 400 editor, once a user preset is shown, and where
// what they open is drawn.
constexpr int kPresetActions[] = {913, 100};
constexpr int kRenameAction[] = {790, 169};
constexpr int kDeleteAction[] = {785, 199};
constexpr int kConfirmDelete[] = {607, 242};
constexpr Box kActionsMenu{700, 150, 890, 215};
constexpr Box kConfirmDialog{360, 200, 600, 260};
constexpr Box kPresetList{0, 120, 320, 400};

TEST_F(EditorFlowTest, UserPresetSavedRenamedAndDeletedInTheWindowChangesThePresetFile) {
  auto& sandbox = sandbox_;
  open_editor("960x400");
  const fs::path file = sandbox->settings_folder() / "user_presets.json";
  // Types a name into the preset dialog's field, which has the keyboard as soon as the dialog
  // is open (no click into it), and confirms it; false when the keyboard did not stay in the page.
  auto type_name = [&](const std::string& name) {
    if (!sandbox->wait_for_page_keyboard()) return false;
    sandbox->xdotool({"key", "ctrl+a"});
    sandbox->xdotool({"type", "--delay", "20", name});
    sandbox->xdotool({"key", "Return"});
    return true;
  };
  bool saved = false, renamed = false, deleted = false, keyboard_kept = false;
  std::string after_save, after_rename;
  if (sandbox->wait_for_log("kestrane.list_user_presets answered", kPageStart)) {
    sandbox->focus_host_window();
    // The preset name in the header opens the browser, which lists the user presets afresh.
    if (click_until(*sandbox, 480, 34, "kestrane.list_user_presets answered")) {
      // Down to the end of the list, to "Save Current…"; the saved preset becomes the one shown.
      sandbox->xdotool({"mousemove", "160", "300"});
      const auto list = sandbox->settled_screenshot("preset_list", kPresetList, {}, 300ms, 5s);
      sandbox->xdotool({"click", "--repeat", "8", "--delay", "20", "5"});
      if (list) {
        (void)sandbox->settled_screenshot("preset_list_scrolled", kPresetList,
                                          [&](const kalvor_test_support::Pixels& shot) { return differ_in(*list, shot, kPresetList); },
                                          300ms, 5s);
      }
      sandbox->xdotool({"mousemove", "80", "367", "click", "1"});
      saved = type_name("Window Test") && sandbox->wait_for_log("kestrane.save_user_preset answered", kAnswer);
      // The dialog closed with Enter; the browser, still open, keeps the keyboard.
      keyboard_kept = saved && sandbox->wait_for_page_keyboard();
      after_save = read_all(file);
    }
    if (saved && click_and_see(*sandbox, kPresetActions[0], kPresetActions[1], kActionsMenu)) {
      sandbox->xdotool({"mousemove", std::to_string(kRenameAction[0]), std::to_string(kRenameAction[1]), "click", "1"});
      renamed = type_name("Renamed Test") && sandbox->wait_for_log("kestrane.rename_user_preset answered", kAnswer);
      after_rename = read_all(file);
    }
    if (renamed && click_and_see(*sandbox, kPresetActions[0], kPresetActions[1], kActionsMenu) &&
        click_and_see(*sandbox, kDeleteAction[0], kDeleteAction[1], kConfirmDialog)) {
      sandbox->xdotool({"mousemove", std::to_string(kConfirmDelete[0]), std::to_string(kConfirmDelete[1]), "click", "1"});
      deleted = sandbox->wait_for_log("kestrane.delete_user_preset answered", kAnswer);
    }
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(saved) << outcome.out << outcome.err << log;
  EXPECT_TRUE(keyboard_kept);
  // What was saved is the editor's state: the default Threshold of -3 dB.
  EXPECT_NE(after_save.find("\"name\": \"Window Test\""), std::string::npos) << after_save;
  EXPECT_NE(after_save.find("\"threshold\": 0.875"), std::string::npos) << after_save;
  ASSERT_TRUE(renamed) << log;
  EXPECT_NE(after_rename.find("\"name\": \"Renamed Test\""), std::string::npos) << after_rename;
  EXPECT_EQ(after_rename.find("Window Test"), std::string::npos) << after_rename;
  ASSERT_TRUE(deleted) << log;
  const std::string after_delete = read_all(file);
  EXPECT_EQ(after_delete.find("Renamed Test"), std::string::npos) << after_delete;
  EXPECT_NE(after_delete.find("\"presets\": []"), std::string::npos) << after_delete;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// Zarn Adjust from the header, with the Init preset (target 0 dB) and noise peaking at -12 dBFS:
// Saturation stays 0, Threshold has no ratio to keep and stays -3 dB, and Input Gain places the
// peak at 0 dBFS: +12 dB. The host reads the edited value back.
TEST_F(EditorFlowTest, ZarnAdjustSetsInputGainFromThePeakTheWindowMeasured) {
  auto& sandbox = sandbox_;
  open_editor("960x400", {"--signal", "noise:-12", "--print-params"});
  bool applied = false;
  if (sandbox->wait_for_log(kTelemetryWithData, kPageStart)) {
    // A second of peaks in the page's history (the page polls some 30 frames a second), then
    // the Zarn button.
    sandbox->wait_for_log(kTelemetryWithData, 5s, count_of(sandbox->log(), kTelemetryWithData) + 30);
    applied = click_until(*sandbox, 809, 34, "kestrane.reset_telemetry_maxima answered");
    // The 200 ms animation's edits reach the host.
    sandbox->wait_for_params([](const std::string& params) {
      const std::string input = between(params, "param 1 Input Gain = ", " (");
      return !input.empty() && std::abs(std::stod(input) - (12.0 + 12.0) / 48.0) < 0.01;
    });
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(applied) << outcome.out << outcome.err << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  const std::string input = between(outcome.out, "param 1 Input Gain = ", " (");
  ASSERT_FALSE(input.empty()) << outcome.out;
  EXPECT_NEAR(std::stod(input), (12.0 + 12.0) / 48.0, 0.01) << outcome.out;
  // With audio playing the edits reached the plug-in through process, never params.flush.
  EXPECT_NE(outcome.out.find("params.flush 0 times"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("param 5 Threshold = 0.875 (-3.0 dB)"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("param 4 Saturation = 0 (0.0 dB)"), std::string::npos) << outcome.out;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
