// The built Kestrane.clap's editor in the test host's window, typed into as a user does: real
// pointer and key events through xdotool, and the X keyboard focus moving between the host's
// window and the editor embedded in it as the plug-in moves it. A value typed under a knob
// reaches the host; Escape cancels; leaving the field commits; afterwards the host has the
// keyboard again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "editor_window.hpp"

namespace {

using namespace kestrane_editor_window;

constexpr std::uint32_t kAccent = 0x70FFDD;  // also the border of an open value field
constexpr std::uint32_t kMenuBackground = 0x232529;  // the page's menus, as its dialogs

// Where the knobs' value texts are in a 960 x 400 editor with the controls panel open.
struct ValueSpot {
  const char* name;
  int x;
  int y;
};
constexpr ValueSpot kInputGainValue{"input_gain", 107, 310};
constexpr ValueSpot kThresholdValue{"threshold", 286, 360};
constexpr ValueSpot kSaturationValue{"saturation", 368, 360};
constexpr ValueSpot kDryWetValue{"dry_wet", 450, 360};
constexpr ValueSpot kOutputGainValue{"output_gain", 532, 360};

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

// Types each case as a user does, starting with the host's window holding the keyboard: the
// click opens the field, which keeps the keyboard; the keys go where the keyboard is, not to
// the window under the pointer (which rests outside the editor); afterwards the host has the
// keyboard again.
void type_under_knobs(const EditorSandbox& sandbox, std::initializer_list<TypedCase> cases, std::vector<std::string>& failures) {
  const auto park = [&] { sandbox.xdotool({"mousemove", std::to_string(kScreenWidth - 1), std::to_string(kScreenHeight - 1)}); };
  sandbox.focus_host_window();
  for (const auto& c : cases) {
    const std::string edits_before = std::to_string(count_of(sandbox.log(), "core.param_edit.end answered"));
    sandbox.xdotool({"mousemove", std::to_string(c.spot.x), std::to_string(c.spot.y), "click", "1"});
    // The field opens with the keyboard and keeps both: once the page has held the keyboard for
    // a while, the field is still there.
    if (!wait_for_value_field(sandbox, c.spot) || !sandbox.wait_for_page_keyboard() || !wait_for_value_field(sandbox, c.spot, 200ms)) {
      failures.push_back(std::string("no field with the keyboard for ") + c.spot.name + " (edits ended so far: " + edits_before + ")");
      continue;
    }
    park();
    sandbox.xdotool({"key", "ctrl+a"});
    sandbox.xdotool({"type", "--delay", "30", "--", c.typed});
    if (*c.key != '\0') {
      sandbox.xdotool({"key", c.key});
    } else {
      sandbox.xdotool({"mousemove", "760", "270", "click", "1"});
      park();
    }
    if (!sandbox.wait_for_host_keyboard()) failures.push_back(std::string("the host did not get the keyboard back after ") + c.spot.name);
  }
}

TEST_F(EditorInputTest, ValueTypedUnderAKnobReachesTheHostAndTheHostGetsTheKeyboardBack) {
  auto& sandbox = sandbox_;
  open_editor("960x400", {"--print-params"});
  bool loaded = false;
  std::vector<std::string> failures;
  if ((loaded = sandbox->wait_for_log("kestrane.list_user_presets answered", kPageStart))) {
    // The user works in the host first: the host's window has the keyboard.
    type_under_knobs(*sandbox, {
                                   {kOutputGainValue, "-6 dB", "Return"},  // Enter commits
                                   {kThresholdValue, "-20", "Escape"},     // Escape cancels
                                   // Leaving the field commits; below 1 % the host shows a decimal.
                                   {kDryWetValue, "0.5", ""},
                                   {kInputGainValue, "-.5", "Return"},     // a fraction without a leading digit
                                   {kSaturationValue, "50%", "Return"},    // another control's unit: ignored
                               },
                     failures);
    // The GR meter's "Max" field: typed into at once, Enter applies 12 dB (its scale labels
    // change) and gives the host the keyboard back.
    auto scale_before = sandbox->screenshot("gr_scale_before");
    sandbox->xdotool({"mousemove", "905", "225", "click", "1"});
    if (!sandbox->wait_for_page_keyboard()) failures.push_back("the Max field did not keep the keyboard");
    park_pointer();  // the keys go where the keyboard is, not to the window under the pointer
    sandbox->xdotool({"key", "ctrl+a"});
    sandbox->xdotool({"type", "--delay", "30", "12"});
    sandbox->xdotool({"key", "Return"});
    if (!sandbox->wait_for_host_keyboard()) failures.push_back("the host did not get the keyboard back after Max");
    const auto scale_changed = [&](const kalvor_test_support::Pixels& after) {
      std::size_t changed = 0;
      for (int y = 90; y < 200; ++y) {
        for (int x = 860; x < 896; ++x) changed += scale_before->at(x, y) != after.at(x, y) ? 1 : 0;
      }
      return changed >= 20;
    };
    if (!scale_before) {
      failures.push_back("no screenshot of the GR scale");
    } else if (auto after = sandbox->screenshot_when("gr_scale_after", scale_changed); !after || !scale_changed(*after)) {
      failures.push_back("the GR scale did not change to 12 dB");
    }
    // The last commits have reached the host.
    if (!sandbox->wait_for_params([](const std::string& params) {
          return params.find("param 2 Output Gain = 0.625 (-6.0 dB)") != std::string::npos &&
                 params.find("param 7 Dry/Wet = 0.005 (0.5 %)") != std::string::npos &&
                 params.find(" (-0.5 dB)\n") != std::string::npos;
        })) {
      failures.push_back("the host did not read the committed values: " + read_all(sandbox->params_file()));
    }
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(loaded) << outcome.out << outcome.err << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << log;
  EXPECT_NE(outcome.out.find("param 2 Output Gain = 0.625 (-6.0 dB)"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("param 5 Threshold = 0.875 (-3.0 dB)"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("param 7 Dry/Wet = 0.005 (0.5 %)"), std::string::npos) << outcome.out;
  const std::string input = between(outcome.out, "param 1 Input Gain = ", "\n");
  ASSERT_FALSE(input.empty()) << outcome.out;
  EXPECT_NEAR(std::stod(input), 11.5 / 48.0, 1e-6) << input;
  EXPECT_NE(input.find("(-0.5 dB)"), std::string::npos) << input;
  EXPECT_NE(outcome.out.find("param 4 Saturation = 0 (0.0 dB)"), std::string::npos) << outcome.out;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// Where the settings panel's lists are in a 960 x 400 editor, with the button that opens it.
constexpr int kSettingsButton[] = {926, 34};
constexpr int kOversamplingList[] = {630, 142};
constexpr int kLanguageList[] = {630, 326};
constexpr std::uint32_t kActiveOption = 0x33363D;  // the highlighted entry of an open list
constexpr std::uint32_t kPanel = 0x232529;         // the settings panel's background

// The settings panel is drawn, with no list open over it.
bool settings_panel_without_list(const kalvor_test_support::Pixels& shot) {
  return settings_panel_open(shot) && count_in(shot, kActiveOption, 470, 60, 800, 400) < 1500;
}

// Opens a list of the settings panel with the pointer and works it with the keyboard: the list is
// the page's own (drawn in its fonts) and takes the keyboard; when it closes the panel keeps it
// (Escape closed only the list, also after a choice), and Escape then closes the panel and
// gives the keyboard back to the host.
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
  if (sandbox->wait_for_log("kestrane.get_hover_help answered", kPageStart)) {
    opened_settings = click_until_drawn(*sandbox, kSettingsButton[0], kSettingsButton[1], settings_panel_open);
    for (const auto& step : steps) {
      if (!opened_settings) break;
      if (auto panel = sandbox->screenshot_when(std::string("panel_before_") + step.name, settings_panel_without_list);
          !panel || !settings_panel_without_list(*panel)) {
        failures.push_back(std::string(step.name) + ": the panel was not drawn without a list");
      }
      const std::size_t language_changes = count_of(sandbox->log(), "kestrane.set_language_settings answered");
      sandbox->xdotool({"mousemove", std::to_string(step.at[0]), std::to_string(step.at[1]), "click", "1"});
      if (!sandbox->wait_for_page_keyboard()) {
        failures.push_back(std::string(step.name) + ": the open list did not keep the keyboard");
        continue;
      }
      // The list is drawn by the page, with its highlighted entry, above or below the button.
      // The open settings panel already holds the keyboard, so the keys wait for the list itself.
      const auto list_drawn = [](const kalvor_test_support::Pixels& pixels) {
        return count_in(pixels, kActiveOption, 470, 60, 800, 400) >= 1500;
      };
      auto shot = sandbox->screenshot_when(std::string("list_") + step.name, list_drawn);
      if (step.at == kOversamplingList) before_oversampling = shot;
      if (!shot || !list_drawn(*shot)) {
        failures.push_back(std::string(step.name) + ": no list drawn by the page");
      }
      for (const auto& key : step.keys) sandbox->xdotool({"key", key});
      if (step.answer != nullptr && !sandbox->wait_for_log(step.answer, kAnswer)) {
        failures.push_back(std::string(step.name) + ": the choice was not sent");
      }
      if (step.answer == nullptr && count_of(sandbox->log(), "kestrane.set_language_settings answered") != language_changes) {
        failures.push_back(std::string(step.name) + ": Escape chose an entry");
      }
      if (!sandbox->wait_for_page_keyboard()) failures.push_back(std::string(step.name) + ": the settings panel did not keep the keyboard");
    }
  }
  park_pointer();
  // The oversampling button shows the mode chosen, over the panel without a list.
  const auto button_change = [&](const kalvor_test_support::Pixels& shot) {
    std::size_t changed = 0;
    for (int y = kOversamplingList[1] - 10; y < kOversamplingList[1] + 10; ++y) {
      for (int x = kOversamplingList[0] - 150; x < kOversamplingList[0]; ++x) changed += before_oversampling->at(x, y) != shot.at(x, y) ? 1 : 0;
    }
    return changed;
  };
  auto after = sandbox->screenshot_when("settings_after_lists", [&](const kalvor_test_support::Pixels& shot) {
    return settings_panel_without_list(shot) && (!before_oversampling || button_change(shot) > 100U);
  });
  if (opened_settings) {
    sandbox->xdotool({"key", "Escape"});
    if (!sandbox->wait_for_host_keyboard()) failures.push_back("Escape did not close the settings panel and give the host the keyboard");
  }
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
  EXPECT_GT(count_in(*after, kPanel, 150, 20, 810, 380), 20000U);
  ASSERT_TRUE(before_oversampling) << before_oversampling.error();
  EXPECT_GT(button_change(*after), 100U);
}

// The Zarn Adjust menu, opened with the pointer and worked with the keyboard in the real window:
// it keeps the keyboard while open, Escape closes it without a choice, Enter chooses, and either
// gives the keyboard back to the host. Init preset and noise peaking at -12 dBFS: the Normal
// target (3 dB of reduction) puts Input Gain at 12 + 3 = +15 dB.
TEST_F(EditorInputTest, ZarnMenuIsWorkedWithTheKeyboard) {
  auto& sandbox = sandbox_;
  constexpr int kZarnMenuButton[] = {849, 34};
  const std::string applied = "kestrane.reset_telemetry_maxima answered";
  open_editor("960x400", {"--signal", "noise:-12", "--print-params"});
  bool active = false;
  std::vector<std::string> failures;
  const auto open_menu = [&](const char* name) {
    sandbox->xdotool({"mousemove", std::to_string(kZarnMenuButton[0]), std::to_string(kZarnMenuButton[1]), "click", "1"});
    if (!sandbox->wait_for_page_keyboard()) {
      failures.push_back(std::string(name) + ": the open menu did not keep the keyboard");
      return false;
    }
    park_pointer();  // no hover highlight: what is highlighted is where the keyboard is
    sandbox->screenshot(std::string("zarn_menu_") + name);
    return true;
  };
  const std::string telemetry = "device command kestrane.get_telemetry answered {\"telemetry\":{\"clip_trace\"";
  // Waits until the page has polled `frames` more telemetry frames with data.
  const auto polled = [&](std::size_t frames) {
    return sandbox->wait_for_log(telemetry, 5s, count_of(sandbox->log(), telemetry) + frames);
  };
  if ((active = sandbox->wait_for_log(telemetry, kPageStart))) {
    // A second of peaks in the page's history (it polls some 30 frames a second).
    polled(30);
    sandbox->focus_host_window();
    if (open_menu("escape")) {
      sandbox->xdotool({"key", "Up"});
      sandbox->xdotool({"key", "Escape"});
      if (!sandbox->wait_for_host_keyboard()) failures.push_back("escape: the host did not get the keyboard back");
      // A choice would have been sent before the frames the page polls after it.
      polled(3);
      if (count_of(sandbox->log(), applied) != 0) failures.push_back("escape: Zarn Adjust ran");
    }
    if (open_menu("tab")) {
      // Tab leaves the menu: it closes, and the keyboard goes back to the host as after Escape.
      sandbox->xdotool({"key", "Tab"});
      if (!sandbox->wait_for_host_keyboard()) failures.push_back("tab: the host did not get the keyboard back");
      const auto closed = sandbox->screenshot_when("zarn_menu_after_tab", [](const kalvor_test_support::Pixels& shot) {
        return count_in(shot, kMenuBackground, 740, 56, 900, 170) < 200U;
      });
      if (!closed || count_in(*closed, kMenuBackground, 740, 56, 900, 170) >= 200U) failures.push_back("tab: the menu stayed open");
      polled(3);
      if (count_of(sandbox->log(), applied) != 0) failures.push_back("tab: Zarn Adjust ran");
    }
    if (open_menu("enter")) {
      for (const char* key : {"End", "Up", "Return"}) sandbox->xdotool({"key", key});
      if (!sandbox->wait_for_log(applied, kAnswer)) failures.push_back("enter: Zarn Adjust did not run");
      if (!sandbox->wait_for_host_keyboard()) failures.push_back("enter: the host did not get the keyboard back");
      // The 200 ms animation's edits reach the host.
      sandbox->wait_for_params([](const std::string& params) {
        const std::string input = between(params, "param 1 Input Gain = ", " (");
        return !input.empty() && std::abs(std::stod(input) - (15.0 + 12.0) / 48.0) < 0.01;
      });
    }
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(active) << outcome.out << outcome.err << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << log;
  const std::string input = between(outcome.out, "param 1 Input Gain = ", " (");
  ASSERT_FALSE(input.empty()) << outcome.out;
  EXPECT_NEAR(std::stod(input), (15.0 + 12.0) / 48.0, 0.01) << outcome.out;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// How far the controls panel's knobs have moved up in `after` from where they are in `before`
// (the knob columns, their labels and value texts; the meters beside them move by themselves):
// the shift that makes most of their pixels agree (within a shade: a notice's shadow may darken
// the panel's edge), when at least 95 % of them do.
bool alike(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 6) return false;
  }
  return true;
}

std::optional<int> knobs_moved_up(const kalvor_test_support::Pixels& before, const kalvor_test_support::Pixels& after) {
  const Box knobs{240, 262, 580, 392};
  const std::size_t area = static_cast<std::size_t>((knobs.x1 - knobs.x0) * (knobs.y1 - knobs.y0));
  std::optional<int> best;
  std::size_t best_equal = 0;
  for (int shift = 0; shift <= 160; ++shift) {
    std::size_t equal = 0;
    for (int y = knobs.y0; y < knobs.y1; ++y) {
      for (int x = knobs.x0; x < knobs.x1; ++x) equal += alike(before.at(x, y), after.at(x, y - shift)) ? 1 : 0;
    }
    if (equal > best_equal) {
      best_equal = equal;
      best = shift;
    }
  }
  if (best_equal * 100 < area * 95) return std::nullopt;
  return best;
}

// The user guide's button on a machine where no browser opens it (the sandbox's xdg-open finds
// no handler): the guide is written out, and the page says where, in an error notice at the
// bottom, in a band of its own: the controls panel has moved up above it, and its knobs still
// take a click on their values and a typed value, which reaches the host.
TEST_F(EditorInputTest, UserGuideThatNoBrowserOpenedIsNamedInANoticeThatCoversNoControl) {
  auto& sandbox = sandbox_;
  open_editor("960x400", {"--print-params"});
  constexpr int kGuideButton[] = {886, 34};
  constexpr std::uint32_t kErrorDot = 0xF26859;
  bool failed = false;
  std::vector<std::string> failures;
  std::optional<int> moved;
  std::expected<kalvor_test_support::Pixels, std::string> shot = std::unexpected("not taken");
  if (sandbox->wait_for_log("kestrane.list_user_presets answered", kPageStart)) {
    park_pointer();
    const auto before = sandbox->settled_screenshot("guide_before", Box{240, 262, 580, 392});
    failed = click_until(*sandbox, kGuideButton[0], kGuideButton[1], "device command kestrane.open_help_document failed:");
    park_pointer();
    shot = sandbox->screenshot_when("guide_not_opened", [&](const kalvor_test_support::Pixels& pixels) {
      return count_in(pixels, kErrorDot, 0, 300, 960, 400) > 20U && before && knobs_moved_up(*before, pixels).value_or(0) > 0;
    });
    if (before && shot) moved = knobs_moved_up(*before, *shot);
    if (moved) {
      type_under_knobs(*sandbox,
                       {{ValueSpot{"threshold", kThresholdValue.x, kThresholdValue.y - *moved}, "-12", "Return"},
                        {ValueSpot{"saturation", kSaturationValue.x, kSaturationValue.y - *moved}, "3", "Return"}},
                       failures);
      if (!sandbox->wait_for_params([](const std::string& params) {
            return params.find("param 5 Threshold = 0.5 (") != std::string::npos &&
                   params.find("param 4 Saturation = 0.25 (") != std::string::npos;
          })) {
        failures.push_back("the typed values did not reach the host");
      }
    }
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(failed) << outcome.out << outcome.err << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  // The device wrote the guide, and its failure names the page it wrote.
  const std::string failure = between(log, "device command kestrane.open_help_document failed: ", "\n");
  const std::string page = between(failure, "user guide: ", ".html") + ".html";
  ASSERT_GT(page.size(), 5U) << failure;
  EXPECT_TRUE(fs::exists(page)) << page;
  // An error notice (its red dot) at the bottom of the window, below the controls panel.
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_TRUE(moved) << "the knobs are not where they were, nor above it";
  EXPECT_GT(*moved, 0) << "the controls panel did not make room for the notice";
  int dot_top = 400;
  for (int y = 0; y < shot->height; ++y) {
    for (int x = 0; x < shot->width; ++x) {
      if (shot->at(x, y) == kErrorDot) dot_top = std::min(dot_top, y);
    }
  }
  EXPECT_GT(dot_top, 392 - *moved) << "the notice lies over the controls panel";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << log;
}

// The small knobs' labels, as the window shows them in each language at the smallest size and
// enlarged: every label is one or two lines of text that is not set small (its tallest line of
// ink at least 9 px high, which an 11 px label reaches and an 8 px one does not), and each stays
// inside its column, clear of its neighbours.
struct LabelCase {
  const char* language;
  int width;
  int height;
};

class KnobLabelsInTheWindow : public EditorWindowTest, public ::testing::WithParamInterface<LabelCase> {};

// The controls panel is the last 140 px above the editor's 8 px padding; its four knob columns
// of 82 px start 33 px from the right column's edge (8 + 196 + 8 px from the left). The labels
// stand in a band above the dials.
constexpr int kFirstColumn = 245, kColumn = 82;
int label_band_top(int height) { return height - 8 - 140 + 4; }
int label_band_bottom(int height) { return height - 8 - 140 + 46; }

// What is wrong with the knobs' labels in `shot`; empty when nothing is.
std::vector<std::string> label_problems(const kalvor_test_support::Pixels& shot, const std::string& language) {
  const int band_top = label_band_top(shot.height), band_bottom = label_band_bottom(shot.height);
  auto ink = [&](int x, int y) {
    const auto rgb = shot.at(x, y);
    return static_cast<int>((rgb >> 16) & 0xFF) + static_cast<int>((rgb >> 8) & 0xFF) + static_cast<int>(rgb & 0xFF) > 330;
  };
  std::vector<std::string> problems;
  for (int column = 0; column < 4; ++column) {
    const int x0 = kFirstColumn + column * kColumn, x1 = x0 + kColumn;
    std::vector<int> lines;  // height in rows of each line of ink, top to bottom
    int run = 0, gap = 0;
    for (int y = band_top; y < band_bottom; ++y) {
      bool any = false;
      for (int x = x0; x < x1 && !any; ++x) any = ink(x, y);
      if (any) {
        if (run > 0 && gap > 0) run += gap;  // a one-row gap inside a line of glyphs
        run += 1;
        gap = 0;
      } else if (run > 0 && ++gap > 1) {
        lines.push_back(run);
        run = gap = 0;
      }
    }
    if (run > 0) lines.push_back(run);
    const std::string where = language + " column " + std::to_string(column) + " lines " + ::testing::PrintToString(lines);
    if (lines.empty()) {
      problems.push_back(where + ": no label");
      continue;
    }
    if (lines.size() > 2U) problems.push_back(where + ": more than two lines");
    if (*std::max_element(lines.begin(), lines.end()) < 9) problems.push_back(where + ": set small");
    // Nothing of the label on the column's edges: it stays inside, apart from its neighbours.
    for (int y = band_top; y < band_bottom; ++y) {
      if (ink(x0, y) || ink(x0 + 1, y) || ink(x1 - 2, y) || ink(x1 - 1, y)) {
        problems.push_back(where + ": ink on the column's edge at y " + std::to_string(y));
        break;
      }
    }
  }
  return problems;
}

TEST_P(KnobLabelsInTheWindow, StayLegibleOnOneOrTwoLinesInsideTheirColumns) {
  const LabelCase c = GetParam();
  auto& sandbox = sandbox_;
  sandbox->write_settings(settings_json(c.language));
  park_pointer();
  open_editor(std::to_string(c.width) + "x" + std::to_string(c.height));
  std::expected<kalvor_test_support::Pixels, std::string> shot = std::unexpected("not taken");
  const bool loaded = sandbox->wait_for_log("kestrane.list_user_presets answered", kPageStart);
  if (loaded) {
    // The language's glyphs load once its text is shown, and the labels are fitted again then:
    // the labels as they stay once they have stopped changing.
    shot = sandbox->settled_screenshot(
        std::string("labels_") + c.language + "_" + std::to_string(c.width) + "x" + std::to_string(c.height),
        Box{kFirstColumn, label_band_top(c.height), kFirstColumn + 4 * kColumn, label_band_bottom(c.height)},
        [&](const kalvor_test_support::Pixels& pixels) { return label_problems(pixels, c.language).empty(); });
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  ASSERT_TRUE(loaded) << outcome.out << outcome.err << sandbox->log();
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_EQ(shot->width, c.width);
  EXPECT_EQ(label_problems(*shot, c.language), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LanguageAndSize, KnobLabelsInTheWindow,
                         ::testing::Values(LabelCase{"en", 960, 400}, LabelCase{"ja", 960, 400}, LabelCase{"de", 960, 400},
                                           LabelCase{"fr", 960, 400}, LabelCase{"es", 960, 400}, LabelCase{"zh-Hans", 960, 400},
                                           LabelCase{"en", 1600, 900}, LabelCase{"ja", 1600, 900}, LabelCase{"de", 1600, 900},
                                           LabelCase{"fr", 1600, 900}, LabelCase{"es", 1600, 900},
                                           LabelCase{"zh-Hans", 1600, 900}),
                         [](const ::testing::TestParamInfo<LabelCase>& info) {
                           std::string language = info.param.language;
                           std::replace(language.begin(), language.end(), '-', '_');
                           return language + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The user guide's controls diagram is the editor as it is: outside its numbered marks and the
// parts that move with the signal, it is what the window shows at 960 x 480 in English.
TEST_F(EditorInputTest, UserGuideDiagramShowsTheEditorAsItIs) {
  auto diagram = kalvor_test_support::read_image_pixels(KESTRANE_CONTROLS_DIAGRAM);
  ASSERT_TRUE(diagram) << diagram.error();
  ASSERT_EQ(diagram->width, 960);
  ASSERT_EQ(diagram->height, 480);
  // The marks' centres (help/controls-diagram.sh), each left out with a margin.
  constexpr int kMarks[][2] = {{24, 84}, {238, 86}, {498, 110}, {870, 88}, {244, 350}, {602, 358}};
  auto near_mark = [&](int x, int y) {
    for (const auto& mark : kMarks) {
      if ((x - mark[0]) * (x - mark[0]) + (y - mark[1]) * (y - mark[1]) <= 15 * 15) return true;
    }
    return false;
  };
  // The header, the Input Gain panel and the small knobs do not move with the signal.
  struct Region {
    const char* name;
    int x0, y0, x1, y1;
  };
  constexpr Region kRegions[] = {{"header", 0, 0, 960, 62}, {"input gain", 0, 62, 206, 480}, {"small knobs", 214, 330, 580, 480}};
  // Pixels of the region that are the diagram's, and all that are compared.
  auto compare = [&](const kalvor_test_support::Pixels& shot, const Region& r) {
    std::size_t same = 0, all = 0;
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        if (near_mark(x, y)) continue;
        ++all;
        same += diagram->at(x, y) == shot.at(x, y) ? 1 : 0;
      }
    }
    return std::pair{same, all};
  };
  auto matches = [&](const kalvor_test_support::Pixels& shot) {
    return std::all_of(std::begin(kRegions), std::end(kRegions), [&](const Region& r) {
      const auto [same, all] = compare(shot, r);
      return static_cast<double>(same) >= 0.98 * static_cast<double>(all);
    });
  };

  auto& sandbox = sandbox_;
  park_pointer();
  open_editor("960x480");
  std::expected<kalvor_test_support::Pixels, std::string> shot = std::unexpected("not taken");
  if (sandbox->wait_for_log("kestrane.list_user_presets answered", kPageStart)) {
    // The editor once its fonts and late layout have arrived.
    shot = sandbox->settled_screenshot("diagram_compare", std::nullopt, matches);
  }
  sandbox->finish();
  host_->join();
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_EQ(shot->width, 960);
  ASSERT_EQ(shot->height, 480);
  for (const Region& r : kRegions) {
    const auto [same, all] = compare(*shot, r);
    EXPECT_GE(static_cast<double>(same), 0.98 * static_cast<double>(all)) << r.name << ": " << same << " of " << all;
  }
}

}  // namespace
