/*
 * Checks the ways a thread can wait for a result: a blocking variable, block_on called on the run
 * loop's own thread, and post_and_block_on_run_loop called from either side. In most of the wait
 * tests the result depends on work that has to run during the wait, so a wait that failed to serve
 * the loop would stall. Others check the error given for a missing or ended loop, a nested
 * block_on and a passed limit. Threads are joined before the results they wrote are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "run_loop_fixture.hpp"
#include "zev_run_loop/blocking_variable.hpp"

namespace zev_run_loop::testing {
namespace {

namespace pl = platform_run_loop;

TEST(BlockingVariable, AValueSetBeforeTheWaitIsReturnedAndTheLastSetWins) {
  auto variable = BlockingVariable<int>::create();
  // With no value yet, a zero limit returns empty at once instead of waiting.
  EXPECT_EQ(variable->get_blocking_for(0ms), std::nullopt);
  variable->set(1);
  variable->set(2);
  EXPECT_EQ(variable->get_blocking(), 2);
  std::thread([variable] { variable->set(3); }).join();
  // The value is already there, so the hour is never spent.
  EXPECT_EQ(variable->get_blocking_for(1h), 3);
}

// Plain TEST, without the fixture, so no run loop has been initialized. Nothing would serve the
// posted work, and the call has to return by itself.
TEST(GuiThreadWait, WithoutARunLoopABackgroundCallerGetsNotInitializedAtOnce) {
  bool ran = false;
  auto result = post_and_block_on_run_loop([&]() -> Task<int> {
    ran = true;
    co_return 1;
  });
  EXPECT_EQ(result.error(), WaitError::NotInitialized);
  EXPECT_FALSE(ran);
}

using BlockOn = RunLoopFixture;

TEST_F(BlockOn, OnlyTheRunLoopsOwnWorkRunsWhileItBlocks) {
  // The host's own work on the thread: a source and a timer in the common modes.
  int host_calls = 0;
  // The source is signalled and the timer is due before the wait starts, so a count of zero
  // afterwards means that block_on held them back, and not that they had nothing to do.
  auto host_source = pl::Source::create([&] { ++host_calls; });
  auto host_timer = pl::Timer::create(cf->now(), [&] { ++host_calls; });
  cf->add_source(host_source, pl::kCommonModes);
  cf->add_timer(host_timer, pl::kCommonModes);
  host_source->signal();

  auto [sender, receiver] = one_shot<int>();
  std::vector<std::string> ran;
  local->new_sender().send([&] { ran.push_back("posted before"); });
  auto timer = local->schedule(0ms, [&] { ran.push_back("run loop timer"); });
  // The worker only posts; the closure that touches ran and sends 7 runs on the loop's thread, so
  // the vector needs no lock. The task then returns 7 * 6 = 42.
  std::thread worker([&, sender = std::move(sender)]() mutable {
    RunLoop::sender()->send([&, sender = std::move(sender)]() mutable {
      ran.push_back("posted by a worker");
      sender.send(7);
    });
  });
  auto result = local->block_on([&, receiver = std::move(receiver)]() mutable -> Task<int> {
    auto value = co_await std::move(receiver);
    co_return value.value_or(0) * 6;
  });
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(host_calls, 0);
  // Only the count is checked, since the worker's post may arrive before or after the other two
  // entries.
  EXPECT_EQ(ran.size(), 3u);
  pump();
  EXPECT_EQ(host_calls, 2);
  // The source's closure refers to a local of this test, so it must leave the loop before the test
  // returns.
  cf->remove_source(host_source, pl::kCommonModes);
}

TEST_F(BlockOn, ANestedBlockOnIsRefusedWithAnErrorAndTheOuterOneCompletes) {
  auto [go_on, outer_waits_for] = one_shot<int>();
  // The outer optional tells a closure that never ran from one whose block_on was refused.
  std::optional<std::expected<int, WaitError>> nested;
  // Runs inside the outer wait's slice.
  local->new_sender().send([&, go_on = std::move(go_on)]() mutable {
    nested = local->block_on([]() -> Task<int> { co_return 1; });
    // The outer wait can end only through this send, so the refused call must return first.
    go_on.send(2);
  });
  auto outer = local->block_on([r = std::move(outer_waits_for)]() mutable -> Task<int> {
    co_return (co_await std::move(r)).value_or(0);
  });
  EXPECT_EQ(outer, 2);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(*nested, std::unexpected(WaitError::NestedBlockOn));
  EXPECT_FALSE(RunLoop::in_block_on());
  EXPECT_EQ(local->block_on([]() -> Task<int> { co_return 3; }), 3);  // the mark was cleared
}

TEST_F(BlockOn, GivesUpWhenItsLimitPassesOnTheRunLoopClock) {
  auto [sender, receiver] = one_shot<int>();
  bool destroyed = false;
  // Runs inside the wait and moves the fake clock past the 100 ms limit; nothing else moves that
  // clock.
  local->new_sender().send([&] { clock->advance(101ms); });
  auto result = local->block_on(
      [&, receiver = std::move(receiver)]() mutable -> Task<int> {
        // Lives in the coroutine frame, so its destructor shows that giving up also destroys the
        // suspended task.
        OnDestroy note([&] { destroyed = true; });
        co_return (co_await std::move(receiver)).value_or(0);
      },
      100ms);
  EXPECT_EQ(result.error(), WaitError::TimedOut);
  EXPECT_TRUE(destroyed);
  sender.send(1);  // too late: nobody is resumed
  pump();
}

TEST_F(BlockOn, IsRefusedOnAShutDownRunLoop) {
  auto kept = local;
  shut_down();
  // The loop object is still held by shared pointers and can be called after its guard is gone.
  // Asked directly it answers ShutDown, where post_and_block_on_run_loop answers NotInitialized.
  EXPECT_EQ(kept->block_on([]() -> Task<int> { co_return 1; }).error(), WaitError::ShutDown);
}

using GuiThreadWaits = RunLoopFixture;

TEST_F(GuiThreadWaits, ABackgroundCallerGetsTheResultComputedOnTheGuiThread) {
  std::atomic<bool> done = false;
  std::optional<std::expected<std::uint64_t, WaitError>> result;
  std::thread caller([&] {
    result = post_and_block_on_run_loop([]() -> Task<std::uint64_t> { co_return pl::current_thread_id(); });
    done = true;
  });
  // Joining first would stall both threads: the caller waits for work that runs when this thread
  // serves the loop.
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  caller.join();
  EXPECT_EQ(result, pl::current_thread_id());
}

TEST_F(GuiThreadWaits, OnTheGuiThreadTheWaitRunsNestedWhileOtherThreadsPostsStillRun) {
  auto [sender, receiver] = one_shot<std::string>();
  // The post may land before or during the wait below; in both cases the wait has to run it to get
  // its string.
  std::thread worker([s = std::move(sender)]() mutable {
    RunLoop::sender()->send([s = std::move(s)]() mutable { s.send("from a worker"); });
  });
  auto result = post_and_block_on_run_loop([r = std::move(receiver)]() mutable -> Task<std::string> {
    co_return (co_await std::move(r)).value_or("");
  });
  worker.join();
  EXPECT_EQ(result, "from a worker");
}

TEST_F(GuiThreadWaits, AWaitPostedDuringAnotherWaitStillGetsItsOwnResult) {
  auto [release_gui, gui_waits_for] = one_shot<int>();
  std::optional<std::expected<int, WaitError>> background;
  // The two waits depend on each other: release_gui is sent only after the background wait has
  // returned, and that needs its closure to run inside the GUI thread's wait.
  std::thread other([&, release_gui = std::move(release_gui)]() mutable {
    // Its closure comes due inside the GUI thread's wait below.
    background = post_and_block_on_run_loop([]() -> Task<int> { co_return 7; });
    release_gui.send(1);
  });
  auto gui = post_and_block_on_run_loop([r = std::move(gui_waits_for)]() mutable -> Task<int> {
    co_return (co_await std::move(r)).value_or(0);
  });
  other.join();
  EXPECT_EQ(gui, 1);
  EXPECT_EQ(background, 7);
}

TEST_F(GuiThreadWaits, AWaiterWhoseWorkIsStillQueuedAtShutdownGetsNotInitialized) {
  std::atomic<bool> work_ran = false;
  std::optional<std::expected<int, WaitError>> result;
  std::thread caller([&] {
    result = post_and_block_on_run_loop([&]() -> Task<int> {
      work_ran = true;
      co_return 1;
    });
  });
  // This thread does not serve the loop here, so once the work is queued it stays queued until the
  // shutdown discards it.
  while (snapshot().queued == 0) {
    std::this_thread::yield();
  }
  shut_down();
  caller.join();
  EXPECT_EQ(result, std::unexpected(WaitError::NotInitialized));
  EXPECT_FALSE(work_ran);
}

// The 1 ms passes although the fake clock stands still, so this bound runs on real time. The
// closure runs after its caller has gone and so must not refer to the caller's locals; this one
// captures nothing.
TEST_F(GuiThreadWaits, AWaiterGivesUpAfterItsBoundAndALateResultIsDropped) {
  std::optional<std::expected<int, WaitError>> result;
  // Nothing serves the GUI thread while the caller waits: the bound passes.
  std::thread([&] { result = post_and_block_on_run_loop([]() -> Task<int> { co_return 1; }, 1ms); }).join();
  EXPECT_EQ(result, std::unexpected(WaitError::TimedOut));
  EXPECT_EQ(display(WaitError::TimedOut), "Timed out waiting for work on the run loop thread");
  pump();  // the work runs now; its result goes nowhere
  EXPECT_EQ(snapshot().queued, 0u);
}

}  // namespace
}  // namespace zev_run_loop::testing
