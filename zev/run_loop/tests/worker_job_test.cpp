/*
 * Awaits jobs of a real worker pool from a task, checking that each runs its course elsewhere
 * while the task continues on the run loop's thread, and that a job's exception comes back as an
 * error value.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kalvor_worker_pool/worker_pool.hpp"
#include "run_loop_fixture.hpp"

namespace zev_run_loop::testing {
namespace {

using WorkerJobs = RunLoopFixture;

TEST_F(WorkerJobs, ATaskAwaitsRealJobsAndResumesOnTheRunLoopThread) {
  auto pool = kalvor_worker_pool::Pool::create({.idle_linger = 0ms});
  std::uint64_t job_thread = 0;
  std::uint64_t resumed_on = 0;
  std::string failure;
  auto task = local->spawn([&]() -> Task<> {
    auto id = co_await pool.spawn([] { return platform_run_loop::current_thread_id(); });
    // A failed job would give 0 here, which the check for a nonzero id catches.
    job_thread = id.value_or(0);
    resumed_on = platform_run_loop::current_thread_id();
    // The throw does not reach the task as an exception; the awaited result holds it as an error
    // with the same text.
    auto failed = co_await pool.spawn([]() -> int { throw std::runtime_error("disk full"); });
    failure = failed ? "" : failed.error().display();
  });
  ASSERT_TRUE(pump_until([&] { return task->outcome() != TaskOutcome::Pending; }));
  EXPECT_EQ(task->outcome(), TaskOutcome::Completed);
  EXPECT_NE(job_thread, 0u);
  EXPECT_NE(job_thread, platform_run_loop::current_thread_id());
  EXPECT_EQ(resumed_on, platform_run_loop::current_thread_id());
  EXPECT_EQ(failure, "disk full");
}

}  // namespace
}  // namespace zev_run_loop::testing
