// The framework on the real web view: the wrapper's helper process under a private Xvfb,
// inside a plain X11 window of this test, driven by a poll loop standing in for the host's
// main loop. Pages are served over "zev-plugin" from tests/page and talk to the native
// side only through the injected scripts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalvor_test_support/gui_environment.hpp"
#include "kalvor_test_support/xvfb.hpp"
#include "support/poll_port.hpp"
#include "tesk_log/file_logger.hpp"
#include "zev/builder.hpp"
#include "zev_host_loop/host_loop.hpp"

// Last: Xlib defines short macro names (None, Bool, Status).
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace zev::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zev_qel_test::PollPort;

// Binary mode keeps the bytes as they are on disk, since pages are served from this text and log
// offsets are counted in it. A file that cannot be opened reads as empty.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path log_file() {
  // The process id keeps test programs running side by side from sharing a log. The path is worked
  // out once, so setup, teardown and the readers all agree on it.
  static const fs::path path = fs::temp_directory_path() / fmt::format("zev_gui_{}.log", ::getpid());
  return path;
}

// Each test gets its own X server, home directory, parent window and run loop, while the log file
// is shared by the whole suite. Everything runs on the test's thread, and the loop only advances
// while a test pumps it through pump_until.
class WebViewGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tesk_log::install_file_logger(tesk_log::LogConfig::file(log_file())); }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove(log_file(), ignored);
  }

  void SetUp() override {
    auto server = kalvor_test_support::XvfbServer::start(1024, 768);
    if (!server) {
      // Skipping leaves SetUp here, but TearDown still runs, so it has to cope with members that
      // were never filled in, such as a null display_.
      GTEST_SKIP() << server.error();
    }
    xvfb_.emplace(std::move(*server));
    // The counter gives every test of this process a fresh home, so web data left by one cannot
    // influence the next.
    home_ = fs::temp_directory_path() / fmt::format("zev_gui_{}_{}", ::getpid(), counter_++);
    kalvor_test_support::enter_gui_environment(*xvfb_, home_);
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display_, nullptr);
    parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 800, 600, 0, 0, 0xffffff);
    XMapWindow(display_, parent_);
    // Xlib buffers requests. The helper process reaches the server over its own connection, so the
    // window must exist there before its id is handed out as a parent.
    XSync(display_, False);
    port_ = std::make_shared<PollPort>();
    auto attachment = zev_host_loop::HostLoop::attach(port_);
    ASSERT_TRUE(attachment);
    attachment_ = std::move(*attachment);
    auto guard = zev_run_loop::RunLoop::init();
    ASSERT_TRUE(guard);
    run_loop_.emplace(std::move(*guard));
    // Earlier tests have already written to the same log, so page_load_lines starts searching at
    // the size the file has now.
    log_start_ = fs::exists(log_file()) ? fs::file_size(log_file()) : 0;
  }

  void TearDown() override {
    // Teardown runs against the order of setup: web views need the run loop, the loop needs the
    // host attachment, and the parent window lives on the X connection, which in turn needs the
    // server.
    views_.clear();
    run_loop_.reset();
    attachment_.release();
    if (display_) {
      XCloseDisplay(display_);
    }
    xvfb_.reset();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // The test pages over "zev-plugin"; "/never.html" is never answered.
  UriSchemeProtocol pages() {
    // The handler captures the fixture to reach unanswered_, so it must not be called once the
    // fixture is gone.
    return [this](std::string_view, const HttpRequest& request, HttpResponder responder) {
      auto path = request.uri.substr(request.uri.find("localhost") + 9);
      if (path == "/never.html") {
        // Keeping the responder holds the request open, and a non-empty list also tells a test
        // that the page was asked for.
        unanswered_.push_back(std::move(responder));
        return;
      }
      auto file = fs::path(ZEV_TEST_PAGE_DIR) / fs::path(path).filename();
      // An empty path or a lone "/" has no file name and would resolve to the page directory
      // itself, which exists, so the length is checked before the file.
      if (path.size() < 2 || !fs::exists(file)) {
        responder(HttpResponse{404, {{"Content-Type", "text/plain"}}, "not here"});
        return;
      }
      responder(HttpResponse{200, {{"Content-Type", asset_content_type(file.string())}}, read_text(file)});
    };
  }

  // A registry whose "report" stores the page's results in `slot`.
  std::shared_ptr<ZevCommandHandler> reporting_registry(std::optional<Json>& slot) {
    auto registry = ZevCommandHandler::create();
    // The slot is captured by reference and must outlive every call to the command. A second
    // report replaces the first, so a test that waits for another one has to reset the slot
    // before.
    registry->register_command("report", [&slot](CommandContext& context) -> std::expected<bool, std::string> {
      slot = context.args_json();
      return true;
    });
    return registry;
  }

  // The fixture owns the new web view and the caller only borrows it. With the default bounds it
  // covers the whole 800 x 600 parent, and a null registry builds it without commands.
  ZevWebView& build(const std::string& url, std::shared_ptr<ZevCommandHandler> registry,
                    Rect bounds = Rect{LogicalPosition{0, 0}, LogicalSize{800, 600}}) {
    ZevWebViewBuilder builder(ZevWebContext::create(home_ / "webdata"));
    builder.with_url(url).with_custom_protocol("zev-plugin", pages()).with_options([&](WebViewOptions& options) {
      options.bounds = bounds;
      options.helper_path = ZEV_QEL_HELPER_PATH;
    });
    if (registry) {
      builder.with_commands(std::move(registry));
    }
    auto built = builder.build(ParentWindow{parent_});
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().display());
    views_.push_back(std::move(*built));
    return views_.back();
  }

  // The predicate is tested before any pumping, so a condition that already holds returns at once.
  // It runs on the test's thread between slices of 10 ms, and the limit is checked only there, so
  // a slow slice can overrun it.
  template <class Pred>
  bool pump_until(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      port_->pump(10ms);
    }
    return true;
  }

  // This test's page-load log lines, in order.
  std::vector<std::string> page_load_lines() {
    (void)tesk_log::flush_pending_logs_blocking();
    auto text = read_text(log_file());
    std::vector<std::string> lines;
    std::size_t at = log_start_;
    while ((at = text.find("WebView page load state: ", at)) != std::string::npos) {
      // The marker searched for is 25 characters long, so this steps to the state name after it.
      // The name runs to the end of the line, or to the end of the text if the last line has no
      // break.
      at += 25;
      lines.push_back(text.substr(at, text.find_first_of("\r\n", at) - at));
    }
    return lines;
  }

  static inline int counter_ = 0;
  std::optional<kalvor_test_support::XvfbServer> xvfb_;
  fs::path home_;
  Display* display_ = nullptr;
  Window parent_ = 0;
  std::shared_ptr<PollPort> port_;
  zev_host_loop::HostLoopAttachment attachment_;
  std::optional<zev_run_loop::RunLoopGuard> run_loop_;
  std::size_t log_start_ = 0;
  std::vector<HttpResponder> unanswered_;
  std::list<ZevWebView> views_;  // references stay valid as views are added
};

