/*
 * Tests GUI reports from three sides: direct calls on the client, page messages with a watchdog on
 * a fake clock, and a GUI wrapper around a recording product GUI. The fixtures share one harness
 * that captures log lines and sent events, so a test can compare what was logged with what was
 * sent. Reporting is off until a test starts it, which keeps logging and sending apart. Time moves
 * only when a test advances it, so timeouts are exact to the millisecond.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "marrowick_plugin_diagnostics/diagnostic_gui.hpp"
#include "marrowick_plugin_diagnostics/page_diagnostics.hpp"
#include "platform_run_loop/run_loop.hpp"
#include "support/diagnostics_harness.hpp"

namespace marrowick_plugin_diagnostics {
namespace {

using namespace std::chrono_literals;
using marrowick_plugin_diagnostics_test::Harness;
using marrowick_plugin_diagnostics_test::LogLine;
using marrowick_plugin_diagnostics_test::make_host;
using marrowick_plugin_diagnostics_test::NamedThread;
using nlohmann::json;
using tesk_clap_adapter::HostVersion;
using tesk_clap_adapter::PluginError;

// Mixes a CRLF line end, a plain newline and a last name without either, so the list parser meets
// all three.
DiagnosticsConfig config_with_assets() {
  auto config = Harness::test_config();
  config.known_asset_names = "assets/none.js\r\nindex-abc123.js\ncore-abc123.js";
  return config;
}

// Gives each test a fresh client, and with it unused caps, and one instance numbered 1.
class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = client().report_instance_created(make_host("Bitwig Studio", HostVersion::of(5, 1)));
    // Creating the instance may log, and the tests index lines from 0.
    harness_.clear_lines();
  }
  DiagnosticsClient& client() { return harness_.client(); }
  // Begins a session with consent, after which reports can be sent as well as logged.
  void start_reporting() { client().begin_diagnostic_session(make_host("Bitwig Studio", HostVersion::of(5, 1)), true); }
  // "E|code=..." lines of one target.
  std::vector<std::string> lines_of(std::string_view target) {
    std::vector<std::string> out;
    for (const auto& line : harness_.lines()) {
      if (line.target == target) out.push_back(std::string(line.level == tesk_log::Level::Error ? "E|" : "I|") + line.message);
    }
    return out;
  }

  Harness harness_{config_with_assets()};
  InstanceDiagnostics instance_;
};

// Logs two reports before consent, then goes over every page cap, and compares the full log with
// the smaller set of events.
TEST_F(ReportsTest, EveryReportIsLoggedAndOnlyConsentedOnesAreSentWithinTheirCaps) {
  // Without consent: lines, no events, and the caps are not touched.
  client().report_page_event(instance_, FrontendError{}, PageLoadStage::HtmlStarted, 5);
  // The same kind is reported again after consent and must still be sent then.
  client().report_gui_failure(instance_, GuiFailureKind::CreationFailed, "create_webview", PluginError::invalid_state());
  start_reporting();
  // One more than the cap of five frontend errors.
  for (int i = 0; i < 6; ++i) client().report_page_event(instance_, FrontendError{}, PageLoadStage::Rendered, 1);
  // Timeouts and delayed loads are allowed one event each, so the second of each is only logged.
  for (int i = 0; i < 2; ++i) client().report_page_event(instance_, PageLoadTimeout{PageLoad::Started}, PageLoadStage::ScriptStarted, 10000);
  for (int i = 0; i < 2; ++i) client().report_page_event(instance_, PageLoadDelayed{}, PageLoadStage::Rendered, 12000);
  // Holds a quote, a newline and a backslash, each of which the log line must show escaped.
  client().report_gui_failure(instance_, GuiFailureKind::CreationFailed, "initial_show",
                              PluginError::message(std::string("no \"view\"\n\\x")));
  client().report_gui_failure(instance_, GuiFailureKind::UnsupportedHostThreading, "set_parent",
                              PluginError::unsupported_host_gui_threading_model());

  const auto lines = lines_of(gui_reports_log_target);
  // Two lines from before consent, then 6 + 2 + 2 page reports and 2 failures. Index 8 is
  // therefore the first timeout and 12 the failure with the message.
  ASSERT_EQ(lines.size(), 14U);
  EXPECT_EQ(lines[0], "I|code=gui.frontend_error stage=html_started page_load=none instance=1 "
                      "diagnostic_session_id=KS-1700000000123 elapsed_ms=5");
  EXPECT_EQ(lines[1], "E|code=gui.creation_failed stage=create_webview instance=1 "
                      "diagnostic_session_id=KS-1700000000123 reason=InvalidState");
  EXPECT_EQ(lines[8], "I|code=gui.page_load_timeout stage=script_started page_load=started instance=1 "
                      "diagnostic_session_id=KS-1700000000123 elapsed_ms=10000");
  EXPECT_EQ(lines[12], "E|code=gui.creation_failed stage=initial_show instance=1 diagnostic_session_id=KS-1700000000123 "
                       "reason=Message(\"no \\\"view\\\"\\n\\\\x\")");

  std::map<std::string, int> sent;
  json timeout;
  for (const auto& event : harness_.sent_events()) {
    const std::string code = event.at("tags").at("code");
    ++sent[code];
    if (code == "gui.page_load_timeout") timeout = event;
    EXPECT_EQ(event.at("message").at("formatted"), code);
    EXPECT_EQ(event.at("tags").at("host.name"), "Bitwig Studio");
    EXPECT_EQ(event.at("extra").at("instance_id"), 1);
    // An event may lack the threads entry or have an empty one; both count as stripped.
    EXPECT_FALSE(event.contains("threads") && !event.at("threads").at("values").empty());  // stripped
  }
  // Seven frontend errors were logged and five sent. The one from before consent did not use up
  // part of the cap, or four would be left.
  EXPECT_EQ(sent, (std::map<std::string, int>{{"gui.frontend_error", 5},
                                               {"gui.page_load_timeout", 1},
                                               {"gui.page_load_delayed", 1},
                                               {"gui.creation_failed", 1},
                                               {"gui.unsupported_host_threading", 1}}));
  // Of the page reports sent, the timeout is the one that names a load state.
  EXPECT_EQ(timeout.at("tags").at("webview.page_load"), "started");
  EXPECT_EQ(timeout.at("extra").at("elapsed_ms"), 10000);
}

// The limit is per kind, not per stage: the second creation failure has another stage and reason
// and is still not sent.
TEST_F(ReportsTest, EachGuiFailureKindIsSentOncePerProcessAndLoggedEveryTime) {
  start_reporting();
  client().report_gui_failure(instance_, GuiFailureKind::CreationFailed, "create_webview", PluginError::invalid_state());
  client().report_gui_failure(instance_, GuiFailureKind::CreationFailed, "initial_size", PluginError::invalid_parameter());
  client().report_gui_failure(instance_, GuiFailureKind::UnsupportedHostThreading, "set_parent",
                              PluginError::unsupported_host_gui_threading_model());
  client().report_gui_failure(instance_, GuiFailureKind::UnsupportedHostThreading, "set_parent",
                              PluginError::unsupported_host_gui_threading_model());

  EXPECT_EQ(lines_of(gui_reports_log_target).size(), 4U);
  std::vector<std::pair<std::string, std::string>> sent;  // code, stage
  for (const auto& event : harness_.sent_events()) {
    sent.emplace_back(event.at("tags").at("code"), event.at("tags").at("stage"));
  }
  // The stage is that of the first report of each kind, so "initial_size" does not appear.
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                      {"gui.creation_failed", "create_webview"}, {"gui.unsupported_host_threading", "set_parent"}}));
}

// Sends page errors with good, out-of-range and unknown fields, and checks which of them reach the
// tags, extras and fingerprint.
TEST_F(ReportsTest, FrontendErrorsSendOnlyWhatThePageCanBeTrustedToName) {
  start_reporting();
  struct Case {
    FrontendError error;
    const char* kind;
    json fingerprint_tail;  // asset, line, column
  };
  // Row one passes whole. Row two has a line just below and a column just above the range, and a
  // kind with one letter too many. Row three takes the highest line allowed, with a file whose
  // list entry ends in '\r'. Row four has a known kind and fair numbers, but its unlisted path
  // drops file, line and column together.
  const Case cases[] = {
      {{.line = 12, .column = 4, .kind = "TypeError", .file = "index-abc123.js"}, "TypeError", {"index-abc123.js", "12", "4"}},
      {{.line = 0, .column = 10000001, .kind = "TypeErrorX", .file = "index.html"}, "unknown", {"index.html", "unknown", "unknown"}},
      {{.line = 10000000, .kind = std::nullopt, .file = "assets/none.js"}, "unknown", {"assets/none.js", "10000000", "unknown"}},
      {{.line = 3, .column = 3, .kind = "resource_error", .file = "/home/me/evil.js"}, "resource_error", {"unknown", "unknown", "unknown"}},
  };
  // Four errors stay under the cap of five, so each one gives an event and the indices match the
  // rows.
  for (const auto& c : cases) client().report_page_event(instance_, c.error, PageLoadStage::ScriptStarted, 7);
  const auto events = harness_.sent_events();
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& event = events[i];
    EXPECT_EQ(event.at("tags").at("error.kind"), cases[i].kind);
    // The first three parts are the same for all rows: product, code and stage.
    json expected = {"kestrane", "gui.frontend_error", "script_started"};
    // Added one by one, since pushing the tail whole would nest an array inside the fingerprint.
    for (const auto& part : cases[i].fingerprint_tail) expected.push_back(part);
    EXPECT_EQ(event.at("fingerprint"), expected);
    EXPECT_EQ(event.at("extra").contains("asset"), cases[i].fingerprint_tail[0] != "unknown");
  }
  // An absent number is "unknown" in the fingerprint but has no entry at all in the extras.
  EXPECT_FALSE(events[1].at("extra").contains("line"));
  // The extra is a number, whereas the fingerprint holds the same value as text.
  EXPECT_EQ(events[2].at("extra").at("line"), 10000000);
}

// Page diagnostics on a run loop of the test's thread with a fake clock.
class PageDiagnosticsTest : public ReportsTest {
 protected:
  // The base comes first because the page needs its instance. The fake clock is in place before
  // the run loop is set up, so no time is taken from the real one.
  void SetUp() override {
    ReportsTest::SetUp();
    cf_->set_clock(clock_);
    // Due at the largest instant and with an empty callback, this timer has no effect of its own;
    // it gives the loop a timer to hold even when no watchdog is pending.
    cf_->add_timer(keepalive_, platform_run_loop::kCommonModes);
    auto guard = zev_run_loop::RunLoop::init();
    // Stops the test here if setup failed, before the guard is dereferenced.
    ASSERT_TRUE(guard);
    guard_.emplace(std::move(*guard));
    page_ = PageDiagnostics::create(client(), instance_);
  }
  // Undoes SetUp in reverse: the page goes before the loop its watchdog runs on, and the clock is
  // taken off again because the loop belongs to the thread and is used by the next test.
  void TearDown() override {
    page_.reset();
    guard_.reset();
    cf_->remove_timer(keepalive_, platform_run_loop::kCommonModes);
    cf_->set_clock(nullptr);
  }
  // Moves the clock, then runs the loop once without waiting. Timers fire nowhere else, so a
  // watchdog that falls due is seen at the end of the step that reached it.
  void pass(zev_run_loop::Duration time) {
    clock_->advance(time);
    cf_->run_in_mode(platform_run_loop::kDefaultMode, 0s, false);
  }
  std::vector<std::string> reports() { return lines_of(gui_reports_log_target); }
  const std::shared_ptr<zev_run_loop::RunLoopLocal>& local() { return guard_->local(); }

  std::shared_ptr<platform_run_loop::FakeClock> clock_ = std::make_shared<platform_run_loop::FakeClock>();
  std::shared_ptr<platform_run_loop::CfRunLoop> cf_ = platform_run_loop::CfRunLoop::current();
  std::shared_ptr<platform_run_loop::Timer> keepalive_ =
      platform_run_loop::Timer::create(platform_run_loop::Instant::max(), [] {});
  // Optional because the guard can only be made in SetUp, and so that TearDown can release it at a
  // chosen point.
  std::optional<zev_run_loop::RunLoopGuard> guard_;
  std::shared_ptr<PageDiagnostics> page_;
};

// Follows one page through show, hide, timeout and late rendering, with the 10 s limit reached
// over two visible spells.
TEST_F(PageDiagnosticsTest, TheWatchdogCountsOnlyVisibleTimeAndReportsOnce) {
  page_->set_page_web_view([] { return PageLoad::Started; });
  EXPECT_EQ(page_->handle({{"event", "html"}}), (json{{"ok", true}}));
  page_->on_show(local());
  pass(4s);
  page_->on_hide();
  pass(60s);  // hidden time does not count
  page_->on_show(local());
  // 4 s plus 5.999 s is 9.999 s, one millisecond short; the next step reaches the limit exactly.
  pass(5999ms);
  EXPECT_TRUE(reports().empty());
  pass(1ms);
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "I|code=gui.page_load_timeout stage=html_started page_load=started instance=1 "
                           "diagnostic_session_id=KS-1700000000123 elapsed_ms=10000"}));
  page_->on_hide();
  page_->on_show(local());
  // Long enough for a second timeout, had showing the page armed the watchdog again.
  pass(30s);
  EXPECT_EQ(reports().size(), 1U);  // one timeout per page
  page_->handle({{"event", "rendered"}});
  // The repeated message must not give a second delayed report.
  page_->handle({{"event", "rendered"}});
  const auto lines = reports();
  ASSERT_EQ(lines.size(), 2U);
  // Visible time went on after the timeout: 10 s before it and 30 s after, without the 60 s
  // hidden. The load state is "none" because a delayed report carries none, although this page has
  // a reader.
  EXPECT_EQ(lines[1], "I|code=gui.page_load_delayed stage=rendered page_load=none instance=1 "
                      "diagnostic_session_id=KS-1700000000123 elapsed_ms=40000");
}

// Covers the two ways to stay silent, rendering and being hidden in time, and then a page that
// does run out of time.
TEST_F(PageDiagnosticsTest, APageThatRendersOrIsHiddenInTimeIsNotReported) {
  page_->on_show(local());
  page_->handle({{"event", "rendered"}});
  // Twice the limit, so a watchdog left alive by "rendered" would have fired.
  pass(20s);
  // A second page with its own visible time, on the same loop and client.
  auto hidden = PageDiagnostics::create(client(), instance_);
  hidden->on_show(local());
  // One second short of the limit when it is hidden; the 20 s that follow must not count.
  pass(9s);
  hidden->on_hide();
  pass(20s);
  EXPECT_TRUE(reports().empty());
  // Shown again after more than 10 s in all: the watchdog is due at once; no web view known.
  hidden->on_show(local());
  // One second was left after the first 9, so the watchdog is overdue by the end of this step. The
  // report gives the visible time actually measured, 9 + 2 = 11 s, not the limit.
  pass(2s);
  hidden->on_hide();
  hidden->on_show(local());
  pass(0s);
  // No message came and no reader was set, hence the first stage and no load state. Hiding and
  // showing again did not add a second report.
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "I|code=gui.page_load_timeout stage=webview_requested page_load=none instance=1 "
                           "diagnostic_session_id=KS-1700000000123 elapsed_ms=11000"}));
}

// "html" after "script" must not go back. The others are a name in the wrong case, an event that
// is not a string, and two messages that are not objects; none may change the stage.
TEST_F(PageDiagnosticsTest, StagesOnlyMoveForwardAndStrangeMessagesAreAnsweredOk) {
  const json messages[] = {{{"event", "script"}}, {{"event", "html"}}, {{"event", "Rendered"}}, {{"event", 3}},
                           json::array({"rendered"}), json("rendered")};
  for (const auto& message : messages) EXPECT_EQ(page_->handle(message), (json{{"ok", true}})) << message.dump();
  EXPECT_EQ(page_->stage(), PageLoadStage::ScriptStarted);
}

// A page sends more errors than allowed, with text built to look like a second log line and far
// longer than the limit.
TEST_F(PageDiagnosticsTest, FrontEndErrorsAreCappedAndTheirTextCannotForgeLogLines) {
  start_reporting();
  // The newline would start a forged entry if written raw, and the carriage return and escape byte
  // could alter how a terminal shows the line.
  std::string detail = "boom\n[2024-05-01T09:30:12Z ERROR  forged::target] fake\r\x1b";
  while (detail.size() < 5000) detail += "\xC3\xA9";  // "é", two bytes per character
  for (int i = 0; i < 6; ++i) {
    // File, line and column have types or values that do not qualify. They are dropped one by one
    // and the error is still reported with its kind.
    page_->handle({{"event", "error"}, {"kind", "TypeError"}, {"file", 42}, {"line", -3}, {"column", 2.5}, {"detail", detail}});
  }
  // The sixth error is not counted, logged or sent.
  EXPECT_EQ(page_->error_count(), 5);
  const auto page_lines = lines_of(page_log_target);
  ASSERT_EQ(page_lines.size(), 5U);
  const std::string prefix = "E|code=gui.frontend_error instance=1 diagnostic_session_id=KS-1700000000123 reason=";
  // rfind at position 0 is a starts-with test.
  ASSERT_EQ(page_lines[0].rfind(prefix, 0), 0U);
  const std::string reason = page_lines[0].substr(prefix.size());
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  EXPECT_EQ(reason.find('\r'), std::string::npos);
  EXPECT_EQ(reason.find('\x1b'), std::string::npos);
  // The escapes must be visible in the text, not merely removed.
  EXPECT_EQ(reason.rfind("boom\\n[2024-05-01T09:30:12Z ERROR  forged::target] fake\\r\\x1b", 0), 0U) << reason.substr(0, 80);
  // Exactly 2048 characters of the page's text: the 49 before the first "é" and 1999 of them.
  const std::size_t head = std::string("boom\n[2024-05-01T09:30:12Z ERROR  forged::target] fake\r\x1b").size();
  std::size_t e_count = 0;
  // Steps by 2, the size of the character in bytes.
  for (std::size_t at = reason.find("\xC3\xA9"); at != std::string::npos; at = reason.find("\xC3\xA9", at + 2)) ++e_count;
  // A limit in bytes would have kept about half as many of the two-byte characters.
  EXPECT_EQ(head + e_count, 2048U);

  const auto events = harness_.sent_events();
  ASSERT_EQ(events.size(), 5U);
  // The stage is still the first one, because an "error" message does not move it.
  EXPECT_EQ(events[0].at("fingerprint"), (json{"kestrane", "gui.frontend_error", "webview_requested", "unknown", "unknown", "unknown"}));
  EXPECT_EQ(events[0].at("tags").at("error.kind"), "TypeError");
  EXPECT_FALSE(events[0].dump().find("boom") != std::string::npos);  // the detail is never sent
}

// A product GUI that records calls and answers with what it is told.
class RecordingGui final : public tesk_clap_adapter::GuiExtension,
                           tesk_clap_adapter::PluginGuiApiSupportExtension,
                           tesk_clap_adapter::PluginGuiQueryExtension,
                           tesk_clap_adapter::PluginGuiMainThreadExtension {
 public:
  // The object serves as all three interfaces, so calls made through any of them land in one list,
  // in order.
  tesk_clap_adapter::PluginGuiApiSupportExtension& api_support() override { return *this; }
  tesk_clap_adapter::PluginGuiQueryExtension& query() override { return *this; }
  tesk_clap_adapter::PluginGuiMainThreadExtension& main_thread() override { return *this; }

  bool is_api_supported(tesk_clap_adapter::GuiApi api, bool floating) override {
    // The comma operator records the call first and then yields the answer; the other queries do
    // the same.
    return note(fmt::format("is_api_supported {} {}", static_cast<int>(api), floating)), api == tesk_clap_adapter::GuiApi::X11;
  }
  std::optional<tesk_clap_adapter::GuiConfig> preferred_api() override { return note("preferred_api"), std::nullopt; }
  std::expected<tesk_clap_adapter::GuiSize, PluginError> get_size() override { return note("get_size"), tesk_clap_adapter::GuiSize{960, 480}; }
  bool can_resize() override { return note("can_resize"), true; }
  std::optional<tesk_clap_adapter::GuiResizeHints> resize_hints() override { return note("resize_hints"), std::nullopt; }
  std::expected<tesk_clap_adapter::GuiSize, PluginError> adjust_size(std::uint32_t w, std::uint32_t h) override {
    // Answers one more than asked in each direction, so a wrapper that returned its own input
    // would be noticed.
    return note(fmt::format("adjust_size {} {}", w, h)), tesk_clap_adapter::GuiSize{w + 1, h + 1};
  }
  // Goes through answer, so a test can make it fail, as with the other calls that return a result
  // without a value.
  std::expected<void, PluginError> create(tesk_clap_adapter::GuiConfig) override { return answer("create"); }
  void destroy() override { note("destroy"); }
  std::expected<void, PluginError> set_scale(double s) override { return answer(fmt::format("set_scale {}", s)); }
  std::expected<void, PluginError> set_size(std::uint32_t w, std::uint32_t h) override {
    return answer(fmt::format("set_size {} {}", w, h));
  }
  std::expected<void, PluginError> set_parent(tesk_clap_adapter::HostWindow window) override {
    return answer(fmt::format("set_parent {}", window.x11_window));
  }
  std::expected<void, PluginError> show() override { return answer("show"); }
  std::expected<void, PluginError> hide() override { return answer("hide"); }

  std::vector<std::string> calls;
  // When set, every call made through answer returns it. Queries and destroy are not affected.
  std::optional<PluginError> failure;

 private:
  void note(std::string call) { calls.push_back(std::move(call)); }
  // Records the call even when it fails, so the list shows that a refused call did reach the
  // product GUI.
  std::expected<void, PluginError> answer(std::string call) {
    note(std::move(call));
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

// Checks on the host's main thread that calls and results pass through the wrapper unchanged, then
// from another thread that a refused parent is reported.
TEST_F(ReportsTest, TheGuiWrapperForwardsEveryCallAndReportsARefusedParentForTheThreadingModel) {
  start_reporting();
  auto inner = std::make_shared<RecordingGui>();
  std::vector<std::string> backend_errors;
  // Stands in for the product's own error channel, where main-thread violations are expected.
  DiagnosticGui gui(instance_, inner, client(), [&](std::string_view code, std::string_view message) {
    backend_errors.push_back(fmt::format("{}: {}", code, message));
  });
  NamedThread host_main;
  // Declares this thread to be the plugin's main thread; calls from the test's own thread then
  // count as violations.
  host_main.run([&] { client().attach_plugin_main_thread(); });

  host_main.run([&] {
    EXPECT_TRUE(gui.api_support().is_api_supported(tesk_clap_adapter::GuiApi::X11, false));
    EXPECT_EQ(gui.query().adjust_size(10, 20), (tesk_clap_adapter::GuiSize{11, 21}));
    EXPECT_TRUE(gui.main_thread().create({tesk_clap_adapter::GuiApi::X11, false}));
    EXPECT_TRUE(gui.main_thread().set_scale(1.5));
    EXPECT_TRUE(gui.main_thread().set_size(1000, 500));
    EXPECT_TRUE(gui.main_thread().show());
    EXPECT_TRUE(gui.main_thread().hide());
    // Set just before set_parent, so the calls above succeed and a plain InvalidState refusal can
    // be told from a threading one.
    inner->failure = PluginError::invalid_state();
    EXPECT_EQ(gui.main_thread().set_parent({tesk_clap_adapter::GuiApi::X11, nullptr, 77}),
              std::unexpected(PluginError::invalid_state()));
    gui.main_thread().destroy();
  });
  // Same calls, same order, same arguments. The 2 is the numeric value of the X11 entry.
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"is_api_supported 2 false", "adjust_size 10 20", "create",
                                                    "set_scale 1.5", "set_size 1000 500", "show", "hide",
                                                    "set_parent 77", "destroy"}));
  EXPECT_TRUE(backend_errors.empty());
  EXPECT_TRUE(lines_of(gui_reports_log_target).empty());  // InvalidState: returned, not reported

  // From another thread: size queries pass silently; set_parent is reported twice over.
  inner->failure = PluginError::unsupported_host_gui_threading_model();
  // Runs outside the main thread; the single backend error found further down shows that this
  // query did not add one.
  EXPECT_TRUE(gui.query().can_resize());
  // The caller gets the product GUI's own error, whatever is reported alongside.
  EXPECT_EQ(gui.main_thread().set_parent({tesk_clap_adapter::GuiApi::X11, nullptr, 78}),
            std::unexpected(PluginError::unsupported_host_gui_threading_model()));
  ASSERT_EQ(backend_errors.size(), 1U);
  // Compares the start of the message only, so the rest of its wording is left open.
  EXPECT_EQ(backend_errors[0].rfind("clap.main_thread_violation: Host is misbehaving: Kestrane GUI main-thread API "
                                    "'gui.set_parent'", 0), 0U) << backend_errors[0];
  // The violation itself has no line under this target, just the refusal that followed it.
  EXPECT_EQ(lines_of(gui_reports_log_target),
            (std::vector<std::string>{"E|code=gui.unsupported_host_threading stage=set_parent instance=1 "
                                      "diagnostic_session_id=KS-1700000000123 reason=UnsupportedHostGuiThreadingModel"}));
  std::vector<std::string> codes;
  for (const auto& event : harness_.sent_events()) codes.push_back(event.at("tags").at("code"));
  // The violation is sent ahead of the refusal. They are two events because they have different
  // codes, and the violation is not a GUI failure kind.
  EXPECT_EQ(codes, (std::vector<std::string>{"clap.main_thread_violation", "gui.unsupported_host_threading"}));
}

}  // namespace
}  // namespace marrowick_plugin_diagnostics
