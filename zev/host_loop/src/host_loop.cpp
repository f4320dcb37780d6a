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
#include <utility>
#include <vector>

#include "platform_os/unique_fd.hpp"
#include "platform_run_loop/run_loop.hpp"
#include "tesk_log/log.hpp"

namespace zev_host_loop {

namespace pl = platform_run_loop;

namespace {

struct Watch {
  int fd = -1;
  FdEvents events = 0;
  std::shared_ptr<HostLoop::FdCallback> callback;
  // Told once when the host refuses the fd after watch_fd answered (a deferred registration).
  std::shared_ptr<HostLoop::RefusedCallback> refused;
};

// A change of the host's fd registrations that waits for a main-thread callback: asked for
// inside the host's on_fd or on_timer (or off the main thread), where the host's tables must
// stay as they are.
struct FdChange {
  enum class Op : std::uint8_t { Register, Unregister };
  Op op = Op::Register;
  int fd = -1;
  FdEvents events = 0;
  platform_os::UniqueFd owned;  // after unregistering: the fd handed over to be closed, closed then
};

// The process's host-loop state. Main-thread fields are touched only on the attached thread;
// `mutex` guards what the watcher thread and other threads read or queue.
struct State {
  std::mutex mutex;
  std::uint64_t main_thread = 0;
  std::shared_ptr<pl::CfRunLoop> loop;
  std::map<std::uint64_t, std::shared_ptr<HostLoopPort>> attachments;
  std::shared_ptr<HostLoopPort> active;
  DriveMode mode = DriveMode::None;
  int wake_fd = -1;
  platform_os::UniqueFd timer_fd;
  bool timer_fd_registered = false;
  // What the timer fd is armed for (none: disarmed, or it has expired and was read).
  std::optional<pl::Instant> armed_for;
  // A periodic timer, asked of a host that refused the timer fd but offers timers: its ticks
  // serve the run loop's timers and hand queued fd changes to the host. With the timer fd it is
  // the slow backstop (`backstop`) that hands queued fd changes to a host that does not answer
  // request_callback, until the host's first main-thread callback shows that it does.
  TimerId host_timer = kInvalidTimerId;
  bool backstop = false;
  std::map<std::uint64_t, Watch> watches;
  std::uint64_t next_id = 1;
  // How deep inside the host's on_fd / on_timer the main thread is.
  int in_host_callback = 0;
  std::vector<FdChange> deferred;  // under `mutex`
  bool callback_asked = false;     // under `mutex`

