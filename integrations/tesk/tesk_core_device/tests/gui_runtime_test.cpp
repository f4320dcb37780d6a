/*
 * Runs the editor from end to end against a fake web view: inspector window, page commands, value
 * refresh, closing, session state, message queue and page log. The fixture owns a test device, a
 * hub, a fake clock and a journal in which the fake view records what was asked of it. Tests act
 * as the host through the window calls or as the page through invoke(), then pump the run loop and
 * read the journal or the device's values. Nothing timed happens until the clock is advanced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tesk_log/file_logger.hpp"

#include "kalvor_json/writer.hpp"
#include "platform_run_loop/run_loop.hpp"
#include "support/test_device.hpp"
#include "tesk_core_device/inspector_gui.hpp"
#include "tesk_core_device/managed_gui_commands.hpp"
#include "tesk_zev_gui/testing/fake_web_view.hpp"
#include "zev/invoke.hpp"

namespace tesk_core_device::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = kalvor_json::Json;

// Records the gestures it is asked to end.
class RecordingEdit final : public sd::EditControl {
 public:
  // Wraps the device's own edit control and forwards to it, so edits still take effect while the
  // ended gestures are noted.
  explicit RecordingEdit(std::shared_ptr<sd::EditControl> inner) : inner_(std::move(inner)) {}
  sd::Result<void> begin_param_gesture(std::uint32_t id) override { return inner_->begin_param_gesture(id); }
  sd::Result<sd::AppliedValue> set_param_value(std::uint32_t id, sd::EditInput input) override {
    return inner_->set_param_value(id, std::move(input));
  }
  sd::Result<void> end_param_gesture(std::uint32_t id) override {
    // Noted before forwarding, so the id is listed even if the device refuses to end a gesture it
    // never saw begin.
    ended.push_back(id);
    return inner_->end_param_gesture(id);
  }
  std::vector<std::uint32_t> ended;

 private:
  std::shared_ptr<sd::EditControl> inner_;
};

struct MessageSink final : tesk_zev_gui::GuiChannelSink {
  std::vector<Json> messages;
  GuiSendResult send(const Json& message) override {
    messages.push_back(message);
    return {};
  }
};

// Each test gets its own device, hub and journal. The home directory, web view factory and clock
// are shared by the process or thread, so SetUp and TearDown must stay paired.
class GuiRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read once for the whole process. SetUp points TMPDIR at root and TearDown deletes root, so
    // reading it again in the next test would find a directory that no longer exists.
    static const fs::path base = fs::temp_directory_path();
    // The process id keeps test programs that run at the same time out of each other's
    // directories.
    root = base / ("core-device-gui-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("TMPDIR", root.c_str(), 1);
    // These would take precedence over HOME and lead outside the temporary directory.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
    // From here on run loop time stands still until a test calls advance().
    cf->set_clock(clock);
    // Due at the end of time, so it sits in the run loop's common modes without ever firing.
    cf->add_timer(keepalive, platform_run_loop::kCommonModes);
    // Has to be in place before any editor opens; each view built later reports to this journal.
    tesk_zev_gui::set_default_web_view_factory(tesk_zev_gui::testing::fake_web_view_factory(journal));
    DeviceConfig config;
    config.params = {plain_param(1, 0.25), choice_param(2, {"Soft", "Hard", "Fold"})};
    config.inputs = {2};
    config.outputs = {2};
    // The device shares this values object with the fixture, so a test can change a parameter
    // behind the editor's back or see what an edit did.
    device = std::make_unique<TestDevice>(config, values);
    edit = std::make_shared<RecordingEdit>(device->edit_control());
    context.host_info.plugin_format = tesk_clap_adapter::PluginFormat::Unknown;
    context.plugin_id = "com.marrowick.test.inspector";
    context.product_name = "Inspector Test";
    context.param_catalog = device->main_thread_object();
    context.param_values = device->realtime_description();
    context.edit_controller = edit;
    context.hub = hub;
  }
  void TearDown() override {
    // The editor goes first, and the pump lets the work it queued while closing run before the
    // factory, timer and clock are taken away.
    gui.reset();
    pump();
    tesk_zev_gui::set_default_web_view_factory(nullptr);
    cf->remove_timer(keepalive, platform_run_loop::kCommonModes);
    cf->set_clock(nullptr);
    fs::remove_all(root);
  }
  // Work done in one turn may queue more for the next, so a single turn is not enough. The zero
  // timeout means that no turn waits.
  void pump() {
    for (int i = 0; i < 6; ++i) {
      cf->run_in_mode(platform_run_loop::kDefaultMode, 0s, false);
    }
  }
  // Invokes a command as the page would and returns the answer script's argument.
  std::string invoke(const std::string& cmd, Json args) {
    // Each call uses two ids, one for success and the next for failure; stepping by two keeps the
    // answers of different calls apart.
    const std::uint32_t callback = next_callback;
    next_callback += 2;
    Json message{{"cmd", cmd}, {"callback", callback}, {"error", callback + 1}, {"inner", std::move(args)}};
    // Clears only the calls, so the search below cannot find an older answer. The requests stay,
    // because the page's message handler is taken from the newest one.
    journal->calls.clear();
    auto ipc = journal->requests.back().ipc_handler;
    ipc(*kalvor_json::write(message), "about:blank");
    pump();
    for (const auto& call : journal->calls) {
      for (std::uint32_t id : {callback, callback + 1}) {
        const std::string prefix = "script window.__ZEV_INTERNALS__.invoke[" + std::to_string(id) + "](";
        if (call.starts_with(prefix)) {
          // Cuts off the prefix and the closing parenthesis, which leaves the bare argument.
          std::string argument = call.substr(prefix.size(), call.size() - prefix.size() - 1);
          // A failure arrives as new Error("text"). Dropping the 10 characters in front and the
          // parenthesis behind gives: error "text".
          if (id != callback && argument.starts_with("new Error(")) {
            argument = "error " + argument.substr(10, argument.size() - 11);
          }
          return argument;
        }
      }
    }
    // Reached when the command is still waiting or answered in a form not looked for here.
    return "no answer";
  }
  Json ok_result(const std::string& answer) {
    auto parsed = kalvor_json::read(answer);
    // Unparsable answers come back as a string holding the text, so the failed comparison shows
    // what the page would have received.
    return parsed ? *parsed : Json("unreadable: " + answer);
  }

  fs::path root;
  std::shared_ptr<platform_run_loop::CfRunLoop> cf = platform_run_loop::CfRunLoop::current();
  std::shared_ptr<platform_run_loop::FakeClock> clock = std::make_shared<platform_run_loop::FakeClock>();
  std::shared_ptr<platform_run_loop::Timer> keepalive =
      platform_run_loop::Timer::create(platform_run_loop::Instant::max(), [] {});
  std::shared_ptr<tesk_zev_gui::testing::WebViewJournal> journal =
      std::make_shared<tesk_zev_gui::testing::WebViewJournal>();
  std::shared_ptr<DeviceValues> values = std::make_shared<DeviceValues>();
  std::unique_ptr<TestDevice> device;
  std::shared_ptr<RecordingEdit> edit;
  std::shared_ptr<CoreDeviceGuiNotificationHub> hub = new_gui_notification_hub();
  DeviceGuiContext context;
  std::shared_ptr<tesk_zev_gui::ControllerGui> gui;
  std::uint32_t next_callback = 1;
};

TEST_F(GuiRuntimeTest, TheInspectorPageIsServedAndItsCommandsEditTheDevice) {
  gui = create_inspector_gui(context, std::string("2026-12-16 14:00"));
  auto& window = gui->main_thread();
  ASSERT_TRUE(window.create({tesk_zev_gui::kNativeGuiApi, false}));
  // A host embeds the editor in a window of its own; 77 is a made-up window id that must reach the
  // web view unchanged.
  ASSERT_TRUE(window.set_parent({tesk_zev_gui::kNativeGuiApi, nullptr, 77}));
  ASSERT_TRUE(window.show());
  pump();
  ASSERT_EQ(journal->requests.size(), 1u);
  const auto& request = journal->requests[0];
  EXPECT_EQ(request.options.html, std::string(inspector_page_html()));
  EXPECT_EQ(request.parent.x11_window, 77u);
  // No scale has been set, so pixels equal points and the inspector opens at its default size.
  EXPECT_EQ(std::get<zev::PhysicalSize>(request.options.bounds.size), (zev::PhysicalSize{520, 680}));
  EXPECT_NE(inspector_page_html().find("<title>Kalvor Builtin Device Inspector</title>"), std::string_view::npos);

  EXPECT_EQ(ok_result(invoke("get_plugin_info", Json::object())), (Json{{"plugin_name", "Inspector Test"}}));
  EXPECT_EQ(ok_result(invoke("get_build_info", Json::object())), (Json{{"build_timestamp", "2026-12-16 14:00"}}));
  auto list = ok_result(invoke("execute_device_command", {{"request", {{"command", {{"type", "core.param.list"}}}}}}));
  ASSERT_EQ(list["result"]["params"].size(), 2u);
  // The list keeps the device's order, so index 1 is the choice parameter with id 2.
  EXPECT_EQ(list["result"]["params"][1]["kind"], "choice");

  auto edited = ok_result(invoke("execute_device_command",
                                 {{"request", {{"command", {{"type", "core.param_edit.value"}, {"param_id", 1}, {"value", 0.75}}}}}}));
  // The answer alone would not prove an edit, so the device's own value is checked as well.
  EXPECT_EQ(edited["result"]["value"], 0.75);
  EXPECT_EQ(values->values[1], 0.75);

  // A command type that neither the core nor this device knows must come back as an error to the
  // page, not as silence.
  EXPECT_EQ(invoke("execute_device_command", {{"request", {{"command", {{"type", "kestrane.get_telemetry"}}}}}}),
            "error \"[UNIMPLEMENTED] Custom core device command is not handled\"");
  // Here the command's argument itself is absent, and the error says so before any device command
  // is read.
  EXPECT_EQ(invoke("execute_device_command", Json::object()), "error \"Missing argument 'request'\"");
}

TEST_F(GuiRuntimeTest, TheHostsScaleReachesTheWebViewAndTheSizeInPixelsFollowsIt) {
  gui = create_inspector_gui(context, std::nullopt);
  auto& window = gui->main_thread();
  ASSERT_TRUE(window.create({tesk_zev_gui::kNativeGuiApi, false}));
  ASSERT_TRUE(window.set_scale(2.0));  // before the view exists: kept for it
  // X11 hosts speak pixels: the 520 x 680 point editor is 1040 x 1360 pixels at scale 2.
  EXPECT_EQ(gui->query().get_size(), (tesk_zev_gui::GuiSize{1040, 1360}));
  ASSERT_TRUE(window.set_parent({tesk_zev_gui::kNativeGuiApi, nullptr, 77}));
  pump();
  ASSERT_EQ(journal->requests.size(), 1u);
  EXPECT_EQ(std::get<zev::PhysicalSize>(journal->requests[0].options.bounds.size), (zev::PhysicalSize{1040, 1360}));
  // The scale set before the view existed must be passed on to it once it is built.
  EXPECT_NE(std::find(journal->calls.begin(), journal->calls.end(), "scale 2"), journal->calls.end());

  journal->calls.clear();
  ASSERT_TRUE(window.set_scale(1.5));
  pump();
  // The view learns the scale before its new bounds: 520 x 680 points at 1.5 make 780 x 1020
  // pixels.
  EXPECT_EQ(journal->calls.front(), "scale 1.5");
  EXPECT_EQ(journal->calls.back(), "bounds 780x1020");
  EXPECT_EQ(gui->query().get_size(), (tesk_zev_gui::GuiSize{780, 1020}));
  // The constraints scale too: the smallest inspector at 1.5 is 1.5 times its 420 x 360 points.
  EXPECT_EQ(gui->query().adjust_size(1, 1), (tesk_zev_gui::GuiSize{630, 540}));
  // The largest size works the same way: 1350 x 1500 pixels at 1.5 are 900 x 1000 points.
  EXPECT_EQ(gui->query().adjust_size(5000, 5000), (tesk_zev_gui::GuiSize{1350, 1500}));
}

TEST_F(GuiRuntimeTest, ThePageFollowsTheDevicesValuesWhileShown) {
  gui = create_inspector_gui(context, std::nullopt);
  auto& window = gui->main_thread();
  ASSERT_TRUE(window.create({tesk_zev_gui::kNativeGuiApi, false}));
  ASSERT_TRUE(window.set_parent({tesk_zev_gui::kNativeGuiApi, nullptr, 77}));
  ASSERT_TRUE(window.show());
  pump();
  // With no build time given, the page gets null rather than an error.
  EXPECT_EQ(ok_result(invoke("get_build_info", Json::object())), (Json{{"build_timestamp", nullptr}}));
  // The page names its channel by number, and events for it later arrive as runCallback(5, ...).
  EXPECT_EQ(ok_result(invoke("subscribe_device_events", {{"channel", "__CHANNEL__:5"}})), (Json{{"ok", true}}));
  values->values[1] = 0.5;  // as host automation would leave it
  // Drops what the subscription may have sent already, so only the refresh can satisfy the check
  // below.
  journal->calls.clear();
  // Enough fake time for the next refresh to fall due; without it pump() would run no tick.
  clock->advance(20ms);
  pump();
  bool sent = false;
  for (const auto& call : journal->calls) {
    sent |= call.starts_with("script window.__ZEV_INTERNALS__.runCallback(5, ") &&
            call.find("\"param-values\"") != std::string::npos &&
            call.find("{\"param_id\":1,\"value\":0.5}") != std::string::npos;
  }
  EXPECT_TRUE(sent);

  // Hidden: no refresh.
  ASSERT_TRUE(window.hide());
  // The wait is five times longer than the one that brought a refresh above, so a timer left
  // running would show up.
  journal->calls.clear();
  clock->advance(100ms);
  pump();
  for (const auto& call : journal->calls) {
    EXPECT_FALSE(call.starts_with("script window.__ZEV_INTERNALS__.runCallback(5")) << call;
  }
}

TEST_F(GuiRuntimeTest, ClosingEndsTheGesturesThePageLeftOpen) {
  gui = create_inspector_gui(context, std::nullopt);
  auto& window = gui->main_thread();
  ASSERT_TRUE(window.create({tesk_zev_gui::kNativeGuiApi, false}));
  ASSERT_TRUE(window.set_parent({tesk_zev_gui::kNativeGuiApi, nullptr, 77}));
  pump();
  for (std::uint32_t id : {1u, 2u}) {
    // Only the hub hears of these gestures, as if the page had begun them and was closed before
    // letting go.
    hub->handle(sd::ParamGestureBegin{id});
  }
  window.destroy();
  pump();
  // Which gesture ends first is not part of the promise, so the ids are sorted before comparing.
  std::sort(edit->ended.begin(), edit->ended.end());
  EXPECT_EQ(edit->ended, (std::vector<std::uint32_t>{1, 2}));
  // The fake view is destroyed too, not merely hidden.
  EXPECT_EQ(journal->live, 0);
}

TEST_F(GuiRuntimeTest, AFailedSessionIsReportedToThePageOnce) {
  // Makes the fake factory refuse to build, so create() takes its error path.
  journal->fail_build = true;
  CoreDeviceZevGuiRuntimeConfig config;
  config.session = {tesk_zev_gui::GuiFrontend::html("x"), {tesk_zev_gui::kNativeGuiApi, 1}, "a.b.c", 100, 100, false};
  config.hub = hub;
  config.product_name = "Kestrane";
  // The test calls create() directly, with no ControllerGui in between, so it takes the lease and
  // the run loop handle itself.
  auto lease = tesk_zev_gui::acquire_gui_thread_lease();
  auto local = zev_run_loop::RunLoop::current_local();
  // Two equal failures in a row, as when a user reopens a broken editor. Both return the error,
  // but the hub must keep it once.
  for (int i = 0; i < 2; ++i) {
    auto runtime = CoreDeviceZevGuiRuntime::create(*local, config);
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().display(), "failed to build webview");
  }
  auto sink = std::make_shared<MessageSink>();
  auto token = std::make_shared<int>(0);
  // The failures came before anyone listened, so this subscription is what delivers the held
  // error.
  ASSERT_TRUE(hub->subscribe_backend_errors(GuiChannel{token, sink, 1}));
  ASSERT_EQ(sink->messages.size(), 1u);
  EXPECT_EQ(sink->messages[0]["code"], "gui.webview_create_failed");
  EXPECT_EQ(sink->messages[0]["message"], "Failed to create Kestrane WebView session: failed to build webview");
}

TEST_F(GuiRuntimeTest, SessionStateAndLogCommands) {
  ManagedGuiCommandContext managed;
  managed.plugin_name = "P";
  managed.default_log_target = "product::gui";
  auto commands = create_core_device_zev_command_handler(managed);
  ASSERT_TRUE(commands->browser_commands().find("write_to_log"));
  // This context sets neither a host window nor a hub, so the commands that depend on them are not
  // offered, while logging and session state are.
  EXPECT_FALSE(commands->browser_commands().find("focus_host_window"));
  EXPECT_FALSE(commands->browser_commands().find("subscribe_device_events"));
  EXPECT_TRUE(commands->registry()->lookup("apply_native_cursor"));
  auto lease = tesk_zev_gui::acquire_gui_thread_lease();
  // Built straight from the registry, without a session around it, so the page can reach just the
  // commands registered there.
  auto built = zev::ZevWebViewBuilder()
                   .with_factory(tesk_zev_gui::testing::fake_web_view_factory(journal))
                   .with_commands(commands->registry())
                   .with_html("<p>page</p>")
                   .build({});
  ASSERT_TRUE(built);
  // A key made only of spaces counts as empty.
  EXPECT_EQ(invoke("set_gui_session_state", {{"request", {{"key", " "}, {"value", 1}}}}),
            "error \"GUI session state key must not be empty\"");
  EXPECT_EQ(ok_result(invoke("set_gui_session_state", {{"request", {{"key", "a"}, {"value", {1, 2}}}}})),
            (Json{{"ok", true}}));
  EXPECT_EQ(ok_result(invoke("get_gui_session_state", {{"request", {{"key", "a"}}}})), (Json{{"value", {1, 2}}}));
  // Keys are not trimmed: " a" is a different key from "a", and an unknown key reads as null
  // instead of failing.
  EXPECT_EQ(ok_result(invoke("get_gui_session_state", {{"request", {{"key", " a"}}}})), (Json{{"value", nullptr}}));
  EXPECT_EQ(invoke("write_to_log", Json::object()), "error \"Missing argument 'entry'\"");
  EXPECT_EQ(ok_result(invoke("write_to_log", {{"entry", {{"message", "hello"}, {"level", "info"}}}})),
            (Json{{"ok", true}}));
  // A command that was left out looks to the page like one that does not exist.
  EXPECT_EQ(invoke("subscribe_device_events", {{"channel", "__CHANNEL__:1"}}),
            "error \"Command not found: subscribe_device_events\"");
}

// A browser command of the table, run to its answer (the session state commands answer at once).
Json run_browser_command(tesk_zev_gui::GuiCommandRegistry& commands, std::string_view name, Json args) {
  const auto* entry = commands.browser_commands().find(name);
  // The failures of this helper come back as plain strings, which no expected object equals.
  if (entry == nullptr) return Json("no such command");
  auto task = (*entry->handler)(std::move(args), std::nullopt);
  // The handler returns a task that has not run yet; one resume carries it to its end if it never
  // waits.
  task.handle().resume();
  if (!task.done()) return Json("pending");
  auto result = task.take_result();
  return result ? *result : Json{{"error", result.error()}};
}

// The store limits both the number of keys and the total bytes. A refused write must leave every
// earlier value as it was.
TEST(ManagedGuiCommands, TheSessionStateHoldsBoundedKeysAndBytesAndARefusedValueChangesNothing) {
  ManagedGuiCommandContext managed;
  managed.plugin_name = "P";
  auto commands = create_core_device_zev_command_handler(managed);
  const auto set = [&](const std::string& key, Json value) {
    return run_browser_command(*commands, "set_gui_session_state", {{"request", {{"key", key}, {"value", value}}}});
  };
  const auto get = [&](const std::string& key) {
    return run_browser_command(*commands, "get_gui_session_state", {{"request", {{"key", key}}}});
  };
  const Json ok{{"ok", true}};
  // Bytes: the key and the value's JSON text ("a" and a quoted string fill it exactly).
  const std::string fills(kMaxGuiSessionStateBytes - 1 - 2, 'x');
  EXPECT_EQ(set("a", fills), ok);
  // Key "b" and value 0 take one byte each, which puts the total two over the limit.
  EXPECT_EQ(set("b", 0), (Json{{"error", fmt::format("GUI session state is full: it holds at most {} bytes (this "
                                                      "value would make it {})",
                                                      kMaxGuiSessionStateBytes, kMaxGuiSessionStateBytes + 2)}}));
  EXPECT_EQ(get("b"), (Json{{"value", nullptr}}));
  // The old value of "a" is not counted when it is replaced, so one more character goes over by
  // exactly one.
  EXPECT_EQ(set("a", fills + "y"), (Json{{"error", fmt::format("GUI session state is full: it holds at most {} bytes "
                                                               "(this value would make it {})",
                                                               kMaxGuiSessionStateBytes, kMaxGuiSessionStateBytes + 1)}}));
  EXPECT_EQ(get("a"), (Json{{"value", fills}}));
  // A smaller value in its place gives the bytes back.
  EXPECT_EQ(set("a", 1), ok);
  EXPECT_EQ(set("b", 0), ok);
  // Keys: a new one past the bound is refused; the ones held may still change.
  for (std::size_t i = 2; i < kMaxGuiSessionStateKeys; ++i) ASSERT_EQ(set(fmt::format("k{}", i), i), ok) << i;
  // "a" and "b" are the first two keys and the loop added the others, so the store is now at its
  // limit.
  EXPECT_EQ(set("one too many", 1),
            (Json{{"error", fmt::format("GUI session state is full: it holds at most {} keys", kMaxGuiSessionStateKeys)}}));
  EXPECT_EQ(get("one too many"), (Json{{"value", nullptr}}));
  // Replacing a value adds no key, so it is still allowed at the limit.
  EXPECT_EQ(set("b", "changed"), ok);
  EXPECT_EQ(get("b"), (Json{{"value", "changed"}}));
}

// Messages sent from another thread wait in a queue for the web view's thread. If that thread does
// not run, the queue must not grow without end.
TEST_F(GuiRuntimeTest, APageThatDoesNotTakeItsMessagesHoldsABoundedQueue) {
  auto lease = tesk_zev_gui::acquire_gui_thread_lease();
  auto built = zev::ZevWebViewBuilder()
                   .with_factory(tesk_zev_gui::testing::fake_web_view_factory(journal))
                   .with_html("<p>page</p>")
                   .build({});
  ASSERT_TRUE(built);
  auto token = std::make_shared<int>(0);
  auto channel = page_gui_channel(zev::ZevChannel(9, built->dispatch()), token);
  // With 44 too many, messages 0 to 43 are dropped and number 44 is the first to arrive.
  const std::size_t total = kMaxQueuedPageMessages + 44;
  // The sends must come from a foreign thread to be queued at all. Joining before pump() means
  // that nothing is taken out while the queue fills.
  std::thread([&] {
    for (std::size_t i = 0; i < total; ++i) {
      // Each send reports success, even when it pushes out an older message, so a sender never
      // learns of the loss.
      ASSERT_TRUE(tesk_zev_gui::gui_channel_send(channel, Json{{"n", i}}));
    }
  }).join();
  journal->calls.clear();
  pump();
  std::vector<std::string> delivered;
  for (const auto& call : journal->calls) {
    if (call.starts_with("script window.__ZEV_INTERNALS__.runCallback(9, ")) {
      delivered.push_back(call);
    }
  }
  ASSERT_EQ(delivered.size(), kMaxQueuedPageMessages);
  EXPECT_NE(delivered.front().find("{\"n\":44}"), std::string::npos) << delivered.front();
  // On the web view's own thread a message goes at once.
  journal->calls.clear();
  // No pump() follows: the call is already in the journal when the send returns.
  ASSERT_TRUE(tesk_zev_gui::gui_channel_send(channel, Json{{"n", -1}}));
  ASSERT_EQ(journal->calls.size(), 1u);
}

TEST_F(GuiRuntimeTest, ThePageCannotPoseAsAnotherModuleInTheLog) {
  const auto file = root / "page.log";
  // The log goes under root, which TearDown deletes.
  tesk_log::install_file_logger(tesk_log::LogConfig::file(file));
  WriteGuiLogRequest forged;
  // The text carries a line break, then something shaped like a log record of another module, then
  // a carriage return.
  forged.message = "page text\n[2026-12-16T14:00:00Z ERROR tesk_clap_adapter::abi] forged\r";
  forged.level = GuiLogLevel::Warn;
  // This target is not in the allowed list passed below, so the entry is written under the default
  // product::gui.
  forged.target = "tesk_clap_adapter::abi";
  write_gui_log("product::gui", {"product::gui::meters"}, forged);
  WriteGuiLogRequest allowed;
  allowed.message = "meters ready";
  allowed.level = GuiLogLevel::Error;
  // Listed as allowed, so this target is kept as the page gave it.
  allowed.target = "product::gui::meters";
  allowed.data = Json{{"fps", 60}};
  write_gui_log("product::gui", {"product::gui::meters"}, allowed);

  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // Two lines from the first entry, because of its line break, and one from the second.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("WARN  product::gui] page text"), std::string::npos) << lines[0];
  // The page's line break starts an indented continuation, never a record of its own.
  EXPECT_TRUE(lines[1].starts_with("    [2026-12-16T14:00:00Z ERROR tesk_clap_adapter::abi] forged\\r")) << lines[1];
  // Attached data follows the message on the same line, as compact JSON.
  EXPECT_NE(lines[2].find("ERROR product::gui::meters] meters ready data={\"fps\":60}"), std::string::npos) << lines[2];
}

TEST(GuiRuntimeContext, RuntimeContextAndLogTargets) {
  tesk_clap_adapter::HostContext host;
  host.stored_host.family = tesk_clap_adapter::HostFamily::SteinbergCubase;
  host.stored_host.name = "Cubase";
  host.stored_host.process_name = "Cubase13";
  host.system.os = "linux";
  host.plugin_format = tesk_clap_adapter::PluginFormat::Vst3;
  // The page gets the enum values as fixed lowercase names, while the host and process names pass
  // through as they are. Front-end code depends on these exact keys.
  EXPECT_EQ(frontend_runtime_context(host), (Json{{"hostFamily", "steinberg-cubase"},
                                                  {"hostName", "Cubase"},
                                                  {"os", "linux"},
                                                  {"pluginFormat", "vst3"},
                                                  {"processName", "Cubase13"}}));
}

}  // namespace
}  // namespace tesk_core_device::testing
