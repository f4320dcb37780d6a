#include "zev_host_loop/host_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform_run_loop/run_loop.hpp"
#include "tesk_log/log.hpp"

namespace zev_host_loop {

namespace pl = platform_run_loop;

namespace {

struct Watch {
  int fd = -1;
  FdEvents events = 0;
  std::shared_ptr<HostLoop::FdCallback> callback;
};

// The process's host-loop state. Main-thread fields are touched only on the attached thread;
// `mutex` guards what the watcher thread reads.
struct State {
  std::mutex mutex;
  std::uint64_t main_thread = 0;
  std::shared_ptr<pl::CfRunLoop> loop;
  std::map<std::uint64_t, std::shared_ptr<HostLoopPort>> attachments;
  std::shared_ptr<HostLoopPort> active;
  DriveMode mode = DriveMode::None;
  int wake_fd = -1;
  int timer_fd = -1;
  bool timer_fd_registered = false;
  TimerId host_timer = kInvalidTimerId;
  std::optional<pl::Instant> host_timer_deadline;
  std::map<std::uint64_t, Watch> watches;
  std::uint64_t next_id = 1;

  // Watcher thread (hosts without fd support).
  std::thread watcher;
  int control_fd = -1;  // wakes the watcher: fd set changed, callback served or stop
  bool watcher_stop = false;
  bool callback_pending = false;
  std::condition_variable served;
};

State& state() {
  static State* s = new State();  // never destroyed: threads of other modules may log late
  return *s;
}

std::uint64_t this_thread() { return pl::current_thread_id(); }

bool on_main(const State& s) { return s.main_thread != 0 && s.main_thread == this_thread(); }

void drain(int fd) {
  std::uint64_t value = 0;
  while (::read(fd, &value, sizeof value) > 0) {
  }
}

void signal_control(State& s) {
  if (s.control_fd >= 0) {
    (void)::eventfd_write(s.control_fd, 1);
  }
}

// Arms the timer that serves the run loop's next timer: the host's timer when it offers one,
// else our timer fd.
void rearm(State& s) {
  if (!s.loop || !s.active) {
    return;
  }
  const auto next = s.loop->next_fire_date(pl::kDefaultMode);
  const bool host_timers = s.mode == DriveMode::HostFds && s.active->supports_timers();
  if (host_timers) {
    if (next && s.host_timer != kInvalidTimerId && s.host_timer_deadline == next) {
      return;
    }
    if (s.host_timer != kInvalidTimerId) {
      s.active->unregister_timer(s.host_timer);
      s.host_timer = kInvalidTimerId;
      s.host_timer_deadline.reset();
    }
    if (!next) {
      return;
    }
    const auto delay = std::max<pl::Duration>(*next - s.loop->now(), pl::Duration::zero());
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    const auto period = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, 24 * 3600 * 1000));
    s.host_timer = s.active->register_timer(period);
    if (s.host_timer != kInvalidTimerId) {
      s.host_timer_deadline = next;
      return;
    }
    TESK_LOG_WARN(kLogTarget, "host loop: the host refused a timer of {} ms; using a timer fd", period);
  }
  if (s.timer_fd < 0) {
    return;
  }
  itimerspec spec{};
  if (next) {
    auto delay = std::max<pl::Duration>(*next - s.loop->now(), std::chrono::nanoseconds(1));
    delay = std::min<pl::Duration>(delay, std::chrono::hours(24));
    spec.it_value.tv_sec = static_cast<time_t>(delay.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(delay.count() % 1'000'000'000);
  }
  (void)::timerfd_settime(s.timer_fd, 0, &spec, nullptr);
  if (host_timers == false && s.mode == DriveMode::HostFds && !s.timer_fd_registered) {
    s.timer_fd_registered = s.active->register_fd(s.timer_fd, kFdRead);
  }
}

void drive_run_loop(State& s) noexcept {
  if (!s.loop) {
    return;
  }
  try {
    s.loop->drain_wake_fd();
    s.loop->run_in_mode(pl::kDefaultMode, pl::Duration::zero(), false);
  } catch (const std::exception& e) {
    TESK_LOG_ERROR(kLogTarget, "host loop: run-loop pass failed: {}", e.what());
  } catch (...) {
    TESK_LOG_ERROR(kLogTarget, "host loop: run-loop pass failed");
  }
}

// Runs the work already posted to the run loop, one source at a time, before the host stops
// driving it: a GUI's teardown is posted to the run loop from the host's own callback (say,
// gui.destroy) just before the last attachment goes, and must not wait for the next editor.
void serve_posted_work(State& s) noexcept {
  if (!s.loop) {
    return;
  }
  try {
    for (int pass = 0; pass < 64; ++pass) {
      s.loop->drain_wake_fd();
      if (s.loop->run_in_mode(pl::kDefaultMode, pl::Duration::zero(), true) != pl::RunResult::HandledSource) {
        break;
      }
    }
  } catch (const std::exception& e) {
    TESK_LOG_ERROR(kLogTarget, "host loop: run-loop pass failed: {}", e.what());
  } catch (...) {
    TESK_LOG_ERROR(kLogTarget, "host loop: run-loop pass failed");
  }
}

void call_watch(State& s, int fd, FdEvents events) noexcept {
  std::shared_ptr<HostLoop::FdCallback> callback;
  for (const auto& [id, watch] : s.watches) {
    if (watch.fd == fd) {
      callback = watch.callback;
      break;
    }
  }
  if (!callback) {
    return;
  }
  try {
    (*callback)(events);
  } catch (const std::exception& e) {
    TESK_LOG_ERROR(kLogTarget, "host loop: fd {} callback failed: {}", fd, e.what());
  } catch (...) {
    TESK_LOG_ERROR(kLogTarget, "host loop: fd {} callback failed", fd);
  }
}

void dispatch_fd(State& s, int fd, FdEvents events) noexcept {
  if (fd == s.wake_fd) {
    drive_run_loop(s);
  } else if (fd == s.timer_fd) {
    drain(s.timer_fd);
    drive_run_loop(s);
  } else {
    call_watch(s, fd, events);
  }
  rearm(s);
}

FdEvents to_poll_events(FdEvents events) {
  short out = 0;
  if (events & kFdRead) out |= POLLIN;
  if (events & kFdWrite) out |= POLLOUT;
  return static_cast<FdEvents>(out);
}

FdEvents from_poll_events(short revents) {
  FdEvents out = 0;
  if (revents & (POLLIN | POLLHUP)) out |= kFdRead;
  if (revents & POLLOUT) out |= kFdWrite;
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) out |= kFdError;
  return out;
}

std::vector<pollfd> poll_set(State& s) {
  std::vector<pollfd> fds;
  if (s.wake_fd >= 0) fds.push_back({s.wake_fd, POLLIN, 0});
  if (s.timer_fd >= 0) fds.push_back({s.timer_fd, POLLIN, 0});
  for (const auto& [id, watch] : s.watches) {
    fds.push_back({watch.fd, static_cast<short>(to_poll_events(watch.events)), 0});
  }
  return fds;
}

// Serves whatever is ready right now: fds, the run loop, due timers.
void serve_ready(State& s) noexcept {
  std::vector<pollfd> fds;
  {
    std::lock_guard lock(s.mutex);
    fds = poll_set(s);
  }
  if (::poll(fds.data(), fds.size(), 0) > 0) {
    for (const pollfd& p : fds) {
      if (p.revents != 0 && p.fd != s.wake_fd && p.fd != s.timer_fd) {
        call_watch(s, p.fd, from_poll_events(p.revents));
      } else if (p.revents != 0 && p.fd == s.timer_fd) {
        drain(s.timer_fd);
      }
    }
  }
  drive_run_loop(s);
  rearm(s);
}

void watcher_main(State& s) {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::unique_lock lock(s.mutex);
      s.served.wait(lock, [&] { return !s.callback_pending || s.watcher_stop; });
      if (s.watcher_stop) {
        return;
      }
      fds = poll_set(s);
      fds.push_back({s.control_fd, POLLIN, 0});
    }
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno != EINTR) {
      return;
    }
    bool work = false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == s.control_fd) {
        drain(s.control_fd);
      } else {
        work = true;
      }
    }
    if (!work) {
      continue;
    }
    std::shared_ptr<HostLoopPort> port;
    {
      std::lock_guard lock(s.mutex);
      if (s.watcher_stop) return;
      s.callback_pending = true;
      port = s.active;
    }
    if (port) {
      port->request_callback();
    }
  }
}

