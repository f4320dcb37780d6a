// What hostile or heavy clients cost the host's main thread: the bridge ticks every 10 ms as
// the run-loop timer drives it, while a client holding the token floods it with frames, while
// many silent connections are held open, or while a browser sends large messages. Reported
// per scenario:
//   longest_tick_ms, p99_tick_ms   the longest and the 99th-percentile tick (wall time)
//   longest_tick_cpu_ms            the longest tick in the GUI thread's own CPU time, which
//                                  other processes on a loaded machine do not inflate
//   busy_percent                   the share of wall time spent inside ticks
//   second_handshake_ms            (floods) a second client's handshake, started during the
//                                  flood, answered after this long (-1: not during the flood)
//   browser_in_ms                  (silent connections) a browser's handshake answered after
//                                  this long (-1: not within 10 s); (after a flood) a new
//                                  browser's first reply, this long after the flooder closed
//                                  (-1: not within BRIDGE_BROWSER_WAIT_SECONDS, default 60)
//   refused                        (large messages) 1 when the bridge closed the connection
//                                  instead of answering
// Flood length: BRIDGE_FLOOD_SECONDS (default 3); BRIDGE_BENCH_DUMP=1 prints every tick.
//
// Here the silent connections belong to this process, so its table of open files grows past
// 1024 entries while the bridge accepts; the kernel then waits for an RCU grace period
// (10-20 ms, once per size) inside whichever call opens the next file. That is the
// measurement's own cost, not the bridge's: the table is grown beforehand.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kalvor_test_support/temp_home.hpp"
#include "marrowick_gui_bridge/browser.hpp"
#include "support/raw_client.hpp"
#include "tesk_core_device/managed_gui_commands.hpp"

namespace {

using namespace std::chrono_literals;
using marrowick_gui_bridge::GuiBrowserBridge;
using marrowick_gui_bridge_test::masked_frame;
using marrowick_gui_bridge_test::Opcode;
using marrowick_gui_bridge_test::RawClient;
using Clock = std::chrono::steady_clock;

// The bridge with the commands a device's editor offers (session state among them).
struct Bridge {
  kalvor_test_support::TempHome home;
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry;
  std::unique_ptr<GuiBrowserBridge> bridge;
  Bridge() {
    home.enter("gui_bridge_bench");
    tesk_core_device::ManagedGuiCommandContext context;
    context.plugin_name = "Bench";
    context.default_log_target = "bench::gui";
    registry = tesk_core_device::create_core_device_zev_command_handler(context);
    auto started = GuiBrowserBridge::start(nullptr, "com.example.bench", registry);
    if (started) bridge = std::move(*started);
  }
  std::string target() const { return bridge->url().substr(bridge->url().find('/', 5)); }
};

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Ticks {
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  double wall_ms = 0;
  void report(benchmark::State& state) const {
    auto sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double busy = 0;
    for (double t : ms) busy += t;
    state.counters["ticks"] = static_cast<double>(ms.size());
    if (std::getenv("BRIDGE_BENCH_DUMP")) {
      for (double t : ms) std::fprintf(stderr, "%.2f ", t);
      std::fprintf(stderr, "\n");
    }
    state.counters["longest_tick_ms"] = sorted.empty() ? 0 : sorted.back();
    state.counters["longest_tick_cpu_ms"] = cpu_ms.empty() ? 0 : *std::max_element(cpu_ms.begin(), cpu_ms.end());
    state.counters["p99_tick_ms"] = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
    state.counters["busy_percent"] = wall_ms > 0 ? 100.0 * busy / wall_ms : 0;
  }
};

// This thread is the GUI thread: one tick, then 10 ms until the next, until `done`.
Ticks tick_until(GuiBrowserBridge& bridge, const std::function<bool()>& done) {
  Ticks ticks;
  const auto start = Clock::now();
  while (!done()) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    bridge.poll();
    ticks.cpu_ms.push_back(thread_cpu_ms() - c0);
    ticks.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(10ms);
  }
  ticks.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ticks;
}

std::chrono::seconds seconds_from(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : fallback);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run of a scenario: a new bridge, `client` on a thread of its own, and this thread
// ticking the bridge as the run loop's timer would until the client is done.
void run_scenario(benchmark::State& state, const std::function<void(Bridge&)>& client) {
  Bridge b;
  if (!b.bridge) {
    state.SkipWithError("bridge did not start");
    return;
  }
  std::atomic<bool> done{false};
  std::thread thread([&] {
    try {
      client(b);
    } catch (...) {
    }
    done = true;
  });
  auto ticks = tick_until(*b.bridge, [&] { return done.load(); });
  thread.join();
  ticks.report(state);
}

using marrowick_gui_bridge_test::flood_chunk;
using marrowick_gui_bridge_test::FloodKind;
// The floods of the bridge's tests: frames of every kind a client may send, as fast as it can.
const std::vector<FloodKind> kFloods = marrowick_gui_bridge_test::flood_kinds();

// A connection that floods the bridge with the kind's frames until `end` (or until the bridge
// closes it).
void flood(Bridge& b, const FloodKind& kind, Clock::time_point end) {
  const std::string chunk = flood_chunk(kind);
  auto flooder = RawClient::connect(b.bridge->port());
  if (!flooder.handshake(b.target()) || !flooder.send(kind.first)) return;
  while (Clock::now() < end && flooder.send(chunk, end)) {
  }
}

