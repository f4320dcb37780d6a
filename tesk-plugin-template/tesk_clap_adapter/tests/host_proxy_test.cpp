/*
 * Drives the host proxies handed to a plugin core against a fake CLAP host, checking what reaches
 * the host and what is logged or returned when something is missing. The fixture creates the
 * plugin, and each test that uses its services must call init first, since that is where they are
 * built. Host callbacks are plain function pointers, so they report through g_counters, which
 * points at the running test's counters. Proxies stay silent towards the host until their ready
 * flag is set.
 */
#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "tesk_clap_adapter/framework_extensions.hpp"

namespace tesk_clap_adapter::testing {
namespace {

struct HostCounters {
  // closed_destroyed starts at -1 so that a closed call, which stores 0 or 1, can be told from no
  // call at all.
  int flushes = 0, rescans = 0, restarts_seen = 0, latency_changes = 0, shows = 0, closed_destroyed = -1;
  bool accept_latency = true;
};
HostCounters* g_counters = nullptr;

class HostProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_counters = &counters;
    plugin = product.create(host);
  }
  void TearDown() override {
    if (plugin != nullptr) {
      // Destroyed before g_counters is cleared, so a host callback made during destroy still has
      // somewhere to count.
      plugin->destroy(plugin);
    }
    g_counters = nullptr;
  }
  // Needs a core from the factory, so call it only after plugin->init.
  PluginHostServices& services() { return product.factory->last_core->services; }

  LogCapture capture;
  HostCounters counters;
  FakeHost host;
  Product product;
  const clap_plugin* plugin = nullptr;
};

const clap_host_params kParamsWithoutFlush{
    [](const clap_host*, clap_param_rescan_flags) { ++g_counters->rescans; }, nullptr, nullptr};
// request_show would answer true if asked, so a false from the proxy shows that the table was
// never used.
const clap_host_gui kGuiWithoutResize{nullptr, nullptr, [](const clap_host*) { return true; }, nullptr, nullptr};
const clap_host_gui kGui{nullptr, [](const clap_host*, std::uint32_t, std::uint32_t) { return false; },
                         [](const clap_host*) {
                           ++g_counters->shows;
                           return true;
                         },
                         [](const clap_host*) { return false; },
                         [](const clap_host*, bool destroyed) { g_counters->closed_destroyed = destroyed; }};
const tesk_host_latency_change kLatencyChange{[](const clap_host*, std::uint32_t) {
  ++g_counters->latency_changes;
  return g_counters->accept_latency;
}};

TEST_F(HostProxyTest, ProxiesAreNeutralUntilInitCompletes) {
  // The factory runs inside init, before the host is ready: nothing reaches it.
  product.behaviour->on_activate = nullptr;
  host.offer("clap.params", &kParamsWithoutFlush);
  ASSERT_TRUE(plugin->init(plugin));
  EXPECT_EQ(host.get_extension_calls("clap.params"), 0u);
  // Bound to the first plugin's core before the second plugin is created.
  auto& s = services();
  // A fresh instance's proxies, before its init.
  const clap_plugin* fresh = product.create(host);
  // Built directly, with nothing marking them ready, so each call must take its neutral path even
  // though the host offers clap.params.
  auto proxies_before = host_proxy::make_host_proxies(host.get());
  proxies_before.params->rescan(1);
  proxies_before.lifecycle->request_latency_change(64);
  proxies_before.gui->request_show();
  EXPECT_TRUE(capture.contains("host_params: host extension unavailable before plugin.init"));
  EXPECT_TRUE(capture.contains("host_params.rescan: host params extension unavailable"));
  EXPECT_TRUE(capture.contains("host.request_latency_change: host lifecycle unavailable before plugin.init"));
  EXPECT_EQ(proxies_before.gui->request_resize(1, 1).error().display(), "host does not expose CLAP GUI extension");
  EXPECT_EQ(counters.rescans, 0);
  EXPECT_EQ(host.restarts, 0);
  EXPECT_EQ(host.get_extension_calls("clap.params"), 0u);
  fresh->destroy(fresh);

  // After init: the extension is fetched once, whatever follows.
  s.params->request_flush();
  s.params->rescan(1);
  s.params->rescan(2);
  EXPECT_TRUE(capture.contains("host_params.request_flush: host request_flush callback unavailable"));
  EXPECT_EQ(counters.rescans, 2);
  EXPECT_EQ(host.get_extension_calls("clap.params"), 1u);
  s.state->mark_dirty();
  s.state->mark_dirty();
  EXPECT_EQ(host.get_extension_calls("clap.state"), 1u) << "an absent answer is kept too";
  // The lookup happens once, but the warning is repeated for each call.
  EXPECT_EQ(capture.count("host_state.mark_dirty: host state extension unavailable"), 2u);
  EXPECT_EQ(s.note_ports->supported_dialects(), 0u);
  EXPECT_FALSE(s.audio_ports->is_rescan_flag_supported(1));
}

