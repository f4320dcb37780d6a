// Kestrane's editor in hosts that walk their timer and fd tables while they call the plug-in,
// as qtractor (CLAP) and the VST3 SDK's editorhost do: a registration changed inside one of
// those calls is a fault there (a crash in the real hosts; a failure here, and a use of freed
// memory that the address sanitizer reports). The editor's helper, or its page's web process,
// is killed while the editor is open, which makes the plug-in let go of the helper's sockets
// inside such a call; the editor must come back with a new helper the next time it is shown.
// The test host's window holds an embedding socket, as Ardour's does, which goes with the
// first window placed in it.
//
// These tests start their own Xvfb and run in the sanitizer builds too.
#include <dlfcn.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vst3/vst3.hpp>

#include "editor_window.hpp"
#include "support/vst3_fakes.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace {

using namespace kestrane_editor_window;
using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr const char* kPageLoaded = "WebView page load state: Finished";
// The plug-in notices a killed helper on reading (it ended) or on writing (its socket failed).
constexpr const char* kHelperEnded = "the editor's page is gone";
constexpr const char* kParamList = "device command core.param.list answered";

// The test host strictly (see clap_test_host's editor mode): the plug-in's parent is an
// embedding socket inside the host's window, as a GTK 2 host gives one. The host stays open
// until the test has seen what it waits for (finish(), also when a check ends it early); the
// test tells it when to kill the helper or its web process, or to hide and show the editor,
// once the editor is ready for that.
class StrictHostEditor : public EditorWindowTest {
 protected:
  void TearDown() override {
    if (sandbox_) sandbox_->finish();
  }
  void open_strictly(const std::string& size, std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--strict", "--commands-file", commands_file().string(), "--seconds", "600"});
    open_editor(size, options);
  }
  fs::path commands_file() const { return sandbox_->dir() / "commands"; }
  // Hands the host one command ("kill-helper", "kill-web-process", "hide-show") and waits until
  // it has taken it; false when it did not within `timeout`.
  bool command(const std::string& what, std::chrono::milliseconds timeout = 20s) const {
    const fs::path partial = commands_file().string() + ".partial";
    std::ofstream(partial) << what << "\n";
    fs::rename(partial, commands_file());
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (fs::exists(commands_file())) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }
};

