// Where the built Kestrane.clap keeps the user's files, with the XDG folder variables unset, set
// to absolute paths and set to relative ones: a user works with the editor in the test host's
// window (changes a setting, generates the support file, saves a user preset, opens the user
// guide) and every file lands in its folder: settings and presets in the configuration folder,
// the log in the state folder, the support archive, the guide and the web view's data in the
// cache folder, the bridge's connection file in the private temporary folder. Nothing is
// written under ~/Library, and nothing beside the host's working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "editor_window.hpp"
#include "kalvor_test_support/temp_home.hpp"

namespace {

using namespace kestrane_editor_window;

constexpr std::uint32_t kAccent = 0x70FFDD;

// Where the controls are in a 960 x 640 editor (the settings panel needs no scrolling there).
constexpr int kSettingsButton[] = {926, 34};
constexpr int kFrameRate60[] = {717, 267};
constexpr int kSupportFileButton[] = {524, 513};
constexpr int kSupportDialogGenerate[] = {668, 417};
constexpr int kCloseSettings[] = {786, 121};
constexpr int kPresetName[] = {480, 34};
constexpr int kSaveCurrent[] = {80, 439};
constexpr int kPresetNameField[] = {480, 316};
constexpr int kClosePresets[] = {926, 34};
constexpr int kUserGuideButton[] = {886, 34};
// Where what the clicks open or close is drawn, away from what is clicked.
constexpr Box kSettingsPanel{200, 200, 700, 480};
constexpr Box kNameDialog{380, 290, 580, 340};
constexpr Box kPresetList{20, 100, 300, 400};

struct FolderCase {
  const char* name;
  // The value the three variables get: "" leaves them unset, "/" gives each an absolute
  // folder of the sandbox, anything else is given as it is (a relative path).
  const char* value;
};
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class KestraneUserFiles : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    // The host inherits this process's environment: no folder variable of the session that runs
    // the tests reaches it.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      saved_.emplace_back(std::make_unique<kalvor_test_support::ScopedEnv>(name))->unset();
    }
    std::string name = std::string("files_") + GetParam().name;
    auto sandbox = EditorSandbox::start(name, 1600, 1000);
    if (!sandbox) GTEST_SKIP() << sandbox.error();
    sandbox_.emplace(std::move(*sandbox));
  }

  // Every path below the sandbox (the web view's and font caches summed up by their folder),
  // for the failure messages.
  std::string listing() const {
    std::string out;
    const fs::path root = sandbox_->dir();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      out += fs::relative(it->path(), root).string() + "\n";
      if (it->is_directory() && (it->path().filename() == "webview" || it->path().filename() == "fontconfig")) {
        it.disable_recursion_pending();
      }
    }
    return out;
  }

  std::vector<std::unique_ptr<kalvor_test_support::ScopedEnv>> saved_;
  std::optional<EditorSandbox> sandbox_;
};

std::size_t lines_in(const fs::path& file, const std::string& text) { return count_of(read_all(file), text); }

bool wait_for_line(const fs::path& log, const std::string& text, std::chrono::milliseconds timeout,
                   std::size_t times = 1) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (lines_in(log, text) < times) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(30ms);
  }
  return true;
}

std::vector<fs::path> files_in(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); ++it) {
    if (it->path().extension() == extension) found.push_back(it->path());
  }
  return found;
}

