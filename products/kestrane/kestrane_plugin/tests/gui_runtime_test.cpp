/*
 * Drives the editor runtime with a fake web view and a test clock, and checks what it does to the
 * view, the device's telemetry, the page's event channel and the diagnostics reports. The
 * fixture's factory gets an environment that hands out the fakes; creating a runtime records the
 * configuration it passes on, and later window calls land in state shared with the test. Tests
 * move time through pass(), so timer results can be checked to the millisecond. A failure must be
 * set in the shared state before the call that should meet it, and reports pile up for the whole
 * test.
 */
#include <gtest/gtest.h>

#include "kestrane_plugin/gui_runtime.hpp"
#include "kestrane_plugin/plugin.hpp"
#include "marrowick_user_files/notices.hpp"
#include "zev/channel.hpp"
#include "support/editor_fixture.hpp"

namespace kestrane_plugin {
namespace {

namespace diag = marrowick_plugin_diagnostics;
using namespace std::chrono_literals;
using testing::EditorFixture;
using tesk_clap_adapter::GuiApi;

// The web view as the runtime sees it: answers as told and says what was done to it.
struct FakeWebViewState {
  // In call order, failed calls included, since answer() records before it looks at the failure.
  std::vector<std::string> calls;
  // An error set here is returned by each later call of that operation until the test resets it.
  std::optional<PluginError> fail_show, fail_hide, fail_size, fail_scale;
  // Runs first in the view's destructor, so a test can question the device while the view is being
  // released.
  std::function<void()> on_release;
  bool released = false;
};

class FakeWebView final : public EditorWebView {
 public:
  explicit FakeWebView(std::shared_ptr<FakeWebViewState> state) : state_(std::move(state)) {}
  ~FakeWebView() override {
    if (state_->on_release) state_->on_release();
    state_->released = true;
  }
  GuiResult set_scale(double scale) override { return answer(fmt::format("scale {}", scale), state_->fail_scale); }
  GuiResult set_size(std::uint32_t w, std::uint32_t h) override { return answer(fmt::format("size {}x{}", w, h), state_->fail_size); }
  GuiResult show() override { return answer("show", state_->fail_show); }
  GuiResult hide() override { return answer("hide", state_->fail_hide); }
  // Stays at Started however much time passes, which is the state the page-load timeout report
  // prints.
  diag::PageLoad page_load() override { return diag::PageLoad::Started; }

 private:
  GuiResult answer(std::string call, const std::optional<PluginError>& failure) {
    state_->calls.push_back(std::move(call));
    if (failure) return std::unexpected(*failure);
    return {};
  }
  // Shared with the fixture, so a test can set failures while the runtime owns the view and still
  // read the calls after the view is gone.
  std::shared_ptr<FakeWebViewState> state_;
};

class RecordingChannel final : public tesk_core_device::GuiChannelSink {
 public:
  tesk_core_device::GuiSendResult send(const Json& message) override {
    messages.push_back(message);
    return {};
  }
  std::vector<Json> messages;
};

// The clock, run loop, device and command helpers come from EditorFixture, so its SetUp runs first
// and its TearDown last.
class GuiRuntimeTest : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    diag::DiagnosticsHooks hooks;
    // Lets every level through, so a missing report means that none was written, not that it was
    // filtered.
    hooks.log_enabled = [](tesk_log::Level, std::string_view) { return true; };
    hooks.log_write = [this](tesk_log::Level, std::string_view target, std::string_view message) {
      if (target == diag::gui_reports_log_target) reports.emplace_back(message);
      if (target == diag::client_log_target) client_lines.emplace_back(message);
    };
    client = std::make_unique<diag::DiagnosticsClient>(diag::DiagnosticsConfig{}, hooks);
    instance = client->report_instance_created(host);
    // Drops whatever creating the instance logged: tests count reports from zero and read
    // reports[0].
    reports.clear();
    hub->set_custom_event_encoder(nullptr);
    hub->subscribe_device_events({channel_alive, events, 1});
  }
  void TearDown() override {
    // The log hooks write into this fixture's vectors through `this`, so the client goes before
    // the rest is taken down.
    client.reset();
    EditorFixture::TearDown();
  }

