// A run loop on the test's thread, with a fake clock, and the host's side of the loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform_run_loop/run_loop.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace zev_run_loop::testing {

using namespace std::chrono_literals;

class RunLoopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cf->set_clock(clock);
    cf->add_timer(host_keepalive_, platform_run_loop::kCommonModes);
    auto guard = RunLoop::init();
    ASSERT_TRUE(guard.has_value());
    guard_.emplace(std::move(*guard));
    local = guard_->local();
  }
  void TearDown() override {
    local.reset();
    guard_.reset();
    cf->remove_timer(host_keepalive_, platform_run_loop::kCommonModes);
    cf->set_clock(nullptr);
  }

  // What the host's loop does between events: serve the default mode once, without sleeping.
  void pump() { cf->run_in_mode(platform_run_loop::kDefaultMode, 0s, false); }
  // Serves the default mode until `done` holds; the bound only stops a broken test.
  bool pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      cf->run_in_mode(platform_run_loop::kDefaultMode, 5ms, true);
    }
    return done();
  }
  void shut_down() { guard_.reset(); }
  PlatformSnapshot snapshot() { return local->platform().snapshot(); }

  std::shared_ptr<platform_run_loop::FakeClock> clock = std::make_shared<platform_run_loop::FakeClock>();
  std::shared_ptr<platform_run_loop::CfRunLoop> cf = platform_run_loop::CfRunLoop::current();
  std::shared_ptr<RunLoopLocal> local;

 private:
  std::optional<RunLoopGuard> guard_;
  // The host always has something of its own registered, so its loop sleeps instead of
  // finishing at once for lack of work.
  std::shared_ptr<platform_run_loop::Timer> host_keepalive_ =
      platform_run_loop::Timer::create(platform_run_loop::Instant::max(), [] {});
};

// Runs a function when destroyed; shows when and where a closure is discarded.
struct OnDestroy {
  std::function<void()> action;
  explicit OnDestroy(std::function<void()> a) : action(std::move(a)) {}
  OnDestroy(OnDestroy&& other) noexcept : action(std::exchange(other.action, nullptr)) {}
  ~OnDestroy() {
    if (action) {
      action();
    }
  }
};

}  // namespace zev_run_loop::testing
