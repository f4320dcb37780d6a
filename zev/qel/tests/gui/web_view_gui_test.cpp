// The web view inside a plain X11 window of this test, under a private Xvfb, driven by a poll
// loop standing in for the host's main loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvor_test_support/run_program.hpp"
#include "support/poll_port.hpp"
#include "kalvor_test_support/xvfb.hpp"
#include "protocol.hpp"
#include "zev_host_loop/host_loop.hpp"
#include "zev_qel/web_view.hpp"

// Last: Xlib defines short macro names (None, Bool, Status).
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace zev_qel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kPageColour = 0x3366cc;

const char* kPage = R"(<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; background: #3366cc; }
#file { position: absolute; left: 0; top: 100px; width: 300px; height: 60px; }
</style><title>Editor Title</title></head><body><input id="name"><input id="file" type="file"><script>
window.ipc.postMessage('loaded:' + location.href);
document.addEventListener('keydown', (e) => window.ipc.postMessage('key:' + e.key));
document.addEventListener('mousedown', (e) => { if (e.button >= 3) window.ipc.postMessage('button:' + e.button); });
document.addEventListener('click', (e) => window.ipc.postMessage('click:' + e.button));
document.getElementById('file').addEventListener('change', (e) =>
  window.ipc.postMessage('files:' + Array.from(e.target.files).map((f) => f.name).join(',')));
document.getElementById('file').addEventListener('cancel', () => window.ipc.postMessage('files cancelled'));
</script></body></html>)";

using zev_qel_test::PollPort;

class WebViewGui : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = kalvor_test_support::XvfbServer::start(1024, 768);
    if (!server) GTEST_SKIP() << server.error();
    xvfb_.emplace(std::move(*server));
    home_ = fs::temp_directory_path() / fmt::format("zev_qel_gui_{}_{}", ::getpid(), counter_++);
    fs::create_directories(home_);
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display_, nullptr);
    parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 800, 600, 0, 0, 0xffffff);
    XSelectInput(display_, parent_, KeyPressMask | KeyReleaseMask | ExposureMask);
    XMapWindow(display_, parent_);
    XSync(display_, False);
    port_ = std::make_shared<PollPort>();
    auto attachment = zev_host_loop::HostLoop::attach(port_);
    ASSERT_TRUE(attachment);
    attachment_ = std::move(*attachment);
  }

  void TearDown() override {
    view_.reset();
    attachment_.release();
    if (display_) XCloseDisplay(display_);
    xvfb_.reset();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  WebViewBuilder page_builder(const std::string& html = kPage) {
    return WebViewBuilder(std::make_shared<WebContext>(home_ / "webdata"))
        .with_url("zev-test://localhost/")
        .with_bounds(Rect::logical(0, 0, 800, 600))
        .with_custom_protocol("zev-test",
                              [html](const std::string&, HttpRequest request, UriSchemeResponder responder) {
                                request_uris_.push_back(request.uri);
                                HttpResponse response;
                                response.headers.emplace_back("content-type", "text/html; charset=utf-8");
                                // A header that disagrees with the body does not cut it.
                                response.headers.emplace_back("content-length", "3");
                                if (request.uri.ends_with("/")) {
                                  response.body = std::vector<std::uint8_t>(html.begin(), html.end());
                                } else {
                                  response.status = 404;
                                }
                                std::move(responder).respond(std::move(response));
                              })
        .with_ipc_handler([this](HttpRequest message) { messages_.emplace_back(message.body_text()); })
        .with_page_load_handler([this](PageLoadPhase phase, std::string_view) {
          phases_.push_back(phase);
        });
  }

  void build(WebViewBuilder builder) {
    builder.platform_options().helper_path = ZEV_QEL_HELPER_PATH;
    auto view = build_web_view(std::move(builder), WindowHandle::x11(parent_));
    ASSERT_TRUE(view) << view.error().display();
    view_.emplace(std::move(*view));
  }

  template <class Pred>
  bool pump_until(Pred pred, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      port_->pump(20ms);
    }
    return true;
  }
  void pump_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) port_->pump(10ms);
  }

  bool has_message(const std::string& text) const {
    return std::find(messages_.begin(), messages_.end(), text) != messages_.end();
  }

  std::string eval(const std::string& script) {
    std::optional<std::string> result;
    EXPECT_TRUE(view_->evaluate_script_with_callback(script, [&](std::string json) { result = std::move(json); }));
    EXPECT_TRUE(pump_until([&] { return result.has_value(); })) << script;
    return result.value_or("<none>");
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    auto outcome = kalvor_test_support::run_program(args, {{"DISPLAY", xvfb_->display()}});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  }

  int host_key_presses() {
    int presses = 0;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress && event.xkey.window == parent_) ++presses;
    }
    return presses;
  }

  static inline int counter_ = 0;
  static inline std::vector<std::string> request_uris_;
  std::optional<kalvor_test_support::XvfbServer> xvfb_;
  fs::path home_;
  Display* display_ = nullptr;
  Window parent_ = 0;
  std::shared_ptr<PollPort> port_;
  zev_host_loop::HostLoopAttachment attachment_;
  std::optional<PlatformWebView> view_;
  std::vector<std::string> messages_;
  std::vector<PageLoadPhase> phases_;
};

