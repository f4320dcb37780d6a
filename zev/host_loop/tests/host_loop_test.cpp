#include "zev_host_loop/host_loop.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform_run_loop/run_loop.hpp"

namespace zev_host_loop {
namespace {

namespace pl = platform_run_loop;

// A host that offers what the test asks for and records what the plug-in registered.
class FakePort final : public HostLoopPort {
 public:
  FakePort(bool fds, bool timers) : fds_(fds), timers_(timers) {}
  std::string name() const override { return "fake"; }
  bool supports_fds() const override { return fds_; }
  bool supports_timers() const override { return timers_; }
  bool register_fd(int fd, FdEvents events) override { return fds.emplace(fd, events).second; }
  bool modify_fd(int fd, FdEvents events) override { return fds.insert_or_assign(fd, events).second == false; }
  bool unregister_fd(int fd) override { return fds.erase(fd) == 1; }
  TimerId register_timer(std::uint32_t period_ms) override {
    timers[next_timer] = period_ms;
    return next_timer++;
  }
  bool unregister_timer(TimerId id) override { return timers.erase(id) == 1; }
  void request_callback() override { requests.fetch_add(1); }

  // Calls on_fd for every registered fd that is readable now.
  void serve_fds() {
    std::vector<pollfd> set;
    for (auto [fd, events] : fds) set.push_back({fd, POLLIN, 0});
    ASSERT_GE(::poll(set.data(), set.size(), 1000), 0);
    for (auto p : set) {
      if (p.revents) HostLoop::on_fd(*this, p.fd, kFdRead);
    }
  }

  std::map<int, FdEvents> fds;
  std::map<TimerId, std::uint32_t> timers;
  TimerId next_timer = 7;
  std::atomic<int> requests{0};

 private:
  bool fds_;
  bool timers_;
};

TEST(HostLoop, HostFdsServeTheRunLoopAndWatchedFdsAndTheLastDetachUnregisters) {
  auto port = std::make_shared<FakePort>(true, true);
  {
    auto attachment = HostLoop::attach(port);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(HostLoop::drive_mode(), DriveMode::HostFds);
    EXPECT_TRUE(HostLoop::is_main_thread());
    ASSERT_EQ(port->fds.size(), 1u);  // the run loop's wake-up fd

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

    // A run-loop timer becomes a host timer; its tick serves it once.
    auto clock = std::make_shared<pl::FakeClock>();
    loop->set_clock(clock);
    int fired = 0;
    auto timer = pl::Timer::create(loop->now() + std::chrono::milliseconds(40), [&] { ++fired; });
    loop->add_timer(timer, pl::kCommonModes);
    port->serve_fds();
    ASSERT_EQ(port->timers.size(), 1u);
    EXPECT_EQ(port->timers.begin()->second, 40u);
    EXPECT_EQ(fired, 0);
    clock->advance(std::chrono::milliseconds(40));
    HostLoop::on_timer(*port, port->timers.begin()->first);
    loop->set_clock(nullptr);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(port->timers.empty());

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
  }
  EXPECT_TRUE(port->fds.empty());
  EXPECT_TRUE(port->timers.empty());
  EXPECT_FALSE(HostLoop::is_attached());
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
  EXPECT_EQ(first->fds.size(), 1u);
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