TEST_F(StrictHostEditor, ClapEditorOutlivesItsHelperAndComesBackAtTheNextShow) {
  open_strictly("960x480");
  const bool loaded = sandbox_->wait_for_log(kPageLoaded, 60s);
  // The plug-in notices the helper's end inside the host's on_fd.
  const bool ended = loaded && command("kill-helper") && sandbox_->wait_for_log(kHelperEnded, 30s);
  const std::size_t loads = count_of(sandbox_->log(), kPageLoaded);
  // Shown again: a new helper loads the page again.
  const bool back = ended && command("hide-show") && sandbox_->wait_for_log(kPageLoaded, 60s, loads + 1);
  sandbox_->finish();
  const auto& host = host_->join();
  EXPECT_TRUE(loaded) << sandbox_->log();
  EXPECT_TRUE(ended) << sandbox_->log();
  EXPECT_TRUE(back) << sandbox_->log();
  EXPECT_EQ(host.exit_code, 0) << host.out << host.err;
  EXPECT_EQ(host.err.find("plug-in misbehaved"), std::string::npos) << host.err;
  EXPECT_NE(host.out.find("killed the plug-in's 1 child processes"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("0 fds and 0 timers left registered"), std::string::npos) << host.out;
}

// After a click in the editor and after a value typed in it, the keyboard goes back to the
// host's top level, where the host takes its shortcuts, and not to the embedding socket the
// host gave the plug-in (which selects no key events, as a GTK 2 socket does): the keys typed
// next reach the host's window.
TEST_F(StrictHostEditor, KeysReachTheHostsTopLevelAfterAClickAndATypedValue) {
  open_strictly("960x400");
  ASSERT_TRUE(sandbox_->wait_for_log("kestrane.list_user_presets answered", 60s)) << sandbox_->log();
  sandbox_->focus_host_window();
  std::vector<std::string> failures;
  // The Input Gain knob, clicked: the page hands the keyboard back at the pointer's release.
  // The host's window has the keyboard before the click too: it counts once the page has
  // taken the click (the knob's edit ended), which it took the keyboard for at the press.
  const std::string edit_ended = "device command core.param_edit.end answered";
  const std::size_t edits = count_of(sandbox_->log(), edit_ended);
  sandbox_->xdotool({"mousemove", "105", "195", "click", "1"});
  if (sandbox_->wait_for_log(edit_ended, kAnswer, edits + 1) && sandbox_->wait_for_host_keyboard()) {
    sandbox_->xdotool({"key", "h"});
  } else {
    failures.push_back("the host did not get the keyboard after a click");
  }
  // The value under the knob, typed: its field keeps the keyboard until Enter.
  sandbox_->xdotool({"mousemove", "107", "310", "click", "1"});
  if (!sandbox_->wait_for_page_keyboard()) failures.push_back("the value field did not take the keyboard");
  park_pointer();
  sandbox_->xdotool({"key", "ctrl+a"});
  sandbox_->xdotool({"type", "--delay", "30", "6"});
  sandbox_->xdotool({"key", "Return"});
  if (sandbox_->wait_for_params([](const std::string& params) {
        return between(params, "param 1 Input Gain = ", "\n").find("(6.0 dB)") != std::string::npos;
      }) &&
      sandbox_->wait_for_host_keyboard()) {
    sandbox_->xdotool({"key", "h"});
  } else {
    failures.push_back("the typed value did not reach the host, or the host did not get the keyboard after it");
  }
  sandbox_->finish();
  const auto& host = host_->join();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << sandbox_->log();
  EXPECT_EQ(host.exit_code, 0) << host.out << host.err;
  // The host's window got the two keys typed after the hand-backs, and none of the typed value.
  EXPECT_EQ(host_keys(host.out), std::vector<std::string>(2, "h")) << host.out;
}

// The editor's window while its page is gone (its helper or the page's web process ended)
// shows that the editor stopped, drawn by the plug-in itself; the editor comes back when the
// host shows it again (hide and show), when a host that keeps the editor maps its window again
// (closing and opening the plug-in window, the editor left in place), and on a click on the
// notice.
enum class Reopen { HideShow, UnmapMap, Click };
struct StoppedCase {
  const char* name;
  const char* size;
  const char* scale;
  const char* language;
  const char* death;  // the host's command that ends the page
  Reopen reopen;
};

void PrintTo(const StoppedCase& c, std::ostream* out) { *out << c.name; }

class StrictHostStoppedEditor : public StrictHostEditor, public ::testing::WithParamInterface<StoppedCase> {
 protected:
  // A screen that holds the window at scale 2.
  void SetUp() override {
    auto sandbox = EditorSandbox::start(GetParam().name, 2100, 1100);
    if (!sandbox) GTEST_SKIP() << sandbox.error();
    sandbox_.emplace(std::move(*sandbox));
  }
};

TEST_P(StrictHostStoppedEditor, ShowsThatItStoppedUntilItComesBack) {
  const auto& c = GetParam();
  sandbox_->write_settings(settings_json(c.language));
  open_strictly(c.size, {"--scale", c.scale});
  const bool loaded = sandbox_->wait_for_log(kPageLoaded, kPageStart);
  // The host's window is found while the first page is up, before windows come and go.
  ASSERT_TRUE(loaded && sandbox_->host_window() && command(c.death)) << sandbox_->log();
  const bool stopped = sandbox_->wait_for_log("the host's window shows that the editor stopped", kAnswer);
  const std::size_t loads = count_of(sandbox_->log(), kPageLoaded);
  const std::size_t lists = count_of(sandbox_->log(), kParamList);

  // The notice: the editor's dark ground over the whole window, light text in its middle.
  constexpr std::uint32_t kGround = 0x1c1f24;
  const auto light_in = [](const kalvor_test_support::Pixels& p, int x0, int y0, int x1, int y1) {
    std::size_t n = 0;
    for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) n += (p.at(x, y) & 0xff) > 0x90 ? 1 : 0;
    }
    return n;
  };
  const auto notice_drawn = [&](const kalvor_test_support::Pixels& p) {
    return p.count(kGround) > static_cast<std::size_t>(p.width * p.height * 0.9) &&
           light_in(p, 0, 0, p.width, p.height) > 400;
  };
  const auto notice = sandbox_->screenshot_when(std::string("stopped_notice_") + c.name, notice_drawn, kAnswer);
  ASSERT_TRUE(notice.has_value()) << notice.error();
  EXPECT_TRUE(stopped) << sandbox_->log();
  EXPECT_TRUE(notice_drawn(*notice)) << "ground " << notice->count(kGround) << " of " << notice->width * notice->height
                                     << ", light " << light_in(*notice, 0, 0, notice->width, notice->height);
  // Its text sits inside the window, away from the edges (not clipped).
  const int margin = notice->width / 20;
  EXPECT_EQ(light_in(*notice, 0, 0, notice->width, margin), 0u);
  EXPECT_EQ(light_in(*notice, 0, notice->height - margin, notice->width, notice->height), 0u);
  EXPECT_EQ(light_in(*notice, 0, 0, margin, notice->height), 0u);
  EXPECT_EQ(light_in(*notice, notice->width - margin, 0, notice->width, notice->height), 0u);

  const auto window = sandbox_->host_window();
  ASSERT_TRUE(window.has_value());
  const std::string id = std::to_string(*window);
  if (c.reopen == Reopen::HideShow) {
    EXPECT_TRUE(command("hide-show"));
  } else if (c.reopen == Reopen::UnmapMap) {
    sandbox_->xdotool({"windowunmap", "--sync", id});
    sandbox_->xdotool({"windowmap", "--sync", id});
  } else if (c.reopen == Reopen::Click) {
    sandbox_->xdotool({"mousemove", "--window", id, "100", "100", "click", "1"});
  }
  // The page is back: it loaded again, answered its first parameter list (its script runs
  // and talks to the device), and has drawn the editor where the notice was, the window
  // showing the same picture twice in a row (the page's late layout and fonts are in).
  const auto notice_gone = [&](const kalvor_test_support::Pixels& p) {
    const auto area = static_cast<std::size_t>(p.width * p.height);
    return p.count(kGround) < area / 10 && p.count(0xffffff) < area / 10;
  };
  const bool reloaded = stopped && sandbox_->wait_for_log(kPageLoaded, kPageStart, loads + 1) &&
                        sandbox_->wait_for_log(kParamList, kAnswer, lists + 1);
  const auto page = sandbox_->settled_screenshot(std::string("stopped_notice_back_") + c.name, std::nullopt, notice_gone,
                                                 1ms, kAnswer);
  const bool back = reloaded && page && notice_gone(*page);
  sandbox_->finish();
  const auto& host = host_->join();
  EXPECT_TRUE(back) << sandbox_->log();
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_LT(page->count(kGround), static_cast<std::size_t>(page->width * page->height / 10)) << "the notice is still there";
  EXPECT_LT(page->count(0xffffff), static_cast<std::size_t>(page->width * page->height / 10)) << "a blank window";
  EXPECT_EQ(host.exit_code, 0) << host.out << host.err;
  EXPECT_EQ(host.err.find("plug-in misbehaved"), std::string::npos) << host.err;
  EXPECT_NE(host.out.find("0 fds and 0 timers left registered"), std::string::npos) << host.out;
}