TEST_P(KestraneUserFiles, EveryFileLandsInItsFolder) {
  auto& sandbox = *sandbox_;
  const FolderCase folders = GetParam();
  const fs::path dir = sandbox.dir();
  const fs::path home = dir / "home";
  const fs::path cwd = dir / "cwd";
  fs::remove_all(home / ".config");  // made by the sandbox for the other window tests
  fs::create_directories(cwd);

  std::vector<std::pair<std::string, std::string>> env{
      {"DISPLAY", sandbox.display()},
      {"HOME", home.string()},
      {"TMPDIR", (dir / "tmp").string()},
      {"PATH", (dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
      {"TESK_LOG", "info,kestrane_plugin::gui::commands=debug"},
      {"KESTRANE_SENTRY", "0"}};
  fs::path config = home / ".config", state = home / ".local/state", cache = home / ".cache";
  const std::string value = folders.value;
  if (value == "/") {
    config = dir / "xdg/config";
    state = dir / "xdg/state";
    cache = dir / "xdg/cache";
  }
  if (!value.empty()) {
    env.emplace_back("XDG_CONFIG_HOME", value == "/" ? config.string() : value + "/config");
    env.emplace_back("XDG_STATE_HOME", value == "/" ? state.string() : value + "/state");
    env.emplace_back("XDG_CACHE_HOME", value == "/" ? cache.string() : value + "/cache");
  }
  const fs::path settings = config / "Marrowick/Kestrane";
  const fs::path log = state / "Marrowick/Kestrane/Kestrane Latest.log";
  const fs::path product_cache = cache / "Marrowick/Kestrane";
  const fs::path bridge = dir / "tmp" / ("marrowick-" + std::to_string(::getuid())) / "marrowick_gui_bridge";

  // The consent already given (no prompt over the editor) and the browser bridge switched on.
  fs::create_directories(settings);
  std::ofstream(settings / "settings.json")
      << R"({"schema_version": 5, "language": "en", "controls_visibility": "open",)"
      << R"( "diagnostics": {"crash_reporting_consent": false}, "enable_gui_bridge": true})";
  // The system's opener, which records what the plug-in asked it to open.
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "opened.txt").string()
                                          << "'\n";
  fs::permissions(dir / "bin" / "xdg-open", fs::perms(0755));

  sandbox.xdotool({"mousemove", "1599", "999"});
  // The host runs in its own working folder (env -C), without this process changing its own:
  // the host is started on a thread of its own, at a time of its own.
  std::optional<HostRun> host;
  host.emplace(std::vector<std::string>{"/usr/bin/env", "-C", cwd.string(), fs::absolute(CLI_PATH).string(), "editor",
                                        fs::absolute(KESTRANE_BUNDLE_PATH).string(), "--size", "960x640", "--seconds",
                                        "60", "--until-file", sandbox.done_file()},
               env);

  // Clicks at `point` until the log gains a line with `text`; a click is repeated only after
  // three seconds without it, so that a button that opens a panel is not pressed again for one
  // slow answer (as click_until in editor_window.hpp).
  auto click_until = [&](const int (&point)[2], const std::string& text) {
    const std::size_t seen = lines_in(log, text);
    for (int attempt = 0; attempt < 10; ++attempt) {
      sandbox.xdotool({"mousemove", std::to_string(point[0]), std::to_string(point[1]), "click", "1"});
      if (wait_for_line(log, text, 3s, seen + 1)) return true;
    }
    return false;
  };
  auto click = [&](const int (&point)[2]) {
    sandbox.xdotool({"mousemove", std::to_string(point[0]), std::to_string(point[1]), "click", "1"});
  };
  // Opens the support dialog (its Generate button shows in the accent colour) and confirms it.
  auto generate_support_file = [&] {
    const auto dialog_open = [](const kalvor_test_support::Pixels& shot) {
      return shot.at(kSupportDialogGenerate[0] + 32, kSupportDialogGenerate[1] - 7) == kAccent;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
      click(kSupportFileButton);
      auto shot = sandbox.screenshot_when("support_dialog", dialog_open, 2s);
      if (shot && dialog_open(*shot)) {
        click(kSupportDialogGenerate);
        return wait_for_line(log, "kestrane.generate_support_file answered", 20s);
      }
    }
    return false;
  };

  bool loaded = false, connection_file_seen = false, setting = false, support = false, preset = false, guide = false;
  if ((loaded = wait_for_line(log, "kestrane.get_frame_rate answered 30", 20s))) {
    connection_file_seen = files_in(bridge, ".json").size() == 1;
    setting = click_until_drawn(sandbox, kSettingsButton[0], kSettingsButton[1], settings_panel_open) &&
              click_until(kFrameRate60, "kestrane.set_frame_rate answered 60");
    support = setting && generate_support_file();
    if (support) click_and_see(sandbox, kCloseSettings[0], kCloseSettings[1], kSettingsPanel);
    if (support && click_until(kPresetName, "kestrane.list_user_presets answered")) {
      click_and_see(sandbox, kSaveCurrent[0], kSaveCurrent[1], kNameDialog);
      sandbox.focus_host_window();
      click(kPresetNameField);
      sandbox.wait_for_page_keyboard();
      sandbox.xdotool({"type", "--delay", "20", "Files Test"});
      sandbox.xdotool({"key", "Return"});
      preset = wait_for_line(log, "kestrane.save_user_preset answered", 5s);
      click_and_see(sandbox, kClosePresets[0], kClosePresets[1], kPresetList);
    }
    guide = preset && click_until(kUserGuideButton, "kestrane.open_help_document answered");
  }
  sandbox.finish();
  const auto& outcome = host->join();
  const std::string files = listing();
  ASSERT_TRUE(loaded) << outcome.out << outcome.err << files;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(connection_file_seen) << files;
  ASSERT_TRUE(setting && support && preset && guide)
      << "setting " << setting << " support " << support << " preset " << preset << " guide " << guide << "\n"
      << read_all(log) << files;

  // The configuration folder: the settings with the change, the user preset.
  EXPECT_NE(read_all(settings / "settings.json").find("\"frame_rate\": 60"), std::string::npos) << files;
  EXPECT_NE(read_all(settings / "user_presets.json").find("\"name\": \"Files Test\""), std::string::npos) << files;
  // The cache folder: the support archive and the guide, as they were handed to the opener; the
  // web view's data.
  EXPECT_TRUE(fs::is_regular_file(product_cache / "Support/Kestrane Support.zip")) << files;
  const auto guides = fs::exists(product_cache / "help") ? std::vector<fs::directory_entry>(
                                                               fs::directory_iterator(product_cache / "help"), {})
                                                         : std::vector<fs::directory_entry>{};
  ASSERT_EQ(guides.size(), 1u) << files;
  EXPECT_TRUE(fs::is_regular_file(guides[0].path() / "en.html")) << files;
  EXPECT_EQ(read_all(dir / "opened.txt"),
            (product_cache / "Support").string() + "\n" + (guides[0].path() / "en.html").string() + "\n");
  EXPECT_TRUE(fs::is_directory(cache / "Marrowick/com.marrowick.kestrane/webview/com.marrowick.kestrane")) << files;
  // The state folder: the log this test read.
  EXPECT_NE(read_all(log).find("Kestrane session_header"), std::string::npos);
  // The connection file went when the editor closed.
  EXPECT_TRUE(files_in(bridge, ".json").empty()) << files;

  // Nothing under ~/Library, nothing of ours elsewhere below HOME when the folders are set
  // elsewhere, nothing relative to the host's working folder.
  EXPECT_FALSE(fs::exists(home / "Library")) << files;
  if (value == "/") {
    for (const fs::path& folder : {home / ".config", home / ".local/state", home / ".cache/Marrowick"}) {
      EXPECT_FALSE(fs::exists(folder)) << folder << "\n" << files;
    }
  }
  EXPECT_TRUE(fs::is_empty(cwd)) << files;
}

// A user preset file that no longer parses (a hand edit left a trailing comma) is moved aside
// when the plug-in is made, before any editor is open; the editor that opens then names the
// moved file in an error notice, in the page's language.
class DamagedUserFiles : public EditorWindowTest {};

TEST_F(DamagedUserFiles, APresetFileThatDoesNotParseIsMovedAsideAndTheEditorNamesIt) {
  auto& sandbox = sandbox_;
  constexpr std::uint32_t kErrorDot = 0xF26859;
  const std::string broken = R"({"schema_version": 1, "presets": [],})";
  sandbox->write_settings(settings_json("ja"));
  std::ofstream(sandbox->settings_folder() / "user_presets.json") << broken;
  park_pointer();
  open_editor("960x400");
  std::expected<kalvor_test_support::Pixels, std::string> shot = std::unexpected("not taken");
  const bool loaded = sandbox->wait_for_log("kestrane.list_user_presets answered", kPageStart);
  if (loaded) {
    // The error notice (its red dot) comes up at the bottom of the editor.
    shot = sandbox->screenshot_when("preset_file_moved_aside_ja", [&](const kalvor_test_support::Pixels& pixels) {
      return count_in(pixels, kErrorDot, 0, 300, 960, 400) > 20U;
    });
  }
  sandbox->finish();
  const auto& outcome = host_->join();
  const std::string log = sandbox->log();
  ASSERT_TRUE(loaded) << outcome.out << outcome.err << log;
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  const std::string moved = between(log, "Kestrane user preset file could not be read and was moved aside: ", "\n");
  ASSERT_FALSE(moved.empty()) << log;
  EXPECT_EQ(read_all(moved), broken);
  EXPECT_EQ(fs::path(moved).parent_path(), sandbox->settings_folder());
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_GT(count_in(*shot, kErrorDot, 0, 300, 960, 400), 20U);
}

INSTANTIATE_TEST_SUITE_P(XdgFolders, KestraneUserFiles,
                         ::testing::Values(FolderCase{"Unset", ""}, FolderCase{"Absolute", "/"},
                                           FolderCase{"Relative", "relative"}),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