  // The lambdas capture the fixture, so an environment, and a runtime made with it, must not
  // outlive the test.
  EditorEnvironment environment() {
    EditorEnvironment env;
    env.diagnostics = client.get();
    env.build_web_view = [this](const RunLoopHandle&, const EditorWebViewConfig& config)
        -> std::expected<std::unique_ptr<EditorWebView>, PluginError> {
      // Recorded before the failure check: an empty last_config proves that creation stopped
      // before it asked for a web view.
      last_config = config;
      if (fail_build) return std::unexpected(*fail_build);
      return std::make_unique<FakeWebView>(web);
    };
    env.make_commands = [this](const ManagedCommandInputs& inputs) {
      managed_inputs = inputs;
      return tesk_zev_gui::GuiCommandRegistry::create();
    };
    return env;
  }
  KestraneGuiFactory factory() {
    return KestraneGuiFactory({.host_info = host,
                               .instance = instance,
                               .descriptor = kestrane_descriptor(),
                               .device = {device_->main_thread_object(), device_->realtime_description(), control_, requests_},
                               .hub = hub,
                               .size = tesk_zev_gui::GuiSizeState::create(kEditorWidth, kEditorHeight, kEditorSizeConstraints, nullptr),
                               .environment = environment()});
  }
  // Returns null on failure and leaves the reason in creation_error. A later success does not
  // clear that error, so it means something only after a null result.
  std::unique_ptr<tesk_zev_gui::GuiSessionHandle> create_runtime(tesk_clap_adapter::GuiConfig config = {GuiApi::X11, false}) {
    auto f = factory();
    auto created = f.create(local(), config, 960, 480, {GuiApi::X11, 42});
    if (!created) {
      creation_error = created.error();
      return nullptr;
    }
    return std::move(*created);
  }
  // Asks the device itself through its telemetry command instead of the runtime. A failed poll
  // also counts as not visible.
  bool device_visible() {
    auto poll = run({{"type", "kestrane.get_telemetry"}});
    return poll && (*poll)["visible"] == true;
  }
  // The parameter events the page received since the last call.
  std::size_t param_events() {
    std::size_t count = 0;
    for (const auto& message : events->messages) count += message["type"] == "parameter" ? 1 : 0;
    events->messages.clear();
    return count;
  }
  // One jump of the clock and one turn of the run loop with no waiting. A long step is therefore
  // not a series of ticks: pass(100ms) gives the loop a single turn.
  void pass(zev_run_loop::Duration time) {
    clock_->advance(time);
    cf_->run_in_mode(platform_run_loop::kDefaultMode, 0s, false);
  }

  tesk_clap_adapter::HostContext host;
  std::unique_ptr<diag::DiagnosticsClient> client;
  diag::InstanceDiagnostics instance;
  std::vector<std::string> reports;
  std::vector<std::string> client_lines;
  std::shared_ptr<tesk_core_device::CoreDeviceGuiNotificationHub> hub = tesk_core_device::new_gui_notification_hub();
  std::shared_ptr<int> channel_alive = std::make_shared<int>(0);
  std::shared_ptr<RecordingChannel> events = std::make_shared<RecordingChannel>();
  std::shared_ptr<FakeWebViewState> web = std::make_shared<FakeWebViewState>();
  std::optional<PluginError> fail_build;
  std::optional<PluginError> creation_error;
  std::optional<EditorWebViewConfig> last_config;
  std::optional<ManagedCommandInputs> managed_inputs;
};