TEST_F(WebViewGui, ThePageFromTheCustomSchemeIsDrawnInTheHostWindowAndScriptsQueuedBeforeTheCommitRun) {
  build(page_builder());
  // Evaluated before the page exists: kept, in order, with their results.
  std::vector<std::string> results;
  ASSERT_TRUE(view_->evaluate_script("window.first = 20"));
  ASSERT_TRUE(view_->evaluate_script_with_callback("window.first + 1", [&](std::string r) { results.push_back(r); }));
  ASSERT_TRUE(view_->evaluate_script_with_callback("'text'", [&](std::string r) { results.push_back(r); }));
  ASSERT_TRUE(pump_until([&] { return results.size() == 2 && phases_.size() >= 2; }));
  EXPECT_EQ(results, (std::vector<std::string>{"21", "\"text\""}));
  EXPECT_EQ(phases_.front(), PageLoadPhase::Started);
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  EXPECT_EQ(eval("undefined"), "");
  EXPECT_EQ(eval("(() => { throw new Error('x'); })()"), "");
  EXPECT_EQ(eval("document.body.innerHTML.length > 100"), "true");

  // The helper draws the page into our window.
  const auto png = home_ / "page.png";
  const auto drawn = [](const kalvor_test_support::Pixels& pixels) {
    return pixels.count(kPageColour) > static_cast<std::size_t>(pixels.width * pixels.height * 0.8);
  };
  std::expected<kalvor_test_support::Pixels, std::string> pixels = std::unexpected("not taken");
  ASSERT_TRUE(pump_until([&] {
    auto shot = kalvor_test_support::screenshot_window(*xvfb_, parent_, png);
    pixels = shot ? kalvor_test_support::read_image_pixels(png) : std::unexpected(shot.error());
    return pixels && drawn(*pixels);
  }, 10s)) << (pixels ? "the page's colour fills " + std::to_string(pixels->count(kPageColour)) + " pixels" : pixels.error());
  if (const char* keep = std::getenv("ZEV_QEL_SCREENSHOT_DIR")) fs::copy_file(png, fs::path(keep) / "web_view_page.png", fs::copy_options::overwrite_existing);

  // Bounds: refused when absurd, applied otherwise.
  EXPECT_FALSE(view_->set_bounds(Rect::logical(0, 0, -5, 10)));
  EXPECT_FALSE(view_->set_bounds(Rect::logical(0, 0, 1e9, 10)));
  EXPECT_FALSE(view_->set_bounds(Rect::logical(std::nan(""), 0, 10, 10)));
  ASSERT_TRUE(view_->set_bounds(Rect::logical(0, 0, 400, 300)));
  EXPECT_TRUE(pump_until([&] { return eval("window.innerWidth") == "400"; }));
  ASSERT_TRUE(view_->set_scale_factor(2.0));
  EXPECT_TRUE(pump_until([&] { return eval("Math.round(window.innerWidth)") == "400"; }));
}

