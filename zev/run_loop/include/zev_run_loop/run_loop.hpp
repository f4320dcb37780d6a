// The GUI-thread run loop: the host's GUI thread used as an executor, without running a
// loop of our own there.
//
// One thread per process is the run-loop thread. Each GUI object that needs it holds one
// count (`RunLoop::init`, returned as a `RunLoopGuard`); the run loop ends when the last
// guard is released. From any thread, work is posted with a `RunLoopSender`; on the run-loop
// thread, `RunLoopLocal` spawns coroutine tasks, schedules one-shot timers and drives a task
// to completion with `block_on` while the run loop's own work keeps running.
//
//     auto guard = zev_run_loop::RunLoop::init();          // on the GUI thread
//     if (!guard) { log(display(guard.error())); return; }
//     auto sender = *zev_run_loop::RunLoop::sender();      // copy it anywhere
//     sender.send([] { update_view(); });                  // from any thread
//     guard->local()->spawn([]() -> zev_run_loop::Task<> { co_await load_presets(); });
//
// GUI-thread work follows one pattern: when `RunLoop::is_run_loop_thread()` it runs at once;
// otherwise it is posted, and a posted closure that needs the run loop starts with
// `RunLoop::current_local()` and gives up when that fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zev_run_loop/platform.hpp"
#include "zev_run_loop/task.hpp"

namespace zev_run_loop {

inline constexpr std::string_view kLogTarget = "marrowick_run_loop::run_loop";

enum class RunLoopInitError : std::uint8_t { NotInitialized, WrongThread };
std::string_view display(RunLoopInitError error) noexcept;

// Why a wait for run-loop work returned without the work's result.
enum class WaitError : std::uint8_t { NotInitialized, WrongThread, NestedBlockOn, ShutDown, TimedOut };
std::string_view display(WaitError error) noexcept;
WaitError to_wait_error(RunLoopInitError error) noexcept;

// The kernel's id of a thread (gettid); identification only.
using SystemThreadId = std::uint64_t;

class RunLoopLocal;
namespace detail {
class BlockOnDriver;
}

class RunLoopSender {
 public:
  // Queues `callback` to run on the run-loop thread after everything posted before it. True
  // when it was queued and the run loop still accepted work afterwards. When refused, the
  // closure is destroyed on the calling thread before this returns.
  bool send(PostedCallback callback) const;
  SystemThreadId thread_id() const noexcept { return thread_id_; }

 private:
  friend class RunLoopLocal;
  friend class RunLoopTask;
  RunLoopSender(std::weak_ptr<PlatformRunLoopState> platform_state, std::weak_ptr<std::atomic<bool>> shut_down_flag,
                SystemThreadId thread_id)
      : platform_state_(std::move(platform_state)), shut_down_flag_(std::move(shut_down_flag)), thread_id_(thread_id) {}
  std::weak_ptr<PlatformRunLoopState> platform_state_;
  std::weak_ptr<std::atomic<bool>> shut_down_flag_;
  SystemThreadId thread_id_;
};

enum class TaskOutcome : std::uint8_t { Pending, Completed, Failed };

// A task spawned on the run loop. It lives while somebody holds it: the spawner, a queued
// resumption or a waker of what it awaits. Its state is read on the run-loop thread.
class RunLoopTask final : public Driver, public std::enable_shared_from_this<RunLoopTask> {
 public:
  RunLoopTask(RunLoopSender sender, Task<void> future) : sender_(std::move(sender)), future_(std::move(future)) {}

  void schedule_resume(std::coroutine_handle<> handle) override;
  TaskOutcome outcome() const noexcept { return outcome_; }
  // What escaped the coroutine of a `Failed` task (null when it had nothing left to run).
  std::exception_ptr failure() const noexcept { return failure_; }
  bool is_aborted() const noexcept { return aborted_.load(); }

 private:
  friend class RunLoopLocal;
  friend class RunLoop;
  void poll(std::coroutine_handle<> handle) noexcept;
  void abort();

