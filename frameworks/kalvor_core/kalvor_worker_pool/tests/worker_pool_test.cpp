/*
 * Checks the pool's promises with real threads: growth to the cap, shutdown without joining,
 * failures, dropped handles, reuse of the process pool and awaiting from a coroutine. Gate holds
 * jobs inside a worker so that counts can be read at a known moment, and ThreadWatch tells when
 * detached threads have ended. Several tests use a single worker, whose first-in, first-out order
 * makes the outcome certain.
 */
#include "kalvor_worker_pool/worker_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_executor.hpp"

namespace kalvor_worker_pool {
namespace {

using testing::TestExecutor;
using testing::TestTask;
using testing::on;
using testing::wait_for_result;

// A door that jobs wait at until the test opens it, and a counter the test can wait on.
class Gate {
 public:
  // The gate stays open for good, so a job that arrives later passes without blocking.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    // Arrival waiters and blocked jobs share one condition variable, so notify_one could wake the
    // wrong kind and leave the test hanging.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_for_arrivals(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t arrived_ = 0;
};

// Starts real detached threads and tells when all of them have ended.
class ThreadWatch {
 public:
  PoolOptions options(std::size_t max_threads) {
    PoolOptions options;
    options.max_threads = max_threads;
    // With no linger, a worker ends as soon as the queue is empty and the last owner is gone, so
    // the wait for the threads stays short.
    options.idle_linger = std::chrono::milliseconds(0);
    options.start_thread = [state = state_](std::function<void()> body) {
      {
        std::lock_guard lock(state->mutex);
        // Counted before the thread exists; counting inside it would let wait_until_all_ended see
        // 0 before the thread had begun.
        ++state->live;
      }
      std::thread([state, body = std::move(body)] {
        body();
        std::lock_guard lock(state->mutex);
        --state->live;
        state->changed.notify_all();
      }).detach();
      return true;
    };
    return options;
  }
  void wait_until_all_ended() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->live == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t live = 0;
  };
  // Shared with the threads because the last one still has to release the mutex after its
  // notification, when the ThreadWatch may already be gone.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(WorkerPool, StartsOneThreadPerWaitingJobUpToTheCap) {
  Pool pool = Pool::create({});
  EXPECT_EQ(pool.stats().threads, 0u);
  Gate gate;
  std::vector<JobHandle<std::size_t>> jobs;
  for (std::size_t i = 0; i < kMaxThreads + 1; ++i) {
    jobs.push_back(pool.spawn([&gate, i] {
      gate.pass();
      return i;
    }));
    if (i == 0) {
      EXPECT_EQ(pool.stats().threads, 1u) << "the first job starts the first thread";
    }
  }
  // A thread is counted at spawn but takes its job later, so queued could still be above 1 without
  // this wait.
  gate.wait_for_arrivals(kMaxThreads);
  const PoolStats busy = pool.stats();
  EXPECT_EQ(busy.threads, kMaxThreads);
  EXPECT_EQ(busy.queued, 1u) << "the job beyond the cap waits for a worker";
  EXPECT_EQ(busy.idle, 0u);
  gate.open();
  // Jobs may reach the gate in any order; each handle must still yield the index given to its own
  // job.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(wait_for_result(jobs[i]).value(), i);
  }
  // The pool still has an owner, so idle workers wait without a time limit and the count does not
  // fall.
  EXPECT_EQ(pool.stats().threads, kMaxThreads);
}

TEST(WorkerPool, LastHandleGoingNeverWaitsAndQueuedJobsStillRun) {
  ThreadWatch watch;
  Gate gate;
  std::mutex mutex;
  std::vector<int> ran;
  {
    // One worker both keeps the later jobs queued behind the blocker and fixes the order in which
    // they run.
    Pool pool = Pool::create(watch.options(1));
    auto blocker = pool.spawn([&] { gate.pass(); });
    for (int i = 0; i < 5; ++i) {
      (void)pool.spawn([&, i] {
        std::lock_guard lock(mutex);
        ran.push_back(i);
      });
    }
    gate.wait_for_arrivals(1);
  }  // the last handle goes while the worker is busy: returning here proves nobody joined it
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty());
  }
  gate.open();
  watch.wait_until_all_ended();
  // Read without the lock: the only thread that wrote to ran has ended, and the wait on the
  // watch's mutex orders its writes before this.
  EXPECT_THAT(ran, ::testing::ElementsAre(0, 1, 2, 3, 4));
}

TEST(WorkerPool, FailureReachesTheAwaitingSideAndTheWorkerGoesOn) {
  Pool pool = Pool::create({.max_threads = 1});
  auto throws_exception = pool.spawn([]() -> int { throw std::runtime_error("disk on fire"); });
  auto throws_other = pool.spawn([]() -> int { throw 42; });
  auto next = pool.spawn([] { return std::this_thread::get_id(); });

  const auto failed = wait_for_result(throws_exception);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, JobErrorKind::Failed);
  EXPECT_EQ(failed.error().display(), "disk on fire");
  // The message is only a copy of what(); the exception itself travels in failure and keeps its
  // type.
  EXPECT_THROW(std::rethrow_exception(failed.error().failure), std::runtime_error);

  const auto other = wait_for_result(throws_other);
  EXPECT_EQ(other.error().display(), "unknown failure");
  EXPECT_THROW(std::rethrow_exception(other.error().failure), int);

  // The third job runs on the same single worker after two throwing jobs, so a result here shows
  // that the thread survived both.
  EXPECT_TRUE(wait_for_result(next).has_value());
  EXPECT_EQ(pool.stats().threads, 1u);
}