TEST_F(WebViewGui, EveryFrameStaysOnTheEditorsOriginAndNewWindowsAreRefused) {
  build(page_builder());
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  EXPECT_EQ(eval("String(window.open('zev-test://localhost/'))"), "\"null\"");
  // A frame that tries to leave the origin stays where it was.
  eval("const f = document.createElement('iframe'); f.src = 'zev-test://elsewhere/'; document.body.appendChild(f); 0");
  pump_for(500ms);
  EXPECT_EQ(eval("(() => { try { return document.querySelector('iframe').contentWindow.location.href; }"
                 " catch (e) { return 'left: ' + e.name; } })()"),
            "\"about:blank\"");
  // So does the main frame, also for origins that only look like the editor's.
  for (const char* target : {"zev-test://elsewhere/", "zev-test://localhost.example/", "zev-test://localhost:1/",
                             "zev-test://localhost@elsewhere/"}) {
    SCOPED_TRACE(target);
    messages_.clear();
    eval(fmt::format("location.href = '{}'; 0", target));
    pump_for(500ms);
    EXPECT_EQ(view_->current_url(), "zev-test://localhost/");
    EXPECT_EQ(eval("location.href"), "\"zev-test://localhost/\"");
  }
  EXPECT_EQ(std::count_if(request_uris_.begin(), request_uris_.end(),
                          [](const std::string& uri) { return uri != "zev-test://localhost/"; }),
            0);
}

TEST_F(WebViewGui, ADownloadIsSavedUnderAPlainUniqueNameInTheDownloadFolder) {
  std::vector<bool> done;
  build(page_builder().with_download_completed_handler(
      [&](std::string_view, const std::optional<fs::path>&, bool success) { done.push_back(success); }));
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  fs::create_directories(home_ / "Downloads");
  std::ofstream(home_ / "Downloads" / "report.final.txt") << "keep me";
  eval("const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['new data']));"
       " a.download = '../../report.final.txt'; document.body.appendChild(a); a.click(); 0");
  ASSERT_TRUE(pump_until([&] { return !done.empty(); }));
  EXPECT_TRUE(done.front());
  std::ifstream kept(home_ / "Downloads" / "report.final.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  std::ifstream saved(home_ / "Downloads" / "report (1).final.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "new data");
  EXPECT_FALSE(fs::exists(home_ / "report.final.txt"));
}

TEST_F(WebViewGui, KeysReachThePageUntilTheyAreHandedBackToTheHostWindow) {
  build(page_builder());
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  xdotool({"mousemove", "200", "200", "click", "1"});
  ASSERT_TRUE(pump_until([&] { return has_message("click:0"); }, 5s));  // the click, and with it the keyboard, reached the page
  xdotool({"key", "a"});
  EXPECT_TRUE(pump_until([&] { return has_message("key:a"); }, 5s));
  host_key_presses();
  ASSERT_TRUE(view_->focus_parent());
  eval("0");  // answered after the helper has handed the keyboard back
  messages_.clear();
  xdotool({"key", "b"});
  int presses = 0;
  EXPECT_TRUE(pump_until([&] { return (presses += host_key_presses()) >= 1; }, 5s));
  eval("0");  // a key the page had taken would have been reported before this answer
  EXPECT_FALSE(has_message("key:b"));
}

TEST_F(WebViewGui, TheTitleIsReportedAndTheHistoryButtonsGoBackUnlessThePageCancels) {
  std::vector<std::string> titles;
  build(page_builder().with_title_changed_handler([&](std::string_view title) { titles.emplace_back(title); }));
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  EXPECT_TRUE(pump_until([&] { return !titles.empty() && titles.back() == "Editor Title"; }));
  eval("history.pushState({}, '', '#second'); 0");
  xdotool({"mousemove", "400", "400"});
  xdotool({"click", "8"});
  EXPECT_TRUE(pump_until([&] { return has_message("button:3"); }, 5s));
  EXPECT_TRUE(pump_until([&] { return eval("location.hash") == "\"\""; }, 5s));
  // A page that cancels the button's mouseup stays where it is.
  eval("history.pushState({}, '', '#third'); document.addEventListener('mouseup', (e) => { e.preventDefault();"
       " if (e.button >= 3) window.ipc.postMessage('up:' + e.button); }); 0");
  xdotool({"click", "8"});
  EXPECT_TRUE(pump_until([&] { return has_message("up:3"); }, 5s));  // the page had the mouseup and cancelled it
  EXPECT_EQ(eval("location.hash"), "\"#third\"");
}

