/*
 * Checks the order, thread and lifetime of posted closures and timers, from queueing through a
 * pass to shutdown. The clock moves only when a test advances it, so deadlines are exact, and the
 * tests count on a pump serving the work already waiting, not what that work posts. Timers are
 * kept in named handles throughout, because letting a handle go cancels its timer.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_loop_fixture.hpp"

namespace zev_run_loop::testing {
namespace {

using Posting = RunLoopFixture;

TEST_F(Posting, ClosuresFromSeveralThreadsRunInQueueOrderOnTheRunLoopThread) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::mutex ticket_lock;  // makes the ticket order the queue order
  int next_ticket = 0;
  // Needs no lock: the closures that write here run on this thread, inside pump_until.
  std::vector<int> ran;
  std::vector<std::uint64_t> ran_on;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      auto sender = *RunLoop::sender();
      for (int i = 0; i < kEach; ++i) {
        // Covers both drawing the ticket and sending. Otherwise another thread could send a later
        // ticket first, and the order check would fail by chance.
        std::lock_guard lock(ticket_lock);
        const int ticket = next_ticket++;
        EXPECT_TRUE(sender.send([&, ticket] {
          ran.push_back(ticket);
          ran_on.push_back(platform_run_loop::current_thread_id());
        }));
      }
    });
  }
  ASSERT_TRUE(pump_until([&] { return ran.size() == kThreads * kEach; }));
  for (auto& poster : posters) {
    poster.join();
  }
  for (int i = 0; i < kThreads * kEach; ++i) {
    ASSERT_EQ(ran[i], i);
    ASSERT_EQ(ran_on[i], platform_run_loop::current_thread_id());
  }
}

TEST_F(Posting, APostFromInsideAPassRunsInTheNextPassAndClosuresRunBeforeDueTimers) {
  std::vector<std::string> order;
  auto sender = local->new_sender();
  // Scheduled before both closures and due at once, yet expected last, since a pass runs its
  // closures before its timers.
  auto timer = local->schedule(0ms, [&] { order.push_back("timer"); });
  sender.send([&] {
    order.push_back("first");
    sender.send([&] { order.push_back("posted during the pass"); });
  });
  sender.send([&] { order.push_back("second"); });
  pump();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "timer"}));
  pump();
  EXPECT_EQ(order.back(), "posted during the pass");
}

TEST_F(Posting, OneTimerIsArmedAtTheEarliestDeadlineAndNoneWhileClosuresWait) {
  const Instant start = clock->now();
  auto later = local->schedule(30ms, [] {});
  auto sooner = local->schedule(10ms, [] {});
  EXPECT_EQ(snapshot().armed_fire_date, start + 10ms);
  // Arming for 10 ms removed the timer armed for 30 ms, so the private mode holds one.
  EXPECT_EQ(cf->timer_count(local->platform().mode()), 1u);

  local->new_sender().send([] {});
  EXPECT_FALSE(snapshot().armed_fire_date.has_value());  // nothing armed while closures are queued
  EXPECT_TRUE(snapshot().has_source);
  pump();
  EXPECT_EQ(snapshot().armed_fire_date, start + 10ms);  // the pass re-armed it

  sooner.cancel();
  EXPECT_EQ(snapshot().armed_fire_date, start + 30ms);
  later.cancel();
  EXPECT_EQ(snapshot().armed_fire_date, start + 1h);  // the idle placeholder

  // Sending removes the idle placeholder, and the pass arms a timer again only if some are still
  // scheduled.
  local->new_sender().send([] {});
  pump();
  EXPECT_FALSE(snapshot().armed_fire_date.has_value());  // no timers left: nothing re-armed
}

TEST_F(Posting, TimersFireWhenDueAndOnlyWhileTheirHandleLives) {
  std::vector<int> fired;
  auto ten = local->schedule(10ms, [&] { fired.push_back(10); });
  auto twenty = local->schedule(20ms, [&] { fired.push_back(20); });
  {
    auto dropped = local->schedule(5ms, [&] { fired.push_back(5); });
  }
  // The 5 ms timer went with its handle at the end of the block.
  EXPECT_EQ(snapshot().timers, 2u);
  // A deadline equal to the current time already counts as due.
  clock->advance(10ms);
  pump();
  EXPECT_EQ(fired, (std::vector<int>{10}));
  ten.cancel();  // already fired: removes nothing
  EXPECT_EQ(snapshot().timers, 1u);
  clock->advance(10ms);
  pump();
  EXPECT_EQ(fired, (std::vector<int>{10, 20}));
}

// An owner that keeps a timer whose callback reaches back into the owner, as GUI objects do;
// it cancels the timer by letting its handle go when it is destroyed.
struct TimerOwner {
  // The callback captures this, so the object must stay where it was built; the test holds it
  // through a unique_ptr.
  explicit TimerOwner(const std::shared_ptr<RunLoopLocal>& local) : tick(local->schedule(0ms, [this] { ++ticks; })) {}
  int ticks = 0;
  Handle tick;
};

TEST_F(Posting, ATimerCancelledEarlierInTheSamePassDoesNotRun) {
  // Destroyed by a posted closure while its timer is already due in the same pass.
  int observed_ticks = 0;
  auto owner = std::make_unique<TimerOwner>(local);
  // The pass has already set the due timer aside when this closure runs. Destroying the owner
  // cancels it there, and the pass skips it when its turn comes.
  local->new_sender().send([&] {
    observed_ticks = owner->ticks;
    owner.reset();
  });
  pump();
  EXPECT_EQ(observed_ticks, 0);
  EXPECT_EQ(owner, nullptr);

  // Two due timers that cancel each other: whichever runs first, the other must not.
  std::vector<int> fired;
  // Declared empty first, so that each callback can refer to the other's handle.
  Handle first;
  Handle second;
  first = local->schedule(0ms, [&] {
    fired.push_back(1);
    second.cancel();
  });
  second = local->schedule(0ms, [&] {
    fired.push_back(2);
    first.cancel();
  });
  pump();
  // Due timers run in no fixed order, so only the number that fired is checked, not which one.
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(snapshot().timers, 0u);
}

TEST_F(Posting, ACancelledTimerIsDestroyedOutsideTheLockSoItsDestructorMayPostAndSchedule) {
  bool posted_ran = false;
  Handle rescheduled;
  // Cancelling moves the callback out of the timer map and destroys it after the lock is released.
  // The guard's destructor then sends and schedules, and both take that same lock.
  auto handle = local->schedule(1h, [guard = OnDestroy([&] {
                                       EXPECT_TRUE(local->new_sender().send([&] { posted_ran = true; }));
                                       rescheduled = local->schedule(1ms, [] {});
                                     })] {});
  handle.cancel();  // would deadlock if the callback died under the state lock
  // An id of 0 would mean that the run loop refused the timer.
  EXPECT_NE(rescheduled.id(), 0u);
  pump();
  EXPECT_TRUE(posted_ran);
}

TEST_F(Posting, AfterShutdownSendsAreRefusedAndTheClosureDiesOnTheSendingThread) {
  auto sender = *RunLoop::sender();
  // This copy keeps the run loop alive for the checks that follow shut_down.
  auto local_kept = local;
  bool queued_ran = false;
  sender.send([&] { queued_ran = true; });
  shut_down();
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(local_kept->platform().schedule(1ms, [] {}), 0u);
  EXPECT_TRUE(local_kept->platform().snapshot().shut_down);

  std::uint64_t sending_thread = 0;
  std::uint64_t destroyed_on = 0;
  bool accepted = true;
  // A second thread makes the two ids tell the sending thread from the run loop thread.
  std::thread([&] {
    sending_thread = platform_run_loop::current_thread_id();
    accepted = sender.send([guard = OnDestroy([&] { destroyed_on = platform_run_loop::current_thread_id(); })] {});
  }).join();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(destroyed_on, sending_thread);
}

TEST_F(Posting, ShutdownTellsHooksThenDiscardsQueuedWorkThenAbortsTasks) {
  std::vector<std::string> order;
  struct Hook : ShutdownHook {
    std::vector<std::string>* order;
    void on_shutdown() override {
      // The process sender is cleared only at the very end of shutdown, so it can still be fetched
      // here, but its flag is already set and the send returns false.
      order->push_back(RunLoop::sender()->send([] {}) ? "hook: send accepted" : "hook");
    }
  };
  auto hook = std::make_shared<Hook>();
  hook->order = &order;
  RunLoop::register_shutdown_hook(hook);
  auto gone = std::make_shared<Hook>();
  RunLoop::register_shutdown_hook(gone);
  // Its registration is weak and now expired, so it adds no second \"hook\" to the order.
  gone.reset();

  auto [never_sender, never] = one_shot<int>();
  auto task = local->spawn([&, never = std::move(never)]() mutable -> Task<> {
    // Lives in the coroutine frame, so its entry is written when the abort destroys the suspended
    // frame.
    OnDestroy aborted([&] { order.push_back("task aborted"); });
    co_await std::move(never);
  });
  pump();  // the task is now suspended
  local->new_sender().send([guard = OnDestroy([&] { order.push_back("closure discarded"); })] {});
  auto timer = local->schedule(1h, [guard = OnDestroy([&] { order.push_back("timer discarded"); })] {});

  shut_down();
  EXPECT_EQ(order,
            (std::vector<std::string>{"hook", "closure discarded", "timer discarded", "task aborted"}));
  EXPECT_TRUE(task->is_aborted());
  // Aborting sets a flag of its own and leaves the outcome as it was.
  EXPECT_EQ(task->outcome(), TaskOutcome::Pending);
}

TEST_F(Posting, RunServesTheDefaultModeUntilStopped) {
  std::vector<int> ran;
  auto sender = local->new_sender();
  // The inner closure is posted during a pass and waits for the next one, so run has to serve at
  // least two passes before it is stopped.
  sender.send([&] {
    ran.push_back(1);
    sender.send([&] {
      ran.push_back(2);
      local->platform().stop();
    });
  });
  local->platform().run();  // what a program that owns its thread does
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(snapshot().timers, 0u);  // its never-due keep-alive timer is gone again
}

TEST(DelayToGrid, TheNextGridInstantAtLeastThatFarOn) {
  const Instant base{std::chrono::hours(1)};  // on the grid
  struct Case {
    Duration after_base, at_least, expected;
  };
  // At 30 ms past the grid, 71 ms reaches 101, so the next instant is 200 and the delay 170 ms. A
  // negative minimum counts as zero: -5 ms at 30 gives 70 ms.
  const Case cases[] = {
      {0ms, 0ms, 0ms},        {0ms, 1ms, 100ms},     {0ms, 100ms, 100ms}, {30ms, 50ms, 70ms},
      {30ms, 70ms, 70ms},     {30ms, 71ms, 170ms},   {99ms, 0ms, 1ms},    {30ms, -5ms, 70ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delay_to_grid(base + c.after_base, c.at_least), c.expected)
        << (c.after_base / 1ms) << " ms past the grid, at least " << (c.at_least / 1ms) << " ms";
  }
  EXPECT_EQ(delay_to_grid(base + 30ms, 50ms, 0ms), 50ms) << "no grid";
}

}  // namespace
}  // namespace zev_run_loop::testing