void start_watcher(State& s) {
  s.control_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s.watcher_stop = false;
  s.callback_pending = false;
  s.watcher = std::thread([&s] {
    pthread_setname_np(pthread_self(), "zev-host-watch");
    watcher_main(s);
  });
}

void stop_watcher(State& s) {
  if (!s.watcher.joinable()) {
    return;
  }
  {
    std::lock_guard lock(s.mutex);
    s.watcher_stop = true;
  }
  s.served.notify_all();
  signal_control(s);
  s.watcher.join();
  ::close(s.control_fd);
  s.control_fd = -1;
}

void unregister_all(State& s) {
  if (!s.active) {
    return;
  }
  if (s.mode == DriveMode::HostFds) {
    s.active->unregister_fd(s.wake_fd);
    if (s.timer_fd_registered) {
      s.active->unregister_fd(s.timer_fd);
      s.timer_fd_registered = false;
    }
    for (const auto& [id, watch] : s.watches) {
      s.active->unregister_fd(watch.fd);
    }
    if (s.host_timer != kInvalidTimerId) {
      s.active->unregister_timer(s.host_timer);
      s.host_timer = kInvalidTimerId;
      s.host_timer_deadline.reset();
    }
  } else if (s.mode == DriveMode::Watcher) {
    stop_watcher(s);
  }
  s.mode = DriveMode::None;
}