TEST_F(WebViewGui, TheMiddleAndExtraButtonsClickAsThePrimaryOne) {
  build(page_builder());
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  xdotool({"mousemove", "400", "400"});
  for (const char* button : {"1", "2", "10"}) {
    SCOPED_TRACE(button);
    messages_.clear();
    xdotool({"click", button});
    EXPECT_TRUE(pump_until([&] { return has_message("click:0"); }, 5s));
  }
}

TEST_F(WebViewGui, AViewBuiltWithoutBoundsFillsTheHostsWindow) {
  auto builder = page_builder();
  builder.config().initial_bounds.reset();
  build(std::move(builder));
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  EXPECT_TRUE(pump_until([&] { return eval("window.innerWidth + 'x' + window.innerHeight") == "\"800x600\""; }, 5s))
      << eval("window.innerWidth + 'x' + window.innerHeight");
}

TEST_F(WebViewGui, ANavigationThatFailsBeforeItsCommitReportsNeitherPhase) {
  // Port 1 on the loopback: nothing listens there, the connection is refused at once.
  auto builder = WebViewBuilder(std::make_shared<WebContext>(home_ / "webdata"))
                     .with_url("http://127.0.0.1:1/")
                     .with_bounds(Rect::logical(0, 0, 800, 600))
                     .with_page_load_handler([this](PageLoadPhase phase, std::string_view) { phases_.push_back(phase); });
  build(std::move(builder));
  EXPECT_FALSE(pump_until([&] { return !phases_.empty(); }, 6s)) << "a page load was reported: " << static_cast<int>(phases_.front()) << " " << view_->current_url();
  EXPECT_TRUE(view_->is_connected());
}

TEST_F(WebViewGui, AFileChooserRequestIsAnswered) {
  build(page_builder());
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  const fs::path chosen = home_ / "chosen.txt";
  std::ofstream(chosen) << "data";
  pump_for(300ms);
  xdotool({"mousemove", "100", "130", "click", "1"});
  // The chooser is a window of the helper; find it, give it the keyboard and type the path.
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    port_->pump(50ms);
    auto found = kalvor_test_support::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Open$"},
                                                  {{"DISPLAY", xvfb_->display()}});
    if (found.exit_code == 0) window = found.out.substr(0, found.out.find('\n'));
  }
  ASSERT_FALSE(window.empty()) << "no file chooser appeared";
  xdotool({"windowfocus", window});
  pump_for(200ms);
  xdotool({"key", "ctrl+l"});
  pump_for(400ms);
  xdotool({"type", "--delay", "20", chosen.string()});
  pump_for(300ms);
  if (const char* keep = std::getenv("ZEV_QEL_SCREENSHOT_DIR")) {
    kalvor_test_support::run_program({"/usr/bin/import", "-window", "root", (fs::path(keep) / "file_chooser.png").string()},
                                     {{"DISPLAY", xvfb_->display()}});
  }
  xdotool({"key", "Return"});
  EXPECT_TRUE(pump_until([&] { return has_message("files:chosen.txt"); }, 10s));
}

TEST_F(WebViewGui, AKilledHelperIsLoggedAndTheNextEditorOpensAgain) {
  int terminated = 0;
  auto builder = page_builder();
  builder.platform_options().content_process_terminated_handler = [&] { ++terminated; };
  build(std::move(builder));
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  ASSERT_GT(view_->helper_pid(), 0);
  ::kill(view_->helper_pid(), SIGKILL);
  ASSERT_TRUE(pump_until([&] { return !view_->is_connected(); }));
  EXPECT_EQ(terminated, 1);
  EXPECT_TRUE(view_->evaluate_script("1"));  // harmless on a closed editor
  view_.reset();
  messages_.clear();
  build(page_builder());
  EXPECT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
}

