// The bridge driven by a real browser: Debian's chromium, headless, through playwright-core.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "kalvor_json/reader.hpp"
#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/temp_home.hpp"
#include "marrowick_gui_bridge/browser.hpp"

namespace marrowick_gui_bridge {
namespace {

using kalvor_json::Json;
using tesk_zev_gui::BrowserCommandKind;
using tesk_zev_gui::GuiChannel;

using namespace std::chrono_literals;

// Serves a registry of five commands through a live bridge and lets a Node script drive it from a
// browser page, while the test's own thread keeps polling. A second thread runs the script, stores
// its outcome and raises a flag; the polling loop ends on that flag or at its deadline. Once that
// thread is joined, the first line of the script's output is parsed as JSON and checked part by
// part. The coroutine here wraps a result that is already known in the task type that handlers
// return.
zev_run_loop::Task<zev::CommandResult> immediate(zev::CommandResult result) { co_return result; }

// Chromium against the bridge, its ticks 10 ms apart as the run-loop timer's: the editor's commands
// with the token, none without it or from another site; a burst of 150 requests that each take a
// tick's reading time (as a full telemetry history does) answered in full; the close frame of an
// editor that closes.
TEST(BrowserPageTest, ChromiumDrivesTheEditorsCommandsWithTheTokenAndIsRefusedWithoutIt) {
  kalvor_test_support::TempHome home;
  ASSERT_NO_FATAL_FAILURE(home.enter("gui_bridge_browser"));
  std::atomic<double> param{0.0};
  std::vector<GuiChannel> channels;
  auto registry = tesk_zev_gui::GuiCommandRegistry::create();
  registry->browser_commands().register_command("get_plugin_info", BrowserCommandKind::Request,
                                                [](Json, std::optional<GuiChannel>) {
                                                  return immediate(Json{{"plugin_name", "Kestrane"}});
                                                });
  registry->browser_commands().register_command("set_param", BrowserCommandKind::Request,
                                                [&](Json args, std::optional<GuiChannel>) {
                                                  // An object without "value" stores -1, which the
                                                  // check for 0.75 at the end would catch.
                                                  param = args.value("value", -1.0);
                                                  return immediate(Json{{"ok", true}});
                                                });
  registry->browser_commands().register_command("subscribe_device_events", BrowserCommandKind::Subscription,
                                                [&](Json, std::optional<GuiChannel> channel) {
                                                  // The channel is dereferenced unchecked, so this
                                                  // relies on the subscription kind being given one.
                                                  // The copy kept here is what the polling loop sends
                                                  // to.
                                                  channels.push_back(*channel);
                                                  return immediate(Json{{"ok", true}});
                                                });
  registry->browser_commands().register_command("slow_command", BrowserCommandKind::Request,
                                                [](Json, std::optional<GuiChannel>) {
                                                  // Spins until 1 ms past the tick budget, so a single
                                                  // call uses up a tick's reading time and the next
                                                  // request waits for a later tick.
                                                  const auto until = std::chrono::steady_clock::now() + kTickBudget + 1ms;
                                                  while (std::chrono::steady_clock::now() < until) {
                                                  }
                                                  return immediate(Json{{"ok", true}});
                                                });
  std::atomic<bool> close_editor{false};
  registry->browser_commands().register_command("close_editor", BrowserCommandKind::Request,
                                                [&](Json, std::optional<GuiChannel>) {
                                                  // Only raises a flag: the loop drops the bridge
                                                  // after poll() has returned, so the bridge is not
                                                  // destroyed underneath the call that runs this
                                                  // handler.
                                                  close_editor = true;
                                                  return immediate(Json{{"ok", true}});
                                                });
  auto bridge = GuiBrowserBridge::start(nullptr, "com.marrowick.kestrane", registry, home.tmp() / "bridge");
  ASSERT_TRUE(bridge) << bridge.error().display();

  // Not atomic: the browser thread writes it and this thread reads it only after the join.
  kalvor_test_support::RunOutcome outcome;
  std::atomic<bool> done{false};
  // This thread is the GUI thread: the bridge's ticks, and parameter events to subscribers.
  int tick = 0;
  double value = 0.0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Copied before the thread starts, because the loop may destroy the bridge while the script is
  // still running.
  const std::string url = (*bridge)->url();
  std::thread browser([&] {
    // The frontend path is made absolute so that it does not depend on the script's working
    // directory.
    outcome = kalvor_test_support::run_program({KESTRANE_NODE, BRIDGE_PAGE_SCRIPT, url},
                                               {{"KESTRANE_FRONTEND", std::filesystem::absolute(KESTRANE_FRONTEND).string()}});
    done = true;
  });
  while (!done && std::chrono::steady_clock::now() < limit) {
    if (*bridge) (*bridge)->poll();
    // Destroys the bridge inside the expected, which then holds a null pointer; hence the check
    // before poll(). Later passes reset null again, which does nothing, and the loop goes on until
    // the script has reported.
    if (close_editor) bridge->reset();
    // Every fifth pass, so about 50 ms apart with 10 ms ticks. A failed send is ignored, since a
    // channel outlives the page that subscribed.
    if (++tick % 5 == 0) {
      for (const auto& channel : channels) {
        (void)tesk_zev_gui::gui_channel_send(channel, Json{{"id", "drive"}, {"value", value += 0.125}});
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  browser.join();
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  // Without a newline, find gives npos and substr takes the whole output.
  auto result = kalvor_json::read(outcome.out.substr(0, outcome.out.find('\n')));
  ASSERT_TRUE(result) << outcome.out;

  const Json& good = (*result)["good"];
  EXPECT_EQ(good["opened"], true);
  EXPECT_EQ(good["replies"]["1"], (Json{{"id", 1}, {"result", {{"plugin_name", "Kestrane"}}}}));
  EXPECT_EQ(good["replies"]["2"], (Json{{"id", 2}, {"result", {{"ok", true}}}}));
  EXPECT_EQ(good["replies"]["4"], (Json{{"error", "Command unavailable in browser"}, {"id", 4}}));
  EXPECT_EQ(good["replies"]["3"], (Json{{"id", 3}, {"result", {{"ok", true}}}}));
  // A lower bound, as the number of events depends on how long the page stays; it also guards the
  // indexing below.
  ASSERT_GE(good["channel"].size(), 3u);
  EXPECT_EQ(good["channel"][0]["channel"], 7);
  EXPECT_EQ(good["channel"][0]["message"]["id"], "drive");
  EXPECT_EQ(param.load(), 0.75);  // the parameter the page changed, seen in the plug-in

  const Json& burst = (*result)["burst"];
  EXPECT_EQ(burst["answered"], 150) << burst.dump();
  EXPECT_EQ(burst["inOrder"], true);
  // 1000 is a normal closure; a page cut off for flooding would see 1008.
  EXPECT_EQ(burst["closeCode"], 1000) << burst.dump();
  const Json& closing = (*result)["closing"];
  EXPECT_EQ(closing["closeCode"], kEditorClosedCloseCode) << closing.dump();
  EXPECT_EQ(closing["reason"], std::string(kEditorClosedCloseReason));

  for (const char* refused : {"wrongToken", "otherOrigin"}) {
    const Json& r = (*result)[refused];
    EXPECT_EQ(r["opened"], false) << refused;
    // 1006 is never sent in a close frame: a browser reports it when the connection ends without
    // one, so the HTTP status is checked separately.
    EXPECT_EQ(r["closeCode"], 1006) << refused;
    EXPECT_EQ(r["refused403"], true) << refused;
  }
}

}  // namespace
}  // namespace marrowick_gui_bridge