void BM_TickUnderFlood(benchmark::State& state) {
  const FloodKind& kind = kFloods[state.range(0)];
  state.SetLabel(kind.name);
  for (auto _ : state) {
    double second_ms = -1;
    run_scenario(state, [&](Bridge& b) {
      const auto end = Clock::now() + seconds_from("BRIDGE_FLOOD_SECONDS", 3);
      std::thread second([&] {
        std::this_thread::sleep_for(500ms);
        try {
          auto other = RawClient::connect(b.bridge->port());
          const auto t0 = Clock::now();
          if (other.handshake(b.target(), {}, end) && Clock::now() < end) second_ms = ms_since(t0);
        } catch (...) {
        }
      });
      flood(b, kind, end);
      second.join();
    });
    state.counters["second_handshake_ms"] = second_ms;
  }
}

// A client floods for BRIDGE_FLOOD_SECONDS and closes; then a new browser tries again and
// again (each try a handshake and one request) until its request is answered.
void BM_BrowserInAfterFlood(benchmark::State& state) {
  const FloodKind& kind = kFloods[state.range(0)];
  state.SetLabel(kind.name);
  for (auto _ : state) {
    double browser_ms = -1;
    int tries = 0;
    run_scenario(state, [&](Bridge& b) {
      flood(b, kind, Clock::now() + seconds_from("BRIDGE_FLOOD_SECONDS", 3));
      const auto stopped = Clock::now();
      const auto give_up = stopped + seconds_from("BRIDGE_BROWSER_WAIT_SECONDS", 60);
      while (Clock::now() < give_up && browser_ms < 0) {
        ++tries;
        auto browser = RawClient::connect(b.bridge->port());
        auto head = browser.handshake(b.target(), {}, give_up);
        if (head && head->starts_with("HTTP/1.1 101") &&
            browser.send(masked_frame(Opcode::Text, R"([1,"get_plugin_info"])"), give_up)) {
          auto reply = browser.read_frame(give_up);
          if (reply && reply->opcode == Opcode::Text) {
            browser_ms = ms_since(stopped);
            break;
          }
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    state.counters["browser_in_ms"] = browser_ms;
    state.counters["tries"] = tries;
  }
}

// A browser stores a value of range(0) kB in the editor's session state (range(1): 0 a string,
// 1 an array of small numbers, the costliest shape to read) and waits for the answer, five
// times; the tick that reads, runs and answers the message is the longest.
void BM_TickForLargeMessage(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1000;
  const bool numbers = state.range(1) == 1;
  state.SetLabel(numbers ? "numbers" : "string");
  const std::string head = R"({"id":1,"command":"set_gui_session_state","args":{"request":{"key":"k","value":)";
  const std::string tail = "}}}";
  std::string value;
  if (numbers) {
    value = "[";
    while (value.size() + 2 + head.size() + tail.size() < bytes) value += "7,";
    value.back() = ']';
  } else {
    value = "\"" + std::string(bytes - head.size() - tail.size() - 2, 's') + "\"";
  }
  const std::string message = head + value + tail;
  const std::string frame = masked_frame(Opcode::Text, message);
  for (auto _ : state) {
    int refused = 0;
    run_scenario(state, [&](Bridge& b) {
      auto browser = RawClient::connect(b.bridge->port());
      if (!browser.handshake(b.target())) return;
      for (int i = 0; i < 5 && !refused; ++i) {
        auto reply = browser.send(frame) ? browser.read_frame() : std::unexpected(std::string("not sent"));
        refused = reply && reply->opcode == Opcode::Text ? 0 : 1;
      }
    });
    state.counters["refused"] = refused;
    state.counters["message_bytes"] = static_cast<double>(message.size());
  }
}

// 1000 connections that send nothing, each opened again as soon as the bridge drops it, and
// then a browser.
void BM_BrowserBehindSilentConnections(benchmark::State& state) {
  constexpr std::size_t kSilent = 1000;
  if (marrowick_gui_bridge_test::raise_open_file_limit(4096) < 4096) {
    state.SkipWithError("the open-file limit is too low for 1000 connections");
    return;
  }
  if (::dup2(0, 4095) == 4095) ::close(4095);
  for (auto _ : state) {
    double browser_ms = -1;
    std::size_t reopened = 0;
    run_scenario(state, [&](Bridge& b) {
      std::atomic<bool> held{false};
      std::atomic<bool> done{false};
      std::thread holder([&] {
        try {
          std::vector<RawClient> silent;
          for (std::size_t i = 0; i < kSilent; ++i) silent.push_back(RawClient::connect(b.bridge->port()));
          held = true;
          std::vector<pollfd> fds(kSilent);
          while (!done) {
            for (std::size_t i = 0; i < kSilent; ++i) fds[i] = {silent[i].fd(), POLLIN, 0};
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < kSilent; ++i) {
              if (fds[i].revents != 0) {
                silent[i] = RawClient::connect(b.bridge->port());
                ++reopened;
              }
            }
          }
        } catch (...) {
          held = true;
        }
      });
      while (!held) std::this_thread::sleep_for(1ms);
      try {
        auto client = RawClient::connect(b.bridge->port());
        const auto t0 = Clock::now();
        auto head = client.handshake(b.target(), {}, Clock::now() + 10s);
        if (head && head->starts_with("HTTP/1.1 101")) browser_ms = ms_since(t0);
      } catch (...) {
      }
      done = true;
      holder.join();
    });
    state.counters["browser_in_ms"] = browser_ms;
    state.counters["reopened"] = static_cast<double>(reopened);
  }
}

void flood_kinds(benchmark::internal::Benchmark* bench) {
  for (std::size_t i = 0; i < kFloods.size(); ++i) bench->Arg(static_cast<std::int64_t>(i));
}

BENCHMARK(BM_TickUnderFlood)->Apply(flood_kinds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserInAfterFlood)->Apply(flood_kinds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickForLargeMessage)
    ->ArgsProduct({{32, 100, 500, 1000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserBehindSilentConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
