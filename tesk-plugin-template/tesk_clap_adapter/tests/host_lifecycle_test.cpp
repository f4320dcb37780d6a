/*
 * Checks which host contexts make adapt_host_lifecycle put a LunaVst3Lifecycle in front of the
 * host's lifecycle, and what that wrapper then does with requests. Contexts are built from an
 * operating system, a host name and an executable path, and the requests that get through are
 * counted on a CountingLifecycle. Log output goes to one global recorder that the tests share, so
 * the fixture empties it before each test. The wrapper drops restart and latency requests, passes
 * process and callback requests on, and logs one line for the first request it drops.
 */
#include "tesk_clap_adapter/host_lifecycle.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesk_clap_adapter {
namespace {

// The counters are atomic because the racing test sends requests from several threads at once.
struct CountingLifecycle final : HostLifecycle {
  std::atomic<int> restarts{0};
  std::atomic<int> latency_changes{0};
  std::atomic<int> processes{0};
  std::atomic<int> callbacks{0};
  void request_restart() noexcept override { ++restarts; }
  void request_latency_change(std::uint32_t) noexcept override { ++latency_changes; }
  void request_process() noexcept override { ++processes; }
  void request_callback() noexcept override { ++callbacks; }
};

struct LogLine {
  tesk_log::Level level;
  std::string target;
  std::string message;
};

// The recorder behind QuirkLog's plain function pointers.
struct Recorder {
  std::mutex mutex;
  std::vector<LogLine> lines;
  std::atomic<bool> info_enabled{true};
};
// Global because the lambdas in recording_log must convert to plain function pointers and so
// cannot capture a recorder.
Recorder recorder;

QuirkLog recording_log() {
  QuirkLog log;
  log.enabled = [](tesk_log::Level level, std::string_view) noexcept {
    // Only Info can be switched off; other levels are reported as enabled whatever the flag says.
    return level != tesk_log::Level::Info || recorder.info_enabled.load();
  };
  log.write = [](tesk_log::Level level, std::string_view target, std::string_view message) noexcept {
    // Writes may come from several threads, and push_back on a shared vector needs the lock.
    std::lock_guard lock(recorder.mutex);
    recorder.lines.push_back({level, std::string(target), std::string(message)});
  };
  return log;
}

class LunaQuirk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(recorder.mutex);
    recorder.lines.clear();
    recorder.info_enabled = true;
  }
  static std::size_t line_count() {
    std::lock_guard lock(recorder.mutex);
    return recorder.lines.size();
  }
  // Runs the real detection on made-up facts, so the cases cover how a name and path are
  // classified as well as the decision to wrap.
  static HostContext context(std::string_view os, std::optional<std::string_view> host_name, std::string path) {
    return HostContext::detect_current(host_name, SystemFacts{std::move(path), SystemContext{"14.5", std::string(os),
                                                                                            "x86_64"}})
        .context;
  }
  std::shared_ptr<CountingLifecycle> host_ = std::make_shared<CountingLifecycle>();
};

const std::string luna_app = "/Applications/LUNA.app/Contents/MacOS/LUNA";

