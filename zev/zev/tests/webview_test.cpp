/*
 * Checks web view handles, keyboard routing, error texts and page-load state against a fake
 * platform view that records what reaches it in a log the tests read back. A dispatch runs an
 * operation at once on the run loop thread and queues it from any other, so tests that post from a
 * thread join it and then call drain() before expecting results. Dropping the web view closes its
 * dispatches and turns queued operations into no-ops. The log file and the channel data store
 * belong to the whole process, so log text is read from an offset and payloads use separate ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "fake_web_view.hpp"
#include "tesk_log/file_logger.hpp"
#include "zev/channel.hpp"

namespace zev::testing {
namespace {

using Dispatch = WebViewFixture;

// There is no drain() here on purpose: the log is read straight after the calls, so an operation
// that was merely queued would fail the test.
TEST_F(Dispatch, OnTheRunLoopThreadOperationsRunBeforeTheCallReturns) {
  auto dispatch = web_view->dispatch();
  ASSERT_TRUE(dispatch.post_set_visible(false).has_value());
  EXPECT_EQ(log->visible, std::vector<bool>{false});
  ASSERT_TRUE(dispatch.post_set_bounds(Rect{PhysicalPosition{1, 2}, PhysicalSize{30, 40}}).has_value());
  ASSERT_TRUE(dispatch.post_focus_parent().has_value());
  ASSERT_TRUE(dispatch.evaluate_script("one()").has_value());
  ASSERT_TRUE(web_view->set_scale(2.0).has_value());
  EXPECT_EQ(log->bounds.size(), 1u);
  EXPECT_EQ(log->scales, std::vector<double>{2.0});
  EXPECT_EQ(log->focus_parent, 1);
  EXPECT_EQ(log->scripts, std::vector<std::string>{"one()"});
  EXPECT_TRUE(dispatch.is_alive());
  EXPECT_EQ(dispatch.web_view_id(), "view-1");
}

TEST_F(Dispatch, FromAnotherThreadOperationsArePostedAndRunInOrderOnTheRunLoop) {
  auto dispatch = web_view->dispatch();
  std::thread([dispatch] {
    EXPECT_TRUE(dispatch.post_set_visible(false).has_value());
    EXPECT_TRUE(dispatch.evaluate_script("a()").has_value());
    EXPECT_TRUE(dispatch.post_set_scale(1.5).has_value());
    EXPECT_TRUE(dispatch.evaluate_script("b()").has_value());
  }).join();
  // Success on the other thread only meant that the operations were accepted. Nothing may reach
  // the web view until the run loop turns.
  EXPECT_TRUE(log->visible.empty());
  EXPECT_TRUE(log->scales.empty());
  drain();
  EXPECT_EQ(log->visible, std::vector<bool>{false});
  EXPECT_EQ(log->scales, std::vector<double>{1.5});
  EXPECT_EQ(log->scripts, (std::vector<std::string>{"a()", "b()"}));
}

TEST_F(Dispatch, AfterTheWebViewIsDroppedEveryOperationIsClosedAndQueuedOnesDoNothing) {
  auto dispatch = web_view->dispatch();
  std::thread([dispatch] { EXPECT_TRUE(dispatch.evaluate_script("late()").has_value()); }).join();
  web_view.reset();
  EXPECT_TRUE(log->released);
  // The script posted before the drop is still queued and runs now, so it has to notice that its
  // web view is gone.
  drain();
  EXPECT_TRUE(log->scripts.empty());
  EXPECT_EQ(dispatch.post_set_visible(true).error(), ZevError::closed());
  EXPECT_EQ(dispatch.evaluate_script("x").error().display(), "WebView is closed");
  EXPECT_FALSE(dispatch.is_alive());
  // A default-made dispatch never had a web view and answers like one whose view was dropped.
  EXPECT_EQ(WebViewDispatch().post_focus_parent().error(), ZevError::closed());
}

// The process's log, written to a file of this test program.
std::string logged_since(std::size_t offset) {
  static const auto path = std::filesystem::temp_directory_path() / fmt::format("zev_tests_{}.log", ::getpid());
  static const bool installed = tesk_log::install_file_logger(tesk_log::LogConfig::file(path)) != nullptr;
  EXPECT_TRUE(installed);
  (void)tesk_log::flush_pending_logs_blocking();
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return offset < text.size() ? text.substr(offset) : std::string();
}

TEST_F(Dispatch, AFailingPlatformCallIsLoggedOnceAndTheCallerStillSeesSuccess) {
  const auto start = logged_since(0).size();
  log->fail_with = "Failed to send the message";
  // The platform failure goes to the log only. A posted operation could not return it either, so
  // both paths look the same to the caller.
  EXPECT_TRUE(web_view->dispatch().evaluate_script("x").has_value());
  auto lines = logged_since(start);
  EXPECT_NE(lines.find("ERROR zev::webview] zev WebView evaluate_script failed: Failed to send the message"),
            std::string::npos)
      << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  std::thread([dispatch = web_view->dispatch()] { EXPECT_TRUE(dispatch.post_set_visible(true).has_value()); }).join();
  // The posted call fails only when the loop runs it, so its log line cannot be there before this.
  drain();
  EXPECT_NE(logged_since(start).find("zev WebView set_visible failed: Failed to send the message"), std::string::npos);
  EXPECT_TRUE(web_view->set_scale(2.0).has_value());
  EXPECT_NE(logged_since(start).find("zev WebView set_scale failed: Failed to send the message"), std::string::npos);
}

TEST_F(Dispatch, AParkedPayloadIsDroppedWhenItsScriptCannotReachTheWebView) {
  auto& store = ChannelDataStore::global();
  auto dispatch = web_view->dispatch();
  store.put("a", "view-1", "{}");
  std::thread([dispatch] { EXPECT_TRUE(dispatch.evaluate_script_with_payload("fetch()", "a").has_value()); }).join();
  web_view.reset();  // gone before the posted script runs
  // The post succeeded, so removing the payload falls to the queued operation when it finds the
  // web view gone. Otherwise the entry would stay in the process-wide store.
  drain();
  EXPECT_FALSE(store.take("a", "view-1"));

  store.put("b", "view-1", "{}");
  // Here the dispatch refuses at once and nothing is queued, so the payload must be gone by the
  // time the call returns.
  EXPECT_EQ(dispatch.evaluate_script_with_payload("fetch()", "b").error(), ZevError::closed());
  EXPECT_FALSE(store.take("b", "view-1"));
}

TEST_F(Dispatch, AWebViewDroppedOnAnotherThreadIsReleasedOnTheRunLoopThread) {
  auto dispatch = web_view->dispatch();
  // The handle is moved into the thread and destroyed there, while web_view keeps only a
  // moved-from shell whose reset must not release anything.
  std::thread([moved = std::move(*web_view)]() mutable { ZevWebView gone = std::move(moved); }).join();
  web_view.reset();
  EXPECT_FALSE(log->released);
  // The handle closes as soon as it is dropped, even though the platform view waits for the run
  // loop thread to release it.
  EXPECT_EQ(dispatch.evaluate_script("x").error(), ZevError::closed());
  drain();
  EXPECT_TRUE(log->released);
}

TEST_F(Dispatch, TwoWebViewsCountTheRunLoopTwiceAndDroppingOneKeepsItRunning) {
  auto other_log = std::make_shared<FakeWebViewLog>();
  auto other = make_web_view("view-2", other_log);
  // Each web view holds the run loop for itself, so dropping this one must leave the loop usable
  // for the other.
  web_view.reset();
  EXPECT_TRUE(zev_run_loop::RunLoop::is_run_loop_thread());
  EXPECT_TRUE(other->dispatch().evaluate_script("still()").has_value());
  EXPECT_EQ(other_log->scripts.size(), 1u);
}

// Named keys become key codes, Q giving 12 and ArrowUp 126, while a raw key passes its own code
// through. Of the three key equivalent rules two remain, because a raw key without a code matches
// nothing.
TEST_F(Dispatch, KeyboardRoutingIsConvertedAndAppliedOnTheOwnerThread) {
  KeyboardRoutingConfig config;
  config.key_equivalent_rules.push_back({.key = ZevKey::Q, .primary = true, .route = KeyRoute::Host,
                                         .deliver_as_key_down = true});
  config.key_equivalent_rules.push_back({.key = ZevKey::Raw});  // no code: left out
  config.key_equivalent_rules.push_back({.key = ZevKey::Raw, .raw_code = 122, .any_modifiers = true});
  config.key_rules.push_back({.key = ZevKey::ArrowUp, .shift = true, .deliver_as_key_down = true});
  config.key_default_route = KeyRoute::HostThenPage;
  ASSERT_TRUE(apply_keyboard_routing(*web_view, config).has_value());
  ASSERT_EQ(log->routings.size(), 1u);
  const auto& routing = log->routings[0];
  ASSERT_EQ(routing.key_equivalent_rules.size(), 2u);
  EXPECT_EQ(routing.key_equivalent_rules[0],
            (zev_qel::KeyRule{.key_code = 12, .command = true, .route = KeyRoute::Host, .deliver_as_key_down = true}));
  EXPECT_EQ(routing.key_equivalent_rules[1], (zev_qel::KeyRule{.key_code = 122, .any_modifiers = true}));
  // deliver-as-key-down belongs to key equivalents only
  EXPECT_EQ(routing.key_rules, (std::vector<zev_qel::KeyRule>{{.key_code = 126, .shift = true}}));
  EXPECT_EQ(routing.key_default_route, KeyRoute::HostThenPage);

  log->fail_with = "boom";
  // Unlike the dispatch operations, which log a platform failure and report success, this call
  // hands the error back.
  EXPECT_EQ(apply_keyboard_routing(*web_view, config).error(), ZevError::web_view("boom"));
}

TEST(WebViewWithoutRunLoop, MakingTheHandleOffTheRunLoopThreadFailsAndReleasesTheWebView) {
  auto log = std::make_shared<FakeWebViewLog>();
  // A plain TEST sets up no run loop on this thread. The call takes ownership of the fake, so its
  // failure has to destroy it, which the shared log shows.
  auto made = ZevWebView::create(std::make_unique<FakeWebView>("v", log), PageLoadMonitor::create());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().display(), "RunLoop is not initialized on the current thread");
  EXPECT_TRUE(log->released);
}

TEST(ZevErrorText, EveryVariantHasItsText) {
  EXPECT_EQ(ZevError::web_view("x").display(), "WebView error: x");
  EXPECT_EQ(ZevError::closed().display(), "WebView is closed");
  EXPECT_EQ(ZevError::no_run_loop().display(), "RunLoop is not initialized on the current thread");
  EXPECT_EQ(ZevError::path_not_found("/a").display(), "Path not found: /a");
  EXPECT_EQ(ZevError::io_error(std::make_error_code(std::errc::permission_denied)).display(),
            "IO error: Permission denied");
}

// The monitor keeps just the latest event and enforces no order: Finished is accepted without a
// Started, and a later Started takes the state back, as a reload does.
TEST(PageLoad, EachEventOverwritesTheStateWithThePhasePlusOne) {
  auto monitor = PageLoadMonitor::create();
  EXPECT_EQ(monitor->state(), PageLoadState::NotStarted);
  monitor->record(PageLoadPhase::Finished);  // no commit before it
  EXPECT_EQ(monitor->state(), PageLoadState::Finished);
  monitor->record(PageLoadPhase::Started);
  EXPECT_EQ(monitor->state(), PageLoadState::Started);
  monitor->set(PageLoadPhase::Finished);
  EXPECT_EQ(monitor->state(), PageLoadState::Finished);
  EXPECT_EQ(debug_name(PageLoadState::NotStarted), "NotStarted");
}

}  // namespace
}  // namespace zev::testing