void register_all(State& s) {
  const auto& port = s.active;
  if (port->supports_fds() && port->register_fd(s.wake_fd, kFdRead)) {
    s.mode = DriveMode::HostFds;
    for (const auto& [id, watch] : s.watches) {
      if (!port->register_fd(watch.fd, watch.events)) {
        TESK_LOG_WARN(kLogTarget, "host loop: {} refused fd {}", port->name(), watch.fd);
      }
    }
  } else {
    s.mode = DriveMode::Watcher;
    start_watcher(s);
  }
  TESK_LOG_DEBUG(kLogTarget, "host loop: driven by {} ({})", port->name(),
                 s.mode == DriveMode::HostFds ? "host fds" : "watcher thread");
  rearm(s);
}

void release_attachment(std::uint64_t id) noexcept {
  State& s = state();
  if (!on_main(s)) {
    TESK_LOG_ERROR(kLogTarget, "host loop: attachment released off the main thread; left in place");
    return;
  }
  auto it = s.attachments.find(id);
  if (it == s.attachments.end()) {
    return;
  }
  if (s.attachments.size() == 1) {
    serve_posted_work(s);
    it = s.attachments.find(id);
    if (it == s.attachments.end()) {
      return;
    }
  }
  auto port = it->second;
  s.attachments.erase(it);
  if (port == s.active) {
    unregister_all(s);
    {
      std::lock_guard lock(s.mutex);
      s.active.reset();
    }
    if (!s.attachments.empty()) {
      {
        std::lock_guard lock(s.mutex);
        s.active = s.attachments.begin()->second;
      }
      register_all(s);
    }
  }
  if (s.attachments.empty()) {
    itimerspec off{};
    (void)::timerfd_settime(s.timer_fd, 0, &off, nullptr);
    s.loop.reset();
    s.main_thread = 0;
    TESK_LOG_DEBUG(kLogTarget, "host loop: detached");
  }
}

}  // namespace

std::string HostLoopError::display() const {
  switch (kind) {
    case HostLoopErrorKind::WrongThread:
      return "host loop: not on the host's main thread";
    case HostLoopErrorKind::NotAttached:
      return "host loop: no host loop is attached";
    case HostLoopErrorKind::HostRefused:
      return fmt::format("host loop: the host refused {}", detail);
    case HostLoopErrorKind::SystemError:
      return fmt::format("host loop: {}", detail);
  }
  return "host loop error";
}

HostLoopAttachment& HostLoopAttachment::operator=(HostLoopAttachment&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void HostLoopAttachment::release() noexcept {
  if (id_ != 0) {
    release_attachment(std::exchange(id_, 0));
  }
}

FdWatch& FdWatch::operator=(FdWatch&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void FdWatch::release() noexcept {
  if (id_ == 0) {
    return;
  }
  State& s = state();
  const std::uint64_t id = std::exchange(id_, 0);
  std::optional<Watch> removed;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.watches.find(id); it != s.watches.end()) {
      removed = std::move(it->second);
      s.watches.erase(it);
    }
  }
  if (!removed) {
    return;
  }
  if (s.active && s.mode == DriveMode::HostFds && on_main(s)) {
    s.active->unregister_fd(removed->fd);
  }
  signal_control(s);
}

