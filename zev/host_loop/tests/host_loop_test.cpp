#include "zev_host_loop/host_loop.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "platform_run_loop/run_loop.hpp"

namespace zev_host_loop {
namespace {

namespace pl = platform_run_loop;

// A host that offers what the test asks for and records what the plug-in registered. Like
// hosts that walk their tables while they call the plug-in, it counts as a fault every timer
// registration changed from inside its on_fd or on_timer, and every fd registration changed
// from inside its on_fd.
class FakePort final : public HostLoopPort {
 public:
  FakePort(bool fds, bool timers) : fds_(fds), timers_(timers) {}
  std::string name() const override { return "fake"; }
  bool supports_fds() const override { return fds_; }
  bool supports_timers() const override { return timers_; }
  bool register_fd(int fd, FdEvents events) override {
    change("register_fd", calling_fd_);
    ++fd_registrations;
    if (refused_fds.count(fd) != 0 || refused_registration == fd_registrations) return false;
    if (accepted_fds >= 0 && static_cast<int>(fds.size()) >= accepted_fds) return false;
    return fds.emplace(fd, events).second;
  }
  bool modify_fd(int fd, FdEvents events) override { return fds.insert_or_assign(fd, events).second == false; }
  bool unregister_fd(int fd) override {
    change("unregister_fd", calling_fd_);
    return fds.erase(fd) == 1;
  }
  TimerId register_timer(std::uint32_t period_ms) override {
    ++timer_registrations;
    change("register_timer", calling_fd_ || calling_timer_);
    timers[next_timer] = period_ms;
    return next_timer++;
  }
  bool unregister_timer(TimerId id) override {
    change("unregister_timer", calling_fd_ || calling_timer_);
    return timers.erase(id) == 1;
  }
  void request_callback() override { requests.fetch_add(1); }

  // Calls on_fd for every registered fd that is readable within `wait`.
  void serve_fds(std::chrono::milliseconds wait = std::chrono::milliseconds(1000)) {
    std::vector<pollfd> set;
    for (auto [fd, events] : fds) set.push_back({fd, POLLIN, 0});
    ASSERT_GE(::poll(set.data(), set.size(), static_cast<int>(wait.count())), 0);
    for (auto p : set) {
      if (!p.revents) continue;
      ++fd_calls[p.fd];
      calling_fd_ = true;
      HostLoop::on_fd(*this, p.fd, kFdRead);
      calling_fd_ = false;
    }
  }
  void tick(TimerId id) {
    calling_timer_ = true;
    HostLoop::on_timer(*this, id);
    calling_timer_ = false;
  }
  // A main-thread callback when one was asked for.
  void serve_callbacks() {
    while (served_ < requests.load()) {
      ++served_;
      HostLoop::on_main_thread(*this);
    }
  }

  std::map<int, FdEvents> fds;
  std::map<TimerId, std::uint32_t> timers;
  TimerId next_timer = 7;
  int accepted_fds = -1;  // how many fds the host takes at most (-1: any number)
  // The registration (counted from 1) that the host refuses: the second one is the timer fd.
  int refused_registration = 0;
  int fd_registrations = 0;
  std::set<int> refused_fds;      // fds the host refuses
  std::map<int, int> fd_calls;    // on_fd calls made, by fd
  std::atomic<int> requests{0};
  std::vector<std::string> changes_inside_callbacks;
  int timer_registrations = 0;

