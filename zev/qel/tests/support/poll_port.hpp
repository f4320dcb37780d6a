// A host loop for tests: serves the fds registered through it from a poll() of the test's
// own thread, as a host's main loop would.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zev_host_loop/host_loop.hpp"

namespace zev_qel_test {

class PollPort final : public zev_host_loop::HostLoopPort {
 public:
  std::string name() const override { return "test poll loop"; }
  bool supports_fds() const override { return true; }
  bool supports_timers() const override { return false; }
  bool register_fd(int fd, zev_host_loop::FdEvents events) override {
    return !refuse_registrations && fds.insert_or_assign(fd, events).second;
  }
  bool modify_fd(int fd, zev_host_loop::FdEvents events) override {
    fds[fd] = events;
    return true;
  }
  bool unregister_fd(int fd) override { return fds.erase(fd) == 1; }
  zev_host_loop::TimerId register_timer(std::uint32_t) override { return zev_host_loop::kInvalidTimerId; }
  bool unregister_timer(zev_host_loop::TimerId) override { return false; }
  // Answered at the end of the next pump, as a host answers on its main loop's next turn.
  void request_callback() override { callback_requested = true; }

  // One poll of at most `wait`, then the host's on_fd for every ready fd; `around`, when given,
  // makes each of those calls itself (to time them, say).
  using Around = std::function<void(const std::function<void()>& call)>;
  void pump(std::chrono::milliseconds wait, const Around& around = {}) {
    std::vector<pollfd> set;
    for (auto [fd, events] : fds) {
      set.push_back({fd, static_cast<short>(((events & zev_host_loop::kFdRead) ? POLLIN : 0) |
                                            ((events & zev_host_loop::kFdWrite) ? POLLOUT : 0)),
                     0});
    }
    const int ready = ::poll(set.data(), set.size(), static_cast<int>(wait.count()));
    for (auto p : set) {
      if (ready <= 0) break;
      if (p.revents == 0) continue;
      zev_host_loop::FdEvents events = 0;
      if (p.revents & (POLLIN | POLLHUP)) events |= zev_host_loop::kFdRead;
      if (p.revents & POLLOUT) events |= zev_host_loop::kFdWrite;
      if (p.revents & (POLLERR | POLLHUP)) events |= zev_host_loop::kFdError;
      const auto call = [&] { zev_host_loop::HostLoop::on_fd(*this, p.fd, events); };
      if (around) {
        around(call);
      } else {
        call();
      }
    }
    if (callback_requested.exchange(false)) zev_host_loop::HostLoop::on_main_thread(*this);
  }

  template <class Pred>
  bool pump_until(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::map<int, zev_host_loop::FdEvents> fds;
  std::atomic<bool> callback_requested{false};
  // The host refuses every further fd (a host whose table is full, say).
  bool refuse_registrations = false;
};

}  // namespace zev_qel_test