TEST_F(LunaQuirk, OnlyVst3InstancesInLunaAreWrapped) {
  struct Case {
    std::string_view label;
    std::string_view os;
    std::optional<std::string_view> host_name;
    std::string path;
    bool wrapped;
  };
  // On macOS either the host name or the executable can identify LUNA, but the name must also
  // carry the VST3 wrapper suffix. On Windows the whole file name decides, ignoring case: LUNA.EXE
  // matches, while luna.exe.bak, myluna.exe and a LUNA folder holding host.exe do not, even when
  // the host name says LUNA.
  const Case cases[] = {
      {"macos vst3 luna by name", "macos", "LUNA (CLAP-as-VST3)", "/usr/bin/wrapperhost", true},
      {"macos vst3 luna by executable", "macos", "CLAP-As-VST3-Wrapper", luna_app, true},
      {"macos au luna", "macos", "LUNA (CLAP-as-AUv2)", luna_app, false},
      {"macos aax luna", "macos", "LUNA (CLAP-as-AAX)", luna_app, false},
      {"macos native luna", "macos", "LUNA", luna_app, false},
      {"macos vst3 other host", "macos", "Bitwig Studio (CLAP-as-VST3)", "/usr/bin/host", false},
      {"windows luna.exe", "windows", "x (CLAP-as-VST3)", "/c/Program Files/Universal Audio/LUNA.EXE", true},
      {"windows luna family, other file", "windows", "LUNA (CLAP-as-VST3)", "/c/Program Files/LUNA/host.exe", false},
      {"windows longer file name", "windows", "x (CLAP-as-VST3)", "/c/bin/luna.exe.bak", false},
      {"windows prefixed file name", "windows", "x (CLAP-as-VST3)", "/c/bin/myluna.exe", false},
      {"windows luna.exe native", "windows", "LUNA", "/c/bin/luna.exe", false},
      {"linux luna", "linux", "LUNA (CLAP-as-VST3)", "/opt/luna/luna", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HostContext ctx = context(c.os, c.host_name, c.path);
    EXPECT_EQ(needs_luna_vst3_lifecycle(ctx), c.wrapped);
    const auto lifecycle = adapt_host_lifecycle(ctx, host_, recording_log());
    // An unwrapped context must give back the very same pointer, not merely an equivalent
    // lifecycle.
    EXPECT_EQ(lifecycle != host_, c.wrapped);
    EXPECT_EQ(dynamic_cast<LunaVst3Lifecycle*>(lifecycle.get()) != nullptr, c.wrapped);
  }
}

TEST_F(LunaQuirk, RestartsAndLatencyChangesAreDroppedAndLoggedOnce) {
  const auto lifecycle = adapt_host_lifecycle(context("macos", "LUNA (CLAP-as-VST3)", luna_app), host_,
                                              recording_log());
  // Three restarts and one latency change make four dropped requests, yet the log must hold a
  // single line for both kinds together.
  for (int i = 0; i < 3; ++i) lifecycle->request_restart();
  lifecycle->request_latency_change(128);
  lifecycle->request_process();
  lifecycle->request_callback();
  lifecycle->request_callback();

  EXPECT_EQ(host_->restarts, 0);
  EXPECT_EQ(host_->latency_changes, 0);
  EXPECT_EQ(host_->processes, 1);
  EXPECT_EQ(host_->callbacks, 2);
  ASSERT_EQ(line_count(), 1u);
  // Read without the lock, which is fine here because this test starts no threads.
  EXPECT_EQ(recorder.lines[0].level, tesk_log::Level::Info);
  EXPECT_EQ(recorder.lines[0].target, "tesk_kalvor_common::host_lifecycle");
  EXPECT_EQ(recorder.lines[0].message,
            "Suppressed a LUNA VST3 restart request to avoid a host assertion; latency, port layout, and settings "
            "requiring host reactivation remain pending until reactivation");

  // The same host through the AU wrapper: requests reach it.
  const auto au = adapt_host_lifecycle(context("macos", "LUNA (CLAP-as-AUv2)", luna_app), host_, recording_log());
  au->request_restart();
  au->request_latency_change(64);
  // Both lifecycles share host_, so a count of 1 also confirms that the three earlier restarts
  // never arrived.
  EXPECT_EQ(host_->restarts, 1);
  EXPECT_EQ(host_->latency_changes, 1);
  EXPECT_EQ(line_count(), 1u);
}

TEST_F(LunaQuirk, FirstRequestConsumesTheLineEvenWhenInfoIsFilteredOut) {
  struct Case {
    std::string_view label;
    bool info_at_first_request;
    std::size_t lines;
  };
  const Case cases[] = {{"info let through", true, 1}, {"info filtered out", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Called by hand to empty the recorder between cases. It leaves host_ alone, so the restart
    // check after the loop covers both cases.
    SetUp();
    LunaVst3Lifecycle lifecycle(host_, recording_log());
    recorder.info_enabled = c.info_at_first_request;
    lifecycle.request_latency_change(32);
    // Info is back on before the later requests. Zero lines in the second case therefore means the
    // filtered first request used up the one line, not that the later ones were filtered too.
    recorder.info_enabled = true;
    lifecycle.request_restart();
    lifecycle.request_latency_change(64);
    EXPECT_EQ(line_count(), c.lines);
  }
  EXPECT_EQ(host_->restarts, 0);
}

TEST_F(LunaQuirk, RacingRequestsLogExactlyOnce) {
  LunaVst3Lifecycle lifecycle(host_, recording_log());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&lifecycle, t] {
      for (int i = 0; i < 100; ++i) {
        // Neighbouring threads start on opposite kinds, so restarts and latency changes overlap:
        // at i = 0, threads 0 and 2 restart while 1 and 3 change latency. Across 400 requests each
        // kind is sent 200 times.
        if ((i + t) % 2 == 0) {
          lifecycle.request_restart();
        } else {
          lifecycle.request_latency_change(static_cast<std::uint32_t>(i));
        }
      }
    });
  }
  // The threads hold a reference to the local wrapper, and the counts are final only once all of
  // them have finished.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(line_count(), 1u);
  EXPECT_EQ(host_->restarts + host_->latency_changes, 0);
}

TEST_F(LunaQuirk, WrapperWithoutProxyIsHarmless) {
  // With no host behind it, the wrapper must ignore the requests it would forward, while a dropped
  // restart is still logged.
  LunaVst3Lifecycle lifecycle(nullptr, recording_log());
  lifecycle.request_process();
  lifecycle.request_callback();
  lifecycle.request_restart();
  EXPECT_EQ(line_count(), 1u);
}

}  // namespace
}  // namespace tesk_clap_adapter