TEST_F(GuiRuntimeTest, ARuntimeIsBornShownAndSwitchesTelemetryWithItsVisibility) {
  auto runtime = create_runtime();
  ASSERT_TRUE(runtime) << creation_error->display();
  EXPECT_TRUE(device_visible());
  ASSERT_TRUE(last_config);
  EXPECT_EQ(last_config->start_url, "zev-plugin://localhost/");
  EXPECT_EQ(last_config->parent.handle, 42U);
  EXPECT_FALSE(last_config->devtools);
  EXPECT_EQ(last_config->plugin_id, kKestraneClapId);
  // The fixture's make_commands registers nothing itself, so this command has to come from the
  // code under test.
  ASSERT_TRUE(last_config->commands->registry()->lookup("kestrane.page_diagnostic"));
  ASSERT_TRUE(last_config->commands->browser_commands().find("kestrane.page_diagnostic"));
  ASSERT_TRUE(managed_inputs);
  EXPECT_EQ(managed_inputs->log_target, "kestrane_plugin::gui");

  // The page's parameter values at the timer's first tick, then (looked at every 16 ms while
  // shown) only when one changed.
  pass(15ms);
  // At 15 ms the 16 ms timer is not yet due; one more millisecond brings the first tick and with
  // it the first values.
  EXPECT_EQ(param_events(), 0U);
  pass(1ms);
  EXPECT_EQ(param_events(), 1U);
  pass(16ms);
  pass(16ms);
  EXPECT_EQ(param_events(), 0U);

  ASSERT_TRUE(runtime->hide());
  EXPECT_FALSE(device_visible());
  pass(100ms);
  EXPECT_EQ(param_events(), 0U);

  ASSERT_TRUE(runtime->show(local()));
  EXPECT_TRUE(device_visible());
  // Showing again does not resend values the page already has: the tick after the second show
  // stays silent because no parameter changed while hidden.
  pass(16ms);
  EXPECT_EQ(param_events(), 0U);

  // Release: telemetry goes off before the web view is released.
  std::optional<bool> visible_at_release;
  web->on_release = [&] { visible_at_release = device_visible(); };
  runtime.reset();
  // The optional also proves that the release hook ran: left empty, it would not equal false.
  EXPECT_EQ(visible_at_release, false);
  // Only the explicit hide and show reached the view. Creation made no show, size or scale call on
  // it.
  EXPECT_EQ(web->calls, (std::vector<std::string>{"hide", "show"}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(GuiRuntimeTest, CreationFailuresAreReportedExceptAFloatingWindow) {
  // A floating window is turned down before a web view is requested. It counts as an ordinary
  // answer to the host, so neither a report nor a backend error for the page follows.
  EXPECT_FALSE(create_runtime({GuiApi::X11, true}));
  EXPECT_EQ(creation_error, PluginError::message("unsupported GUI configuration"));
  EXPECT_FALSE(last_config);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(hub->pending_backend_error_count(), 0U);

  fail_build = PluginError::message("helper did not start");
  EXPECT_FALSE(create_runtime());
  // The caller gets the builder's own error unchanged; the stage and session details go into the
  // report alone.
  EXPECT_EQ(creation_error, fail_build);
  EXPECT_EQ(hub->pending_backend_error_count(), 1U);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0], "code=gui.creation_failed stage=create_webview instance=1 diagnostic_session_id=" +
                            instance.diagnostic_session_id + " reason=Message(\"helper did not start\")");
  // A failed creation must not leave the device sending telemetry to an editor that does not
  // exist.
  EXPECT_FALSE(device_visible());
}

// A settings or preset file moved aside while the editor is open reaches its page as a backend
// error; one moved aside while no editor is open waits for the next editor.
TEST_F(GuiRuntimeTest, NoticesAboutTheUsersFilesReachTheOpenEditor) {
  // Held notices live outside the fixture, so ones left by an earlier test would spoil the counts
  // below.
  marrowick_user_files::clear_held_user_file_notices_for_testing();
  auto runtime = create_runtime();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(hub->pending_backend_error_count(), 0U);
  marrowick_user_files::publish_user_file_notice(
      marrowick_user_files::moved_aside_notice("Kestrane settings file", "/c/settings.json.corrupted-1"));
  EXPECT_EQ(hub->pending_backend_error_count(), 1U);
  EXPECT_TRUE(marrowick_user_files::held_user_file_notices().empty());
  runtime.reset();
  marrowick_user_files::publish_user_file_notice(
      marrowick_user_files::moved_aside_notice("Kestrane settings file", "/c/settings.json.corrupted-2"));
  // With the editor closed the hub's count stays at 1 and the notice is held instead.
  EXPECT_EQ(hub->pending_backend_error_count(), 1U);
  EXPECT_EQ(marrowick_user_files::held_user_file_notices().size(), 1U);
  runtime = create_runtime();
  ASSERT_TRUE(runtime);
  // The new runtime hands the held notice to the hub: one from the first editor plus this one
  // makes 2, and the holding list is emptied so that it is not delivered twice.
  EXPECT_EQ(hub->pending_backend_error_count(), 2U);
  EXPECT_TRUE(marrowick_user_files::held_user_file_notices().empty());
}

TEST_F(GuiRuntimeTest, OnlyTheFirstFailureOfEachWindowOperationIsReported) {
  auto runtime = create_runtime();
  ASSERT_TRUE(runtime);
  web->fail_size = PluginError::invalid_state();
  // Both calls return the failure, but the list of stages below holds initial_size once.
  EXPECT_FALSE(runtime->set_size(1000, 500));
  EXPECT_FALSE(runtime->set_size(1000, 500));
  web->fail_scale = PluginError::invalid_parameter();
  EXPECT_FALSE(runtime->set_scale(2.0));
  ASSERT_TRUE(runtime->hide());
  web->fail_show = PluginError::message("unmapped");
  EXPECT_FALSE(runtime->show(local()));
  EXPECT_FALSE(device_visible());  // a failed show leaves telemetry off
  web->fail_show.reset();
  ASSERT_TRUE(runtime->show(local()));
  EXPECT_TRUE(device_visible());
  // This second show failure comes after a show that worked and adds no fourth report.
  web->fail_show = PluginError::message("again");
  EXPECT_FALSE(runtime->show(local()));

  std::vector<std::string> stages;
  // Cuts off the instance number, session id and reason, which leaves the code and stage to
  // compare.
  for (const auto& line : reports) stages.push_back(line.substr(0, line.find(" instance=")));
  EXPECT_EQ(stages, (std::vector<std::string>{"code=gui.creation_failed stage=initial_size",
                                              "code=gui.creation_failed stage=initial_scale",
                                              "code=gui.creation_failed stage=initial_show"}));

  // A failed hide: timer stopped, telemetry left on, nothing reported.
  web->fail_hide = PluginError::invalid_state();
  // No time has passed in this test yet, so the page has not had its first values. A timer still
  // running would send them within the 50 ms below; zero events show that it stopped.
  events->messages.clear();
  EXPECT_FALSE(runtime->hide());
  EXPECT_TRUE(device_visible());
  pass(50ms);
  EXPECT_EQ(param_events(), 0U);
  EXPECT_EQ(reports.size(), 3U);
}

TEST_F(GuiRuntimeTest, AShowFailureAfterASuccessfulShowIsOnlyReturned) {
  auto runtime = create_runtime();
  ASSERT_TRUE(runtime);
  // One successful hide and show first: after that, a failing show is the host's to handle and no
  // longer counts as a creation failure.
  ASSERT_TRUE(runtime->hide());
  ASSERT_TRUE(runtime->show(local()));
  ASSERT_TRUE(runtime->hide());
  web->fail_show = PluginError::message("unmapped");
  EXPECT_EQ(runtime->show(local()), std::unexpected(PluginError::message("unmapped")));
  EXPECT_FALSE(device_visible());
  EXPECT_TRUE(reports.empty());
}

TEST_F(GuiRuntimeTest, ThePageDiagnosticCommandFeedsTheWatchdog) {
  auto runtime = create_runtime();
  ASSERT_TRUE(runtime);
  // The watchdog counts shown time only. 9 s shown, 30 s hidden and 999 ms shown make 9.999 s, so
  // nothing is reported; the next millisecond completes 10 s and the report appears. No page
  // message arrives in this test to stop it.
  pass(9s);
  runtime->hide();
  pass(30s);
  runtime->show(local());
  pass(999ms);
  EXPECT_TRUE(reports.empty());
  pass(1ms);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].substr(0, reports[0].find(" instance=")),
            "code=gui.page_load_timeout stage=webview_requested page_load=started");
}

