// What the window tests of the built Kestrane.clap share: a sandbox with its own Xvfb, home,
// temporary and log folders for one run of the test host's editor mode; the host run on a
// thread while the test drives the X pointer and keyboard with xdotool; waits on the plug-in's
// log file; screenshots of the host's window.
//
//     auto sandbox = EditorSandbox::start("flows");
//     if (!sandbox) GTEST_SKIP() << sandbox.error();
//     HostRun host({CLI_PATH, "editor", KESTRANE_BUNDLE_PATH, "--until-file", sandbox->done_file()}, sandbox->env());
//     ASSERT_TRUE(sandbox->wait_for_log("kestrane.get_oversampling answered"));
//     sandbox->xdotool({"mousemove", "480", "34", "click", "1"});
//     sandbox->finish();  // the host closes the editor
//     const auto& outcome = host.join();
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/xvfb.hpp"

namespace kestrane_editor_window {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between the first `start` in `text` and the next `end` after it; empty if either is missing.
inline std::string between(const std::string& text, const std::string& start, const std::string& end) {
  const auto from = text.find(start);
  if (from == std::string::npos) return {};
  const auto to = text.find(end, from + start.size());
  if (to == std::string::npos) return {};
  return text.substr(from + start.size(), to - from - start.size());
}

inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// The lines of `text` that contain `needle`, in order.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Bounds of the waits for what a window test needs, not waits: a test goes on as soon as what
// it waits for is there. They are sized for a loaded machine with two cores, where a new
// editor's X server, web-view helper and web process took more than 15 s before its page even
// started loading, and an answer to a keystroke or click several seconds.
//   kPageStart: a new editor's page has started and answered its first commands.
//   kAnswer: the page has answered what the test just did.
constexpr std::chrono::seconds kPageStart{60};
constexpr std::chrono::seconds kAnswer{20};

// One allowance of time for all the waits of a test: each wait may take what is left of it.
// On an idle machine every wait ends as soon as what it waits for is there; on a loaded one
// the page may take long for one step and little for the next.
class Allowance {
 public:
  explicit Allowance(std::chrono::milliseconds total) : until_(std::chrono::steady_clock::now() + total) {}
  std::chrono::milliseconds left() const {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
    return std::max(rest, std::chrono::milliseconds(0));
  }

 private:
  std::chrono::steady_clock::time_point until_;
};

// The test host program and its run on a thread of the test.
class HostRun {
 public:
  HostRun(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env)
      : thread_([this, args = std::move(args), env = std::move(env)] { outcome_ = kalvor_test_support::run_program(args, env); }) {}
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;
  ~HostRun() {
    if (thread_.joinable()) thread_.join();
  }
  const kalvor_test_support::RunOutcome& join() {
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }

 private:
  kalvor_test_support::RunOutcome outcome_;
  std::thread thread_;
};

// A box of the window: [x0, x1) x [y0, y1).
struct Box {
  int x0, y0, x1, y1;
};

// Whether `a` and `b` differ inside `box` (anywhere when none is given).
inline bool differ_in(const kalvor_test_support::Pixels& a, const kalvor_test_support::Pixels& b,
                      std::optional<Box> box = std::nullopt) {
  if (a.width != b.width || a.height != b.height) return true;
  const Box in = box.value_or(Box{0, 0, a.width, a.height});
  for (int y = std::max(0, in.y0); y < std::min(a.height, in.y1); ++y) {
    for (int x = std::max(0, in.x0); x < std::min(a.width, in.x1); ++x) {
      if (a.at(x, y) != b.at(x, y)) return true;
    }
  }
  return false;
}

class EditorSandbox {
 public:
  // A fresh Xvfb of `width` x `height` and fresh folders named after `name`. The error says why
  // there is no X server (the test is then skipped).
  static std::expected<EditorSandbox, std::string> start(const std::string& name, int width = 1280, int height = 800) {
    auto server = kalvor_test_support::XvfbServer::start(width, height);
    if (!server) return std::unexpected(server.error());
    EditorSandbox sandbox(std::move(*server),
                          fs::temp_directory_path() / ("kestrane_editor_" + name + "_" + std::to_string(::getpid())));
    std::error_code ignored;
    fs::remove_all(sandbox.dir_, ignored);
    fs::create_directories(sandbox.dir_ / "home");
    fs::create_directories(sandbox.dir_ / "tmp");
    fs::create_directories(sandbox.settings_folder());
    // The system's opener, as on a machine without a browser: it has no way to open anything
    // (xdg-open's exit status 3), at once, and no test opens a real browser.
    fs::create_directories(sandbox.dir_ / "bin");
    std::ofstream(sandbox.dir_ / "bin" / "xdg-open") << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    fs::permissions(sandbox.dir_ / "bin" / "xdg-open", fs::perms(0755));
    return sandbox;
  }
  EditorSandbox(EditorSandbox&& other) noexcept
      : xvfb_(std::move(other.xvfb_)), dir_(std::exchange(other.dir_, {})), host_window_(other.host_window_) {}
  EditorSandbox& operator=(EditorSandbox&&) = delete;
  ~EditorSandbox() {
    if (dir_.empty()) return;
    xvfb_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const std::string& display() const { return xvfb_->display(); }
  const fs::path& dir() const { return dir_; }
  fs::path log_file() const { return dir_ / "logs" / "Kestrane Latest.log"; }
  std::string log() const { return read_all(log_file()); }
  // Where the plug-in keeps settings.json and user_presets.json.
  fs::path settings_folder() const { return dir_ / "home" / ".config" / "Marrowick" / "Kestrane"; }
  // The test host's --params-file: every parameter as the host reads it, while the editor is open.
  fs::path params_file() const { return dir_ / "params.txt"; }
  // Waits until the host reads the parameters so that `holds` is true of their lines
  // ("param 2 Output Gain = 0.625 (-6.0 dB)"); false when `timeout` passed first.
  bool wait_for_params(const std::function<bool(const std::string&)>& holds, std::chrono::milliseconds timeout = kAnswer) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!holds(read_all(params_file()))) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }
  // Created by finish(); the host's --until-file.
  std::string done_file() const { return (dir_ / "done").string(); }

