// The built Kestrane.clap's modal panels and dialogs in the test host's window, worked with the
// keyboard alone after the click that opened them (real X key events through xdotool): the
// page keeps the X keyboard while a modal is open (the pointer release that opened it does not
// hand it to the host), Tab and Shift+Tab move inside it with a focus ring that can be seen,
// Enter and Space on a focused button act, arrow keys move a radio group and the preset list,
// Tab leaves a menu and closes it, Escape closes a modal, and the host gets the keyboard back
// when the last modal closes. The host's window gets none of those keys: the host prints every
// key its window receives, and only the key typed after the hand-back is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "editor_window.hpp"

namespace {

using namespace kestrane_editor_window;

constexpr std::uint32_t kAccent = 0x70FFDD;  // the focus ring, and the accent of chosen segments
constexpr std::uint32_t kDialog = 0x232529;  // the background of dialogs and panels
constexpr std::uint32_t kErrorDot = 0xF26859;

// Where the editor's controls are at 960 x 400.
constexpr int kSettingsButton[] = {926, 34};
constexpr int kSettingsClose[] = {786, 47};
constexpr int kProductName[] = {55, 34};
constexpr int kPresetName[] = {480, 34};
constexpr int kConsentTitle[] = {400, 124};
// Boxes [x0, y0, x1, y1) of buttons that open with the focus: the support file dialog's
// "Generate", the Delete preset dialog's "Cancel"; and the preset name in the preset browser.
constexpr int kSupportGenerate[] = {622, 282, 716, 313};
constexpr int kDeleteCancel[] = {484, 227, 564, 258};
constexpr int kBrowserPresetName[] = {364, 19, 604, 49};

class EditorKeyboardTest : public EditorWindowTest {
 protected:
  // Presses the keys one after another (xdotool names), with the pointer away from the editor.
  void keys(std::initializer_list<const char*> names) const {
    for (const char* name : names) sandbox_->xdotool({"key", name});
  }

  // Clicks at `at` to open a modal and waits until `opened` says it is there (the page may take
  // a moment to draw it); the page then keeps the keyboard (the pointer release did not hand it
  // to the host). The pointer rests outside the editor afterwards.
  bool opened_with_keyboard(const int (&at)[2], const std::string& name, const std::function<bool()>& opened) {
    sandbox_->xdotool({"mousemove", std::to_string(at[0]), std::to_string(at[1]), "click", "1"});
    const auto until = std::chrono::steady_clock::now() + 8s;
    bool there = opened();
    while (!there && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      there = opened();
    }
    if (!there) {
      failures_.push_back(name + ": did not open");
      return false;
    }
    const bool held = sandbox_->wait_for_page_keyboard();
    if (!held) failures_.push_back(name + ": the page did not keep the keyboard");
    park_pointer();
    return held;
  }

  // Whether the window shows at least `least` pixels of dialog background in the box.
  std::function<bool()> shows_dialog(int x0, int y0, int x1, int y1, std::size_t least) const {
    return [this, x0, y0, x1, y1, least] {
      auto shot = sandbox_->screenshot("keyboard_opening");
      return shot && count_in(*shot, kDialog, x0, y0, x1, y1) >= least;
    };
  }

  // Waits until the window shows a focus ring in the band between the boxes `outer` and `inner`
  // ([x0, y0, x1, y1)): at least `least` pixels of the ring's colour there (a ring cut by what
  // holds it, a single edge, has far fewer); false when it did not within 3 s.
  bool ring_between(const std::string& name, const Box& outer, const Box& inner, std::size_t least) const {
    const auto ring = [&](const kalvor_test_support::Pixels& shot) {
      return count_in(shot, kAccent, outer.x0, outer.y0, outer.x1, outer.y1) -
                 count_in(shot, kAccent, inner.x0, inner.y0, inner.x1, inner.y1) >=
             least;
    };
    const auto shot = sandbox_->screenshot_when(name, ring, 3s);
    return shot && ring(*shot);
  }
  // A ring drawn around the button `box` (outside it), or inside it.
  bool ring_around(const std::string& name, const int (&box)[4], std::size_t least) const {
    return ring_between(name, Box{box[0] - 6, box[1] - 6, box[2] + 6, box[3] + 6}, Box{box[0], box[1], box[2], box[3]}, least);
  }
  bool ring_inside(const std::string& name, const int (&box)[4], std::size_t least) const {
    return ring_between(name, Box{box[0], box[1], box[2], box[3]}, Box{box[0] + 6, box[1] + 6, box[2] - 6, box[3] - 6}, least);
  }