TEST_F(WebViewGui, PageCallsReachTheirCommandsAndSettleTheirPromises) {
  std::optional<Json> results;
  auto registry = reporting_registry(results);
  registry->register_command("echo", [](CommandContext& context) -> std::expected<Json, std::string> {
    return context.args_json();
  });
  registry->register_command("fail", [](CommandContext&) -> std::expected<int, std::string> {
    return std::unexpected("refused: x");
  });
  registry->register_command("add", [](CommandContext& context) -> std::expected<int, std::string> {
    auto a = get_arg<int>(context, "a");
    if (!a) {
      return std::unexpected(a.error());
    }
    return *a + 1;
  });
  // SetUp initialised the run loop on this thread, so there is a current one to take. The
  // coroutine sleeps on this handle.
  auto local = *zev_run_loop::RunLoop::current_local();
  registry->register_async_command("later", [local](CommandContext&) -> zev_run_loop::Task<std::expected<std::string, int>> {
    // The delay makes this promise settle well after the immediate echo, which is what the
    // expected order "echo:now", "later:done" relies on.
    co_await zev_run_loop::sleep_for(local, 150ms);
    co_return std::string("done");
  });
  auto& view = build("zev-plugin://localhost/invoke.html", registry,
                     Rect{LogicalPosition{0, 0}, LogicalSize{640, 400}});
  ASSERT_TRUE(pump_until([&] { return results.has_value(); })) << "the page never reported";
  const auto& r = (*results)["results"];
  EXPECT_EQ(r["early"], Json::parse(R"({"internals":"object","invoke":"function","channel":"function"})"));
  // 640 is the width passed to build, not the 800 of the parent window.
  EXPECT_EQ(r["width"], 640);
  EXPECT_EQ(r["echo"], Json::parse(R"({"ok":{"value":{"a":[true,null,"x"],"b":1}}})"));
  EXPECT_EQ(r["fail"], Json::parse(R"({"error":"refused: x"})"));
  EXPECT_EQ(r["missing"], Json::parse(R"({"error":"Command not found: missing"})"));
  EXPECT_TRUE(r["badArg"]["error"].get<std::string>().starts_with("Failed to deserialize a: ")) << r["badArg"];
  EXPECT_EQ(r["noArg"], Json::parse(R"({"error":"Missing argument 'a' for command 'add'"})"));
  // The command returns its argument plus one, so 42 means that 41 arrived as a number.
  EXPECT_EQ(r["add"], Json::parse(R"({"ok":42})"));
  EXPECT_EQ(r["order"], Json::parse(R"(["echo:now","later:done"])"));
  EXPECT_EQ(r["many"], true);
  EXPECT_EQ(r["tables"], Json::parse(R"({"callbacks":0,"invoke":0})"));

  // What a user sees: the page fills the web view's 640 x 400 in the host's window, once drawn.
  auto png = home_ / "invoke.png";
  std::expected<kalvor_test_support::Pixels, std::string> pixels = std::unexpected("not taken");
  // The page can report before it is painted, so the screenshot is retaken until the colour shows.
  // Each try overwrites pixels, which leaves the last error for the assertion below.
  EXPECT_TRUE(pump_until([&] {
    auto shot = kalvor_test_support::screenshot_window(*xvfb_, parent_, png);
    pixels = shot ? kalvor_test_support::read_image_pixels(png) : std::unexpected(shot.error());
    return pixels && pixels->at(600, 380) == 0x2a7f62u;
  }, 10s));
  ASSERT_TRUE(pixels) << pixels.error();
  // The point lies 40 pixels from the right edge and 20 from the bottom of the 640 x 400 view, so
  // a view drawn too small would miss it.
  EXPECT_EQ(pixels->at(600, 380), 0x2a7f62u);
  EXPECT_EQ(pixels->at(700, 500), 0xffffffu);  // the host's window around it
  if (const char* keep = std::getenv("ZEV_SCREENSHOT_DIR")) {
    fs::copy_file(png, fs::path(keep) / "zev_invoke.png", fs::copy_options::overwrite_existing);
  }
  EXPECT_TRUE(view.dispatch().is_alive());
}