TEST_F(WebViewGui, AKilledHelperLeavesANoticeThatAsksForTheEditorBack) {
  int reopened = 0;
  build(page_builder());
  view_->set_stopped_notice(StoppedNotice{
      .texts = {{"en", "The editor stopped", "Close the plug-in window and open it again to bring it back."}},
      .reopen = [&] { ++reopened; }});
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  EXPECT_EQ(view_->stopped_notice_window(), 0u);
  ::kill(view_->helper_pid(), SIGKILL);
  ASSERT_TRUE(pump_until([&] { return !view_->is_connected(); }));
  ASSERT_NE(view_->stopped_notice_window(), 0u);

  // The host's window shows the notice (its dark ground and light text), not a blank area.
  const auto png = home_ / "notice.png";
  constexpr std::uint32_t kGround = 0x1c1f24;
  const auto light = [](const kalvor_test_support::Pixels& p) {
    std::size_t n = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) n += (p.at(x, y) & 0xff) > 0x90 ? 1 : 0;
    }
    return n;
  };
  std::expected<kalvor_test_support::Pixels, std::string> pixels = std::unexpected("not taken");
  EXPECT_TRUE(pump_until([&] {
    auto shot = kalvor_test_support::screenshot_window(*xvfb_, parent_, png);
    pixels = shot ? kalvor_test_support::read_image_pixels(png) : std::unexpected(shot.error());
    return pixels && pixels->count(kGround) > static_cast<std::size_t>(pixels->width * pixels->height * 0.9) &&
           light(*pixels) > 300;
  }, 10s)) << (pixels ? "ground " + std::to_string(pixels->count(kGround)) + ", text " + std::to_string(light(*pixels))
                      : pixels.error());
  if (const char* keep = std::getenv("ZEV_QEL_SCREENSHOT_DIR")) {
    fs::copy_file(png, fs::path(keep) / "stopped_notice.png", fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(reopened, 0);

  // Hidden and shown again (a host that keeps the editor while its window is closed), and a click.
  XUnmapWindow(display_, parent_);
  XSync(display_, False);
  pump_for(200ms);
  EXPECT_EQ(reopened, 0);
  XMapWindow(display_, parent_);
  XSync(display_, False);
  EXPECT_TRUE(pump_until([&] { return reopened == 1; }, 5s));
  xdotool({"mousemove", "--window", std::to_string(parent_), "400", "300", "click", "1"});
  EXPECT_TRUE(pump_until([&] { return reopened == 2; }, 5s));

  // The notice goes with the web view.
  view_.reset();
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  ASSERT_NE(XQueryTree(display_, parent_, &root, &up, &children, &count), 0);
  if (children != nullptr) XFree(children);
  EXPECT_EQ(count, 0u);
}

// The processes whose parent is `parent`, by their kernel name.
std::vector<std::string> child_names(pid_t parent) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) names.push_back(line.substr(open + 1, close - open - 1));
  }
  return names;
}

