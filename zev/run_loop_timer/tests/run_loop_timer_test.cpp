/*
 * Checks both repeating timers against a fake clock, so the intervals can be compared exactly.
 * run_for moves the clock and serves the host's loop after each step, which is when due ticks run
 * and schedule their successors. Tests compare the recorded call times, or count the loop's
 * pending timers to see whether a tick was left behind. They cover pace, repeated start and stop,
 * release from inside the loop, shutdown, and the backoff timer's path to the grid and back.
 */
#include "zev_run_loop_timer/run_loop_timer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform_run_loop/run_loop.hpp"

namespace zev_run_loop_timer {
namespace {

using namespace std::chrono_literals;
using zev_run_loop::Instant;

class RunLoopTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock is in place before the loop is created and is taken away only after the loop
    // is gone.
    cf->set_clock(clock);
    auto guard = zev_run_loop::RunLoop::init();
    ASSERT_TRUE(guard.has_value());
    guard_.emplace(std::move(*guard));
    local = guard_->local();
  }
  void TearDown() override {
    local.reset();
    // A test may have reset the guard already to shut the loop down; a second reset does nothing.
    guard_.reset();
    cf->set_clock(nullptr);
  }

  // Moves the fake clock in 1 ms steps, serving the host's loop after each step.
  void run_for(zev_run_loop::Duration span) {
    // elapsed counts the steps taken here and not the clock, so time that a callback adds itself
    // comes on top of the span.
    for (auto elapsed = 0ms; elapsed < span; elapsed += 1ms) {
      clock->advance(1ms);
      cf->run_in_mode(platform_run_loop::kDefaultMode, 0s, false);
    }
  }
  // Counts all the timers of the loop, so the exact numbers expected below rely on nothing else
  // being scheduled on it.
  std::size_t pending_ticks() { return local->platform().snapshot().timers; }

  std::shared_ptr<platform_run_loop::FakeClock> clock = std::make_shared<platform_run_loop::FakeClock>();
  std::shared_ptr<platform_run_loop::CfRunLoop> cf = platform_run_loop::CfRunLoop::current();
  std::shared_ptr<zev_run_loop::RunLoopLocal> local;
  std::optional<zev_run_loop::RunLoopGuard> guard_;
};

TEST_F(RunLoopTimerTest, TheDelayCountsFromTheEndOfTheCallbackAndTheFirstCallComesOneIntervalAfterStart) {
  std::vector<Instant> calls;
  const Instant started = clock->now();
  RunLoopTimer timer(16ms, [&] {
    calls.push_back(clock->now());
    clock->advance(4ms);  // the callback's own work
  });
  timer.start(local);
  // Calls come 16 steps apart, at 16, 36, 56 ms and so on: the callback adds 4 ms to the clock,
  // and the next 16 ms start after that. 110 steps make room for six.
  run_for(110ms);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0] - started, 16ms);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i] - calls[i - 1], 20ms) << "call " << i;
  }
  EXPECT_EQ(pending_ticks(), 1u);
}

TEST_F(RunLoopTimerTest, StartAndStopAreIdempotentAndAStoppedTimerCanStartAgain) {
  int calls = 0;
  RunLoopTimer timer(10ms, [&] { ++calls; });
  timer.start(local);
  timer.start(local);
  // A second start that scheduled again would show two ticks here.
  EXPECT_EQ(pending_ticks(), 1u);
  timer.stop();
  timer.stop();
  EXPECT_EQ(pending_ticks(), 0u);
  run_for(30ms);
  EXPECT_EQ(calls, 0);

  timer.start(local);
  // Calls fall 10 and 20 ms after the restart; the span ends before the third at 30.
  run_for(25ms);
  EXPECT_EQ(calls, 2);
}

