/*
 * Checks coroutine tasks on a run loop that the test serves by hand: spawn queues a task, and its
 * body advances while pump or pump_until runs the loop on this thread. The tasks await a job
 * finished from another thread, a one-shot channel, a sleep on the fake clock and child tasks that
 * throw. Copies of FakeJob share one locked state, and its waker is called by whichever of
 * set_waker and finish comes second. Other tests cover the pruning of the task list and a spawn
 * after shutdown.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_loop_fixture.hpp"
#include "zev_run_loop/task.hpp"

namespace zev_run_loop::testing {
namespace {

// A result source of another kind (as a worker-pool job is): finished from any thread.
class FakeJob {
 public:
  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  void set_waker(std::function<void()> waker) {
    std::unique_lock lock(state_->mutex);
    // finish may have run since the caller saw is_ready return false; without this branch nobody
    // would call the waker. The lock is released first, because a waker that calls is_ready or
    // take would deadlock on the mutex.
    if (state_->value) {
      lock.unlock();
      waker();
      return;
    }
    state_->waker = std::move(waker);
  }
  // Needs a finished job: dereferencing the empty optional would be undefined.
  int take() {
    std::lock_guard lock(state_->mutex);
    return *state_->value;
  }
  void finish(int value) const {
    std::function<void()> waker;
    {
      // Storing the value and taking the waker under one lock leaves no gap in which set_waker
      // could store a waker that is never called.
      std::lock_guard lock(state_->mutex);
      state_->value = value;
      waker = std::move(state_->waker);
    }
    if (waker) {
      waker();
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<int> value;
    std::function<void()> waker;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
static_assert(kalvor_sync::Wakeable<FakeJob>);

using Tasks = RunLoopFixture;

// The job is a by-value parameter, so it lives in the coroutine frame across the suspension.
Task<int> doubled(FakeJob job) { co_return 2 * co_await std::move(job); }

TEST_F(Tasks, ATaskAwaitingAJobFinishedElsewhereResumesOnTheRunLoopThread) {
  FakeJob job;
  std::vector<std::uint64_t> ran_on;
  int result = 0;
  auto task = local->spawn([&]() -> Task<> {
    ran_on.push_back(platform_run_loop::current_thread_id());
    result = co_await doubled(job);
    ran_on.push_back(platform_run_loop::current_thread_id());
  });
  EXPECT_TRUE(ran_on.empty());  // never runs inside spawn
  pump();
  EXPECT_EQ(ran_on.size(), 1u);
  EXPECT_EQ(task->outcome(), TaskOutcome::Pending);

  // The other thread has ended before the loop is served again, so the second half of the task has
  // to wait for pump_until; it then computes 2 * 21 = 42.
  std::thread([job] { job.finish(21); }).join();
  ASSERT_TRUE(pump_until([&] { return task->outcome() != TaskOutcome::Pending; }));
  EXPECT_EQ(task->outcome(), TaskOutcome::Completed);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ran_on, (std::vector<std::uint64_t>(2, platform_run_loop::current_thread_id())));
}

TEST_F(Tasks, AReadySourceIsTakenWithoutSuspendingAndAnEmptyOneShotYieldsNothing) {
  FakeJob ready;
  ready.finish(5);
  auto [sender, receiver] = one_shot<std::string>();
  std::optional<std::string> received = "unset";
  int got = 0;
  auto task = local->spawn([&, receiver = std::move(receiver)]() mutable -> Task<> {
    got = co_await std::move(ready);
    received = co_await std::move(receiver);
  });
  pump();
  EXPECT_EQ(got, 5);
  EXPECT_EQ(task->outcome(), TaskOutcome::Pending);
  { auto dropped = std::move(sender); }  // the sender goes away without sending
  ASSERT_TRUE(pump_until([&] { return task->outcome() == TaskOutcome::Completed; }));
  EXPECT_EQ(received, std::nullopt);
}

TEST_F(Tasks, AFailingTaskRecordsItsFailureAndTheRunLoopGoesOn) {
  auto inner = []() -> Task<int> {
    throw std::runtime_error("preset file unreadable");
    // Never reached, but it makes the lambda a coroutine: the exception is then kept in the task
    // and comes out at co_await instead of at the call.
    co_return 0;
  };
  std::string caught_by_parent;
  auto parent = local->spawn([&]() -> Task<> {
    try {
      co_await inner();
    } catch (const std::runtime_error& e) {
      caught_by_parent = e.what();
    }
    co_await inner();  // this one escapes
  });
  pump();
  EXPECT_EQ(caught_by_parent, "preset file unreadable");
  ASSERT_EQ(parent->outcome(), TaskOutcome::Failed);
  EXPECT_THROW(std::rethrow_exception(parent->failure()), std::runtime_error);

  bool still_running = false;
  local->new_sender().send([&] { still_running = true; });
  pump();
  EXPECT_TRUE(still_running);
}

TEST_F(Tasks, DeadEntriesArePrunedOnlyWhenTheListGrowsPastAHundred) {
  for (int i = 0; i < 100; ++i) {
    local->spawn([]() -> Task<> { co_return; });
  }
  pump();  // they all finish; nobody holds them
  EXPECT_EQ(local->task_list_size(), 100u);
  // The 101st spawn takes the list past 100, which drops the 100 finished entries and leaves this
  // one.
  auto survivor = local->spawn([]() -> Task<> { co_return; });
  EXPECT_EQ(local->task_list_size(), 1u);
}

TEST_F(Tasks, SleepResumesAfterItsDelayOnTheRunLoopClock) {
  bool woke = false;
  auto task = local->spawn([&]() -> Task<> {
    co_await sleep_for(local, 50ms);
    woke = true;
  });
  // Lets the task reach its sleep before the clock moves, so the 50 ms count from here and 49 + 1
  // ends them exactly.
  pump();
  clock->advance(49ms);
  pump();
  EXPECT_FALSE(woke);
  clock->advance(1ms);
  pump();  // the timer fires and posts the resumption
  pump();
  EXPECT_TRUE(woke);
}

TEST_F(Tasks, SpawningOnAShutDownRunLoopIsRefusedWithoutRunning) {
  auto kept = local;
  shut_down();
  bool ran = false;
  auto task = kept->spawn([&]() -> Task<> {
    ran = true;
    co_return;
  });
  EXPECT_TRUE(task->is_aborted());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zev_run_loop::testing