// Editors of one process share one helper, one web context and one web process; each keeps
// its own page, window and messages, and closing one leaves the others as they were.
TEST_F(WebViewGui, EditorsOfOneProcessShareTheHelperAndItsWebProcessAndCloseOneByOne) {
  build(page_builder());
  const Window second_parent = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 400, 300, 0, 0, 0xffffff);
  XMapWindow(display_, second_parent);
  XSync(display_, False);
  auto second_builder = page_builder();
  second_builder.platform_options().helper_path = ZEV_QEL_HELPER_PATH;
  auto built = build_web_view(std::move(second_builder), WindowHandle::x11(second_parent));
  ASSERT_TRUE(built) << built.error().display();
  std::optional<PlatformWebView> second(std::move(*built));
  ASSERT_TRUE(pump_until([&] {
    return std::count(messages_.begin(), messages_.end(), "loaded:zev-test://localhost/") == 2;
  })) << "both pages load";
  const pid_t helper = view_->helper_pid();
  EXPECT_EQ(second->helper_pid(), helper);
  // The helper ends with the thread that started it: not the host's thread that opened the
  // first editor (a host may end that thread while later editors still use the helper).
  std::ifstream started_here(fmt::format("/proc/self/task/{}/children", ::gettid()));
  const std::string children_here((std::istreambuf_iterator<char>(started_here)), {});
  EXPECT_EQ(children_here.find(std::to_string(helper)), std::string::npos) << children_here;
  const auto children = child_names(helper);
  EXPECT_EQ(std::count(children.begin(), children.end(), "WebKitWebProces"), 1) << "one web process for both pages";
  EXPECT_EQ(std::count(children.begin(), children.end(), "WebKitNetworkPr"), 1);
  // Each its own page.
  EXPECT_EQ(eval("window.mine = 'first'"), "\"first\"");
  std::optional<std::string> other;
  ASSERT_TRUE(second->evaluate_script_with_callback("typeof window.mine", [&](std::string json) { other = std::move(json); }));
  ASSERT_TRUE(pump_until([&] { return other.has_value(); }));
  EXPECT_EQ(*other, "\"undefined\"");

  // The first closes: its window leaves the host's, the second goes on.
  auto windows_in = [&](Window window) {
    Window root = 0, parent = 0;
    Window* children_of = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, window, &root, &parent, &children_of, &n) && children_of != nullptr) XFree(children_of);
    return n;
  };
  view_.reset();
  EXPECT_TRUE(pump_until([&] { return windows_in(parent_) == 0; }, 10s)) << "the closed editor's window left the host's";
  EXPECT_EQ(windows_in(second_parent), 1U);
  other.reset();
  ASSERT_TRUE(second->evaluate_script_with_callback("1 + 2", [&](std::string json) { other = std::move(json); }));
  ASSERT_TRUE(pump_until([&] { return other.has_value(); }));
  EXPECT_EQ(*other, "3");
  EXPECT_TRUE(second->is_connected());
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(helper)));

  // The last closes: the helper ends.
  second.reset();
  EXPECT_TRUE(pump_until([&] { return !fs::exists("/proc/" + std::to_string(helper)); }, 10s)) << "the helper ended";
  XDestroyWindow(display_, second_parent);
}

// A helper that dies ends every editor it drew; the next editor starts a new one.
TEST_F(WebViewGui, AKilledSharedHelperEndsEachOfItsEditorsAndTheNextStartsAnother) {
  int terminated = 0;
  auto first = page_builder();
  first.platform_options().content_process_terminated_handler = [&] { ++terminated; };
  build(std::move(first));
  auto second_builder = page_builder();
  second_builder.platform_options().helper_path = ZEV_QEL_HELPER_PATH;
  second_builder.platform_options().content_process_terminated_handler = [&] { ++terminated; };
  auto built = build_web_view(std::move(second_builder), WindowHandle::x11(parent_));
  ASSERT_TRUE(built) << built.error().display();
  std::optional<PlatformWebView> second(std::move(*built));
  ASSERT_TRUE(pump_until([&] {
    return std::count(messages_.begin(), messages_.end(), "loaded:zev-test://localhost/") == 2;
  }));
  const pid_t helper = view_->helper_pid();
  ASSERT_EQ(second->helper_pid(), helper);

  ::kill(helper, SIGKILL);
  ASSERT_TRUE(pump_until([&] { return !view_->is_connected() && !second->is_connected(); }));
  EXPECT_EQ(terminated, 2);
  // Closing one of the ended editors leaves the next one nothing to join.
  view_.reset();
  messages_.clear();
  build(page_builder());
  EXPECT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/"); }));
  EXPECT_NE(view_->helper_pid(), helper);
  EXPECT_GT(view_->helper_pid(), 0);
}

// Waits until the peer of `fd` has closed it.
bool peer_closes(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char byte = 0;
      const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
      if (n == 0) return true;
    }
  }
  return false;
}