INSTANTIATE_TEST_SUITE_P(
    Reopened, StrictHostStoppedEditor,
    ::testing::Values(StoppedCase{"hide_show_scale1", "960x480", "1", "en", "kill-helper", Reopen::HideShow},
                      StoppedCase{"window_mapped_again_scale2", "1920x960", "2", "de", "kill-helper", Reopen::UnmapMap},
                      StoppedCase{"clicked_scale1", "960x480", "1", "fr", "kill-helper", Reopen::Click},
                      StoppedCase{"web_process_clicked_scale1", "960x480", "1", "es", "kill-web-process", Reopen::Click}),
    [](const ::testing::TestParamInfo<StoppedCase>& info) { return std::string(info.param.name); });

// Kestrane.vst3 through its module entry, its editor in an X11 window of ours, driven by a
// strict host run loop.
class StrictVst3Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = kalvor_test_support::XvfbServer::start();
    if (!server) GTEST_SKIP() << server.error();
    server_.emplace(std::move(*server));
    setenv("DISPLAY", server_->display().c_str(), 1);
    temp_ = fs::temp_directory_path() / ("kestrane_strict_vst3_" + std::to_string(getpid()));
    fs::create_directories(temp_ / "home");
    setenv("HOME", (temp_ / "home").c_str(), 1);
    setenv("TESK_LOG_DIR", (temp_ / "logs").c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
    module_ = dlopen(VST3_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module_, "ModuleEntry"));
    moduleExit_ = reinterpret_cast<bool (*)()>(dlsym(module_, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module_, "GetPluginFactory"));
    ASSERT_TRUE(moduleEntry && moduleExit_ && getFactory);
    ASSERT_TRUE(moduleEntry(module_));
    factory_ = getFactory();
    ASSERT_NE(factory_, nullptr);
    PClassInfo info{};
    ASSERT_EQ(factory_->getClassInfo(0, &info), kResultOk);
    ASSERT_EQ(factory_->createInstance(info.cid, IComponent::iid.bytes, reinterpret_cast<void**>(&component_)),
              kResultOk);
    ASSERT_EQ(component_->initialize(&host_), kResultOk);
    ASSERT_EQ(component_->queryInterface(IEditController::iid.bytes, reinterpret_cast<void**>(&controller_)),
              kResultOk);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (controller_) controller_->release();
    if (component_) {
      component_->terminate();
      component_->release();
    }
    if (factory_) factory_->release();
    if (moduleExit_) moduleExit_();
    if (display_) XCloseDisplay(display_);
    std::error_code ignored;
    if (!temp_.empty()) fs::remove_all(temp_, ignored);
  }

  std::string log() const { return read_all(temp_ / "logs" / "Kestrane Latest.log"); }
  // Serves the loop until the log holds `text` `times` times; false when `limit` passed first.
  bool serve_until_log(fakes::RunLoop& loop, const std::string& text, std::size_t times,
                       std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count_of(log(), text) < times) {
      if (std::chrono::steady_clock::now() >= until) return false;
      loop.serve(100ms);
    }
    return true;
  }
  // The running zev_qel_helper processes that are children of this process.
  static std::vector<pid_t> helpers() {
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_all(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (stat.find("(zev_qel_helper)") == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == getpid() && state != 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
  }

  // Attaches the view to a new mapped window of ours, served by the strict loop, and waits for
  // its page; the window (0 when a step failed).
  Window open_in_window(IPlugView* view) {
    ViewRect size{};
    if (view->getSize(&size) != kResultOk) return 0;
    const Window parent = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                              static_cast<unsigned>(size.getWidth()),
                                              static_cast<unsigned>(size.getHeight()), 0, 0, 0x000000);
    XMapWindow(display_, parent);
    XSync(display_, 0);
    loop.strict = true;
    frame.loop = &loop;
    if (view->setFrame(&frame) != kResultOk ||
        view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) != kResultOk) {
      return 0;
    }
    EXPECT_TRUE(serve_until_log(loop, kPageLoaded, 1)) << log();
    return parent;
  }
  // The host closes the editor for good; nothing changed a registration inside its calls.
  void close_view(IPlugView* view, Window parent) {
    EXPECT_EQ(view->removed(), kResultOk);
    view->setFrame(nullptr);
    view->release();
    loop.serve(200ms);
    EXPECT_TRUE(loop.faults.empty()) << loop.faults.front();
    XDestroyWindow(display_, parent);
  }
  // Kills the editor's one helper, as a crash would.
  bool kill_helper() {
    const auto running = helpers();
    EXPECT_EQ(running.size(), 1u);
    return running.size() == 1 && ::kill(running.front(), SIGKILL) == 0;
  }

  std::optional<kalvor_test_support::XvfbServer> server_;
  fs::path temp_;
  void* module_ = nullptr;
  bool (*moduleExit_)() = nullptr;
  IPluginFactory* factory_ = nullptr;
  fakes::HostApplication host_;
  IComponent* component_ = nullptr;
  IEditController* controller_ = nullptr;
  Display* display_ = nullptr;
  fakes::RunLoop loop;
  fakes::Frame frame;
};

