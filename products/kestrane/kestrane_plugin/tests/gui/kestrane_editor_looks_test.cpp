// The built Kestrane.clap's editor in the test host's window under a private Xvfb, in each of
// its six languages at the smallest size and enlarged, with a user preset of the longest name
// (64 characters without a space) active and the page's menus open: the Zarn target menu, the
// preset actions menu and the language list, each with its keyboard item ringed in the focus
// colour. The screenshots are kept in $KESTRANE_EDITOR_SCREENSHOT_DIR when it is set, to be
// looked at.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "editor_window.hpp"

namespace {

using namespace kestrane_editor_window;

// The ring around a menu's keyboard item (the theme's focus colour) and the item's fill.
constexpr std::uint32_t kFocusRing = 0x70FFDD;
constexpr std::uint32_t kHighlightFill = 0x33363D;
constexpr const char* kLongName = "ParallelDrumBusClipperForTheLoudestClubMasterWithSoftKneeAndGlue";

struct LooksCase {
  int width;
  int height;
  const char* language;
};

// The top edge of a keyboard item's ring inside the rectangle [left, right) x [top, bottom):
// pixels of the ring's colour with the item's fill 3 px below them (a filled control of the
// accent colour, such as a chosen "On", has no such edge).
std::size_t ring_edge(const kalvor_test_support::Pixels& shot, int left, int top, int right, int bottom) {
  std::size_t count = 0;
  for (int y = std::max(0, top); y < std::min(bottom, shot.height - 3); ++y) {
    for (int x = std::max(0, left); x < std::min(right, shot.width); ++x) {
      count += shot.at(x, y) == kFocusRing && shot.at(x, y + 3) == kHighlightFill ? 1 : 0;
    }
  }
  return count;
}

class KestraneEditorLooks : public EditorWindowTest, public ::testing::WithParamInterface<LooksCase> {};

TEST_P(KestraneEditorLooks, LongPresetNameAndOpenMenusInEveryLanguage) {
  const LooksCase c = GetParam();
  const int w = c.width;
  const std::string name = std::string("looks_") + c.language + "_" + std::to_string(c.width) + "x" + std::to_string(c.height);
  sandbox_->write_settings(settings_json(c.language));
  std::ofstream(sandbox_->settings_folder() / "user_presets.json")
      << R"({"schema_version": 1, "presets": [{"id": "user:1", "name": ")" << kLongName
      << R"(", "values": {"input_gain": 0.4, "output_gain": 0.7, "saturation": 0.3, "threshold": 0.6, "dry_wet": 0.8, "oversampling_mode": "balanced", "adaa_enabled": true}}]})";
  park_pointer();
  // Three menus one after another take a while on a loaded machine: the window stays open until
  // the test is done with it, for up to 90 s.
  open_editor(std::to_string(c.width) + "x" + std::to_string(c.height), {"--signal", "noise:-6", "--seconds", "90"});

  // Where the controls are: the header's columns keep their places from the window's edges and
  // centre; the settings lists sit in the centred panel.
  const int centre = w / 2;
  const int list_y = c.height == 400 ? 320 : 529;
  auto click = [&](int x, int y) { sandbox_->xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); };
  // One click (these buttons toggle: a second click would undo the first) and the page's answer.
  auto click_and_wait = [&](int x, int y, const std::string& text) {
    const std::size_t before = count_of(sandbox_->log(), text);
    click(x, y);
    return sandbox_->wait_for_log(text, kAnswer, before + 1);
  };
  // The window has drawn something new inside `box` since `before` and then the same picture
  // there twice in a row: what a click opened is drawn there.
  using Shot = std::expected<kalvor_test_support::Pixels, std::string>;
  auto drawn_anew = [&](const Shot& before, Box box) {
    if (!before) return false;
    const auto anew = [&](const kalvor_test_support::Pixels& shot) { return differ_in(*before, shot, box); };
    const auto shot = sandbox_->settled_screenshot(name + "_drawn", box, anew, 1ms, kAnswer);
    return shot && anew(*shot);
  };
  // Opens a menu with a click and photographs it once its keyboard item is ringed in the area
  // given (left, top, right, bottom): the top edge of a ring around an item at least 170 px
  // wide. A loaded machine can take a while to draw it. Before the click, the keyboard is where
  // the click before left it: with the host when that click handed it back (a hand-back still
  // on its way would take the keyboard from the menu that just opened), with the page while a
  // panel of the page (the preset browser, the settings) is open, which keeps it.
  int menus_with_keyboard = 0;
  auto open_menu = [&](int x, int y, const std::string& what, std::array<int, 4> area, bool in_panel) {
    (void)(in_panel ? sandbox_->wait_for_page_keyboard() : sandbox_->wait_for_host_keyboard());
    click(x, y);
    menus_with_keyboard += sandbox_->wait_for_page_keyboard(300ms) ? 1 : 0;
    return sandbox_->screenshot_when(name + "_" + what, [&](const kalvor_test_support::Pixels& shot) {
      return ring_edge(shot, area[0], area[1], area[2], area[3]) > 120U;
    }, kAnswer);
  };
  // A menu's second click on its button has closed it: its ringed item is gone.
  auto menu_closed = [&](std::array<int, 4> area) {
    const auto shot = sandbox_->screenshot_when(name + "_closed", [&](const kalvor_test_support::Pixels& pixels) {
      return ring_edge(pixels, area[0], area[1], area[2], area[3]) <= 120U;
    }, kAnswer);
    return shot && ring_edge(*shot, area[0], area[1], area[2], area[3]) <= 120U;
  };
  const std::array<int, 4> zarn_area{w - 320, 52, w, 200}, actions_area{w - 320, 110, w, 240}, list_area{centre, 0, w, c.height};
  // Where the preset browser draws its list, on the left (the editor's Input Gain panel when it
  // is closed); the active user preset's heading beside its actions button; the settings'
  // language list button.
  const Box browser_list{20, 80, 160, c.height - 20}, preset_heading{centre, 70, w - 100, 130},
      language_button{centre + 100, list_y - 8, centre + 220, list_y + 8};
  Shot zarn = std::unexpected("not taken"), actions = zarn, language = zarn;
  bool loaded = false, active = false, browser = false, settings = false;
  // The page has read the user presets and then the active preset once it asks for gain link.
  if (sandbox_->wait_for_log("kestrane.get_gain_link answered", kPageStart)) {
    loaded = true;
    // "<" from Init wraps to the last preset of the catalog: the user preset with the long name.
    // Loaded once its last value, Dry/Wet 80 %, reached the device.
    active = click_and_wait(centre - 135, 34, "kestrane.set_active_preset answered") &&
             sandbox_->wait_for_log("\"text\":\"80 %\"", kAnswer);
    if (active) {
      zarn = open_menu(w - 109, 34, "zarn_menu", zarn_area, false);  // the Zarn menu's "▼"
      click(w - 109, 34);
      // The preset browser, drawn with the active user preset and its actions button (where
      // the Zarn menu was drawn until it closed).
      const bool zarn_closed = menu_closed(zarn_area);
      const Shot before = sandbox_->screenshot(name + "_before_browser");
      browser = zarn_closed && click_and_wait(centre, 34, "kestrane.list_user_presets answered") &&
                drawn_anew(before, preset_heading);
    }
    if (browser) {
      actions = open_menu(w - 46, 100, "preset_actions", actions_area, true);  // the active user preset's actions
      click(w - 46, 100);
      // Closed, the menu leaves the browser's close button to the next click; closed, the
      // browser leaves the settings button, at the same place, to the one after.
      const bool browser_closed = menu_closed(actions_area) && click_and_see(*sandbox_, w - 33, 34, browser_list);
      // The settings, drawn with the language list's button.
      const Shot before = sandbox_->screenshot(name + "_before_settings");
      settings = browser_closed && click_and_wait(w - 33, 34, "kestrane.get_frame_rate answered") &&
                 drawn_anew(before, language_button);
    }
    if (settings) {
      language = open_menu(centre + 159, list_y, "language_list", list_area, true);
    }
  }
  sandbox_->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox_->log();
  ASSERT_TRUE(loaded) << outcome.out << outcome.err << log;
  ASSERT_TRUE(active) << log;
  ASSERT_TRUE(browser) << log;
  ASSERT_TRUE(settings) << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_NE(log.find(std::string("\"name\":\"") + kLongName + "\""), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  for (const Shot* shot : {&zarn, &actions, &language}) {
    ASSERT_TRUE(*shot) << shot->error();
    EXPECT_EQ((*shot)->width, c.width);
    EXPECT_EQ((*shot)->height, c.height);
  }
  // Each menu holds the keyboard, and is open under (or over) its button with its keyboard item
  // ringed.
  EXPECT_EQ(menus_with_keyboard, 3);
  for (const auto& [shot, area] : {std::pair{&zarn, zarn_area}, std::pair{&actions, actions_area}, std::pair{&language, list_area}}) {
    EXPECT_GT(ring_edge(**shot, area[0], area[1], area[2], area[3]), 120U);
  }
}

INSTANTIATE_TEST_SUITE_P(LanguageAndSize, KestraneEditorLooks,
                         ::testing::ValuesIn([] {
                           std::vector<LooksCase> cases;
                           for (const char* language : {"en", "ja", "de", "fr", "es", "zh-Hans"}) {
                             cases.push_back({960, 400, language});
                             cases.push_back({1600, 900, language});
                           }
                           return cases;
                         }()),
                         [](const ::testing::TestParamInfo<LooksCase>& info) {
                           std::string language = info.param.language;
                           std::erase(language, '-');
                           return language + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