void FdWatch::modify(FdEvents events) noexcept {
  State& s = state();
  int fd = -1;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.watches.find(id_);
    if (it == s.watches.end() || it->second.events == events) {
      return;
    }
    it->second.events = events;
    fd = it->second.fd;
  }
  if (s.active && s.mode == DriveMode::HostFds && on_main(s)) {
    s.active->modify_fd(fd, events);
  }
  signal_control(s);
}

std::expected<HostLoopAttachment, HostLoopError> HostLoop::attach(std::shared_ptr<HostLoopPort> port) {
  State& s = state();
  if (!port) {
    return std::unexpected(HostLoopError{HostLoopErrorKind::NotAttached, "no port"});
  }
  if (s.main_thread != 0 && !on_main(s)) {
    return std::unexpected(HostLoopError{HostLoopErrorKind::WrongThread, {}});
  }
  if (s.timer_fd < 0) {
    s.timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (s.timer_fd < 0) {
      return std::unexpected(HostLoopError{HostLoopErrorKind::SystemError, std::strerror(errno)});
    }
  }
  const std::uint64_t id = s.next_id++;
  if (s.attachments.empty()) {
    s.main_thread = this_thread();
    s.loop = pl::CfRunLoop::current();
    s.wake_fd = s.loop->wake_fd();
    if (s.wake_fd < 0) {
      s.main_thread = 0;
      s.loop.reset();
      return std::unexpected(HostLoopError{HostLoopErrorKind::SystemError, "no wake-up fd"});
    }
  }
  s.attachments.emplace(id, port);
  if (!s.active) {
    {
      std::lock_guard lock(s.mutex);
      s.active = port;
    }
    register_all(s);
  }
  return HostLoopAttachment(id);
}

std::expected<FdWatch, HostLoopError> HostLoop::watch_fd(int fd, FdEvents events, FdCallback callback) {
  State& s = state();
  if (s.main_thread == 0) {
    return std::unexpected(HostLoopError{HostLoopErrorKind::NotAttached, {}});
  }
  if (!on_main(s)) {
    return std::unexpected(HostLoopError{HostLoopErrorKind::WrongThread, {}});
  }
  const std::uint64_t id = s.next_id++;
  {
    std::lock_guard lock(s.mutex);
    s.watches.emplace(id, Watch{fd, events, std::make_shared<FdCallback>(std::move(callback))});
  }
  if (s.active && s.mode == DriveMode::HostFds && !s.active->register_fd(fd, events)) {
    std::lock_guard lock(s.mutex);
    s.watches.erase(id);
    return std::unexpected(HostLoopError{HostLoopErrorKind::HostRefused, fmt::format("fd {}", fd)});
  }
  signal_control(s);
  return FdWatch(id);
}

void HostLoop::on_fd(HostLoopPort& port, int fd, FdEvents events) noexcept {
  State& s = state();
  if (!on_main(s) || s.active.get() != &port || s.mode != DriveMode::HostFds) {
    return;
  }
  dispatch_fd(s, fd, events);
}

void HostLoop::on_timer(HostLoopPort& port, TimerId id) noexcept {
  State& s = state();
  if (!on_main(s) || s.active.get() != &port || id != s.host_timer) {
    return;
  }
  // The host's timers repeat; ours fires once, and `rearm` registers the next one.
  s.active->unregister_timer(s.host_timer);
  s.host_timer = kInvalidTimerId;
  s.host_timer_deadline.reset();
  drive_run_loop(s);
  rearm(s);
}

void HostLoop::on_main_thread(HostLoopPort& port) noexcept {
  State& s = state();
  if (!on_main(s) || s.active.get() != &port || s.mode != DriveMode::Watcher) {
    return;
  }
  serve_ready(s);
  {
    std::lock_guard lock(s.mutex);
    s.callback_pending = false;
  }
  s.served.notify_all();
}

bool HostLoop::is_attached() noexcept { return state().main_thread != 0; }

bool HostLoop::is_main_thread() noexcept { return on_main(state()); }

DriveMode HostLoop::drive_mode() noexcept { return state().mode; }

void HostLoop::drive_now() noexcept {
  State& s = state();
  if (!on_main(s)) {
    return;
  }
  serve_ready(s);
}

}  // namespace zev_host_loop
