// The built Kestrane.clap's editor in the test host's window, typed into as a user does: real
// pointer and key events through xdotool, and the X keyboard focus moving between the host's
// window and the editor embedded in it as the plug-in moves it. A value typed under a knob
// reaches the host; Escape cancels; leaving the field commits; afterwards the host has the
// keyboard again.
#include <gtest/gtest.h>

#include <string>

#include "editor_window.hpp"

namespace {

using namespace kestrane_editor_window;

constexpr std::uint32_t kAccent = 0x70FFDD;  // also the border of an open value field

// Pixels of `colour` in the box [x0, x1) x [y0, y1).
std::size_t count_in(const kalvor_test_support::Pixels& pixels, std::uint32_t colour, int x0, int y0, int x1, int y1) {
  std::size_t count = 0;
  for (int y = std::max(0, y0); y < std::min(pixels.height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(pixels.width, x1); ++x) count += pixels.at(x, y) == colour ? 1 : 0;
  }
  return count;
}

// Where the small knobs' value texts are in a 960 x 400 editor with the controls panel open.
struct ValueSpot {
  const char* name;
  int x;
  int y;
};
constexpr ValueSpot kThresholdValue{"threshold", 286, 360};
constexpr ValueSpot kDryWetValue{"dry_wet", 450, 360};
constexpr ValueSpot kOutputGainValue{"output gain", 532, 360};

using EditorInputTest = EditorWindowTest;

// Waits until the value field under `spot` is drawn (its accent border), for at most `timeout`.
bool wait_for_value_field(const EditorSandbox& sandbox, const ValueSpot& spot, std::chrono::milliseconds timeout = 3s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    auto shot = sandbox.screenshot(std::string("field_") + spot.name);
    if (shot && count_in(*shot, kAccent, spot.x - 40, spot.y - 12, spot.x + 40, spot.y + 12) >= 40) return true;
    std::this_thread::sleep_for(80ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Clicks a value text and types into the field it opens; `key` ends the entry ("Return",
// "Escape") or, when empty, the pointer leaves the field with a click beside the knobs.
struct TypedCase {
  ValueSpot spot;
  const char* typed;
  const char* key;
};

TEST_F(EditorInputTest, ValueTypedUnderAKnobReachesTheHostAndTheHostGetsTheKeyboardBack) {
  auto& sandbox = sandbox_;
  open_editor("960x400", {"--print-params"});
  const TypedCase cases[] = {
      {kOutputGainValue, "-6 dB", "Return"},  // Enter commits
      {kThresholdValue, "-20", "Escape"},     // Escape cancels
      {kDryWetValue, "50", ""},               // leaving the field commits
  };
  bool loaded = false;
  std::vector<std::string> failures;
  if ((loaded = sandbox->wait_for_log("kestrane.list_user_presets answered", 15s))) {
    // The user works in the host first: the host's window has the keyboard.
    sandbox->focus_host_window();
    for (const auto& c : cases) {
      const std::string edits_before = std::to_string(count_of(sandbox->log(), "core.param_edit.end answered"));
      sandbox->xdotool({"mousemove", std::to_string(c.spot.x), std::to_string(c.spot.y), "click", "1"});
      // The field opens with the keyboard and keeps both: a moment later it is still there.
      bool open = wait_for_value_field(*sandbox, c.spot);
      if (open) {
        std::this_thread::sleep_for(300ms);
        open = wait_for_value_field(*sandbox, c.spot, 200ms);
      }
      if (!open) {
        failures.push_back(std::string("no field for ") + c.spot.name + " (edits ended so far: " + edits_before + ")");
        continue;
      }
      sandbox->xdotool({"key", "ctrl+a"});
      sandbox->xdotool({"type", "--delay", "30", "--", c.typed});
      if (*c.key != '\0') {
        sandbox->xdotool({"key", c.key});
      } else {
        sandbox->xdotool({"mousemove", "760", "270", "click", "1"});
      }
      if (!sandbox->wait_for_host_keyboard()) failures.push_back(std::string("the host did not get the keyboard back after ") + c.spot.name);
      park_pointer();
    }
    // The last commits reach the host before it reads the values back.
    std::this_thread::sleep_for(500ms);
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(loaded) << outcome.out << outcome.err << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << log;
  EXPECT_NE(outcome.out.find("param 2 Output Gain = 0.625 (-6.0 dB)"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("param 5 Threshold = 0.875 (-3.0 dB)"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("param 7 Dry/Wet = 0.5 (50 %)"), std::string::npos) << outcome.out;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// Where the settings panel's lists are in a 960 x 400 editor, with the button that opens it.
constexpr int kSettingsButton[] = {926, 34};
constexpr int kOversamplingList[] = {630, 142};
constexpr int kLanguageList[] = {630, 326};
constexpr std::uint32_t kActiveOption = 0x33363D;  // the highlighted entry of an open list

// Opens a list of the settings panel with the pointer and works it with the keyboard: the list is
// the page's own (drawn in its fonts), keeps the keyboard while open, and gives it back to the
// host when it closes.
TEST_F(EditorInputTest, SettingsListsOpenInThePageAndAreWorkedWithTheKeyboard) {
  auto& sandbox = sandbox_;
  open_editor("960x400");
  struct Step {
    const char* name;
    const int* at;
    std::vector<std::string> keys;
    const char* answer;  // the device's answer the choice brings, or nullptr for none
  };
  const std::vector<Step> steps = {
      // End: the last mode, QUALITY (16x).
      {"oversampling", kOversamplingList, {"End", "Return"}, "kestrane.set_oversampling answered {\"metadata\""},
      // Escape closes without a choice (and leaves the settings panel open).
      {"language_escape", kLanguageList, {"Down", "Escape"}, nullptr},
      // Home, then type-ahead: "d" is Deutsch.
      {"language", kLanguageList, {"Home", "d", "Return"}, "kestrane.set_language_settings answered {\"language\":\"de\""},
  };
  bool opened_settings = false;
  std::vector<std::string> failures;
  std::expected<kalvor_test_support::Pixels, std::string> before_oversampling = std::unexpected("not taken");
  if (sandbox->wait_for_log("kestrane.get_hover_help answered", 15s)) {
    opened_settings = click_until(*sandbox, kSettingsButton[0], kSettingsButton[1], "kestrane.get_frame_rate answered");
    // The panel has its rows once the oversampling state is there.
    opened_settings = opened_settings && sandbox->wait_for_log("kestrane.get_oversampling answered", 5s);
    for (const auto& step : steps) {
      if (!opened_settings) break;
      std::this_thread::sleep_for(300ms);
      const std::size_t language_changes = count_of(sandbox->log(), "kestrane.set_language_settings answered");
      sandbox->xdotool({"mousemove", std::to_string(step.at[0]), std::to_string(step.at[1]), "click", "1"});
      if (!sandbox->wait_for_page_keyboard()) {
        failures.push_back(std::string(step.name) + ": the open list did not keep the keyboard");
        continue;
      }
      // The list is drawn by the page, with its highlighted entry, above or below the button.
      auto shot = sandbox->screenshot(std::string("list_") + step.name);
      if (step.at == kOversamplingList) before_oversampling = shot;
      if (!shot || count_in(*shot, kActiveOption, 470, 60, 800, 400) < 1500) {
        failures.push_back(std::string(step.name) + ": no list drawn by the page");
      }
      for (const auto& key : step.keys) sandbox->xdotool({"key", key});
      if (step.answer != nullptr && !sandbox->wait_for_log(step.answer, 5s)) {
        failures.push_back(std::string(step.name) + ": the choice was not sent");
      }
      if (step.answer == nullptr && count_of(sandbox->log(), "kestrane.set_language_settings answered") != language_changes) {
        failures.push_back(std::string(step.name) + ": Escape chose an entry");
      }
      if (!sandbox->wait_for_host_keyboard()) failures.push_back(std::string(step.name) + ": the host did not get the keyboard back");
    }
  }
  park_pointer();
  std::this_thread::sleep_for(500ms);
  auto after = sandbox->screenshot("settings_after_lists");
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(opened_settings) << outcome.out << outcome.err << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << log;
  EXPECT_NE(log.find("kestrane.set_oversampling answered {\"metadata\""), std::string::npos) << log;
  const std::string settings = read_all(sandbox->settings_folder() / "settings.json");
  EXPECT_NE(settings.find("\"language\": \"de\""), std::string::npos) << settings;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  // The settings panel is still open after the lists closed (Escape closed only the list), and
  // the oversampling button shows another mode than before.
  ASSERT_TRUE(after) << after.error();
  EXPECT_GT(count_in(*after, 0x232529, 150, 20, 810, 380), 20000U);
  ASSERT_TRUE(before_oversampling) << before_oversampling.error();
  std::size_t changed = 0;
  for (int y = kOversamplingList[1] - 10; y < kOversamplingList[1] + 10; ++y) {
    for (int x = kOversamplingList[0] - 150; x < kOversamplingList[0]; ++x) changed += before_oversampling->at(x, y) != after->at(x, y) ? 1 : 0;
  }
  EXPECT_GT(changed, 100U);
}

}  // namespace