  // The host's environment: this sandbox's display, folders and opener, the page's commands and
  // its waiting telemetry polls logged.
  std::vector<std::pair<std::string, std::string>> env() const {
    const char* path = std::getenv("PATH");
    return {{"DISPLAY", display()},
            {"PATH", (dir_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
            {"HOME", (dir_ / "home").string()},
            {"TMPDIR", (dir_ / "tmp").string()},
            {"XDG_CONFIG_HOME", (dir_ / "home" / ".config").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
            {"TESK_LOG_DIR", (dir_ / "logs").string()},
            {"TESK_LOG", "info,kestrane_plugin::gui::commands=debug,kestrane_core_device::commands=debug"}};
  }

  // The global settings the plug-in reads when it starts.
  void write_settings(const std::string& json) const { std::ofstream(settings_folder() / "settings.json") << json; }

  // Waits until the log file holds `text` at least `times` times; false when `timeout` passed first.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = kAnswer, std::size_t times = 1) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (count_of(log(), text) < times) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }

  // xdotool with these arguments on the sandbox's display. The host's window sits at the
  // screen's origin (no window manager), so screen and editor coordinates are the same.
  void xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    const auto outcome = kalvor_test_support::run_program(args, {{"DISPLAY", display()}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  }

  // The test host's editor window, once it is mapped (waits at most `timeout`). Found once and
  // then remembered: the host keeps one window for its whole run. Searching the window tree
  // again while the editor's windows come and go (a page reloading, a helper starting) fails
  // with BadWindow when a window goes in the middle of the walk, so the remembered window is
  // only checked to be still there (its name read), and searched for again only when it is gone.
  std::optional<std::uint64_t> host_window(std::chrono::milliseconds timeout = kAnswer) const {
    if (host_window_ && window_exists(*host_window_)) return host_window_;
    host_window_.reset();
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto outcome = kalvor_test_support::run_program(
          {"/usr/bin/xdotool", "search", "--name", "^Kestrane Test Host editor$"}, {{"DISPLAY", display()}});
      if (outcome.exit_code == 0 && !outcome.out.empty()) {
        host_window_ = std::stoull(outcome.out);
        return host_window_;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Whether the X window `id` is there on the sandbox's display.
  bool window_exists(std::uint64_t id) const {
    const auto outcome =
        kalvor_test_support::run_program({"/usr/bin/xdotool", "getwindowname", std::to_string(id)}, {{"DISPLAY", display()}});
    return outcome.exit_code == 0;
  }

  // Gives the host's window the keyboard, as a window manager does when the user clicks it.
  void focus_host_window() const {
    if (auto window = host_window()) xdotool({"windowfocus", "--sync", std::to_string(*window)});
  }

  // The X window that has the keyboard now; 0 when none could be read.
  std::uint64_t focused_window() const {
    const auto outcome = kalvor_test_support::run_program({"/usr/bin/xdotool", "getwindowfocus"}, {{"DISPLAY", display()}});
    if (outcome.exit_code != 0 || outcome.out.empty()) return 0;
    return std::stoull(outcome.out);
  }

  // Waits until the editor has kept the keyboard (the focus is not with the host's window) for
  // `hold` without a break, as it does while a text field or an open list of the page has focus;
  // false when that did not happen within `timeout`.
  bool wait_for_page_keyboard(std::chrono::milliseconds hold = 400ms, std::chrono::milliseconds timeout = kAnswer) const {
    const auto window = host_window();
    if (!window) return false;
    const auto until = std::chrono::steady_clock::now() + timeout;
    auto since = std::chrono::steady_clock::now();
    bool held = false;
    while (std::chrono::steady_clock::now() < until) {
      const auto focus = focused_window();
      const auto now = std::chrono::steady_clock::now();
      if (focus == 0 || focus == *window) {
        held = false;
      } else if (!held) {
        held = true;
        since = now;
      } else if (now - since >= hold) {
        return true;
      }
      std::this_thread::sleep_for(30ms);
    }
    return false;
  }

  // Waits until the keyboard is with the host's own window (not the editor embedded in it);
  // false when it did not come back within `timeout`.
  bool wait_for_host_keyboard(std::chrono::milliseconds timeout = kAnswer) const {
    const auto window = host_window();
    if (!window) return false;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (focused_window() != *window) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }

  std::expected<kalvor_test_support::Pixels, std::string> screenshot(const std::string& name) const {
    auto window = host_window();
    if (!window) return std::unexpected(std::string("the host's window is not there"));
    auto png = kalvor_test_support::screenshot_window(*xvfb_, *window, dir_ / (name + ".png"));
    if (!png) return std::unexpected(png.error());
    keep(*png);
    return kalvor_test_support::read_image_pixels(*png);
  }

  // Screenshots until one shows what `ready` looks for (the page has drawn it), for at most
  // `timeout`; the last one taken either way, so that the test's checks say what is missing.
  std::expected<kalvor_test_support::Pixels, std::string> screenshot_when(
      const std::string& name, const std::function<bool(const kalvor_test_support::Pixels&)>& ready,
      std::chrono::milliseconds timeout = kAnswer) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto shot = screenshot(name);
      if ((shot && ready(*shot)) || std::chrono::steady_clock::now() >= until) return shot;
      std::this_thread::sleep_for(50ms);
    }
  }

  // A screenshot once the page has drawn what `ready` looks for (when given) and has then drawn
  // nothing new inside `box` ([x0, x1) x [y0, y1), the whole window when not given) for `quiet`:
  // its fonts and late layout have arrived. For at most `timeout`; then the last one taken.
  std::expected<kalvor_test_support::Pixels, std::string> settled_screenshot(
      const std::string& name, std::optional<Box> box = std::nullopt,
      const std::function<bool(const kalvor_test_support::Pixels&)>& ready = {},
      std::chrono::milliseconds quiet = 1s, std::chrono::milliseconds timeout = 20s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    auto last = screenshot(name);
    auto since = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(100ms);
      auto next = screenshot(name);
      const auto now = std::chrono::steady_clock::now();
      if (!last || !next || differ_in(*last, *next, box) || (ready && !ready(*next))) since = now;
      last = std::move(next);
      if (now - since >= quiet || now >= until) return last;
    }
  }

  // Copies a picture into $KESTRANE_EDITOR_SCREENSHOT_DIR when it is set, to be looked at.
  static void keep(const fs::path& png) {
    if (const char* folder = std::getenv("KESTRANE_EDITOR_SCREENSHOT_DIR")) {
      std::error_code ignored;
      fs::copy_file(png, fs::path(folder) / png.filename(), fs::copy_options::overwrite_existing, ignored);
    }
  }

  // Tells the host (--until-file) that the test is done with the window (with --reopen-after,
  // first with its first opening).
  void finish() const { std::ofstream(done_file()) << "done\n"; }

 private:
  EditorSandbox(kalvor_test_support::XvfbServer server, fs::path dir) : xvfb_(std::move(server)), dir_(std::move(dir)) {}
  std::optional<kalvor_test_support::XvfbServer> xvfb_;
  fs::path dir_;
  mutable std::optional<std::uint64_t> host_window_;  // see host_window()
};

// Pixels of `colour` in the box [x0, x1) x [y0, y1).
inline std::size_t count_in(const kalvor_test_support::Pixels& pixels, std::uint32_t colour, int x0, int y0, int x1,
                            int y1) {
  std::size_t count = 0;
  for (int y = std::max(0, y0); y < std::min(pixels.height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(pixels.width, x1); ++x) count += pixels.at(x, y) == colour ? 1 : 0;
  }
  return count;
}

// A settings file that has the diagnostics question answered, so no prompt lies over the
// editor, and the controls panel open, so the small knobs and the output meter show.
inline std::string settings_json(const std::string& language) {
  return R"({"schema_version": 5, "language": ")" + language +
         R"(", "controls_visibility": "open", "diagnostics": {"crash_reporting_consent": false}})";
}