 private:
  void change(const char* what, bool inside) {
    if (inside) changes_inside_callbacks.emplace_back(what);
  }
  bool fds_;
  bool timers_;
  bool calling_fd_ = false;
  bool calling_timer_ = false;
  int served_ = 0;
};

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(HostLoop, HostFdsServeTheRunLoopAndWatchedFdsAndTheLastDetachUnregisters) {
  auto port = std::make_shared<FakePort>(true, true);
  {
    auto attachment = HostLoop::attach(port);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(HostLoop::drive_mode(), DriveMode::HostFds);
    EXPECT_TRUE(HostLoop::is_main_thread());
    ASSERT_EQ(port->fds.size(), 2u);  // the run loop's wake-up fd and the timer fd
    // The timer fd wakes the host when a timer is due; beside it, only the slow backstop.
    ASSERT_EQ(port->timers.size(), 1u);
    EXPECT_EQ(port->timers.begin()->second, HostLoop::kBackstopMs);

    auto loop = pl::CfRunLoop::current();
    int performed = 0;
    auto source = pl::Source::create([&] { ++performed; });
    loop->add_source(source, pl::kCommonModes);
    std::thread([&] {
      source->signal();
      loop->wake_up();
    }).join();
    port->serve_fds();
    EXPECT_EQ(performed, 1);

    // A run-loop timer is served through the timer fd; the host's tables do not change.
    int fired = 0;
    auto timer = pl::Timer::create(loop->now() + std::chrono::milliseconds(20), [&] { ++fired; });
    loop->add_timer(timer, pl::kCommonModes);
    port->serve_fds(std::chrono::milliseconds(0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired == 0 && std::chrono::steady_clock::now() < deadline) port->serve_fds();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(port->timers.size(), 1u);
    EXPECT_EQ(port->timer_registrations, 1);
    EXPECT_EQ(port->fds.size(), 2u);

    int efd = ::eventfd(0, EFD_NONBLOCK);
    int seen = 0;
    {
      auto watch = HostLoop::watch_fd(efd, kFdRead, [&](FdEvents) {
        eventfd_t v;
        ::eventfd_read(efd, &v);
        ++seen;
      });
      ASSERT_TRUE(watch);
      EXPECT_EQ(port->fds.count(efd), 1u);
      ::eventfd_write(efd, 1);
      port->serve_fds();
      EXPECT_EQ(seen, 1);
    }
    EXPECT_EQ(port->fds.count(efd), 0u);
    ::close(efd);
    loop->remove_source(source, pl::kCommonModes);
    EXPECT_TRUE(port->changes_inside_callbacks.empty());
  }
  EXPECT_TRUE(port->fds.empty());
  EXPECT_TRUE(port->timers.empty());
  EXPECT_FALSE(HostLoop::is_attached());
}

TEST(HostLoop, FdsWatchedOrReleasedInsideTheHostsOnFdReachItsTableOnTheNextTickOrMainThreadCallback) {
  // As an editor does: the wake-up fd's callback runs posted work that starts a helper
  // (watching its socket) and closes the previous one (its socket to be closed). A host that
  // does not call on_main_thread (as qtractor does not), with or without the timer fd, still
  // gets the changes on its timer's next tick; one that does needs no timer after that.
  struct Case {
    const char* name;
    bool refuse_timer_fd;
    bool by_tick;
  };
  for (const Case& c : {Case{"tick without the timer fd", true, true}, Case{"backstop tick", false, true},
                        Case{"main-thread callback", false, false}}) {
    SCOPED_TRACE(c.name);
    const bool by_tick = c.by_tick;
    auto port = std::make_shared<FakePort>(true, true);
    if (c.refuse_timer_fd) port->refused_registration = 2;
    auto attachment = HostLoop::attach(port);
    ASSERT_TRUE(attachment);
    ASSERT_EQ(port->timers.size(), 1u);
    EXPECT_EQ(port->timers.begin()->second, c.refuse_timer_fd ? HostLoop::kTickMs : HostLoop::kBackstopMs);
    auto loop = pl::CfRunLoop::current();
    const int old_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int new_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    auto old_watch = HostLoop::watch_fd(old_fd, kFdRead, [](FdEvents) {});
    ASSERT_TRUE(old_watch);
    std::optional<FdWatch> new_watch;
    int seen = 0;
    auto work = pl::Source::create([&] {
      old_watch->release_and_close();
      auto watch = HostLoop::watch_fd(new_fd, kFdRead, [&](FdEvents) { ++seen; });
      ASSERT_TRUE(watch);
      watch->modify(kFdRead | kFdWrite);
      new_watch.emplace(std::move(*watch));
    });
    loop->add_source(work, pl::kCommonModes);
    work->signal();
    loop->wake_up();
    port->serve_fds();
    ASSERT_TRUE(new_watch.has_value());
    EXPECT_TRUE(port->changes_inside_callbacks.empty()) << port->changes_inside_callbacks.front();
    EXPECT_EQ(port->fds.count(old_fd), 1u);  // the host still watches it, so it is still open
    EXPECT_TRUE(is_open(old_fd));
    EXPECT_EQ(port->fds.count(new_fd), 0u);
    EXPECT_EQ(port->requests.load(), 1);

    if (by_tick) {
      port->tick(port->timers.begin()->first);
    } else {
      port->serve_callbacks();
      EXPECT_TRUE(port->timers.empty()) << "the backstop stayed with a host that makes main-thread callbacks";
    }
    EXPECT_EQ(port->fds.count(old_fd), 0u);
    EXPECT_FALSE(is_open(old_fd));
    ASSERT_EQ(port->fds.count(new_fd), 1u);
    EXPECT_EQ(port->fds[new_fd], kFdRead | kFdWrite);
    ::eventfd_write(new_fd, 1);
    port->serve_fds();
    EXPECT_EQ(seen, 1);

    // Released outside the host's callbacks, an fd is let go of (and closed) at once.
    new_watch->release_and_close();
    EXPECT_EQ(port->fds.count(new_fd), 0u);
    EXPECT_FALSE(is_open(new_fd));
    loop->remove_source(work, pl::kCommonModes);
    attachment->release();
    EXPECT_TRUE(port->fds.empty());
    EXPECT_TRUE(port->timers.empty());
    EXPECT_TRUE(port->changes_inside_callbacks.empty());
  }
}

TEST(HostLoop, AHostThatRefusesTheTimerFdHasItsTimersServedByThePeriodicTickWhenDue) {
  auto port = std::make_shared<FakePort>(true, true);
  port->refused_registration = 2;  // the timer fd
  auto attachment = HostLoop::attach(port);
  ASSERT_TRUE(attachment);
  ASSERT_EQ(port->timers.size(), 1u);
  const TimerId id = port->timers.begin()->first;
  EXPECT_EQ(port->timers.begin()->second, HostLoop::kTickMs);

  auto loop = pl::CfRunLoop::current();
  int fired = 0;
  auto timer = pl::Timer::create(loop->now() + std::chrono::milliseconds(30), [&] { ++fired; });
  loop->add_timer(timer, pl::kCommonModes);
  port->tick(id);  // not due: skipped
  EXPECT_EQ(fired, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fired == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(HostLoop::kTickMs));
    port->tick(id);
  }
  EXPECT_EQ(fired, 1);
  // The same timer throughout: never unregistered or registered again while ticking.
  EXPECT_EQ(port->timer_registrations, 1);
  EXPECT_EQ(port->timers.count(id), 1u);
  EXPECT_TRUE(port->changes_inside_callbacks.empty()) << port->changes_inside_callbacks.front();
  attachment->release();
  EXPECT_TRUE(port->timers.empty());
}

TEST(HostLoop, ARepeatingRunLoopTimerWakesTheHostOncePerCallAndNotAtAllWhenNothingIsDue) {
  // As an editor's timers do: each call schedules the next. The host is woken by the timer fd
  // alone, once per call: adding the next timer in the pass signals no wake-up fd, and nothing
  // is readable once no timer is left.
  auto port = std::make_shared<FakePort>(true, true);
  auto attachment = HostLoop::attach(port);
  ASSERT_TRUE(attachment);
  auto loop = pl::CfRunLoop::current();
  constexpr int kCalls = 5;
  int calls = 0;
  std::function<void()> schedule = [&] {
    loop->add_timer(pl::Timer::create(loop->now() + std::chrono::milliseconds(5), [&] {
                      if (++calls < kCalls) schedule();
                    }),
                    pl::kCommonModes);
  };
  schedule();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) port->serve_fds();
  ASSERT_EQ(calls, 1);
  port->fd_calls.clear();
  while (calls < kCalls && std::chrono::steady_clock::now() < deadline) port->serve_fds();
  ASSERT_EQ(calls, kCalls);
  int host_calls = 0;
  for (const auto& [fd, count] : port->fd_calls) host_calls += count;
  EXPECT_EQ(host_calls, kCalls - 1) << "woken for other fds besides the timer fd";
  std::vector<pollfd> set;
  for (const auto& [fd, events] : port->fds) set.push_back({fd, POLLIN, 0});
  EXPECT_EQ(::poll(set.data(), set.size(), 50), 0) << "an fd became readable with nothing due";
  EXPECT_EQ(port->timers.size(), 1u);  // the backstop alone, at its slow period
}

TEST(HostLoop, AnFdTheHostRefusesAfterWatchFdAnsweredTellsTheWatchsOwner) {
  // A watch made inside the host's on_fd waits for a main-thread callback; a port that takes
  // over registers every watch again. Either way a refusal reaches the watch's owner, once.
  for (const bool takeover : {false, true}) {
    SCOPED_TRACE(takeover ? "a port that takes over" : "a deferred registration");
    auto port = std::make_shared<FakePort>(true, true);
    auto other = std::make_shared<FakePort>(true, true);
    auto attachment = HostLoop::attach(port);
    auto other_attachment = HostLoop::attach(other);
    ASSERT_TRUE(attachment && other_attachment);
    auto loop = pl::CfRunLoop::current();
    const int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::optional<FdWatch> watch;
    int events_seen = 0;
    std::vector<std::string> refusals;
    auto work = pl::Source::create([&] {
      auto made = HostLoop::watch_fd(
          efd, kFdRead, [&](FdEvents) { ++events_seen; },
          [&](const HostLoopError& error) { refusals.push_back(error.display()); });
      ASSERT_TRUE(made);
      watch.emplace(std::move(*made));
    });
    loop->add_source(work, pl::kCommonModes);
    work->signal();
    loop->wake_up();
    if (!takeover) port->refused_fds.insert(efd);
    other->refused_fds.insert(efd);
    port->serve_fds();
    ASSERT_TRUE(watch.has_value());
    EXPECT_TRUE(refusals.empty()) << "told before the host answered";
    port->serve_callbacks();
    if (takeover) {
      EXPECT_TRUE(refusals.empty());
      EXPECT_EQ(port->fds.count(efd), 1u);
      attachment->release();
    }
    EXPECT_EQ(refusals, (std::vector<std::string>{fmt::format("host loop: the host refused fd {}", efd)}));
    ::eventfd_write(efd, 1);
    (takeover ? *other : *port).serve_fds(std::chrono::milliseconds(0));
    EXPECT_EQ(events_seen, 0);
    watch.reset();
    port->serve_callbacks();
    other->serve_callbacks();
    EXPECT_EQ(refusals.size(), 1u);
    loop->remove_source(work, pl::kCommonModes);
    attachment->release();
    other_attachment->release();
    ::close(efd);
  }
}

TEST(HostLoop, AHostWithoutFdSupportGetsTheWatcherThreadAskingForCallbacks) {
  auto port = std::make_shared<FakePort>(false, false);
  auto attachment = HostLoop::attach(port);
  ASSERT_TRUE(attachment);
  EXPECT_EQ(HostLoop::drive_mode(), DriveMode::Watcher);
  auto loop = pl::CfRunLoop::current();
  int performed = 0;
  auto source = pl::Source::create([&] { ++performed; });
  loop->add_source(source, pl::kCommonModes);
  source->signal();
  loop->wake_up();
  while (port->requests.load() == 0) {
    std::this_thread::yield();
  }
  HostLoop::on_main_thread(*port);
  EXPECT_EQ(performed, 1);
  loop->remove_source(source, pl::kCommonModes);
  attachment->release();
  EXPECT_EQ(HostLoop::drive_mode(), DriveMode::None);
}

TEST(HostLoop, WorkPostedJustBeforeTheLastDetachRunsAtTheDetach) {
  // As gui.destroy does: the GUI posts its teardown to the run loop, then the host loop goes.
  for (const bool fds : {true, false}) {
    SCOPED_TRACE(fds ? "host fds" : "watcher");
    auto port = std::make_shared<FakePort>(fds, fds);
    auto attachment = HostLoop::attach(port);
    ASSERT_TRUE(attachment);
    auto loop = pl::CfRunLoop::current();
    std::vector<std::string> performed;
    std::shared_ptr<pl::Source> second;
    auto first = pl::Source::create([&] {
      performed.emplace_back("teardown");
      second->signal();  // work that the teardown posts in turn runs too
    });
    second = pl::Source::create([&] { performed.emplace_back("posted by the teardown"); });
    loop->add_source(first, pl::kCommonModes);
    loop->add_source(second, pl::kCommonModes);
    first->signal();
    loop->wake_up();
    attachment->release();
    EXPECT_EQ(performed, (std::vector<std::string>{"teardown", "posted by the teardown"}));
    EXPECT_FALSE(HostLoop::is_attached());
    loop->remove_source(first, pl::kCommonModes);
    loop->remove_source(second, pl::kCommonModes);
  }
}

TEST(HostLoop, TheSecondPortTakesOverWhenTheActiveOneDetaches) {
  auto first = std::make_shared<FakePort>(true, true);
  auto second = std::make_shared<FakePort>(true, false);
  auto a = HostLoop::attach(first);
  auto b = HostLoop::attach(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(first->fds.size(), 2u);  // the wake-up fd and the timer fd
  EXPECT_TRUE(second->fds.empty());
  a->release();
  EXPECT_TRUE(first->fds.empty());
  EXPECT_GE(second->fds.size(), 1u);
  std::thread([] {
    EXPECT_FALSE(HostLoop::attach(std::make_shared<FakePort>(true, true)));
  }).join();
}

}  // namespace
}  // namespace zev_host_loop

