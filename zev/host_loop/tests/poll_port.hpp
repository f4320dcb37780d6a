// A host loop for tests: the registered fds are served from a poll() of the test's thread,
// as a host's main loop would serve them.
//
//     auto port = std::make_shared<zev_host_loop::testing::PollPort>();
//     auto attachment = zev_host_loop::HostLoop::attach(port);
//     while (!done) port->pump(std::chrono::milliseconds(10));
#pragma once

#include <poll.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "zev_host_loop/host_loop.hpp"

namespace zev_host_loop::testing {

class PollPort final : public HostLoopPort {
 public:
  std::string name() const override { return "test poll loop"; }
  bool supports_fds() const override { return true; }
  bool supports_timers() const override { return false; }
  bool register_fd(int fd, FdEvents events) override { return fds.insert_or_assign(fd, events).second; }
  bool modify_fd(int fd, FdEvents events) override {
    fds[fd] = events;
    return true;
  }
  bool unregister_fd(int fd) override { return fds.erase(fd) == 1; }
  TimerId register_timer(std::uint32_t) override { return kInvalidTimerId; }
  bool unregister_timer(TimerId) override { return false; }
  void request_callback() override {}

  // Waits at most `wait` for an fd and hands what it reports to the host loop.
  void pump(std::chrono::milliseconds wait) {
    std::vector<pollfd> set;
    for (auto [fd, events] : fds) {
      set.push_back({fd, static_cast<short>(((events & kFdRead) ? POLLIN : 0) | ((events & kFdWrite) ? POLLOUT : 0)), 0});
    }
    if (::poll(set.data(), set.size(), static_cast<int>(wait.count())) <= 0) {
      return;
    }
    for (auto p : set) {
      if (p.revents == 0) {
        continue;
      }
      FdEvents events = 0;
      if (p.revents & (POLLIN | POLLHUP)) events |= kFdRead;
      if (p.revents & POLLOUT) events |= kFdWrite;
      if (p.revents & (POLLERR | POLLHUP)) events |= kFdError;
      HostLoop::on_fd(*this, p.fd, events);
    }
  }

  std::map<int, FdEvents> fds;
};

}  // namespace zev_host_loop::testing