TEST_F(WebViewGui, AChannelDeliversItsStreamInOrderWithALargePayloadAndAFailedSendInBetween) {
  std::optional<Json> results;
  std::optional<ZevChannel> channel;
  auto registry = reporting_registry(results);
  registry->register_command("subscribe", [&channel](CommandContext& context) -> std::expected<bool, std::string> {
    auto made = get_arg<ZevChannel>(context, "onEvent");
    if (!made) {
      return std::unexpected(made.error());
    }
    // Moving the channel out of the command keeps it open after the call returns, so the test can
    // send on it later.
    channel.emplace(std::move(*made));
    return true;
  });
  auto& view = build("zev-plugin://localhost/channel.html", registry);
  ASSERT_TRUE(pump_until([&] { return channel.has_value(); }));

  EXPECT_TRUE(send_channel_message(*channel, "first").has_value());
  // A lone 0xff byte is not valid UTF-8 and cannot be written as JSON. The failed send must not
  // use up a place in the stream: four good sends still end with "end":4.
  EXPECT_EQ(send_channel_message(*channel, std::string("\xff")).error().kind, ChannelError::Kind::Json);
  // Joining at once fixes this message's place between its neighbours although it is sent from
  // another thread.
  std::thread([&] { EXPECT_TRUE(send_channel_message(*channel, "second").has_value()); }).join();
  EXPECT_TRUE(send_channel_message(*channel, std::string(20000, 'x')).has_value());  // fetched over zev-channel
  EXPECT_TRUE(send_channel_message(*channel, Json{{"n", 3}}).has_value());
  channel.reset();  // the end marker
  ASSERT_TRUE(pump_until([&] { return results.has_value(); })) << "the page never reported";
  EXPECT_EQ((*results)["results"], Json::parse(R"({"received":["first","second","long:20000",{"n":3}],"end":4})"));

  // A parked payload is served to the web view that parked it and to no other.
  std::optional<Json> other_results;
  auto& other = build("zev-plugin://localhost/plain.html", reporting_registry(other_results));
  ASSERT_TRUE(pump_until([&] { return other.page_load_monitor()->state() == PageLoadState::Finished; }));
  auto id = new_channel_data_id();
  // The payload is parked under the first view's id, and it is JSON text, so the quotes belong to
  // it.
  ChannelDataStore::global().put(id, std::string(view.id()), R"("secret")");
  // Both outcomes go to "report", so a refused fetch ends the wait as well. Doubled braces are
  // literal ones for the formatter.
  const auto fetch = fmt::format(
      "window.__ZEV_INTERNALS__.fetchChannelData('__zev_channel_fetch_data__', {{'X-Channel-Data-Id': '{}'}})"
      ".then((v) => window.invoke('report', {{ ok: v }}), (e) => window.invoke('report', {{ error: e.message }}))",
      id);
  ASSERT_TRUE(other.dispatch().evaluate_script(fetch).has_value());
  ASSERT_TRUE(pump_until([&] { return other_results.has_value(); }));
  EXPECT_EQ(*other_results, Json::parse(R"({"error":"HTTP error! status: 404"})"));
  results.reset();
  // The same script now runs in the owning view. It succeeds only if the refused attempt left the
  // payload in the store.
  ASSERT_TRUE(view.dispatch().evaluate_script(fetch).has_value());
  ASSERT_TRUE(pump_until([&] { return results.has_value(); }));
  EXPECT_EQ(*results, Json::parse(R"({"ok":"secret"})"));
}