TEST_F(HostProxyTest, GuiWithoutRequestResizeCountsAsAbsent) {
  host.offer("clap.gui", &kGuiWithoutResize);
  ASSERT_TRUE(plugin->init(plugin));
  EXPECT_FALSE(services().gui->request_show());
  EXPECT_TRUE(capture.contains("host_gui.request_show: host GUI extension unavailable"));
  EXPECT_EQ(services().gui->request_resize(10, 10).error().display(), "host does not expose CLAP GUI extension");
}

TEST_F(HostProxyTest, GuiCallsPassArgumentsAndAnswers) {
  host.offer("clap.gui", &kGui);
  ASSERT_TRUE(plugin->init(plugin));
  auto& gui = *services().gui;
  EXPECT_TRUE(gui.request_show());
  EXPECT_FALSE(gui.request_hide());
  // A host that answers false gives a different error from a host without the extension, so
  // callers can tell refusal from absence.
  EXPECT_EQ(gui.request_resize(10, 10).error().display(), "host rejected GUI resize request");
  gui.closed(true);
  EXPECT_EQ(counters.closed_destroyed, 1);
  gui.resize_hints_changed();
  EXPECT_TRUE(capture.contains("host_gui.resize_hints_changed: host resize_hints_changed callback unavailable"));
}

TEST_F(HostProxyTest, LatencyChangeGoesToTheFrameworkExtensionFirst) {
  ASSERT_TRUE(plugin->init(plugin));
  auto& lifecycle = *services().lifecycle;
  struct Case {
    bool offered;
    bool accepts;
    // Restarts this step adds, not the running total: a refused or missing extension falls back to
    // one host restart, so the totals run 0, 1, 2.
    int restarts;
  };
  int expected_restarts = 0;
  for (const Case& c : {Case{true, true, 0}, Case{true, false, 1}, Case{false, false, 1}}) {
    host.offer(kHostLatencyChangeId, c.offered ? &kLatencyChange : nullptr);
    counters.accept_latency = c.accepts;
    lifecycle.request_latency_change(128);
    expected_restarts += c.restarts;
    EXPECT_EQ(host.restarts, expected_restarts) << c.offered << c.accepts;
  }
  // Only the first two steps offer the extension. A third call here would mean the proxy had kept
  // the earlier table instead of asking the host again.
  EXPECT_EQ(counters.latency_changes, 2);
  lifecycle.request_callback();
  EXPECT_EQ(host.callbacks, 1);
}

TEST_F(HostProxyTest, NullHostRecordBehavesAsAHostWithoutExtensions) {
  auto proxies = host_proxy::make_host_proxies(nullptr);
  // Set by hand because no init runs for these proxies. Without it the calls would stop at the
  // readiness check and never meet the null host.
  proxies.ready->ready = true;
  proxies.params->request_flush();
  proxies.lifecycle->request_restart();
  EXPECT_TRUE(capture.contains("host_params.request_flush: host params extension unavailable"));
  EXPECT_TRUE(capture.contains("host.request_restart: callback unavailable"));
  // Tail support is reported as a null handle, so users of the handle must check it.
  EXPECT_EQ(proxies.tail->create_tail_handle(), nullptr);
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