#include "zev_host_loop/clap_port.hpp"

namespace zev_host_loop {
namespace {

std::map<int, clap_posix_fd_flags_t> clap_fds;
int clap_callbacks = 0;

const clap_host_posix_fd_support_t kHostFds{
    [](const clap_host_t*, int fd, clap_posix_fd_flags_t flags) { return clap_fds.emplace(fd, flags).second; },
    [](const clap_host_t*, int fd, clap_posix_fd_flags_t flags) { clap_fds[fd] = flags; return true; },
    [](const clap_host_t*, int fd) { return clap_fds.erase(fd) == 1; }};

TEST(ClapHostLoopPort, UsesTheHostsFdSupportAndFallsBackToRequestCallbackWithoutIt) {
  clap_host_t host{};
  host.name = "test";
  host.get_extension = [](const clap_host_t*, const char* id) -> const void* {
    return std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 ? &kHostFds : nullptr;
  };
  host.request_callback = [](const clap_host_t*) { ++clap_callbacks; };
  {
    auto port = std::make_shared<ClapHostLoopPort>(&host);
    EXPECT_TRUE(port->supports_fds());
    EXPECT_FALSE(port->supports_timers());
    auto attachment = HostLoop::attach(port);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(HostLoop::drive_mode(), DriveMode::HostFds);
    EXPECT_EQ(clap_fds.size(), 2u);  // the run loop's wake-up fd and the timer fd
  }
  EXPECT_TRUE(clap_fds.empty());

  host.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
  auto bare = std::make_shared<ClapHostLoopPort>(&host);
  auto attachment = HostLoop::attach(bare);
  ASSERT_TRUE(attachment);
  EXPECT_EQ(HostLoop::drive_mode(), DriveMode::Watcher);
  bare->request_callback();
  EXPECT_GE(clap_callbacks, 1);
}

}  // namespace
}  // namespace zev_host_loop
