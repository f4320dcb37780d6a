// The process-wide pool of threads for work that may block (file and folder work), so
// that it never runs on the host's GUI thread.
//
// A job is a one-shot callable that produces a value. spawn_worker_job queues it and
// returns a JobHandle: a Wakeable (kalvor_sync/wakeable.hpp) that the run loop's task type
// awaits, resuming on its own thread when the result has come:
//
//     auto presets = co_await kalvor_worker_pool::spawn_worker_job([path] { return load_presets(path); });
//     if (!presets) { log(presets.error().display()); }  // the job threw: its message
//
// Threads are named "kalvor-worker-pool" and started on demand: one per submission while
// queued jobs outnumber idle workers, at most 500. The pool lives while someone holds a
// Pool (every JobHandle holds one). When the last one goes nobody waits: the workers
// finish every queued job, linger idle for a while so that the next job finds them
// (Pool::shared takes a lingering pool back), and then end on their own. Threads are
// detached at start and own a share of the pool's state, so nothing they touch is freed
// under them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "kalvor_sync/wakeable.hpp"

namespace kalvor_worker_pool {

inline constexpr std::size_t kMaxThreads = 500;
inline constexpr const char* kThreadName = "kalvor-worker-pool";
inline constexpr const char* kDroppedMessage = "kalvor_worker_pool job was dropped without running";
inline constexpr const char* kSpawnFailedMessage = "failed to spawn kalvor_worker_pool thread";

enum class JobErrorKind : std::uint8_t {
  Failed,       // the work threw; `failure` holds what it threw
  Dropped,      // the job was discarded before it ran
  SpawnFailed,  // no worker could be started to run it
  NotReady,     // take() before the result came, or a second time
};

struct JobError {
  JobErrorKind kind;
  std::string message;
  std::exception_ptr failure;  // set for Failed: rethrow it to let the failure go on

  std::string display() const { return message; }
  static JobError from_current_exception();
};

struct PoolOptions {
  std::size_t max_threads = kMaxThreads;
  // How long idle workers stay after the last Pool has gone.
  std::chrono::milliseconds idle_linger{30'000};
  // Starts a detached thread that runs `body`; false when none could be started.
  // Empty: std::thread. Tests put their own here to watch threads end or fail.
  std::function<bool(std::function<void()> body)> start_thread;
};

struct PoolStats {
  std::size_t threads = 0;  // started and not yet ended
  std::size_t idle = 0;     // waiting for work
  std::size_t queued = 0;   // jobs not yet taken by a worker
};

namespace detail {

struct QueuedJob {
  virtual ~QueuedJob() = default;
  virtual void run() noexcept = 0;
  virtual void fail(JobError error) noexcept = 0;
};

struct WorkerPoolShared;

// Counts one holder of a pool; the last one to go starts the shutdown.
class PoolOwner {
 public:
  explicit PoolOwner(std::shared_ptr<WorkerPoolShared> shared);
  ~PoolOwner();
  PoolOwner(const PoolOwner&) = delete;
  PoolOwner& operator=(const PoolOwner&) = delete;
  const std::shared_ptr<WorkerPoolShared>& shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<WorkerPoolShared> shared_;
};

// Queues the job; when no worker exists or can be started the job is failed at once.
void schedule(WorkerPoolShared& shared, const std::shared_ptr<WorkerPoolShared>& share,
              std::unique_ptr<QueuedJob> job);
PoolStats stats(WorkerPoolShared& shared);

// The one-shot channel between a job and its handle.
template <class T>
class ResultSlot {
 public:
  using Outcome = std::expected<T, JobError>;

  void complete(Outcome outcome) noexcept {
    std::function<void()> waker;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Pending) return;
      state_ = State::Ready;
      if (abandoned_) {
        waker_ = nullptr;
      } else {
        outcome_.emplace(std::move(outcome));
        waker = std::move(waker_);
        waker_ = nullptr;
      }
      if (!waker) return;
      waking_ = std::this_thread::get_id();
    }
    // Called without the lock (the waker may take the result at once); abandon() waits
    // for it so that a waker never runs after its handle has gone.
    waker();
    std::lock_guard lock(mutex_);
    waking_ = std::thread::id();
    woken_.notify_all();
  }

  bool is_ready() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Pending;
  }

  void set_waker(std::function<void()> waker) {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Pending) {
        waker_ = std::move(waker);
        return;
      }
    }
    if (waker) waker();
  }

  Outcome take() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Ready || !outcome_) {
      return std::unexpected(JobError{JobErrorKind::NotReady, "kalvor_worker_pool job result is not available", {}});
    }
    state_ = State::Taken;
    Outcome outcome = std::move(*outcome_);
    outcome_.reset();
    return outcome;
  }

  // The handle has gone: its waker is never called and the result is dropped.
  void abandon() noexcept {
    std::optional<Outcome> dropped;
    std::function<void()> waker;
    {
      std::unique_lock lock(mutex_);
      abandoned_ = true;
      waker = std::move(waker_);
      if (waking_ != std::thread::id() && waking_ != std::this_thread::get_id()) {
        woken_.wait(lock, [&] { return waking_ == std::thread::id(); });
      }
      dropped = std::move(outcome_);
      outcome_.reset();
    }
  }

 private:
  enum class State : std::uint8_t { Pending, Ready, Taken };
  mutable std::mutex mutex_;
  State state_ = State::Pending;
  bool abandoned_ = false;
  std::optional<Outcome> outcome_;
  std::function<void()> waker_;
  std::thread::id waking_;  // the thread running the waker, while it runs
  std::condition_variable woken_;
};

