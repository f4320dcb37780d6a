/*
 * Drives a DiagnosticsClient through the test Harness and compares what comes out: log lines,
 * instance numbers, ids, event tags and whether a reporting client exists. Sessions nest: begin
 * and end calls are counted, so a header is logged when the first session opens and an end line
 * when the last one closes, while the id and the instance counter run on from one session to the
 * next. Every Sessions test builds its own Harness, so it starts with fresh counters and with the
 * harness's default clock until the test moves it.
 */
#include <gtest/gtest.h>

#include "support/diagnostics_harness.hpp"

namespace marrowick_plugin_diagnostics {
namespace {

using marrowick_plugin_diagnostics_test::Harness;
using marrowick_plugin_diagnostics_test::make_host;
using tesk_clap_adapter::HostFamily;
using tesk_clap_adapter::HostVersion;
using tesk_clap_adapter::PluginFormat;

// Calls host_tag_values directly, without a client. A version made of 12 gives "12", one made of
// 12 and 3 gives "12.3", and a missing host or system version gives "unknown"; make_host supplies
// linux and x86_64 for each row.
TEST(HostTags, ValuesFromTheHostContext) {
  struct Case {
    HostVersion version;
    PluginFormat format;
    std::optional<std::string> os_version;
    // Filled by position: host name, host version, system version, plugin format, system name,
    // architecture. The two versions sit side by side as text, so keep their order when adding a
    // row.
    HostTagValues expected;
  };
  const Case cases[] = {
      {HostVersion::of(12), PluginFormat::Unknown, "12", {"Reaper", "12", "12", "unknown", "linux", "x86_64"}},
      {HostVersion::of(12, 3), PluginFormat::Vst3, "12", {"Reaper", "12.3", "12", "vst3", "linux", "x86_64"}},
      {HostVersion::none(), PluginFormat::Au, std::nullopt, {"Reaper", "unknown", "unknown", "au", "linux", "x86_64"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_tag_values(make_host("Reaper", c.version, c.format, HostFamily::Reaper, c.os_version)), c.expected);
  }
}

TEST(Sessions, HeaderInstanceAndEndLinesAcrossTwoSessions) {
  Harness harness;
  auto& client = harness.client();
  const auto bitwig = make_host("Bitwig Studio", HostVersion::of(5, 1));
  const auto cubase = make_host("Cubase", HostVersion::of(13), PluginFormat::Vst3, HostFamily::SteinbergCubase);

  client.begin_diagnostic_session(bitwig, std::nullopt);
  EXPECT_EQ(client.report_instance_created(bitwig).instance_number, 1u);
  // Opens a second session inside the first: the open count goes from 1 to 2, no header is logged
  // and the epoch stays 1.
  client.begin_diagnostic_session(cubase, std::nullopt);
  const InstanceDiagnostics second = client.report_instance_created(cubase);
  client.end_diagnostic_session();
  // The end call before this one takes the count from 2 to 1 and logs nothing; this one takes it
  // to 0 and logs session_end.
  client.end_diagnostic_session();
  // Opening again from 0 logs a new header with epoch 2 but keeps the id, and the next instance is
  // number 3 rather than 1.
  client.begin_diagnostic_session(cubase, std::nullopt);
  EXPECT_EQ(client.report_instance_created(cubase).instance_number, 3u);
  client.end_diagnostic_session();
  client.end_diagnostic_session();  // one too many

  // The harness clock stands at 1700000000123 ms, and the id is KS- followed by those
  // milliseconds.
  const std::string id = "KS-1700000000123";
  std::vector<std::string> texts;
  for (const auto& line : harness.lines()) texts.push_back(line.target + " " + line.message);
  const std::string c = "marrowick_plugin_diagnostics::client ";
  const std::string g = "marrowick_plugin_diagnostics::gui_reports ";
  // The whole list is compared, so one extra, missing or reordered line under any target fails the
  // test. The surplus end call must yield just the underflow line, without a third session_end.
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                c + "Kestrane session_header product=kestrane stack=tesk plugin_version=1.1.1 host=Bitwig Studio "
                    "host_version=5.1 plugin_format=unknown target_os=linux target_arch=x86_64 os_version=12 "
                    "diagnostic_session_id=" + id + " session_epoch=1",
                g + "code=instance.created instance=1 diagnostic_session_id=" + id +
                    " host=Bitwig Studio format=unknown plugin_version=1.1.1 beta=false",
                g + "code=instance.created instance=2 diagnostic_session_id=" + id +
                    " host=Cubase format=vst3 plugin_version=1.1.1 beta=false",
                c + "Kestrane session_end status=normal diagnostic_session_id=" + id + " session_epoch=1",
                c + "Kestrane session_header product=kestrane stack=tesk plugin_version=1.1.1 host=Cubase "
                    "host_version=13 plugin_format=vst3 target_os=linux target_arch=x86_64 os_version=12 "
                    "diagnostic_session_id=" + id + " session_epoch=2",
                g + "code=instance.created instance=3 diagnostic_session_id=" + id +
                    " host=Cubase format=vst3 plugin_version=1.1.1 beta=false",
                c + "Kestrane session_end status=normal diagnostic_session_id=" + id + " session_epoch=2",
                c + "Kestrane Sentry diagnostics instance count underflow",
            }));
  // The returned record describes the instance's own host, Cubase, although the session open at
  // that moment was headed by Bitwig Studio.
  EXPECT_EQ(second.diagnostic_session_id, id);
  EXPECT_EQ(second.host_version, "13");
  EXPECT_EQ(second.plugin_format, "vst3");
  EXPECT_EQ(second.os_arch, "x86_64");
  EXPECT_FALSE(second.beta);
}