  // Whether the log has gained a line with `text` since `before` such lines.
  std::function<bool()> logged(const std::string& text) const {
    const std::size_t before = count_of(sandbox_->log(), text);
    return [this, text, before] { return count_of(sandbox_->log(), text) > before; };
  }

  void expect_page_keyboard(const std::string& name) {
    if (!sandbox_->wait_for_page_keyboard()) failures_.push_back(name + ": the page did not keep the keyboard");
  }

  // The last modal closed: the host has the keyboard, and a key typed now reaches its window.
  void expect_host_keyboard(const std::string& name) {
    if (!sandbox_->wait_for_host_keyboard()) {
      failures_.push_back(name + ": the host did not get the keyboard back");
      return;
    }
    sandbox_->xdotool({"key", "h"});
  }

  // Closes the editor and checks what every test checks: no failure on the way, a clean exit,
  // no error in the log, and the host's window got exactly the keys typed after hand-backs.
  void finish_and_check(std::size_t hand_backs) {
    std::this_thread::sleep_for(300ms);  // the last key reaches the host before it closes
    sandbox_->finish();
    const auto& outcome = host_->join();
    log_ = sandbox_->log();
    EXPECT_TRUE(failures_.empty()) << ::testing::PrintToString(failures_) << "\n" << log_;
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
    EXPECT_EQ(host_keys(outcome.out), std::vector<std::string>(hand_backs, "h")) << outcome.out;
  }

