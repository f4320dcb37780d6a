/*
 * Checks how the diagnostics client tracks the plugin's main thread and reports calls that break
 * that tracking. The tests drive one client from several threads, then compare its log lines, the
 * answers of its GUI checks and the events it sent. Attach and detach calls share a count and an
 * owning thread inside the client, so the order of calls across threads decides each result. A
 * Harness is never shared between tests, because a code once reported stays quiet afterwards.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "support/diagnostics_harness.hpp"

namespace marrowick_plugin_diagnostics {
namespace {

using marrowick_plugin_diagnostics_test::Harness;
using marrowick_plugin_diagnostics_test::make_host;
using marrowick_plugin_diagnostics_test::NamedThread;
using tesk_clap_adapter::HostFamily;
using tesk_clap_adapter::HostVersion;
using tesk_clap_adapter::PluginFormat;

// Thread ids are known only at run time, so expected texts hold {A} and {B} until this puts the
// ids in. The 3 is the length of either key. Each search restarts at the front, so the loop ends
// only because an id's text holds no key.
std::string fill(std::string text, std::uint64_t a, std::uint64_t b) {
  for (const auto& [key, id] : {std::pair{"{A}", a}, std::pair{"{B}", b}}) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
      text.replace(at, 3, thread_id_text(id));
    }
  }
  return text;
}

// Attaches nest: two from one thread raise the count to 2, and the detaches take it to 1 and 0,
// where no main thread is left. The check from b therefore has nothing to compare with and answers
// nullopt, without a log line.
TEST(MainThread, AttachTwiceDetachTwiceOnOneThread) {
  Harness harness;
  NamedThread a;
  NamedThread b;
  for (int i = 0; i < 2; ++i) a.run([&] { harness.client().attach_plugin_main_thread(); });
  for (int i = 0; i < 2; ++i) a.run([&] { harness.client().detach_plugin_main_thread(); });
  const auto host = make_host("Bitwig Studio", HostVersion::of(5));
  EXPECT_EQ(b.call([&] { return harness.client().report_main_thread_violation("gui.show", host); }), std::nullopt);
  const std::uint64_t id = a.id();
  EXPECT_EQ(harness.client_lines(), (std::vector<std::string>{
                                        fill("I|Kestrane plugin main thread attached thread_id={A}", id, 0),
                                        fill("D|Kestrane plugin main thread attached again thread_id={A} attach_count=2", id, 0),
                                        fill("I|Kestrane plugin main thread detached thread_id={A} attach_count=1", id, 0),
                                        fill("I|Kestrane plugin main thread detached thread_id={A} attach_count=0", id, 0),
                                    }));
}

// A repeated violation adds no log line, but the call still changes the tracking and a GUI check
// still returns its text. The gui.hide step shows this: it gets its message back while only
// gui.show is logged, as both share one code.
TEST(MainThread, EachViolationCodeIsReportedOncePerEntryLifetime) {
  struct Step {
    char thread;  // 'A' or 'B'
    const char* op;  // "attach", "detach", "reset" or a GUI api
    const char* returned = nullptr;  // the GUI check's expected answer
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
  };
  // The doubled braces come out of fmt::format as single ones, so the result still holds {A} and
  // {B} for fill to replace.
  const auto gui_message = [](std::string_view api) {
    return fmt::format("Host is misbehaving: Kestrane GUI main-thread API '{}' was called from a non-main thread: "
                       "expected={{A}}, current={{B}}",
                       api);
  };
  const std::string show = gui_message("gui.show");
  const std::string hide = gui_message("gui.hide");
  // In the first case b's two attaches are violations yet still count, so the total is 3 and a's
  // detaches print 2, 1 and 0. In the second, b's detach takes the count from 1 to 0, so b's
  // attach makes b the main thread; a's detach is then a repeated mismatch, silent, but it frees
  // the main thread again, and b's last detach finds none. In the GUI case the first gui.show
  // comes before any attach, so it gets no answer.
  const Case cases[] = {
      {"attach from a second thread",
       {{'A', "attach"}, {'B', "attach"}, {'B', "attach"}, {'A', "detach"}, {'A', "detach"}, {'A', "detach"}},
       {"I|Kestrane plugin main thread attached thread_id={A}",
        "E|Kestrane plugin main thread was attached from a different thread: expected={A}, current={B}",
        "I|Kestrane plugin main thread detached thread_id={A} attach_count=2",
        "I|Kestrane plugin main thread detached thread_id={A} attach_count=1",
        "I|Kestrane plugin main thread detached thread_id={A} attach_count=0"}},
      {"detach from another thread frees the main thread",
       {{'A', "attach"}, {'B', "detach"}, {'B', "attach"}, {'A', "detach"}, {'B', "detach"}},
       {"I|Kestrane plugin main thread attached thread_id={A}",
        "E|Kestrane plugin main thread was detached from a different thread: expected={A}, current={B}",
        "I|Kestrane plugin main thread attached thread_id={B}",
        "E|Kestrane plugin main thread was detached before attach: current={B}"}},
      {"detach before attach",
       {{'A', "detach"}, {'B', "detach"}},
       {"E|Kestrane plugin main thread was detached before attach: current={A}"}},
      {"GUI calls from the wrong thread",
       {{'B', "gui.show"}, {'A', "attach"}, {'B', "gui.show", "show"}, {'B', "gui.hide", "hide"}, {'A', "gui.show"}},
       {"I|Kestrane plugin main thread attached thread_id={A}", "E|" + show}},
      {"reset lets each code be reported again",
       {{'A', "detach"}, {'A', "detach"}, {'A', "reset"}, {'A', "detach"}},
       {"E|Kestrane plugin main thread was detached before attach: current={A}",
        "E|Kestrane plugin main thread was detached before attach: current={A}"}},
  };
  const auto host = make_host("Bitwig Studio", HostVersion::of(5));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness;
    NamedThread a;
    NamedThread b;
    const std::uint64_t ida = a.id();
    const std::uint64_t idb = b.id();
    for (const auto& step : c.steps) {
      NamedThread& on = step.thread == 'A' ? a : b;
      const std::string op = step.op;
      if (op == "attach") {
        on.run([&] { harness.client().attach_plugin_main_thread(); });
      } else if (op == "detach") {
        on.run([&] { harness.client().detach_plugin_main_thread(); });
      } else if (op == "reset") {
        on.run([&] { harness.client().reset_main_thread_tracking(); });
      } else {
        const auto answer = on.call([&] { return harness.client().report_main_thread_violation(op, host); });
        const std::optional<std::string> expected =
            step.returned == nullptr ? std::nullopt
                                     : std::optional(fill(std::string(step.returned) == "show" ? show : hide, ida, idb));
        EXPECT_EQ(answer, expected) << op;
      }
    }
    std::vector<std::string> expected;
    for (const auto& line : c.lines) expected.push_back(fill(line, ida, idb));
    EXPECT_EQ(harness.client_lines(), expected);
  }
}

// Three violations lead to two events: gui.hide repeats the code that gui.show already used, so it
// returns text and sends nothing. A detach takes no host and its event names the session's host,
// while a GUI check is passed its instance's host and reports that one.
TEST(MainThread, ViolationsAreSentAsEventsWhileReportingRuns) {
  Harness harness;
  const auto session_host = make_host("Bitwig Studio", HostVersion::of(5, 1));
  const auto instance_host = make_host("Cubase", HostVersion::of(13), PluginFormat::Vst3, HostFamily::SteinbergCubase);
  harness.client().begin_diagnostic_session(session_host, true);
  NamedThread a;
  NamedThread b;
  a.run([&] { harness.client().detach_plugin_main_thread(); });
  a.run([&] { harness.client().attach_plugin_main_thread(); });
  ASSERT_TRUE(b.call([&] { return harness.client().report_main_thread_violation("gui.show", instance_host); }));
  ASSERT_TRUE(b.call([&] { return harness.client().report_main_thread_violation("gui.hide", instance_host); }));

  const auto events = harness.sent_events();
  ASSERT_EQ(events.size(), 2u);
  const auto& detach = events[0];
  EXPECT_EQ(detach.at("tags").at("code"), "clap.main_thread_detach_without_attach");
  EXPECT_EQ(detach.at("tags").at("api"), "entry.detach_main_thread");
  EXPECT_EQ(detach.at("tags").at("host.name"), "Bitwig Studio");  // from the session
  EXPECT_EQ(detach.at("extra").at("expected_thread_id"), "unset");
  EXPECT_EQ(detach.at("extra").at("current_thread_id"), thread_id_text(a.id()));

  const auto& gui = events[1];
  EXPECT_EQ(gui.at("level"), "error");
  EXPECT_EQ(gui.at("message").at("formatted"),
            fill("Host is misbehaving: Kestrane GUI main-thread API 'gui.show' was called from a non-main thread: "
                 "expected={A}, current={B}",
                 a.id(), b.id()));
  EXPECT_EQ(gui.at("fingerprint"), (nlohmann::json{"kestrane", "clap.main_thread_violation"}));
  EXPECT_EQ(gui.at("tags").at("code"), "clap.main_thread_violation");
  EXPECT_EQ(gui.at("tags").at("api"), "gui.show");
  EXPECT_EQ(gui.at("tags").at("host.name"), "Cubase");  // from the instance
  EXPECT_EQ(gui.at("tags").at("plugin.format"), "vst3");
  EXPECT_EQ(gui.at("tags").at("product"), "kestrane");
  EXPECT_EQ(gui.at("extra").at("expected_thread_id"), thread_id_text(a.id()));
  EXPECT_EQ(gui.at("extra").at("current_thread_id"), thread_id_text(b.id()));
  EXPECT_FALSE(gui.at("threads").at("values").at(0).at("stacktrace").at("frames").empty());  // stack kept
  EXPECT_FALSE(gui.contains("server_name"));
}

// Host names and OS versions come from outside and may hold bytes that are not UTF-8. The
// report still leaves (with U+FFFD in their place) and the main-thread lock, held while the
// event is captured, stays usable for the rest of the process.
TEST(MainThread, ViolationsWithTextThatIsNotUtf8AreSentAndKeepTheLockUsable) {
  Harness harness;
  // The literal is split because a hex escape takes in every hex digit after it, so an unbroken
  // \xfeb would be read as one escape. Each of the two invalid bytes comes back as its own U+FFFD.
  const std::string bad = "a\xff\xfe" "b";
  const auto session_host = make_host(bad, HostVersion::of(5, 1), PluginFormat::Unknown, HostFamily::BitwigStudio, bad);
  const auto instance_host = make_host("Cubase" + bad, HostVersion::of(13), PluginFormat::Vst3,
                                       HostFamily::SteinbergCubase, "13" + bad);
  harness.client().begin_diagnostic_session(session_host, true);
  NamedThread a;
  NamedThread b;
  a.run([&] { harness.client().detach_plugin_main_thread(); });
  a.run([&] { harness.client().attach_plugin_main_thread(); });
  ASSERT_TRUE(b.call([&] { return harness.client().report_main_thread_violation("gui.show", instance_host); }));
  // Needs the main-thread lock after two events with bad text were captured; its mismatch is the
  // third event, which shows that the lock still works.
  b.run([&] { harness.client().attach_plugin_main_thread(); });

  const auto events = harness.sent_events();
  ASSERT_EQ(events.size(), 3u);
  const std::string replaced = "a\uFFFD\uFFFDb";
  EXPECT_EQ(events[0].at("tags").at("host.name"), replaced);
  EXPECT_EQ(events[0].at("tags").at("os.version"), replaced);
  EXPECT_EQ(events[1].at("tags").at("host.name"), "Cubase" + replaced);
  EXPECT_EQ(events[1].at("tags").at("os.version"), "13" + replaced);
  EXPECT_EQ(events[2].at("tags").at("code"), "clap.main_thread_attach_mismatch");
  for (const auto& line : harness.client_lines()) EXPECT_EQ(line.find("poisoned"), std::string::npos) << line;
}

// Once a test host's session has begun, attach and detach neither log nor change the tracking. a's
// detach is ignored, so a stays the main thread and the check from b still has a thread to differ
// from. That violation reaches the log but sends no event.
TEST(MainThread, TestHostTracksOnlyTheAttachBeforeItsFirstInstance) {
  Harness harness;
  NamedThread a;
  NamedThread b;
  a.run([&] { harness.client().attach_plugin_main_thread(); });
  const auto validator = make_host("clap-validator", HostVersion::none(), PluginFormat::Unknown, HostFamily::Pluginval);
  harness.client().begin_diagnostic_session(validator, true);
  harness.clear_lines();
  a.run([&] { harness.client().detach_plugin_main_thread(); });
  b.run([&] { harness.client().attach_plugin_main_thread(); });
  EXPECT_TRUE(b.call([&] { return harness.client().report_main_thread_violation("gui.create", validator); }));
  EXPECT_EQ(harness.client_lines().size(), 1u);  // only the GUI violation line
  EXPECT_TRUE(harness.sent_events().empty());
}

TEST(MainThread, BrokenLockStopsTrackingAndGuiChecksAnswerNothing) {
  Harness harness;
  // The throw comes while the client logs the first attach with its lock held, which leaves the
  // lock poisoned. The search text does not match the poisoned message, so the later lines are
  // logged without another throw.
  harness.on_log = [](const marrowick_plugin_diagnostics_test::LogLine& line) {
    if (line.message.find("plugin main thread attached thread_id") != std::string::npos) {
      throw std::runtime_error("log failed");
    }
  };
  NamedThread a;
  NamedThread b;
  a.run([&] { harness.client().attach_plugin_main_thread(); });
  harness.clear_lines();
  // A reset does not mend the lock. Three calls follow the break and exactly two poisoned lines
  // are expected, so one of the calls stays quiet.
  b.run([&] { harness.client().reset_main_thread_tracking(); });
  const auto host = make_host("Bitwig Studio", HostVersion::of(5));
  EXPECT_EQ(b.call([&] { return harness.client().report_main_thread_violation("gui.show", host); }), std::nullopt);
  b.run([&] { harness.client().detach_plugin_main_thread(); });
  EXPECT_EQ(harness.client_lines(),
            std::vector<std::string>(2, "E|Kestrane main thread diagnostics state mutex poisoned"));
}

TEST(MainThread, ConcurrentAttachDetachAndGuiChecksReportEachCodeAtMostOnce) {
  Harness harness;
  const auto host = make_host("Bitwig Studio", HostVersion::of(5));
  harness.client().begin_diagnostic_session(host, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // The sum puts the threads out of step: at i = 0 threads 0 and 3 attach, 1 and 4 detach,
        // and 2 and 5 only make the GUI check. Which codes come up depends on the interleaving, so
        // no fixed list is expected.
        if ((i + t) % 3 == 0) harness.client().attach_plugin_main_thread();
        (void)harness.client().report_main_thread_violation(i % 2 ? "gui.show" : "gui.set_size", host);
        if ((i + t) % 3 == 1) harness.client().detach_plugin_main_thread();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::map<std::string, int> errors;
  for (const auto& line : harness.client_lines({"session_header", "Sentry diagnostics"})) {
    // The key is the text between the "E|" prefix and the first colon, which leaves out thread ids
    // and API names. Both GUI APIs thus fall under "Host is misbehaving", and a second such line
    // would make the count 2.
    if (line.starts_with("E|")) ++errors[line.substr(2, line.find(':') - 2)];
  }
  for (const auto& [text, count] : errors) EXPECT_EQ(count, 1) << text;
  std::set<std::string> codes;
  for (const auto& event : harness.sent_events()) {
    EXPECT_TRUE(codes.insert(event.at("tags").at("code").get<std::string>()).second);
  }
  EXPECT_EQ(codes.size(), errors.size());
}

}  // namespace
}  // namespace marrowick_plugin_diagnostics