TEST_F(RunLoopTimerTest, ACallbackThatStopsItsOwnTimerIsNotCalledAgain) {
  int calls = 0;
  // The optional gives the closure a timer to name before that timer is built.
  std::optional<RunLoopTimer> timer;
  timer.emplace(5ms, [&] {
    ++calls;
    timer->stop();
  });
  timer->start(local);
  // Long enough for six calls at 5 ms, so a count of one shows that the stop inside the first took
  // effect.
  run_for(30ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(RunLoopTimerTest, ReleasingAStartedTimerFromAnotherObjectsDestructorRemovesItsTick) {
  struct Editor {
    RunLoopTimer frames{16ms, [] {}};
  };
  auto editor = std::make_optional<Editor>();
  editor->frames.start(local);
  local->new_sender().send([&] { editor.reset(); });
  EXPECT_EQ(pending_ticks(), 1u);
  // One step runs the posted release but is too short for the 16 ms tick, so the count falls to
  // zero through the destructor and not because the tick fired.
  run_for(1ms);
  EXPECT_EQ(pending_ticks(), 0u);
}

TEST_F(RunLoopTimerTest, NothingIsCalledAfterTheFinalShutdownAndLaterStopIsHarmless) {
  int calls = 0;
  RunLoopTimer timer(5ms, [&] { ++calls; });
  timer.start(local);
  run_for(5ms);
  EXPECT_EQ(calls, 1);
  auto kept = local;
  guard_.reset();
  // The host's loop can still be served after the guard is gone; the timer's tick went with the
  // run loop.
  run_for(20ms);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(timer.is_started());  // started but silent
  timer.stop();

  RunLoopTimer late(5ms, [&] { ++calls; });
  late.start(kept);  // on a shut-down run loop: counts as started, never ticks
  EXPECT_TRUE(late.is_started());
  run_for(20ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(RunLoopTimerTest, ABackoffTimerSlowsDownWhileItFindsNothingAndRestsOnTheGridWithOtherChecks) {
  // Two checks started at different moments, as two editors' are: while they find nothing
  // they slow down and end up called in the same instants, one grid step apart; news brings
  // the fastest pace back.
  std::vector<Instant> first_calls, second_calls;
  bool news = false;
  const BackoffTimer::Pace pace{10ms, zev_run_loop::kRestGrid, 2};
  BackoffTimer first(pace, [&] {
    first_calls.push_back(clock->now());
    // Reports the news once and clears it, so the call after it is quiet again.
    return std::exchange(news, false);
  });
  BackoffTimer second(pace, [&] {
    second_calls.push_back(clock->now());
    return false;
  });
  const Instant started = clock->now();
  first.start(local);
  // Sets the second timer off 37 ms later, so the two can meet only through the grid and not
  // through a shared start.
  run_for(37ms);
  second.start(local);
  run_for(1s);
  const auto gaps = [](const std::vector<Instant>& calls) {
    std::vector<zev_run_loop::Duration> out;
    for (std::size_t i = 1; i < calls.size(); ++i) out.push_back(calls[i] - calls[i - 1]);
    return out;
  };
  ASSERT_GE(first_calls.size(), 8u);
  EXPECT_EQ(first_calls[0] - started, 10ms);
  // Two more calls at the fastest pace, then twice as long each time, then the grid.
  const std::vector<zev_run_loop::Duration> first_gaps = gaps(first_calls);
  // With patience 2 the first quiet call keeps 10 ms and the second doubles it, so the calls come
  // at 10, 20, 40, 80 and 160 ms after the start.
  EXPECT_EQ(std::vector(first_gaps.begin(), first_gaps.begin() + 4),
            (std::vector<zev_run_loop::Duration>{10ms, 20ms, 40ms, 80ms}));
  const auto on_grid = [](Instant at) { return at.time_since_epoch() % zev_run_loop::kRestGrid == 0ms; };
  std::vector<Instant> first_resting, second_resting;
  for (Instant at : first_calls) {
    if (on_grid(at)) first_resting.push_back(at);
  }
  for (Instant at : second_calls) {
    if (on_grid(at)) second_resting.push_back(at);
  }
  ASSERT_GE(second_resting.size(), 3u);
  // An early call may land on the grid by chance, so the last three are compared, when both timers
  // have come to rest.
  EXPECT_EQ(std::vector(first_resting.end() - 3, first_resting.end()),
            std::vector(second_resting.end() - 3, second_resting.end()));
  for (const auto gap : gaps(std::vector(second_resting.end() - 3, second_resting.end()))) {
    EXPECT_EQ(gap, zev_run_loop::kRestGrid);
  }
  EXPECT_EQ(first.interval(), zev_run_loop::kRestGrid);

  news = true;
  first_calls.clear();
  run_for(250ms);
  ASSERT_GE(first_calls.size(), 3u);
  // The first call after the clear is still a resting one and finds the news. The second comes 10
  // ms later and is quiet, but one quiet call is below the patience of 2, so the third follows
  // after 10 ms too.
  EXPECT_EQ(first_calls[2] - first_calls[1], 10ms) << "the call after news comes at the fastest pace";
  first.stop();
  second.stop();
  EXPECT_EQ(pending_ticks(), 0u);
}

}  // namespace
}  // namespace zev_run_loop_timer