// An editor whose plug-in side sends what cannot be read is closed on its own: the helper goes
// on with the others and ends only when its control socket closes.
TEST_F(WebViewGui, AnEditorThatSendsWhatCannotBeReadIsClosedAloneAndTheHelperEndsWithItsControlSocket) {
  int first[2], second[2], control[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, first[1], 3);
  posix_spawn_file_actions_adddup2(&actions, control[1], 4);
  std::string program = ZEV_QEL_HELPER_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(first[1]);
  ::close(control[1]);
  // The second editor's socket goes over the control socket.
  ASSERT_TRUE(zev_qel::protocol::pass_socket(control[0], second[1]));
  ::close(second[1]);

  const auto before_create = zev_qel::protocol::Writer(zev_qel::protocol::Type::Evaluate).u64(0).str("1").finish();
  ASSERT_EQ(::send(first[0], before_create.data(), before_create.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(before_create.size()));
  EXPECT_TRUE(peer_closes(first[0], 10s)) << "the editor that misbehaved is closed";
  // The helper still reads the other editor's socket (and closes it for the same fault).
  ASSERT_EQ(::send(second[0], before_create.data(), before_create.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(before_create.size()));
  EXPECT_TRUE(peer_closes(second[0], 10s)) << "the helper went on with the other editor";
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the helper lives while its control socket is open";

  ::close(control[0]);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  pid_t done = 0;
  while (done == 0 && std::chrono::steady_clock::now() < deadline) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) pump_for(20ms);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(done, pid) << "the helper ends with its control socket";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(first[0]);
  ::close(second[0]);
}

// Two editors of one host process share one helper; the plug-in ends one of them for passing
// a bound (more scripts wait for its first page than it may hold: the page never comes). The
// helper is well and the other editor still uses it: that one stays connected to the same
// helper and goes on working.
TEST_F(WebViewGui, AnEditorEndedForPassingABoundLeavesTheSharedHelperToTheOther) {
  build(page_builder());
  const Window second_parent = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 400, 300, 0, 0, 0xffffff);
  XMapWindow(display_, second_parent);
  XSync(display_, False);
  // The second editor's page is asked for and never answered: it never commits.
  std::vector<std::shared_ptr<UriSchemeResponder>> unanswered;
  auto stalled = WebViewBuilder(std::make_shared<WebContext>(home_ / "webdata"))
                     .with_url("zev-test://localhost/")
                     .with_bounds(Rect::logical(0, 0, 400, 300))
                     .with_custom_protocol("zev-test", [&unanswered](const std::string&, HttpRequest, UriSchemeResponder responder) {
                       unanswered.push_back(std::make_shared<UriSchemeResponder>(std::move(responder)));
                     });
  stalled.platform_options().helper_path = ZEV_QEL_HELPER_PATH;
  auto built = build_web_view(std::move(stalled), WindowHandle::x11(second_parent));
  ASSERT_TRUE(built) << built.error().display();
  std::optional<PlatformWebView> second(std::move(*built));
  ASSERT_TRUE(pump_until([&] { return has_message("loaded:zev-test://localhost/") && !unanswered.empty(); }))
      << "the first page loads and the second is asked for";
  const pid_t helper = view_->helper_pid();
  ASSERT_EQ(second->helper_pid(), helper);

  for (std::size_t i = 0; i <= kMaxPendingScripts && second->is_connected(); ++i) {
    ASSERT_TRUE(second->evaluate_script("1"));
  }
  EXPECT_FALSE(second->is_connected()) << "the bound ended the second editor";
  // The first goes on with the same helper.
  std::optional<std::string> answer;
  ASSERT_TRUE(view_->evaluate_script_with_callback("1 + 2", [&](std::string json) { answer = std::move(json); }));
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, "3");
  EXPECT_TRUE(view_->is_connected());
  EXPECT_EQ(view_->helper_pid(), helper);
  std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
  const std::string fields((std::istreambuf_iterator<char>(stat)), {});
  const auto state = fields.find(") ");
  ASSERT_NE(state, std::string::npos) << "the shared helper is gone";
  EXPECT_NE(fields[state + 2], 'Z') << "the shared helper ended: " << fields;
  second.reset();
  unanswered.clear();
  XDestroyWindow(display_, second_parent);
}