TEST_F(WebViewGui, PageLoadStateFollowsLoadsReloadsAndPagesThatNeverCommit) {
  auto& view = build("zev-plugin://localhost/plain.html", nullptr);
  auto monitor = view.page_load_monitor();
  ASSERT_TRUE(pump_until([&] { return monitor->state() == PageLoadState::Finished; }));
  ASSERT_TRUE(view.dispatch().evaluate_script("location.reload()").has_value());
  // The state still reads Finished from the first load, so waiting on it could end before the
  // reload began. Four log lines prove that both loads ran through.
  ASSERT_TRUE(pump_until([&] { return page_load_lines().size() == 4; }));
  EXPECT_EQ(page_load_lines(), (std::vector<std::string>{"Started", "Finished", "Started", "Finished"}));
  EXPECT_EQ(monitor->state(), PageLoadState::Finished);

  // A page whose document never arrives stays NotStarted; a missing one still loads its
  // error document.
  auto& never = build("zev-plugin://localhost/never.html", nullptr);
  auto& missing = build("zev-plugin://localhost/missing.html", nullptr);
  ASSERT_TRUE(pump_until([&] { return missing.page_load_monitor()->state() == PageLoadState::Finished; }));
  // Its document was asked for (a start reported before the commit would have come before).
  ASSERT_TRUE(pump_until([&] { return !unanswered_.empty(); }));
  EXPECT_EQ(never.page_load_monitor()->state(), PageLoadState::NotStarted);
  // This destroys the view built first, so the reference to it must not be used from here on. The
  // monitor is held separately.
  views_.erase(views_.begin());
  EXPECT_EQ(monitor->state(), PageLoadState::Finished);  // readable after its web view went
}

}  // namespace
}  // namespace zev::testing