  RunLoopSender sender_;
  Task<void> future_;
  TaskOutcome outcome_ = TaskOutcome::Pending;
  std::exception_ptr failure_;
  std::atomic<bool> aborted_{false};
};

// Keeps a one-shot timer alive: releasing or cancelling it removes a timer that has not
// fired. Use on the run-loop thread.
class Handle {
 public:
  Handle() = default;
  Handle(std::weak_ptr<RunLoopLocal> run_loop, std::uint64_t id) : run_loop_(std::move(run_loop)), id_(id) {}
  Handle(Handle&& other) noexcept : run_loop_(std::move(other.run_loop_)), id_(std::exchange(other.id_, 0)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { cancel(); }

  void cancel();
  std::uint64_t id() const noexcept { return id_; }

 private:
  std::weak_ptr<RunLoopLocal> run_loop_;
  std::uint64_t id_ = 0;
};

namespace detail {
// The process-wide "a block_on is running" mark; false when another one already runs.
bool enter_block_on() noexcept;
void leave_block_on() noexcept;
}  // namespace detail

class RunLoopLocal : public std::enable_shared_from_this<RunLoopLocal> {
 public:
  // The deadline of `block_on` and of the GUI-thread waits.
  using Limit = std::optional<Duration>;
  static constexpr std::size_t kTaskPruneThreshold = 100;

  RunLoopLocal();
  ~RunLoopLocal();
  RunLoopLocal(const RunLoopLocal&) = delete;
  RunLoopLocal& operator=(const RunLoopLocal&) = delete;

  RunLoopSender new_sender() const;

  // Runs `task` in the background on the run-loop thread; its first step runs in a later
  // pass, never inside `spawn`. On a shut-down run loop the task is refused (logged) and
  // returned aborted.
  std::shared_ptr<RunLoopTask> spawn(Task<void> task);
  template <class F>
    requires(!detail::is_task<std::decay_t<F>>::value)
  std::shared_ptr<RunLoopTask> spawn(F&& make) {
    return spawn(make_task(std::forward<F>(make)));
  }

  // Drives `task` to completion on the run-loop thread. Meanwhile only this run loop's own
  // work runs (posted closures, task resumptions, timers), in its private mode. Refused with
  // `NestedBlockOn` inside another `block_on` and with `ShutDown` on a shut-down run loop;
  // `TimedOut` (the task destroyed) when `limit` passes first on the run loop's clock.
  // Rethrows what escaped the task.
  template <class T>
  std::expected<T, WaitError> block_on(Task<T> task, Limit limit = std::nullopt);
  template <class F>
    requires(!detail::is_task<std::decay_t<F>>::value)
  auto block_on(F&& make, Limit limit = std::nullopt) {
    return block_on(make_task(std::forward<F>(make)), limit);
  }

  // A one-shot timer on this run loop; it lives as long as the returned handle.
  Handle schedule(Duration delay, TimerCallback callback);

  PlatformRunLoop& platform() noexcept { return *platform_; }
  bool is_shut_down() const noexcept { return shut_down_.load(); }
  // Entries (live or dead) in the task list; for tests.
  std::size_t task_list_size() const;

 private:
  friend class RunLoop;
  // The wait loop of `block_on`; an error when it ended without the task finishing.
  std::optional<WaitError> drive(detail::BlockOnDriver& driver, std::coroutine_handle<> root, Limit limit);

  std::unique_ptr<PlatformRunLoop> platform_;
  std::shared_ptr<std::atomic<bool>> shut_down_flag_;
  mutable std::mutex tasks_lock_;
  std::vector<std::weak_ptr<RunLoopTask>> tasks_;
  std::atomic<bool> shut_down_{false};
};

// Told when the run loop ends, before queued work is discarded.
class ShutdownHook {
 public:
  virtual ~ShutdownHook() = default;
  virtual void on_shutdown() = 0;
};

// One count of the run loop; releasing it (on the run-loop thread) undoes the count, and
// releasing the last one shuts the run loop down.
class [[nodiscard]] RunLoopGuard {
 public:
  explicit RunLoopGuard(std::shared_ptr<RunLoopLocal> local) : local_(std::move(local)) {}
  RunLoopGuard(RunLoopGuard&& other) noexcept : local_(std::move(other.local_)) {}
  RunLoopGuard& operator=(RunLoopGuard&& other) noexcept;
  RunLoopGuard(const RunLoopGuard&) = delete;
  RunLoopGuard& operator=(const RunLoopGuard&) = delete;
  ~RunLoopGuard() { release(); }

  const std::shared_ptr<RunLoopLocal>& local() const noexcept { return local_; }
  void release() noexcept;