// A plug-in process that is gone before its helper could find out (before the helper asked to
// go with it) leaves the helper to another parent: init, or a subreaper (a session manager, a
// container). The helper compares its parent with the plug-in's process id it was given and
// ends at once, also under a subreaper (a display is there: a helper that went on would run).
TEST_F(WebViewGui, AHelperWhosePluginIsGoneEndsAlsoUnderASubreaper) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Restore {
    ~Restore() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } restore;
  int view[2], control[2], told[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, view), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  std::string program = ZEV_QEL_HELPER_PATH;
  char option[64] = "--plugin-pid=";
  // The plug-in's process starts the helper's process and is gone at once; the helper runs
  // only once this process (the subreaper) has adopted it. (Nothing below a fork allocates.)
  const pid_t plugin = ::fork();
  ASSERT_GE(plugin, 0);
  if (plugin == 0) {
    const pid_t gone = ::getpid();
    char digits[16];
    int n = 0;
    for (pid_t rest = gone; rest > 0 && n < 15; rest /= 10) digits[n++] = static_cast<char>('0' + rest % 10);
    char* end = option + std::strlen(option);
    while (n > 0) *end++ = digits[--n];
    *end = '\0';
    const pid_t helper = ::fork();
    if (helper == 0) {
      while (::getppid() == gone) ::usleep(1000);
      ::dup2(view[1], 3);
      ::dup2(control[1], 4);
      char* argv[] = {program.data(), option, nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    (void)!::write(told[1], &helper, sizeof helper);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(plugin, &status, 0), plugin);
  pid_t helper = -1;
  ASSERT_EQ(::read(told[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  for (int fd : {view[1], control[1], told[0], told[1]}) ::close(fd);
  // Adopted by this process: it ends, and is reaped here.
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while ((done = ::waitpid(helper, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (done == 0) {
    ::kill(helper, SIGKILL);
    ::waitpid(helper, &status, 0);
  }
  EXPECT_EQ(done, helper) << "the helper of a plug-in that is gone went on";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(view[0]);
  ::close(control[0]);
}

TEST_F(WebViewGui, AHostThatDestroysItsWindowFirstLeavesTheHelperQuietUntilTheEditorCloses) {
  // The helper writes its toolkit's complaints to the stderr it inherits: catch them in a file.
  const fs::path err = home_ / "helper_stderr.txt";
  const int saved = ::dup(2);
  const int file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);
  build(page_builder());
  const bool loaded = pump_until([&] { return has_message("loaded:zev-test://localhost/"); });

  XDestroyWindow(display_, parent_);  // as a host closing its window before the plug-in's editor
  XSync(display_, False);
  parent_ = 0;
  // Once the helper has seen its view go with the window, scripts come back without a value.
  bool gone = false;
  for (int attempt = 0; attempt < 100 && !gone; ++attempt) {
    std::optional<std::string> result;
    EXPECT_TRUE(view_->evaluate_script_with_callback("1 + 1", [&](std::string json) { result = std::move(json); }));
    if (!pump_until([&] { return result.has_value(); }, 5s)) break;
    gone = result->empty();
    if (!gone) pump_for(50ms);
  }
  // Frames that come after it have nothing to act on.
  std::optional<std::string> answer;
  EXPECT_TRUE(view_->evaluate_script("document.title = 'x'"));
  EXPECT_TRUE(view_->evaluate_script_with_callback("1 + 1", [&](std::string json) { answer = std::move(json); }));
  const bool answered = pump_until([&] { return answer.has_value(); }, 5s);
  const bool connected = view_->is_connected();
  view_.reset();
  ::dup2(saved, 2);
  ::close(saved);

  ASSERT_TRUE(loaded);
  EXPECT_TRUE(gone) << "the helper's view did not go with the host's window";
  EXPECT_TRUE(connected) << "the helper lives on until the editor closes";
  EXPECT_TRUE(answered) << "a script sent after the window went is answered without a value";
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("CRITICAL"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace zev_qel
