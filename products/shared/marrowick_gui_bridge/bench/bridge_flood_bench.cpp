// What hostile or heavy clients cost the host's main thread: the bridge ticks every 10 ms as
// the run-loop timer drives it, while a client holding the token floods it with frames, or
// while many silent connections are held open. Reported per scenario:
//   longest_tick_ms, p99_tick_ms   the longest and the 99th-percentile tick
//   busy_percent                   the share of wall time spent inside ticks
//   second_handshake_ms            (floods) a second client's handshake, started during the
//                                  flood, answered after this long (-1: not during the flood)
//   browser_in_ms                  (silent connections) a browser's handshake answered after
//                                  this long (-1: not within 10 s)
// Flood length: BRIDGE_FLOOD_SECONDS (default 3); BRIDGE_BENCH_DUMP=1 prints every tick.
//
// Here the silent connections belong to this process, so its table of open files grows past
// 1024 entries while the bridge accepts; the kernel then waits for an RCU grace period
// (10-20 ms, once per size) inside whichever call opens the next file. That is the
// measurement's own cost, not the bridge's: the table is grown beforehand.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "kalvor_test_support/temp_home.hpp"
#include "marrowick_gui_bridge/browser.hpp"
#include "support/raw_client.hpp"

namespace {

using namespace std::chrono_literals;
using marrowick_gui_bridge::GuiBrowserBridge;
using marrowick_gui_bridge_test::masked_frame;
using marrowick_gui_bridge_test::Opcode;
using marrowick_gui_bridge_test::RawClient;
using Clock = std::chrono::steady_clock;

struct Bridge {
  kalvor_test_support::TempHome home;
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry = tesk_zev_gui::GuiCommandRegistry::create();
  std::unique_ptr<GuiBrowserBridge> bridge;
  Bridge() {
    home.enter("gui_bridge_bench");
    auto started = GuiBrowserBridge::start(nullptr, "com.example.bench", registry);
    if (started) bridge = std::move(*started);
  }
  std::string target() const { return bridge->url().substr(bridge->url().find('/', 5)); }
};

struct Ticks {
  std::vector<double> ms;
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
    bridge.poll();
    ticks.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(10ms);
  }
  ticks.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ticks;
}

std::chrono::seconds flood_length() {
  const char* text = std::getenv("BRIDGE_FLOOD_SECONDS");
  return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : 3);
}

void flood(benchmark::State& state, const std::string& frame) {
  for (auto _ : state) {
    Bridge b;
    if (!b.bridge) {
      state.SkipWithError("bridge did not start");
      return;
    }
    std::string chunk;
    while (chunk.size() + frame.size() <= 64 * 1024) chunk += frame;
    std::atomic<bool> done{false};
    std::atomic<bool> flooding{false};
    double second_ms = -1;
    std::thread client([&] {
      try {
        auto flooder = RawClient::connect(b.bridge->port());
        if (!flooder.handshake(b.target())) return void(done = true);
        const auto end = Clock::now() + flood_length();
        std::thread second([&] {
          while (!flooding) std::this_thread::sleep_for(1ms);
          std::this_thread::sleep_for(500ms);
          try {
            auto other = RawClient::connect(b.bridge->port());
            const auto t0 = Clock::now();
            if (other.handshake(b.target(), {}, end) && Clock::now() < end) {
              second_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            }
          } catch (...) {
          }
        });
        flooding = true;
        while (Clock::now() < end && flooder.send(chunk, end)) {
        }
        second.join();
      } catch (...) {
      }
      done = true;
    });
    auto ticks = tick_until(*b.bridge, [&] { return done.load(); });
    client.join();
    ticks.report(state);
    state.counters["second_handshake_ms"] = second_ms;
  }
}

void BM_TickUnderPongFlood(benchmark::State& state) { flood(state, masked_frame(Opcode::Pong, "")); }
void BM_TickUnderBinaryFlood(benchmark::State& state) { flood(state, masked_frame(Opcode::Binary, "0123456789")); }
void BM_TickUnderPingFlood(benchmark::State& state) { flood(state, masked_frame(Opcode::Ping, "")); }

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
    Bridge b;
    if (!b.bridge) {
      state.SkipWithError("bridge did not start");
      return;
    }
    std::atomic<bool> done{false};
    std::atomic<bool> held{false};
    double browser_ms = -1;
    std::size_t reopened = 0;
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
    std::thread browser([&] {
      while (!held) std::this_thread::sleep_for(1ms);
      auto client = RawClient::connect(b.bridge->port());
      const auto t0 = Clock::now();
      auto head = client.handshake(b.target(), {}, Clock::now() + 10s);
      if (head && head->starts_with("HTTP/1.1 101")) {
        browser_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
      done = true;
    });
    auto ticks = tick_until(*b.bridge, [&] { return done.load(); });
    browser.join();
    holder.join();
    ticks.report(state);
    state.counters["browser_in_ms"] = browser_ms;
    state.counters["reopened"] = static_cast<double>(reopened);
  }
}

BENCHMARK(BM_TickUnderPongFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickUnderBinaryFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickUnderPingFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserBehindSilentConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