  // Watcher thread (hosts without fd support).
  std::thread watcher;
  platform_os::UniqueFd control_fd;  // wakes the watcher: fd set changed, callback served or stop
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
  if (s.control_fd) {
    (void)::eventfd_write(s.control_fd.get(), 1);
  }
}

bool host_fds(const State& s) { return s.active && s.mode == DriveMode::HostFds; }

// Arms the timer fd for the run loop's next timer, or disarms it; leaves it as it is when it
// is armed for that time already.
void rearm(State& s) {
  if (!s.loop || !s.timer_fd) {
    return;
  }
  const auto next = s.loop->next_fire_date(pl::kDefaultMode);
  if (next == s.armed_for) {
    return;
  }
  itimerspec spec{};
  if (next) {
    auto delay = std::max<pl::Duration>(*next - s.loop->now(), std::chrono::nanoseconds(1));
    delay = std::min<pl::Duration>(delay, std::chrono::hours(24));
    spec.it_value.tv_sec = static_cast<time_t>(delay.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(delay.count() % 1'000'000'000);
  }
  (void)::timerfd_settime(s.timer_fd.get(), 0, &spec, nullptr);
  s.armed_for = next;
}

// The timer fd expired: it is read, and counts as disarmed.
void take_timer_fd(State& s) {
  drain(s.timer_fd.get());
  s.armed_for.reset();
}

// How many passes one host callback runs at most while posted work keeps coming; what is
// left then makes the wake-up fd readable, so the host comes back after its other work.
constexpr int kMostPasses = 8;

// One pass of the run loop for the host, and more while work was posted during it. Work added
// on this thread meanwhile signals no wake-up fd: the timer fd is armed after the pass.
void drive_run_loop(State& s) noexcept {
  if (!s.loop) {
    return;
  }
  try {
    s.loop->drain_wake_fd();
    s.loop->begin_outer_pass();
    try {
      for (int pass = 0; pass < kMostPasses; ++pass) {
        s.loop->run_in_mode(pl::kDefaultMode, pl::Duration::zero(), false);
        if (!s.loop->has_signalled_source(pl::kDefaultMode)) break;
      }
    } catch (...) {
      s.loop->end_outer_pass();
      throw;
    }
    if (s.loop->end_outer_pass() && s.loop->has_signalled_source(pl::kDefaultMode)) s.loop->wake_up();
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

// Queues a change for the next main-thread callback and asks the host for one (once).
void defer(State& s, FdChange change) {
  std::shared_ptr<HostLoopPort> port;
  {
    std::lock_guard lock(s.mutex);
    if (change.op == FdChange::Op::Unregister) {
      // An fd whose registration still waits was never handed to the host.
      const auto pending = std::find_if(s.deferred.begin(), s.deferred.end(), [&](const FdChange& c) {
        return c.op == FdChange::Op::Register && c.fd == change.fd;
      });
      if (pending != s.deferred.end()) {
        s.deferred.erase(pending);
        return;  // `change` closes the fd it holds
      }
    }
    s.deferred.push_back(std::move(change));
    if (s.callback_asked) return;
    s.callback_asked = true;
    port = s.active;
  }
  if (port) port->request_callback();
}

// Hands the queued changes to the host. Main thread, outside the host's fd and timer callbacks.
// The host refused an fd that watch_fd had taken (its registration was deferred, or a port
// that took over would not have it): the watch's owner hears of it, once, with the reason;
// the watch stays until its owner lets it go, and gets no callbacks.
void report_refused(State& s, int fd, const std::string& host) noexcept {
  TESK_LOG_WARN(kLogTarget, "host loop: {} refused fd {}", host, fd);
  std::shared_ptr<HostLoop::RefusedCallback> refused;
  {
    std::lock_guard lock(s.mutex);
    for (auto& [id, watch] : s.watches) {
      if (watch.fd == fd) {
        refused = std::exchange(watch.refused, nullptr);
        break;
      }
    }
  }
  if (!refused || !*refused) return;
  try {
    (*refused)(HostLoopError{HostLoopErrorKind::HostRefused, fmt::format("fd {}", fd)});
  } catch (const std::exception& e) {
    TESK_LOG_ERROR(kLogTarget, "host loop: fd {} refusal callback failed: {}", fd, e.what());
  } catch (...) {
    TESK_LOG_ERROR(kLogTarget, "host loop: fd {} refusal callback failed", fd);
  }
}

void apply_deferred(State& s) noexcept {
  std::vector<FdChange> changes;
  {
    std::lock_guard lock(s.mutex);
    changes.swap(s.deferred);
    s.callback_asked = false;
  }
  std::vector<int> refused;
  for (FdChange& change : changes) {
    if (change.op == FdChange::Op::Register) {
      if (host_fds(s) && !s.active->register_fd(change.fd, change.events)) refused.push_back(change.fd);
    } else {
      if (host_fds(s)) s.active->unregister_fd(change.fd);
      change.owned.reset();
    }
  }
  // Told once the host's table is as it will be: an owner may let its watch go at once.
  const std::string host = s.active ? s.active->name() : std::string("the host");
  for (const int fd : refused) report_refused(s, fd, host);
}

// Registers a watched fd with the host now, or on the next main-thread callback when the host
// is calling us. False when the host refused it now.
bool host_register(State& s, int fd, FdEvents events) {
  if (!host_fds(s)) return true;
  if (s.in_host_callback > 0 || !on_main(s)) {
    defer(s, FdChange{FdChange::Op::Register, fd, events, {}});
    return true;
  }
  return s.active->register_fd(fd, events);
}

// Unregisters a watched fd, now or once the host can let go of it; `owned` (the fd itself,
// or nothing) is closed after that.
void host_unregister(State& s, int fd, platform_os::UniqueFd owned) {
  if (!host_fds(s)) return;
  if (s.in_host_callback > 0 || !on_main(s)) {
    defer(s, FdChange{FdChange::Op::Unregister, fd, 0, std::move(owned)});
    return;
  }
  s.active->unregister_fd(fd);
  owned.reset();
}

void call_watch(State& s, int fd, FdEvents events) noexcept {
  std::shared_ptr<HostLoop::FdCallback> callback;
  {
    std::lock_guard lock(s.mutex);
    for (const auto& [id, watch] : s.watches) {
      if (watch.fd == fd) {
        callback = watch.callback;
        break;
      }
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

// Marks the main thread as inside a host callback for its lifetime.
class HostCallbackScope {
 public:
  explicit HostCallbackScope(State& s) : s_(s) { ++s_.in_host_callback; }
  ~HostCallbackScope() { --s_.in_host_callback; }
  HostCallbackScope(const HostCallbackScope&) = delete;
  HostCallbackScope& operator=(const HostCallbackScope&) = delete;

 private:
  State& s_;
};

void dispatch_fd(State& s, int fd, FdEvents events) noexcept {
  HostCallbackScope scope(s);
  if (fd == s.wake_fd) {
    drive_run_loop(s);
  } else if (fd == s.timer_fd.get()) {
    take_timer_fd(s);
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
  if (s.timer_fd) fds.push_back({s.timer_fd.get(), POLLIN, 0});
  for (const auto& [id, watch] : s.watches) {
    fds.push_back({watch.fd, static_cast<short>(to_poll_events(watch.events)), 0});
  }
  return fds;
}

// Serves whatever is ready right now: fds, the run loop, due timers.
void serve_ready(State& s) noexcept {
  apply_deferred(s);
  std::vector<pollfd> fds;
  {
    std::lock_guard lock(s.mutex);
    fds = poll_set(s);
  }
  if (::poll(fds.data(), fds.size(), 0) > 0) {
    for (const pollfd& p : fds) {
      if (p.revents != 0 && p.fd != s.wake_fd && p.fd != s.timer_fd.get()) {
        call_watch(s, p.fd, from_poll_events(p.revents));
      } else if (p.revents != 0 && p.fd == s.timer_fd.get()) {
        take_timer_fd(s);
      }
    }
  }
  drive_run_loop(s);
  rearm(s);
  apply_deferred(s);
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
      fds.push_back({s.control_fd.get(), POLLIN, 0});
    }
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno != EINTR) {
      return;
    }
    bool work = false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == s.control_fd.get()) {
        drain(s.control_fd.get());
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
  s.control_fd.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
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
  s.control_fd.reset();
}

void unregister_all(State& s) {
  if (!s.active) {
    return;
  }
  if (s.mode == DriveMode::HostFds) {
    s.active->unregister_fd(s.wake_fd);
    if (s.timer_fd_registered) {
      s.active->unregister_fd(s.timer_fd.get());
      s.timer_fd_registered = false;
    }
    for (const auto& [id, watch] : s.watches) {
      s.active->unregister_fd(watch.fd);
    }
    if (s.host_timer != kInvalidTimerId) {
      s.active->unregister_timer(s.host_timer);
      s.host_timer = kInvalidTimerId;
    }
    s.backstop = false;
  } else if (s.mode == DriveMode::Watcher) {
    stop_watcher(s);
  }
  s.mode = DriveMode::None;
}

void register_all(State& s) {
  const auto& port = s.active;
  if (port->supports_fds() && port->register_fd(s.wake_fd, kFdRead)) {
    s.mode = DriveMode::HostFds;
    s.timer_fd_registered = port->register_fd(s.timer_fd.get(), kFdRead);
    // With the timer fd the host is woken only when a run-loop timer is due. Fd changes made
    // inside the host's callbacks wait for a main-thread callback, which some hosts never make
    // (qtractor): a slow periodic timer hands them over there, until the first main-thread
    // callback. Timers are registered here, outside the host's callbacks, as hosts require.
    if (port->supports_timers()) {
      s.host_timer = port->register_timer(s.timer_fd_registered ? HostLoop::kBackstopMs : HostLoop::kTickMs);
      s.backstop = s.timer_fd_registered && s.host_timer != kInvalidTimerId;
    }
    if (!s.timer_fd_registered && s.host_timer == kInvalidTimerId) {
      TESK_LOG_WARN(kLogTarget, "host loop: {} refused the timer fd and a timer; timers run only with other work",
                    port->name());
    }
    std::vector<std::pair<int, FdEvents>> watched;
    {
      std::lock_guard lock(s.mutex);
      for (const auto& [id, watch] : s.watches) watched.emplace_back(watch.fd, watch.events);
    }
    std::vector<int> refused;
    for (const auto& [fd, events] : watched) {
      if (!port->register_fd(fd, events)) refused.push_back(fd);
    }
    for (const int fd : refused) report_refused(s, fd, port->name());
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
    // What waited for a main-thread callback goes to this port before it lets go.
    apply_deferred(s);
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
    (void)::timerfd_settime(s.timer_fd.get(), 0, &off, nullptr);
    s.armed_for.reset();
    s.loop.reset();
    s.main_thread = 0;
    TESK_LOG_DEBUG(kLogTarget, "host loop: detached");
  }
}

// Ends a watch: it gets no more callbacks, and the host lets go of its fd (closed after that
// when `close_fd`).
void end_watch(std::uint64_t id, bool close_fd) noexcept {
  State& s = state();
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
  host_unregister(s, removed->fd, platform_os::UniqueFd(close_fd ? removed->fd : -1));
  signal_control(s);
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
  if (id_ != 0) {
    end_watch(std::exchange(id_, 0), false);
  }
}

void FdWatch::release_and_close() noexcept {
  if (id_ != 0) {
    end_watch(std::exchange(id_, 0), true);
  }
}

void FdWatch::modify(FdEvents events) noexcept {
  State& s = state();
  int fd = -1;
  bool waiting = false;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.watches.find(id_);
    if (it == s.watches.end() || it->second.events == events) {
      return;
    }
    it->second.events = events;
    fd = it->second.fd;
    // A registration that still waits takes the new events with it.
    for (FdChange& change : s.deferred) {
      if (change.op == FdChange::Op::Register && change.fd == fd) {
        change.events = events;
        waiting = true;
      }
    }
  }
  if (!waiting && host_fds(s) && on_main(s)) {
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
  if (!s.timer_fd) {
    s.timer_fd.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!s.timer_fd) {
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

std::expected<FdWatch, HostLoopError> HostLoop::watch_fd(int fd, FdEvents events, FdCallback callback,
                                                         RefusedCallback refused) {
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
    s.watches.emplace(id, Watch{fd, events, std::make_shared<FdCallback>(std::move(callback)),
                                refused ? std::make_shared<RefusedCallback>(std::move(refused)) : nullptr});
  }
  if (!host_register(s, fd, events)) {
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
  if (!on_main(s) || s.active.get() != &port || id == kInvalidTimerId || id != s.host_timer) {
    return;
  }
  // The host's fd table is not the one it walks now: fd changes that waited go to the host.
  apply_deferred(s);
  if (s.timer_fd_registered) {
    return;
  }
  // Without the timer fd the tick serves the run loop when its next timer is due.
  HostCallbackScope scope(s);
  const auto next = s.loop ? s.loop->next_fire_date(pl::kDefaultMode) : std::nullopt;
  if (next && *next <= s.loop->now()) {
    drive_run_loop(s);
  }
}

void HostLoop::on_main_thread(HostLoopPort& port) noexcept {
  State& s = state();
  if (!on_main(s) || s.active.get() != &port) {
    return;
  }
  if (s.mode == DriveMode::HostFds) {
    apply_deferred(s);
    if (s.backstop) {
      // The host answers request_callback: queued changes need no periodic timer.
      s.backstop = false;
      s.active->unregister_timer(std::exchange(s.host_timer, kInvalidTimerId));
      TESK_LOG_DEBUG(kLogTarget, "host loop: {} makes main-thread callbacks; its backstop timer is gone",
                     s.active->name());
    }
    return;
  }
  if (s.mode != DriveMode::Watcher) {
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
