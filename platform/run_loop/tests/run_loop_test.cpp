/*
 * Drives one thread's run loop through zero-length runs on a fake clock, so that what happens
 * depends on signals and clock steps rather than elapsed time. Tests register sources and timers
 * under a mode, run that mode, and read the RunResult and the callbacks' side effects. The loop
 * comes from CfRunLoop::current() and is reused by later tests on the thread, so a test has to
 * leave it empty again. The last tests cover wake-ups from a second thread and the file descriptor
 * an outer host loop polls.
 */
#include "platform_run_loop/run_loop.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>
#include <vector>

namespace platform_run_loop {
namespace {

using namespace std::chrono_literals;

// A mode outside the common ones: the table below expects a source registered in kCommonModes to
// stay unserved when this mode runs.
constexpr std::string_view kPrivate = "PrivateTestMode";

class CfRunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { loop->set_clock(clock); }
  // Detaches the fake clock, since the same loop also serves tests that don't use this fixture and
  // need real waiting.
  void TearDown() override { loop->set_clock(nullptr); }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<CfRunLoop> loop = CfRunLoop::current();
};

TEST_F(CfRunLoopTest, SignalsCoalesceIntoOnePerform) {
  int performs = 0;
  auto source = Source::create([&] { ++performs; });
  loop->add_source(source, kCommonModes);
  source->signal();
  source->signal();
  source->signal();
  EXPECT_EQ(loop->run_in_mode(kDefaultMode, 0s, true), RunResult::HandledSource);
  EXPECT_EQ(performs, 1);
  // TimedOut rather than Finished, because the source is still registered even though its signal
  // has been used up.
  EXPECT_EQ(loop->run_in_mode(kDefaultMode, 0s, true), RunResult::TimedOut);
  EXPECT_EQ(performs, 1);
  loop->remove_source(source, kCommonModes);
  // With nothing registered in the mode the run has nothing to wait for and reports Finished.
  EXPECT_EQ(loop->run_in_mode(kDefaultMode, 0s, true), RunResult::Finished);
}

TEST_F(CfRunLoopTest, ModesServeOnlyWhatIsRegisteredInThem) {
  struct Case {
    std::string_view registered_in;
    std::string_view run_in;
    bool performs;
  };
  const Case cases[] = {
      {kCommonModes, kDefaultMode, true},  {kDefaultMode, kDefaultMode, true}, {kPrivate, kPrivate, true},
      {kCommonModes, kPrivate, false},     {kPrivate, kDefaultMode, false},    {kDefaultMode, kPrivate, false},
  };
  for (const Case& c : cases) {
    int performs = 0;
    auto source = Source::create([&] { ++performs; });
    // Something in both modes keeps either run from finishing at once.
    auto keep = Timer::create(Instant::max(), [] {});
    loop->add_timer(keep, kCommonModes);
    loop->add_timer(keep, kPrivate);
    loop->add_source(source, c.registered_in);
    // Signalled before the run, so a zero-second run is enough to show whether the mode serves it.
    source->signal();
    loop->run_in_mode(c.run_in, 0s, false);
    EXPECT_EQ(performs, c.performs ? 1 : 0) << c.registered_in << " run in " << c.run_in;
    loop->remove_source(source, c.registered_in);
    loop->remove_timer(keep, kCommonModes);
    loop->remove_timer(keep, kPrivate);
  }
}

TEST_F(CfRunLoopTest, OneShotTimersFireOnceAtTheirInstantInDeadlineOrder) {
  std::vector<int> fired;
  const Instant start = clock->now();
  auto late = Timer::create(start + 20ms, [&] { fired.push_back(20); });
  auto early = Timer::create(start + 10ms, [&] { fired.push_back(10); });
  // Added in the reverse of deadline order, so firing in insertion order would give 20, 10 and
  // fail.
  loop->add_timer(late, kCommonModes);
  loop->add_timer(early, kCommonModes);
  loop->add_timer(early, kPrivate);

  // One millisecond short of the early deadline; the pending timers make the run time out instead
  // of finishing.
  clock->advance(9ms);
  EXPECT_EQ(loop->run_in_mode(kDefaultMode, 0s, false), RunResult::TimedOut);
  EXPECT_TRUE(fired.empty());
  // 9 ms + 11 ms = 20 ms, so the early timer is overdue and the late one is due at exactly its
  // instant.
  clock->advance(11ms);
  loop->run_in_mode(kDefaultMode, 0s, false);
  EXPECT_EQ(fired, (std::vector<int>{10, 20}));
  EXPECT_FALSE(early->is_valid());
  EXPECT_EQ(loop->timer_count(kPrivate), 0u);  // a fired timer leaves every mode
  EXPECT_EQ(loop->run_in_mode(kDefaultMode, 0s, false), RunResult::Finished);
}

TEST_F(CfRunLoopTest, StopEndsTheInnermostRunAndIsIgnoredWhenIdle) {
  loop->stop();  // not running: forgotten
  auto keep = Timer::create(Instant::max(), [] {});
  loop->add_timer(keep, kCommonModes);
  loop->add_timer(keep, kPrivate);
  // Starts as a value other than the expected Stopped, so the check fails if the nested run never
  // happens.
  RunResult inner = RunResult::Finished;
  auto inner_source = Source::create([&] { loop->stop(); });
  auto outer_source = Source::create([&] {
    // Signalled before the nested run starts, so its stop() ends that run well before the hour.
    inner_source->signal();
    inner = loop->run_in_mode(kPrivate, 1h, false);
  });
  loop->add_source(outer_source, kCommonModes);
  loop->add_source(inner_source, kPrivate);
  outer_source->signal();
  // The stop was consumed by the nested run: the outer one still reports its handled source.
  EXPECT_EQ(loop->run_in_mode(kDefaultMode, 0s, true), RunResult::HandledSource);
  EXPECT_EQ(inner, RunResult::Stopped);
  EXPECT_EQ(loop->run_depth(), 0);
  loop->remove_source(outer_source, kCommonModes);
  loop->remove_source(inner_source, kPrivate);
  loop->remove_timer(keep, kCommonModes);
  loop->remove_timer(keep, kPrivate);
}

TEST_F(CfRunLoopTest, NestedRunOfAPrivateModeLeavesDefaultWorkWaiting) {
  std::vector<std::string> log;
  std::shared_ptr<Source> private_source;
  auto default_source = Source::create([&] { log.push_back("default"); });
  private_source = Source::create([&] { log.push_back("private"); });
  auto host_source = Source::create([&] {
    log.push_back("host");
    // Signalled first, yet it must stay pending, because the nested run below serves only
    // kPrivate.
    default_source->signal();
    private_source->signal();
    EXPECT_EQ(loop->run_in_mode(kPrivate, 0s, true), RunResult::HandledSource);
    log.push_back("nested done");
  });
  loop->add_source(host_source, kCommonModes);
  loop->add_source(default_source, kCommonModes);
  loop->add_source(private_source, kPrivate);
  host_source->signal();
  loop->run_in_mode(kDefaultMode, 0s, false);
  // A second run lets default_source be performed even if the first one ends without it; the log
  // fixes the order, not which run did it.
  loop->run_in_mode(kDefaultMode, 0s, false);
  EXPECT_EQ(log, (std::vector<std::string>{"host", "private", "nested done", "default"}));
  for (auto& [source, mode] : {std::pair{host_source, kCommonModes}, std::pair{default_source, kCommonModes},
                               std::pair{private_source, kPrivate}}) {
    loop->remove_source(source, mode);
  }
}

TEST(CfRunLoopThreads, WakeUpFromAnotherThreadEndsTheWaitAndLoopsArePerThread) {
  auto loop = CfRunLoop::current();
  EXPECT_EQ(loop->thread_id(), current_thread_id());
  int performs = 0;
  auto source = Source::create([&] { ++performs; });
  loop->add_source(source, kCommonModes);
  std::uint64_t other_id = 0;
  std::shared_ptr<CfRunLoop> other_loop;
  std::thread poster([&] {
    other_loop = CfRunLoop::current();
    other_id = current_thread_id();
    // Signal before wake-up, so the woken loop already finds the source pending.
    source->signal();
    loop->wake_up();
  });
  // The hour is only a bound: the run returns as soon as the source was performed.
  EXPECT_EQ(loop->run_in_mode(kDefaultMode, 1h, true), RunResult::HandledSource);
  // Joined before other_loop and other_id are read, and before the locals captured by reference go
  // away.
  poster.join();
  EXPECT_EQ(performs, 1);
  // Both pointers still own their loops here, so the addresses can't match through reuse.
  EXPECT_NE(other_loop, loop);
  EXPECT_NE(other_id, loop->thread_id());
  EXPECT_EQ(other_loop->thread_id(), other_id);
  loop->remove_source(source, kCommonModes);
}

// Whether `fd` is readable now.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero timeout never blocks; nothing ready (0) and an error (-1) both count as not readable.
  return ::poll(&p, 1, 0) == 1;
}