 private:
  std::shared_ptr<RunLoopLocal> local_;
};

class RunLoop {
 public:
  static std::expected<RunLoopGuard, RunLoopInitError> init();
  static std::expected<std::shared_ptr<RunLoopLocal>, RunLoopInitError> current_local();
  static bool is_run_loop_thread();
  static std::optional<RunLoopSender> sender();
  // Registers a party to be told at the final shutdown; dead entries are pruned first.
  static void register_shutdown_hook(std::weak_ptr<ShutdownHook> hook);
  static bool in_block_on() noexcept;

 private:
  friend class RunLoopGuard;
  static void shutdown() noexcept;
};

namespace detail {

// Resumes the suspension point of a `block_on`; wakes the wait from any thread.
class BlockOnDriver final : public Driver {
 public:
  BlockOnDriver(RunLoopSender sender, std::coroutine_handle<> root) : sender_(std::move(sender)), resume_(root.address()) {}
  void schedule_resume(std::coroutine_handle<> handle) override {
    resume_.store(handle.address());
    if (!woken_.exchange(true)) {
      sender_.send([] {});  // ends the platform wait step
    }
  }
  // The point to resume when woken since the last call, else null.
  std::coroutine_handle<> take_wake() noexcept {
    return woken_.exchange(false) ? std::coroutine_handle<>::from_address(resume_.load()) : nullptr;
  }

 private:
  RunLoopSender sender_;
  std::atomic<void*> resume_;
  std::atomic<bool> woken_{true};
};

void log_refused_block_on(WaitError error);

}  // namespace detail

template <class T>
std::expected<T, WaitError> RunLoopLocal::block_on(Task<T> task, Limit limit) {
  if (!detail::enter_block_on()) {
    detail::log_refused_block_on(WaitError::NestedBlockOn);
    return std::unexpected(WaitError::NestedBlockOn);
  }
  struct Leave {
    ~Leave() { detail::leave_block_on(); }
  } leave;
  if (is_shut_down()) {
    detail::log_refused_block_on(WaitError::ShutDown);
    return std::unexpected(WaitError::ShutDown);
  }
  if (!task) {
    throw std::invalid_argument("block_on of an empty task");
  }
  auto driver = std::make_shared<detail::BlockOnDriver>(new_sender(), task.handle());
  task.handle().promise().driver = driver;
  if (auto error = drive(*driver, task.handle(), limit)) {
    return std::unexpected(*error);
  }
  if constexpr (std::is_void_v<T>) {
    task.take_result();
    return {};
  } else {
    return task.take_result();
  }
}

// A Wakeable that is ready `delay` after it is awaited; awaited on `run_loop`'s thread.
class Sleep {
 public:
  Sleep(std::weak_ptr<RunLoopLocal> run_loop, Duration delay) : run_loop_(std::move(run_loop)), delay_(delay) {}
  bool is_ready() const noexcept { return delay_ <= Duration::zero(); }
  void set_waker(std::function<void()> waker);
  void take() const noexcept {}

 private:
  std::weak_ptr<RunLoopLocal> run_loop_;
  Duration delay_;
  Handle timer_;
};

inline Sleep sleep_for(const std::shared_ptr<RunLoopLocal>& run_loop, Duration delay) { return Sleep(run_loop, delay); }

// The grid of the run loop's clock on which slow periodic checks of the GUI thread come due
// (telemetry that waits for a change, parameter values that did not change for a while): all
// of them, of every editor in the process, in the same pass, so that while nothing changes they
// wake the host's thread once per step, however many there are.
inline constexpr Duration kRestGrid = std::chrono::milliseconds(100);

// The delay from `now` to the first instant at least `at_least` later that is a whole multiple
// of `grid` on the run loop's clock (`at_least` itself when `grid` is not positive).
Duration delay_to_grid(Instant now, Duration at_least, Duration grid = kRestGrid) noexcept;

}  // namespace zev_run_loop

template <>
struct fmt::formatter<zev_run_loop::RunLoopInitError> : fmt::formatter<std::string_view> {
  auto format(zev_run_loop::RunLoopInitError error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zev_run_loop::display(error), ctx);
  }
};

template <>
struct fmt::formatter<zev_run_loop::WaitError> : fmt::formatter<std::string_view> {
  auto format(zev_run_loop::WaitError error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zev_run_loop::display(error), ctx);
  }
};