  std::vector<std::string> failures_;
  std::string log_;
};

// The settings panel: Tab draws the focus ring, the frame-rate radio group is one Tab stop moved
// with the arrow keys, Space on "Generate" opens the support file dialog above the panel, which
// opens with the focus (and its ring) on its own "Generate", and Space generates the file. The
// opener fails (a desktop without a file manager): the file is written, the dialog closes and a
// notice names it, while the panel keeps the keyboard; Escape closes the panel.
TEST_F(EditorKeyboardTest, SettingsPanelAndSupportFileDialog) {
  auto& sandbox = sandbox_;
  const fs::path bin = sandbox->dir() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  open_editor("960x400", {}, {{"PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}});
  bool loaded = false, ring = false;
  std::expected<kalvor_test_support::Pixels, std::string> notice = std::unexpected("not taken");
  if ((loaded = sandbox->wait_for_log("kestrane.get_hover_help answered", kPageStart))) {
    sandbox->focus_host_window();
    if (opened_with_keyboard(kSettingsButton, "settings", logged("kestrane.get_frame_rate answered")) &&
        sandbox->wait_for_log("kestrane.get_oversampling answered", kAnswer)) {
      // Focus starts on the title; Tab goes to the close button, with its ring.
      keys({"Tab"});
      const auto until = std::chrono::steady_clock::now() + 2s;
      do {
        auto shot = sandbox->screenshot("keyboard_settings_ring");
        ring = shot && count_in(*shot, kAccent, kSettingsClose[0] - 24, kSettingsClose[1] - 24, kSettingsClose[0] + 24,
                                kSettingsClose[1] + 24) >= 40;
      } while (!ring && std::chrono::steady_clock::now() < until);
      // ADAA's help, ADAA, Oversampling's help, Oversampling, Frame rate's help, Frame rate.
      keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Right"});
      if (!sandbox->wait_for_log("kestrane.set_frame_rate answered 60", kAnswer)) failures_.push_back("the arrow did not choose 60 fps");
      // Nine stops on: Hover help, Auto Zarn, Language, consent (with their help) and the
      // support file's help, then "Generate".
      keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
      if (!ring_around("keyboard_support_dialog", kSupportGenerate, 300)) {
        failures_.push_back("the support file dialog opened without a ring on its focused button");
      }
      keys({"space"});
      if (!sandbox->wait_for_log("device command kestrane.generate_support_file failed", kAnswer)) {
        failures_.push_back("the support file dialog's Generate did not run");
      }
      expect_page_keyboard("the settings panel after the support file");
      std::this_thread::sleep_for(300ms);
      notice = sandbox->screenshot("keyboard_support_notice");
      keys({"Escape"});
      expect_host_keyboard("settings");
    }
  }
  finish_and_check(1);
  ASSERT_TRUE(loaded) << log_;
  EXPECT_TRUE(ring) << "no focus ring on the close button";
  EXPECT_NE(read_all(sandbox->settings_folder() / "settings.json").find("\"frame_rate\": 60"), std::string::npos);
  // The file is there, and the device's failure names it (the page shows that path).
  const fs::path archive = sandbox->dir() / "cache" / "Marrowick" / "Kestrane" / "Support" / "Kestrane Support.zip";
  EXPECT_TRUE(fs::is_regular_file(archive));
  EXPECT_NE(log_.find("Failed to open Kestrane support file folder: " + archive.string() + ": xdg-open exited with status 3"),
            std::string::npos)
      << log_;
  // The dialog closed and the error notice is at the bottom, over the still open panel.
  ASSERT_TRUE(notice) << notice.error();
  EXPECT_GT(count_in(*notice, kErrorDot, 0, 300, 960, 400), 20U);
  EXPECT_GT(count_in(*notice, kDialog, 150, 20, 810, 250), 20000U);
}

// About: Tab to "Open Source Licenses", Enter shows the licenses (the dialog grows), Escape goes
// back, a second Escape closes it.
TEST_F(EditorKeyboardTest, AboutAndItsLicenses) {
  auto& sandbox = sandbox_;
  open_editor("960x400");
  bool loaded = false;
  std::expected<kalvor_test_support::Pixels, std::string> licenses = std::unexpected("not taken"), back = licenses;
  // Dialog background left of the About dialog, where only the wider licenses view reaches
  // (its margin beside the text area).
  auto licenses_shown = [](const kalvor_test_support::Pixels& shot) { return count_in(shot, kDialog, 122, 100, 144, 300) > 3000U; };
  if ((loaded = sandbox->wait_for_log("kestrane.list_user_presets answered", kPageStart))) {
    sandbox->focus_host_window();
    if (opened_with_keyboard(kProductName, "about", shows_dialog(240, 90, 720, 310, 60000))) {
      keys({"Tab", "Return"});
      const auto until = std::chrono::steady_clock::now() + 3s;
      do {
        licenses = sandbox->screenshot("keyboard_about_licenses");
      } while (licenses && !licenses_shown(*licenses) && std::chrono::steady_clock::now() < until);
      keys({"Escape"});
      expect_page_keyboard("about after its licenses");
      back = sandbox->screenshot("keyboard_about_back");
      keys({"Escape"});
      expect_host_keyboard("about");
    }
  }
  finish_and_check(1);
  ASSERT_TRUE(loaded) << log_;
  ASSERT_TRUE(licenses && back);
  EXPECT_TRUE(licenses_shown(*licenses));
  EXPECT_FALSE(licenses_shown(*back));
}

// The preset browser with 40 user presets: the list is one Tab stop (Tab passes it on the way to
// "Save Current…"), walked with End, Home and a typed letter; the preset name's focus ring is
// whole. In the actions menu of the preset typed to ("Keys Test"), Tab closes the menu and moves
// on; the Delete dialog opens with the focus and its ring on "Cancel", which Space presses.
// Rename (Down, Down, Enter) renames; Delete again (Tab to "Delete", Space) deletes; "Save
// Current…" (eight Tabs from the title, Enter) saves a typed name. The browser keeps the
// keyboard throughout; Escape closes it.
TEST_F(EditorKeyboardTest, PresetBrowserAndItsDialogs) {
  auto& sandbox = sandbox_;
  const fs::path file = sandbox->settings_folder() / "user_presets.json";
  const std::string values = R"({"input_gain": 0.25, "output_gain": 0.75, "saturation": 0, "threshold": 0.875, "dry_wet": 1,)"
                             R"( "oversampling_mode": "balanced", "adaa_enabled": true})";
  {
    std::ofstream out(file);
    out << R"({"schema_version": 1, "presets": [)";
    for (int i = 1; i < 40; ++i) {
      out << R"({"id": "user:)" << i << R"(", "name": "User )" << (i < 10 ? "0" : "") << i << R"(", "values": )" << values << "}, ";
    }
    out << R"({"id": "user:40", "name": "Keys Test", "values": )" << values << "}]}";
  }
  open_editor("960x400");
  bool loaded = false;
  std::string after_rename, after_delete;
  const auto menu_open = [&] {
    auto shot = sandbox->screenshot("keyboard_actions_menu");
    return shot && count_in(*shot, kDialog, 752, 120, 930, 218) >= 8000U;
  };
  if ((loaded = sandbox->wait_for_log("kestrane.list_user_presets answered", kPageStart))) {
    sandbox->focus_host_window();
    if (opened_with_keyboard(kPresetName, "browser", logged("kestrane.list_user_presets answered"))) {
      // From the title: the previous preset, the preset name (its ring whole inside the bar).
      keys({"Tab", "Tab"});
      if (!ring_inside("keyboard_browser_name", kBrowserPresetName, 500)) {
        failures_.push_back("no whole focus ring on the preset name");
      }
      // Next preset, Auto Zarn's help, Auto Zarn, close, the list (at the active preset); its
      // last entry, its first, and the one whose name begins with K.
      keys({"Tab", "Tab", "Tab", "Tab", "Tab", "End", "Home", "k"});
      // "Save Current…", Load, the actions; the menu opens, and Tab closes it and moves on.
      keys({"Tab", "Tab", "Tab", "Down"});
      const auto until = std::chrono::steady_clock::now() + 3s;
      bool opened = menu_open();
      while (!opened && std::chrono::steady_clock::now() < until) opened = menu_open();
      keys({"Tab"});
      const auto closed = sandbox->screenshot_when("keyboard_actions_closed", [](const kalvor_test_support::Pixels& shot) {
        return count_in(shot, kDialog, 752, 120, 930, 218) < 2000U;
      });
      if (!opened || !closed || count_in(*closed, kDialog, 752, 120, 930, 218) >= 2000U) {
        failures_.push_back("Tab did not close the actions menu");
      }
      expect_page_keyboard("browser after Tab in the menu");
      // Back to the actions: Delete opens with its ring on "Cancel", and Space cancels.
      keys({"shift+Tab", "Down", "End", "Return"});
      if (!ring_around("keyboard_delete_dialog", kDeleteCancel, 200)) {
        failures_.push_back("the Delete dialog opened without a ring on its focused button");
      }
      keys({"space"});
      expect_page_keyboard("browser after the cancelled Delete");
      keys({"Down", "Down", "Return"});
      std::this_thread::sleep_for(300ms);
      keys({"ctrl+a"});
      sandbox->xdotool({"type", "--delay", "20", "Renamed Keys"});
      keys({"Return"});
      if (!sandbox->wait_for_log("kestrane.rename_user_preset answered", kAnswer)) failures_.push_back("Rename did not rename");
      after_rename = read_all(file);
      keys({"Down", "End", "Return"});
      std::this_thread::sleep_for(300ms);
      keys({"Tab", "space"});
      if (!sandbox->wait_for_log("kestrane.delete_user_preset answered", kAnswer)) failures_.push_back("Delete did not delete");
      after_delete = read_all(file);
      // Focus is back on the browser's title (the deleted preset's actions went): eight stops on,
      // past the list's one, is "Save Current…".
      keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"});
      std::this_thread::sleep_for(300ms);
      sandbox->xdotool({"type", "--delay", "20", "Saved Keys"});
      keys({"Return"});
      if (!sandbox->wait_for_log("kestrane.save_user_preset answered", kAnswer)) failures_.push_back("Save did not save");
      expect_page_keyboard("browser after Save");
      keys({"Escape"});
      expect_host_keyboard("browser");
    }
  }
  finish_and_check(1);
  ASSERT_TRUE(loaded) << log_;
  // The preset typed to was the one renamed, after the cancelled Delete left it.
  EXPECT_NE(after_rename.find("\"name\": \"Renamed Keys\""), std::string::npos) << after_rename;
  EXPECT_NE(after_rename.find("\"id\": \"user:40\""), std::string::npos) << after_rename;
  EXPECT_EQ(after_rename.find("\"name\": \"Keys Test\""), std::string::npos) << after_rename;
  EXPECT_EQ(after_delete.find("Renamed Keys"), std::string::npos) << after_delete;
  EXPECT_NE(after_delete.find("\"name\": \"User 39\""), std::string::npos) << after_delete;
  EXPECT_NE(read_all(file).find("\"name\": \"Saved Keys\""), std::string::npos) << read_all(file);
}

// The first-run consent prompt: a click into it gives the page the keyboard; Escape does not
// dismiss the question; Tab, Tab, Space answers "Allow".
TEST_F(EditorKeyboardTest, ConsentPrompt) {
  auto& sandbox = sandbox_;
  sandbox->write_settings(R"({"schema_version": 5, "language": "en", "controls_visibility": "open"})");
  open_editor("960x400");
  bool loaded = false;
  if ((loaded = sandbox->wait_for_log("kestrane.get_diagnostic_settings answered", kPageStart))) {
    sandbox->focus_host_window();
    // The prompt is on screen from the start; a click into it gives the page the keyboard.
    const auto prompt = shows_dialog(260, 88, 700, 310, 60000);
    const auto until = std::chrono::steady_clock::now() + 8s;
    while (!prompt() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    if (opened_with_keyboard(kConsentTitle, "consent", prompt)) {
      keys({"Escape"});
      expect_page_keyboard("consent after Escape");
      keys({"Tab", "Tab", "space"});
      if (!sandbox->wait_for_log("kestrane.set_diagnostic_settings answered", kAnswer)) failures_.push_back("the answer was not sent");
      expect_host_keyboard("consent");
    }
  }
  finish_and_check(1);
  ASSERT_TRUE(loaded) << log_;
  EXPECT_NE(read_all(sandbox->settings_folder() / "settings.json").find("\"crash_reporting_consent\": true"), std::string::npos);
}

}  // namespace
