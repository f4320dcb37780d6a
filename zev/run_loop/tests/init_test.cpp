/*
 * Checks that inits are counted, that one thread at a time owns the run loop, and how the private
 * mode name is formed. The run loop state belongs to the process, so each test has to give back
 * every init before the next one starts.
 */
#include <gtest/gtest.h>

#include <thread>

#include "run_loop_fixture.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace zev_run_loop {
namespace {

TEST(RunLoopInit, CountsInitsAndEndsOnTheLastRelease) {
  EXPECT_EQ(RunLoop::current_local().error(), RunLoopInitError::NotInitialized);
  EXPECT_FALSE(RunLoop::sender().has_value());

  auto first = RunLoop::init();
  auto second = RunLoop::init();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->local(), second->local());
  EXPECT_TRUE(RunLoop::is_run_loop_thread());

  first->release();
  ASSERT_TRUE(RunLoop::current_local().has_value());
  EXPECT_EQ(*RunLoop::current_local(), second->local());
  EXPECT_TRUE(RunLoop::sender().has_value());

  // A reference of its own keeps the run loop object readable after the last release.
  auto local = second->local();
  second->release();
  EXPECT_TRUE(local->is_shut_down());
  EXPECT_EQ(RunLoop::current_local().error(), RunLoopInitError::NotInitialized);
  EXPECT_FALSE(RunLoop::sender().has_value());
  EXPECT_FALSE(RunLoop::is_run_loop_thread());
  EXPECT_EQ(display(RunLoopInitError::NotInitialized), "RunLoop is not initialized. Call RunLoop::init() first");
}

TEST(RunLoopInit, OtherThreadsGetWrongThreadAndLeaveTheCountAlone) {
  auto guard = RunLoop::init();
  ASSERT_TRUE(guard);
  std::optional<RunLoopInitError> init_error;
  std::optional<RunLoopInitError> local_error;
  bool other_is_owner = true;
  // The refused init returns before the count is raised. Had it counted, the single release below
  // would leave the run loop and its sender in place.
  std::thread([&] {
    auto other = RunLoop::init();
    init_error = other ? std::nullopt : std::optional(other.error());
    local_error = RunLoop::current_local().error();
    other_is_owner = RunLoop::is_run_loop_thread();
  }).join();
  EXPECT_EQ(init_error, RunLoopInitError::WrongThread);
  EXPECT_EQ(local_error, RunLoopInitError::WrongThread);
  EXPECT_FALSE(other_is_owner);
  EXPECT_TRUE(display(RunLoopInitError::WrongThread).starts_with("RunLoop::init() must be called from the run loop thread."));

  guard->release();  // one init, one release: the run loop is gone
  EXPECT_FALSE(RunLoop::sender().has_value());
}

TEST(RunLoopInit, AnotherThreadBecomesOwnerAfterAFullShutdown) {
  // The guard is a temporary, released within this statement, which clears the owner and lets the
  // new thread take the role.
  RunLoop::init()->release();
  bool owner_there = false;
  bool sender_there = false;
  std::thread([&] {
    auto guard = RunLoop::init();
    ASSERT_TRUE(guard);
    owner_there = RunLoop::is_run_loop_thread();
    sender_there = RunLoop::sender().has_value();
    EXPECT_FALSE(guard->local()->is_shut_down());
  }).join();
  EXPECT_TRUE(owner_there);
  EXPECT_TRUE(sender_there);
  EXPECT_FALSE(RunLoop::sender().has_value());  // that thread's guard was released when it ended
  auto again = RunLoop::init();
  EXPECT_TRUE(again.has_value());
}

TEST(PrivateModeName, IsTheUnixTimeInMillisecondsInBase36) {
  struct Case {
    long long millis;
    const char* name;
  };
  // 0 still yields one digit, 35 is the last single digit, and 36 is 1 * 36 + 0, hence \"10\".
  const Case cases[] = {{0, "DovetarnRunLoopMode_0"},
                        {35, "DovetarnRunLoopMode_Z"},
                        {36, "DovetarnRunLoopMode_10"},
                        {1'700'000'000'123, "DovetarnRunLoopMode_LOYW3V5N"}};
  for (const Case& c : cases) {
    EXPECT_EQ(private_mode_name(std::chrono::system_clock::time_point(std::chrono::milliseconds(c.millis))), c.name);
  }
}

}  // namespace
}  // namespace zev_run_loop