TEST(Sessions, SessionIdIsMadeOnceAndAClockBefore1970GivesZero) {
  Harness harness;
  // A time of -5000 ms lies before the epoch: the id falls back to 0 and one error is logged.
  harness.now = std::chrono::system_clock::time_point(std::chrono::milliseconds(-5000));
  EXPECT_EQ(harness.client().make_diagnostic_session_id(), "KS-0");
  // An id made anew at this time would be KS-42; getting KS-0 again shows that the first one is
  // kept.
  harness.now = std::chrono::system_clock::time_point(std::chrono::milliseconds(42));
  EXPECT_EQ(harness.client().make_diagnostic_session_id(), "KS-0");
  const auto lines = harness.client_lines();
  // ASSERT ends the test on a wrong count, because the next line indexes lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("E|System clock predates Unix epoch: ")) << lines[0];
}

TEST(Sessions, ScopeTagsOnEveryEventAndInstanceTagsOverrideThem) {
  Harness harness;
  auto& client = harness.client();
  const auto bitwig = make_host("Bitwig Studio", HostVersion::of(5, 1));
  const auto cubase = make_host("Cubase", HostVersion::of(13), PluginFormat::Vst3, HostFamily::SteinbergCubase);
  client.begin_diagnostic_session(bitwig, true);
  // The instance belongs to Cubase while the session was opened for Bitwig Studio, so the events
  // show which of the two a tag came from.
  const InstanceDiagnostics instance = client.report_instance_created(cubase);
  auto reporting = client.reporting_client();
  ASSERT_NE(reporting, nullptr);
  reporting->capture_message("session only", platform_error_report::Level::Info);
  platform_error_report::Scope scope;
  add_instance_tags(scope, instance);
  reporting->capture_message("with instance", platform_error_report::Level::Info, &scope);

  // sent_events closes the running client to flush it, so it has to come after the last capture.
  const auto events = harness.sent_events();
  ASSERT_EQ(events.size(), 2u);
  const nlohmann::json session_tags = {{"product", "kestrane"},     {"stack", "tesk"},
                                       {"host.name", "Bitwig Studio"}, {"host.version", "5.1"},
                                       {"plugin.format", "unknown"}, {"os.name", "linux"},
                                       {"os.version", "12"},         {"os.arch", "x86_64"}};
  EXPECT_EQ(events[0].at("tags"), session_tags);
  EXPECT_EQ(events[0].at("extra"), (nlohmann::json{{"diagnostic_session_id", "KS-1700000000123"}, {"session_epoch", 1}}));
  // Three tags differ from the session's; product, stack and the system tags must still be there
  // unchanged.
  nlohmann::json instance_tags = session_tags;
  instance_tags["host.name"] = "Cubase";
  instance_tags["host.version"] = "13";
  instance_tags["plugin.format"] = "vst3";
  EXPECT_EQ(events[1].at("tags"), instance_tags);
  EXPECT_EQ(events[1].at("extra"), (nlohmann::json{{"diagnostic_session_id", "KS-1700000000123"},
                                                   {"instance_id", 1},
                                                   {"session_epoch", 1}}));
}

TEST(Sessions, ValidatorInstanceDisablesReportingAmongNormalHosts) {
  Harness harness;
  auto& client = harness.client();
  client.begin_diagnostic_session(make_host("Bitwig Studio", HostVersion::of(5)), std::nullopt);
  // Neither the true passed here nor the Bitwig Studio session still open outweighs the
  // VbVstScanner family: afterwards there is no reporting client.
  client.begin_diagnostic_session(make_host("scanner", HostVersion::none(), PluginFormat::Vst3, HostFamily::VbVstScanner),
                                  true);
  EXPECT_EQ(client.reporting_client(), nullptr);
  EXPECT_TRUE(client.is_crash_reporting_suppressed());
}

}  // namespace
}  // namespace marrowick_plugin_diagnostics