TEST_F(StrictVst3Editor, OutlivesItsHelperAndComesBackWhenTheHostReopensTheView) {
  IPlugView* view = controller_->createView("editor");
  if (!view) GTEST_SKIP() << "the bundle's CLAP plug-in offers no editor in this build";
  const Window parent = open_in_window(view);
  ASSERT_NE(parent, 0u);
  ASSERT_TRUE(kill_helper());
  EXPECT_TRUE(serve_until_log(loop, kHelperEnded, 1, 20s)) << log();
  loop.serve(500ms);  // the ticks that follow hand the change to the host
  EXPECT_TRUE(loop.faults.empty()) << loop.faults.front();

  // The host closes the editor's window and opens it again, keeping the view.
  EXPECT_EQ(view->removed(), kResultOk);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(serve_until_log(loop, kPageLoaded, 2)) << log();
  EXPECT_TRUE(loop.faults.empty()) << loop.faults.front();

  close_view(view, parent);
}

// As Ardour does: closing the plug-in's window hides (unmaps) the host's window and leaves the
// view attached; opening it maps the window again, with no call to the plug-in.
TEST_F(StrictVst3Editor, ComesBackWhenAHostThatKeepsTheViewShowsItsWindowAgain) {
  IPlugView* view = controller_->createView("editor");
  if (!view) GTEST_SKIP() << "the bundle's CLAP plug-in offers no editor in this build";
  const Window parent = open_in_window(view);
  ASSERT_NE(parent, 0u);
  ASSERT_TRUE(kill_helper());
  EXPECT_TRUE(serve_until_log(loop, "the host's window shows that the editor stopped", 1, 20s)) << log();

  XUnmapWindow(display_, parent);
  XSync(display_, 0);
  loop.serve(300ms);
  XMapWindow(display_, parent);
  XSync(display_, 0);
  EXPECT_TRUE(serve_until_log(loop, kPageLoaded, 2)) << log();
  EXPECT_EQ(helpers().size(), 1u);
  EXPECT_TRUE(loop.faults.empty()) << loop.faults.front();

  close_view(view, parent);
}

}  // namespace
