/*
 * Tests when crash reporting starts, stops and is suppressed, and what it logs on the way. Each
 * case builds a harness with its own configuration and environment, drives the client through
 * sessions and consent changes, then checks whether a reporting client exists and compares the log
 * lines in order. The harness also counts starts and environment reads, which shows that a
 * decision was not merely right but made at the right moment.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/diagnostics_harness.hpp"

namespace marrowick_plugin_diagnostics {
namespace {

using marrowick_plugin_diagnostics_test::Harness;
using marrowick_plugin_diagnostics_test::make_host;
using tesk_clap_adapter::HostFamily;
using tesk_clap_adapter::HostVersion;
using tesk_clap_adapter::PluginFormat;

// Passed to client_lines where a test expects the reporting lines alone, although its sessions
// begin and end too.
const std::vector<std::string> session_lines = {"session_header", "session_end"};

// One row of the matrix: the inputs to the decision, then the expected state and log lines.
// Consent has three states, with nullopt for a user who has not answered.
struct ReconcileCase {
  const char* name;
  std::optional<bool> consent;
  bool beta;
  int instances;  // begun and left alive; -1: one begun and ended again
  std::optional<std::string> kill_switch;
  bool test_host;
  const char* endpoint;
  bool running;
  std::vector<std::string> lines;
};

// Reporting runs when an instance is alive, consent or beta allows it, the host is not a test
// host, the kill switch is not set and the endpoint is valid. Nearly every row changes one of
// these from the first row.
TEST(CrashReporting, ReconcileMatrix) {
  const std::string enabled = "I|Kestrane Sentry diagnostics enabled";
  const std::string disabled = "I|Kestrane Sentry diagnostics disabled";
  const std::string invalid = "E|Kestrane Sentry DSN is invalid";
  const char* ok = marrowick_plugin_diagnostics_test::valid_endpoint;
  // The kill switch works for the exact text "0": "00", " 0", "false" and an empty value leave
  // reporting on, and a value that is not Unicode is logged and then ignored. Consent comes before
  // the endpoint, so the last row, with both bad, logs nothing.
  const ReconcileCase cases[] = {
      {"consent", true, false, 1, std::nullopt, false, ok, true, {enabled}},
      {"consent refused", false, false, 1, std::nullopt, false, ok, false, {}},
      {"consent unknown", std::nullopt, false, 1, std::nullopt, false, ok, false, {}},
      {"beta without consent", std::nullopt, true, 1, std::nullopt, false, ok, true, {enabled}},
      {"beta with refusal", false, true, 1, std::nullopt, false, ok, true, {enabled}},
      {"no instance", true, false, 0, std::nullopt, false, ok, false, {}},
      {"last instance ended", true, false, -1, std::nullopt, false, ok, false, {enabled, disabled}},
      {"two instances start once", true, false, 2, std::nullopt, false, ok, true, {enabled}},
      {"kill switch 0", true, false, 1, "0", false, ok, false, {}},
      {"kill switch 00", true, false, 1, "00", false, ok, true, {enabled}},
      {"kill switch blank 0", true, false, 1, " 0", false, ok, true, {enabled}},
      {"kill switch 1", true, false, 1, "1", false, ok, true, {enabled}},
      {"kill switch false", true, false, 1, "false", false, ok, true, {enabled}},
      {"kill switch empty", true, false, 1, "", false, ok, true, {enabled}},
      {"kill switch not unicode", true, false, 1, "\xff\xfe", false, ok, true,
       {"E|Kestrane environment variable KESTRANE_SENTRY is not valid Unicode", enabled}},
      {"test host", true, false, 1, std::nullopt, true, ok, false, {}},
      {"test host beta", std::nullopt, true, 1, std::nullopt, true, ok, false, {}},
      {"invalid endpoint", true, false, 1, std::nullopt, false, "https://reports.example.invalid/42", false, {invalid}},
      {"empty endpoint", true, false, 1, std::nullopt, false, "", false, {invalid}},
      {"invalid endpoint, no consent", false, false, 1, std::nullopt, false, "nonsense", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosticsConfig config = Harness::test_config();
    config.beta = c.beta;
    config.endpoint = c.endpoint;
    Harness harness(config);
    // Set before the first session, because the variable is read when a start is about to happen.
    if (c.kill_switch) harness.environment["KESTRANE_SENTRY"] = *c.kill_switch;
    const auto host = c.test_host ? make_host("Pluginval", HostVersion::of(1), PluginFormat::Vst3, HostFamily::Pluginval)
                                  : make_host("Bitwig Studio", HostVersion::of(5, 1));
    // Without an instance there is no begin call to carry the consent, so it is given through the
    // opt-out setter, whose sense is the reverse: consent true is opt-out false.
    if (c.instances == 0) {
      harness.client().set_crash_reporting_opt_out(!c.consent.value_or(false));
    }
    // max turns -1 into one session, which is ended below. It would turn 0 into one as well, hence
    // the second condition.
    for (int i = 0; i < std::max(c.instances, 1) && c.instances != 0; ++i) {
      harness.client().begin_diagnostic_session(host, c.consent);
    }
    if (c.instances == -1) harness.client().end_diagnostic_session();

    EXPECT_EQ(harness.client().reporting_client() != nullptr, c.running);
    EXPECT_EQ(harness.client_lines(session_lines), c.lines);
    // The options exist only after a start, and the ASSERT guards the dereference that follows.
    if (c.running) {
      ASSERT_TRUE(harness.last_options.has_value());
      const auto& options = *harness.last_options;
      EXPECT_EQ(options.release, "kestrane@1.1.1");
      EXPECT_EQ(options.environment, c.beta ? "beta" : "production");
      EXPECT_EQ(options.sample_rate, 1.0);
      EXPECT_EQ(options.max_breadcrumbs, 100u);
      EXPECT_EQ(options.shutdown_timeout, std::chrono::milliseconds(200));
      EXPECT_TRUE(options.attach_stacktrace);
      using platform_error_report::Enricher;
      EXPECT_EQ(options.enrichers, (std::vector<Enricher>{Enricher::AttachStacktrace, Enricher::DebugImages,
                                                          Enricher::Contexts, Enricher::ProcessStacktrace}));
      EXPECT_TRUE(options.before_send != nullptr);
      // Also holds for the row with two instances: the second joins the client that already runs.
      EXPECT_EQ(harness.starts, 1);
    }
  }
}

// Walks one client through refusal, consent, a second instance, the last end and a withdrawal,
// counting environment reads to show when the kill switch is consulted.
TEST(CrashReporting, FollowsConsentAndInstancesAndReadsTheKillSwitchOnlyBeforeAStart) {
  Harness harness;
  auto& client = harness.client();
  const auto host = make_host("Bitwig Studio", HostVersion::of(5));
  client.begin_diagnostic_session(host, false);
  EXPECT_EQ(client.reporting_client(), nullptr);
  EXPECT_EQ(harness.environment_reads, 0);  // no start was about to happen

  client.set_crash_reporting_opt_out(false);  // consent given: starts at once
  EXPECT_NE(client.reporting_client(), nullptr);
  EXPECT_EQ(harness.environment_reads, 1);

  harness.environment["KESTRANE_SENTRY"] = "0";  // set while running: nothing changes
  // Two instances minus one leaves one alive, so the client must survive this end and the switch
  // must not be read again.
  client.begin_diagnostic_session(host, true);
  client.end_diagnostic_session();
  EXPECT_NE(client.reporting_client(), nullptr);
  EXPECT_EQ(harness.environment_reads, 1);

  client.end_diagnostic_session();  // last instance: stops
  EXPECT_EQ(client.reporting_client(), nullptr);
  client.begin_diagnostic_session(host, true);  // would start again: the switch now holds
  EXPECT_EQ(client.reporting_client(), nullptr);
  // The second read belongs to the blocked start just above; the first was for the start that
  // succeeded.
  EXPECT_EQ(harness.environment_reads, 2);

  // Erasing the variable changes nothing by itself. The setter call repeats consent already given,
  // and its use here is to have the decision made again.
  harness.environment.erase("KESTRANE_SENTRY");
  client.set_crash_reporting_opt_out(false);
  EXPECT_NE(client.reporting_client(), nullptr);
  client.set_crash_reporting_opt_out(true);  // consent withdrawn: stops
  EXPECT_EQ(client.reporting_client(), nullptr);
  // Two starts and two stops. Neither the refused session nor the start blocked by the switch
  // leaves a line.
  EXPECT_EQ(harness.client_lines(session_lines),
            (std::vector<std::string>{"I|Kestrane Sentry diagnostics enabled", "I|Kestrane Sentry diagnostics disabled",
                                      "I|Kestrane Sentry diagnostics enabled",
                                      "I|Kestrane Sentry diagnostics disabled"}));
}

// An endpoint that cannot be used is not remembered as failed: each later call that would start
// reporting tries it and logs again. The key in the endpoint must not show up in any line.
TEST(CrashReporting, InvalidEndpointIsLoggedOnEveryReconcileThatWouldStart) {
  DiagnosticsConfig config = Harness::test_config();
  config.endpoint = "https://publickey@reports.example.invalid/";
  Harness harness(config);
  const auto host = make_host("Bitwig Studio", HostVersion::of(5));
  harness.client().begin_diagnostic_session(host, true);
  harness.client().begin_diagnostic_session(host, true);
  harness.client().set_crash_reporting_opt_out(false);
  // One line for each of the three calls above.
  EXPECT_EQ(harness.client_lines(session_lines), std::vector<std::string>(3, "E|Kestrane Sentry DSN is invalid"));
  // Searches the lines of every target, not just the client's own.
  for (const auto& line : harness.lines()) {
    EXPECT_EQ(line.message.find("publickey"), std::string::npos) << line.message;
  }
}

// A build without an endpoint behaves like one with an invalid endpoint: an error line and no
// reporting, even with consent. Where the build has an endpoint the expectation does not apply, so
// the test is skipped.
TEST(CrashReporting, BuildEndpointDefaultKeepsReportingOff) {
  if (!DiagnosticsConfig::build().endpoint.empty()) {
    GTEST_SKIP() << "this build was configured with an endpoint";
  }
  Harness harness(DiagnosticsConfig::build());
  harness.client().begin_diagnostic_session(make_host("Reaper", HostVersion::of(7)), true);
  EXPECT_EQ(harness.client().reporting_client(), nullptr);
  EXPECT_EQ(harness.client_lines(session_lines), std::vector<std::string>{"E|Kestrane Sentry DSN is invalid"});
}

// Suppression is more than the absence of a client: a test host that begins a session after a
// normal one turns it on too.
TEST(CrashReporting, SuppressionFollowsClientConsentAndHost) {
  struct Case {
    const char* name;
    bool beta;
    std::function<void(DiagnosticsClient&)> steps;
    bool suppressed;
  };
  const auto normal = make_host("Bitwig Studio", HostVersion::of(5));
  // Its plugin format is Unknown, unlike the test host in the matrix, so the host family is what
  // marks it.
  const auto validator = make_host("Pluginval", HostVersion::of(1), PluginFormat::Unknown, HostFamily::Pluginval);
  // The steps capture the two hosts by reference, so the hosts are declared before the table and
  // outlive it.
  const Case cases[] = {
      {"nothing running", false, [](DiagnosticsClient&) {}, true},
      {"running with consent", false, [&](DiagnosticsClient& c) { c.begin_diagnostic_session(normal, true); }, false},
      {"test host joins a running client", false,
       [&](DiagnosticsClient& c) {
         c.begin_diagnostic_session(normal, true);
         c.begin_diagnostic_session(validator, true);
       },
       true},
      {"beta ignores consent", true, [&](DiagnosticsClient& c) { c.begin_diagnostic_session(normal, false); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosticsConfig config = Harness::test_config();
    config.beta = c.beta;
    Harness harness(config);
    c.steps(harness.client());
    EXPECT_EQ(harness.client().is_crash_reporting_suppressed(), c.suppressed);
  }
}

// A start that throws while the state lock is held leaves the state unusable for good. Later calls
// must log that and return, not throw or try again, while instance reports keep working.
TEST(CrashReporting, BrokenStateLockStopsEverythingButInstanceReports) {
  Harness harness;
  harness.on_start = [] { throw std::runtime_error("start failed"); };
  const auto host = make_host("Bitwig Studio", HostVersion::of(5));
  harness.client().begin_diagnostic_session(host, true);  // fails while holding the lock
  // Drops what the failing call logged, so the count below covers the later calls alone.
  harness.clear_lines();

  harness.client().begin_diagnostic_session(host, true);
  harness.client().end_diagnostic_session();
  EXPECT_TRUE(harness.client().is_crash_reporting_suppressed());
  const auto instance = harness.client().report_instance_created(host);
  EXPECT_EQ(instance.instance_number, 1u);
  // One line each for the begin, the end and the suppression query. Creating the instance adds
  // none and still hands out number 1.
  EXPECT_EQ(harness.client_lines(), std::vector<std::string>(3, "E|Kestrane Sentry state mutex poisoned"));
  // The failed attempt is the one start counted; the second begin never got that far.
  EXPECT_EQ(harness.starts, 1);
}

}  // namespace
}  // namespace marrowick_plugin_diagnostics