TEST_F(GuiRuntimeTest, TheConsentObserverFollowsTheStoredConsent) {
  // This configuration has no endpoint: each reconcile that wants reporting says so.
  client->begin_diagnostic_session(host, false);
  // Counts whole lines that match exactly, one for each attempt to turn reporting on.
  const auto attempts = [&] {
    return std::count(client_lines.begin(), client_lines.end(), std::string("Kestrane Sentry DSN is invalid"));
  };
  KestraneCommandResultObserver observer(*client);
  observer.observe({{"crash_reporting_consent", nullptr}});  // undecided: unchanged
  observer.observe({{"frame_rate", 60}});
  // A command result need not be an object; an array has no consent key and must pass without
  // effect.
  observer.observe(Json::array({true}));
  EXPECT_EQ(attempts(), 0);
  observer.observe({{"crash_reporting_consent", true}});
  EXPECT_EQ(attempts(), 1);
  // Turning consent off makes no attempt, and the null after it leaves the choice as it was, so
  // the count stays at 1.
  observer.observe({{"crash_reporting_consent", false}});
  observer.observe({{"crash_reporting_consent", nullptr}});
  EXPECT_EQ(attempts(), 1);
  client->end_diagnostic_session();
}

TEST_F(GuiRuntimeTest, TheProductGuiAnswersTheHostsQueriesThroughTheWrapper) {
  auto gui = create_product_gui(kestrane_descriptor(),
                                {device_->main_thread_object(), device_->realtime_description(), control_, requests_}, host,
                                nullptr, hub, instance, environment());
  EXPECT_TRUE(gui->api_support().is_api_supported(GuiApi::X11, false));
  EXPECT_FALSE(gui->api_support().is_api_supported(GuiApi::X11, true));
  EXPECT_FALSE(gui->api_support().is_api_supported(GuiApi::Cocoa, false));
  // The host gets no preference, though embedded X11 is the supported choice here.
  EXPECT_EQ(gui->query().preferred_api(), std::nullopt);
  EXPECT_EQ(gui->query().get_size(), (tesk_clap_adapter::GuiSize{960, 480}));
  EXPECT_TRUE(gui->query().can_resize());
  auto hints = gui->query().resize_hints();
  ASSERT_TRUE(hints);
  EXPECT_TRUE(hints->can_resize_horizontally && hints->can_resize_vertically && !hints->preserve_aspect_ratio);
  // Each axis is clamped by itself: width to 960..2760 and height to 400..1260. So 100x5000
  // becomes 960x1260, and 3000x300 becomes 2760x400, with no aspect ratio kept.
  EXPECT_EQ(gui->query().adjust_size(100, 5000), (tesk_clap_adapter::GuiSize{960, 1260}));
  EXPECT_EQ(gui->query().adjust_size(3000, 300), (tesk_clap_adapter::GuiSize{2760, 400}));
  EXPECT_EQ(gui->main_thread().create({GuiApi::X11, true}), std::unexpected(PluginError::message("unsupported GUI configuration")));
}

}  // namespace
}  // namespace kestrane_plugin

namespace kestrane_plugin {
namespace {

// The page subscribes only once its channel exists; a token made before that ("pending")
// is refused by the native side, so the subscription fails visibly instead of never
// receiving anything.
TEST(PageChannelTest, APendingChannelTokenIsRefusedNotSilentlySubscribed) {
  EXPECT_FALSE(zev::parse_channel_token("__CHANNEL__:pending_k3j9x0a1b"));
  // A usable token is the prefix followed by a plain number, which becomes the channel id.
  EXPECT_EQ(zev::parse_channel_token("__CHANNEL__:7"), 7U);
}

}  // namespace
}  // namespace kestrane_plugin