TEST_F(CfRunLoopTest, WorkAddedOnTheLoopsThreadDuringAnOuterPassSignalsNoWakeUpFd) {
  // What an outer loop (the host's) sees of work added on the loop's thread or another one,
  // inside or outside one of its passes: the wake-up fd only where nobody looks afterwards.
  struct Case {
    const char* what;
    bool in_pass;
    bool other_thread;
    bool timer;  // else a wake-up
    bool signalled;
  };
  const Case cases[] = {
      {"a timer added in a pass", true, false, true, false},
      {"a wake-up in a pass", true, false, false, false},
      {"a timer added outside a pass", false, false, true, true},
      {"a wake-up outside a pass", false, false, false, true},
      {"a timer added from another thread during a pass", true, true, true, true},
      {"a wake-up from another thread during a pass", true, true, false, true},
  };
  const int fd = loop->wake_fd();
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears a signal left by the previous row, which would otherwise make this one look
    // signalled.
    loop->drain_wake_fd();
    ASSERT_FALSE(readable(fd));
    auto timer = Timer::create(clock->now() + 1h, [] {});
    const auto add = [&] {
      if (c.timer) {
        loop->add_timer(timer, kCommonModes);
      } else {
        loop->wake_up();
      }
    };
    if (c.in_pass) loop->begin_outer_pass();
    if (c.other_thread) {
      // Joined at once, so the other thread's work falls inside the pass when there is one.
      std::thread(add).join();
    } else {
      add();
    }
    if (c.in_pass) {
      // The return value reports work from the loop's own thread, the descriptor work from
      // elsewhere; in these rows exactly one of them is set.
      EXPECT_EQ(loop->end_outer_pass(), !c.other_thread);
    }
    EXPECT_EQ(readable(fd), c.signalled);
    loop->remove_timer(timer, kCommonModes);
  }
  // Signals coalesce: one read clears any number of them.
  loop->wake_up();
  loop->wake_up();
  loop->drain_wake_fd();
  EXPECT_FALSE(readable(fd));
}

}  // namespace
}  // namespace platform_run_loop