template <class T, class F>
class Job final : public QueuedJob {
 public:
  Job(std::shared_ptr<ResultSlot<T>> slot, F work) : slot_(std::move(slot)), work_(std::move(work)) {}
  // A job discarded before it ran closes its channel without a value.
  ~Job() override {
    if (slot_) slot_->complete(std::unexpected(JobError{JobErrorKind::Dropped, kDroppedMessage, {}}));
  }

  void run() noexcept override {
    std::expected<T, JobError> outcome = std::unexpected(JobError{JobErrorKind::Dropped, kDroppedMessage, {}});
    try {
      if constexpr (std::is_void_v<T>) {
        std::move(work_)();
        outcome = {};
      } else {
        outcome = std::move(work_)();
      }
    } catch (...) {
      outcome = std::unexpected(JobError::from_current_exception());
    }
    send(std::move(outcome));
  }

  void fail(JobError error) noexcept override { send(std::unexpected(std::move(error))); }

 private:
  void send(std::expected<T, JobError> outcome) noexcept {
    auto slot = std::move(slot_);
    slot->complete(std::move(outcome));
  }

  std::shared_ptr<ResultSlot<T>> slot_;
  F work_;
};

}  // namespace detail

template <class T>
class JobHandle;

// A share of one pool. Copies share the pool; the last one to go shuts it down.
class Pool {
 public:
  // The process-wide pool: the live one, a lingering one taken back, or a new one.
  static Pool shared();
  // A pool of its own, not the process-wide one.
  static Pool create(PoolOptions options);

  template <class F>
  JobHandle<std::invoke_result_t<std::decay_t<F>&&>> spawn(F&& work) const;

  PoolStats stats() const { return detail::stats(*owner_->shared()); }
  bool operator==(const Pool& other) const noexcept { return owner_->shared() == other.owner_->shared(); }

 private:
  template <class T>
  friend class JobHandle;
  Pool() = default;
  explicit Pool(std::shared_ptr<detail::PoolOwner> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<detail::PoolOwner> owner_;
};

// The awaitable result of one job; satisfies kalvor_sync::Wakeable. The waker is called
// exactly once, on the worker thread when the result comes or at once when it is already
// there; never after the handle has gone. Dropping the handle discards the result; the
// job still runs.
template <class T>
class JobHandle {
 public:
  using Outcome = std::expected<T, JobError>;

  JobHandle(JobHandle&&) noexcept = default;
  JobHandle& operator=(JobHandle&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
      pool_ = std::move(other.pool_);
    }
    return *this;
  }
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;
  ~JobHandle() { release(); }

  bool is_ready() const { return slot_ && slot_->is_ready(); }
  void set_waker(std::function<void()> waker) {
    if (slot_) slot_->set_waker(std::move(waker));
  }
  // The job's value or its failure; NotReady before the result has come.
  Outcome take() {
    if (!slot_) return std::unexpected(JobError{JobErrorKind::NotReady, "kalvor_worker_pool job handle is empty", {}});
    return slot_->take();
  }

 private:
  friend class Pool;
  JobHandle(std::shared_ptr<detail::ResultSlot<T>> slot, Pool pool) : slot_(std::move(slot)), pool_(std::move(pool)) {}
  void release() noexcept {
    if (slot_) {
      slot_->abandon();
      slot_.reset();
    }
    pool_.owner_.reset();
  }

  std::shared_ptr<detail::ResultSlot<T>> slot_;
  Pool pool_;
};

template <class F>
JobHandle<std::invoke_result_t<std::decay_t<F>&&>> Pool::spawn(F&& work) const {
  using T = std::invoke_result_t<std::decay_t<F>&&>;
  auto slot = std::make_shared<detail::ResultSlot<T>>();
  JobHandle<T> handle(slot, *this);
  detail::schedule(*owner_->shared(), owner_->shared(),
                   std::make_unique<detail::Job<T, std::decay_t<F>>>(std::move(slot), std::forward<F>(work)));
  return handle;
}

// Runs `work` on the process-wide pool.
template <class F>
auto spawn_worker_job(F&& work) {
  return Pool::shared().spawn(std::forward<F>(work));
}

static_assert(kalvor_sync::Wakeable<JobHandle<int>>);
static_assert(kalvor_sync::Wakeable<JobHandle<void>>);

}  // namespace kalvor_worker_pool