// The keys the test host's own window got, by name, in order (the host prints each).
inline std::vector<std::string> host_keys(const std::string& host_out) {
  std::vector<std::string> keys;
  for (const auto& line : lines_with(host_out, "editor: host key ")) keys.push_back(line.substr(line.rfind(' ') + 1));
  return keys;
}

// Clicks at (x, y) until the log gains a line with `text` (the page may still be drawing what
// the click needs); false when none came. A click is repeated only after three seconds without
// the line, so that a button that opens a panel is not pressed again for one slow answer (the
// second press would land on the panel's backdrop and close it).
inline bool click_until(const EditorSandbox& sandbox, int x, int y, const std::string& text) {
  const std::size_t before = count_of(sandbox.log(), text);
  for (int attempt = 0; attempt < 10; ++attempt) {
    sandbox.xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    if (sandbox.wait_for_log(text, 3s, before + 1)) return true;
  }
  return false;
}

// Clicks at (x, y) until the window shows what `drawn` looks for (the page may still be starting
// and miss the first clicks); a click is repeated only after five seconds without it (a
// screenshot alone takes a second or two on a loaded machine), so that a button that opens and
// closes a panel is not pressed twice for one opening. False when it never showed.
inline bool click_until_drawn(const EditorSandbox& sandbox, int x, int y,
                              const std::function<bool(const kalvor_test_support::Pixels&)>& drawn) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    sandbox.xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    const auto shot = sandbox.screenshot_when("clicked", drawn, 5s);
    if (shot && drawn(*shot)) return true;
  }
  return false;
}