TEST(WorkerPool, DroppedHandleDiscardsTheResultButTheJobRuns) {
  Pool pool = Pool::create({.max_threads = 1});
  Gate gate;
  std::atomic<bool> ran{false};
  std::atomic<bool> woken{false};
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> result_alive = token;
  {
    auto dropped = pool.spawn([&, token = std::move(token)]() mutable {
      // Holds the job until the handle is gone; otherwise it might finish first and call the waker
      // legitimately.
      gate.pass();
      ran = true;
      return std::move(token);
    });
    dropped.set_waker([&] { woken = true; });
  }
  gate.open();
  auto barrier = pool.spawn([] {});  // one worker: runs after the dropped job
  // The worker destroys a finished job before it takes the next, so once the barrier has run, the
  // dropped job and its value are gone.
  ASSERT_TRUE(wait_for_result(barrier).has_value());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(result_alive.expired()) << "the discarded value was freed";
  EXPECT_FALSE(woken) << "a dropped handle's waker is never called";
}

TEST(WorkerPool, HandleContract) {
  Pool pool = Pool::create({.max_threads = 1});
  auto job = pool.spawn([] { return 5; });
  ASSERT_EQ(wait_for_result(job).value(), 5);
  EXPECT_TRUE(job.is_ready());
  EXPECT_EQ(job.take().error().kind, JobErrorKind::NotReady) << "a result is handed over once";
  int calls = 0;
  // wait_for_result depends on this: it sleeps until its waker is called, so a job finished before
  // set_waker would otherwise block it for ever.
  job.set_waker([&] { ++calls; });
  EXPECT_EQ(calls, 1) << "a waker given after the result is called at once";
}

TEST(WorkerPool, ThreadThatCannotStartFailsTheJobWhenNoWorkerCanRunIt) {
  PoolOptions options;
  options.start_thread = [](std::function<void()>) { return false; };
  Pool pool = Pool::create(options);
  auto job = pool.spawn([] { return 1; });
  // No waiting is needed: with no worker left, schedule fails the job inside spawn, after threads
  // went from 0 to 1 and back to 0.
  ASSERT_TRUE(job.is_ready());
  const auto outcome = job.take();
  EXPECT_EQ(outcome.error().kind, JobErrorKind::SpawnFailed);
  EXPECT_EQ(outcome.error().display(), "failed to spawn kalvor_worker_pool thread");
  EXPECT_EQ(pool.stats().queued, 0u);
}

TEST(WorkerPool, ProcessPoolIsSharedAndTakenBackWhileItsWorkersLinger) {
  auto where = [] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::make_pair(std::this_thread::get_id(), std::string(name));
  };
  // The other tests here create pools of their own, so the process pool starts without workers and
  // the idle count of 1 below is exact.
  std::optional<Pool> pool = Pool::shared();
  EXPECT_TRUE(*pool == Pool::shared());
  auto first = spawn_worker_job(where);
  const auto [first_thread, name] = wait_for_result(first).value();
  EXPECT_EQ(name, "kalvor-worker-p") << "the name cut to Linux's 15 bytes";
  // If the worker were still busy, the second job would find 1 queued against 0 idle and start
  // another thread, breaking both checks at the end.
  while (pool->stats().idle != 1) {
    std::this_thread::yield();  // the worker goes back to waiting after it has sent the result
  }
  pool.reset();
  { auto discard = std::move(first); }  // no Pool is left now

  // A lingering worker still counts as idle, so 1 queued job against 1 idle worker starts no
  // thread.
  auto second = spawn_worker_job(where);
  EXPECT_EQ(wait_for_result(second).value().first, first_thread) << "the lingering worker takes the next job";
  EXPECT_EQ(Pool::shared().stats().threads, 1u);
}

TEST(WorkerPool, CoroutineAwaitsJobsAndResumesOnItsOwnThread) {
  TestExecutor executor;
  Pool pool = Pool::create({});
  const auto loop_thread = std::this_thread::get_id();
  bool done = false;
  int value = 0;
  std::string failure;
  bool resumed_on_loop = true;
  // The coroutine reaches its captures through this lambda object, so the lambda is a named
  // variable that outlives every resumption.
  auto task = [&]() -> TestTask {
    auto ok = co_await on(executor, pool.spawn([] { return 20; }));
    // Joined with the earlier value, so one resumption on a wrong thread stays recorded.
    resumed_on_loop = resumed_on_loop && std::this_thread::get_id() == loop_thread;
    value = ok.value() + 1;
    auto bad = co_await on(executor, pool.spawn([]() -> int { throw std::invalid_argument("bad preset"); }));
    resumed_on_loop = resumed_on_loop && std::this_thread::get_id() == loop_thread;
    failure = bad.error().display();
    done = true;
  };
  // Runs here up to the first await that has to suspend; later parts run as steps inside
  // run_until, on this same thread.
  task();
  executor.run_until([&] { return done; });
  EXPECT_EQ(value, 21);
  EXPECT_EQ(failure, "bad preset");
  EXPECT_TRUE(resumed_on_loop);
}

}  // namespace
}  // namespace kalvor_worker_pool