// The settings panel is open (its background fills the middle of the editor).
inline bool settings_panel_open(const kalvor_test_support::Pixels& shot) {
  std::size_t panel = 0;
  for (int y = 20; y < std::min(shot.height, 380); ++y) {
    for (int x = 150; x < std::min(shot.width, 810); ++x) panel += shot.at(x, y) == 0x232529 ? 1 : 0;
  }
  return panel > 20000U;
}

// Clicks at (x, y) and waits until the page has drawn something new inside `box` (what the
// click opens or closes there, away from the hover look of what was clicked); false when nothing
// changed there within `timeout`.
inline bool click_and_see(const EditorSandbox& sandbox, int x, int y, Box box,
                          std::chrono::milliseconds timeout = kAnswer) {
  const auto before = sandbox.screenshot("before_click");
  sandbox.xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  if (!before) return false;
  const auto changed = [&](const kalvor_test_support::Pixels& shot) { return differ_in(*before, shot, box); };
  const auto after = sandbox.screenshot_when("after_click", changed, timeout);
  return after && changed(*after);
}

// The Xvfb screen is larger than any window here, so the pointer can rest outside the editor.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// A test's own sandbox (settings file in English, see settings_json) and the test host's
// editor on it, which stays open until the test calls finish() or ends (the host's own limit of
// 100 s is only a backstop).
class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    auto sandbox = EditorSandbox::start(name, kScreenWidth, kScreenHeight);
    if (!sandbox) GTEST_SKIP() << sandbox.error();
    sandbox_.emplace(std::move(*sandbox));
    sandbox_->write_settings(settings_json("en"));
  }
  // A test that stopped early (a failed ASSERT) has not told the host; it is told here.
  void TearDown() override {
    if (sandbox_ && host_) sandbox_->finish();
    host_.reset();
  }

  // `env` is added to the sandbox's environment.
  void open_editor(const std::string& size, const std::vector<std::string>& options = {},
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> args{CLI_PATH, "editor", KESTRANE_BUNDLE_PATH, "--size", size, "--seconds", "100",
                                  "--until-file", sandbox_->done_file(), "--params-file",
                                  sandbox_->params_file().string()};
    args.insert(args.end(), options.begin(), options.end());
    auto environment = sandbox_->env();
    environment.insert(environment.end(), env.begin(), env.end());
    host_.emplace(std::move(args), std::move(environment));
  }

  // The pointer rests outside the editor, so that no hover text lies over it.
  void park_pointer() const {
    sandbox_->xdotool({"mousemove", std::to_string(kScreenWidth - 1), std::to_string(kScreenHeight - 1)});
  }

  std::optional<EditorSandbox> sandbox_;
  std::optional<HostRun> host_;  // ends before the sandbox goes
};

}  // namespace kestrane_editor_window
