/*
 * Keeps one run loop for the process, owned by the thread that first initialized it, and lets
 * other threads hand work to it. Sent closures and the wakes of spawned tasks go through the
 * platform queue and run on the run loop thread; timers live in the platform layer and are
 * cancelled through handles. A blocking wait alternates between resuming woken coroutines and
 * polling the platform. Inits are counted, and the last release refuses new sends, calls the
 * hooks, discards queued work and aborts the tasks, in that order.
 */
#include "zev_run_loop/run_loop.hpp"

#include <limits>
#include <thread>

#include "tesk_log/log.hpp"

namespace zev_run_loop {

namespace {

// init_lock is held for the whole of init and shutdown; the other locks are taken one at a time
// inside it.
struct ProcessState {
  std::mutex init_lock;
  std::atomic<std::size_t> init_count{0};
  std::mutex owner_lock;
  // Set after process_run_loop and cleared before it. current_local compares the owner first, so
  // it does not read the pointer while another thread's init writes it.
  std::optional<std::thread::id> owner_thread;
  std::shared_ptr<RunLoopLocal> process_run_loop;
  std::mutex sender_lock;
  std::optional<RunLoopSender> process_sender;
  std::mutex hooks_lock;
  std::vector<std::weak_ptr<ShutdownHook>> shutdown_hooks;
  std::atomic<bool> in_block_on{false};
};

// Never destroyed: senders and guards may outlive static destruction order.
ProcessState& process() {
  static ProcessState* state = new ProcessState();
  return *state;
}

}  // namespace

std::string_view display(RunLoopInitError error) noexcept {
  switch (error) {
    case RunLoopInitError::NotInitialized:
      return "RunLoop is not initialized. Call RunLoop::init() first";
    case RunLoopInitError::WrongThread:
      return "RunLoop::init() must be called from the run loop thread. Tests that use the run loop must run one "
             "at a time: give them the CTest property RUN_SERIAL.";
  }
  return "RunLoop error";
}

std::string_view display(WaitError error) noexcept {
  switch (error) {
    case WaitError::NotInitialized:
      return display(RunLoopInitError::NotInitialized);
    case WaitError::WrongThread:
      return display(RunLoopInitError::WrongThread);
    case WaitError::NestedBlockOn:
      return "Nested RunLoop::block_on refused: the run loop thread is already blocked in one";
    case WaitError::ShutDown:
      return "Cannot block on shut down RunLoop";
    case WaitError::TimedOut:
      return "Timed out waiting for work on the run loop thread";
  }
  return "RunLoop wait error";
}

WaitError to_wait_error(RunLoopInitError error) noexcept {
  return error == RunLoopInitError::WrongThread ? WaitError::WrongThread : WaitError::NotInitialized;
}

// ---- sender ------------------------------------------------------------------------------

bool RunLoopSender::send(PostedCallback callback) const {
  auto flag = shut_down_flag_.lock();
  if (!flag || flag->load()) {
    return false;  // `callback` is destroyed here, on the calling thread
  }
  if (!post_to_platform(platform_state_, std::move(callback))) {
    return false;
  }
  // The closure may have been queued just before shutdown set the flag, and teardown then discards
  // it unrun, so the flag is read again and such a send reports false.
  return !flag->load();
}

// ---- tasks -------------------------------------------------------------------------------

void RunLoopTask::schedule_resume(std::coroutine_handle<> handle) {
  auto flag = sender_.shut_down_flag_.lock();
  if (!flag || flag->load()) {
    return;
  }
  // The queued closure owns a reference to the task, which therefore lives at least until this
  // wake has run or been discarded.
  post_to_platform(sender_.platform_state_, [self = shared_from_this(), handle]() noexcept { self->poll(handle); });
}

void RunLoopTask::poll(std::coroutine_handle<> handle) noexcept {
  // Several wakes may be queued for one task, and it may finish or be aborted before the later
  // ones run. The handle then points into a destroyed frame, so the state is checked before the
  // handle is used.
  if (outcome_ != TaskOutcome::Pending || aborted_.load()) {
    return;
  }
  if (!future_) {
    outcome_ = TaskOutcome::Failed;
    failure_ = nullptr;
    return;
  }
  // Whatever escapes the coroutine is caught by its promise; the root's is the task's failure.
  handle.resume();
  // The root decides whether the task is over, whichever coroutine was resumed. Its exception is
  // copied out before the reset destroys the promise that holds it.
  if (future_.done()) {
    failure_ = future_.handle().promise().exception;
    outcome_ = failure_ ? TaskOutcome::Failed : TaskOutcome::Completed;
    future_.reset();
  }
}

void RunLoopTask::abort() {
  // Set before the frame is destroyed, so a wake still queued returns from poll without resuming
  // it. The outcome stays Pending.
  aborted_.store(true);
  future_.reset();
}

// ---- timers ------------------------------------------------------------------------------

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The timer held so far is cancelled before it is replaced. The source's id becomes 0, so its
    // own later cancel leaves the moved timer alone.
    cancel();
    run_loop_ = std::move(other.run_loop_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Handle::cancel() {
  if (id_ == 0) {
    return;
  }
  if (auto run_loop = run_loop_.lock()) {
    run_loop->platform().unschedule(id_);
  }
  id_ = 0;
}

void Sleep::set_waker(std::function<void()> waker) {
  auto run_loop = run_loop_.lock();
  if (!run_loop || run_loop->is_shut_down()) {
    return;  // never resumes; the task is aborted with its run loop
  }
  // The delay counts from this call, not from when the sleep was made.
  timer_ = run_loop->schedule(delay_, [waker = std::move(waker)] { waker(); });
}

// Returns a delay, not an instant. With a grid of 100 ms, a clock 30 ms past a multiple and
// at_least of 50 ms, the earliest instant is 80 ms past it, so 20 ms are added and the result is
// 70 ms.
Duration delay_to_grid(Instant now, Duration at_least, Duration grid) noexcept {
  at_least = std::max(at_least, Duration::zero());
  if (grid <= Duration::zero()) return at_least;
  const auto earliest = platform_run_loop::add_saturating(now, at_least).time_since_epoch().count();
  const auto step = grid.count();
  // The first multiple of the step at or after the earliest instant; an instant before the
  // clock's epoch or one so far off that the next multiple overflows is taken as it is.
  const auto rest = earliest % step;
  // The remainder takes the sign of the dividend: with a step of 100, an earliest of -30 would
  // leave a rest of -30 and add 130, more than a whole step.
  if (earliest < 0 || rest == 0 || earliest > std::numeric_limits<Duration::rep>::max() - step) return at_least;
  return at_least + Duration(step - rest);
}

// ---- run loop ----------------------------------------------------------------------------

RunLoopLocal::RunLoopLocal()
    : platform_(std::make_unique<PlatformRunLoop>()), shut_down_flag_(std::make_shared<std::atomic<bool>>(false)) {}

RunLoopLocal::~RunLoopLocal() {
  shut_down_.store(true);
  std::size_t alive = 0;
  {
    std::lock_guard lock(tasks_lock_);
    for (const auto& task : tasks_) {
      alive += task.expired() ? 0 : 1;
    }
  }
  if (alive > 0) {
    TESK_LOG_WARN(kLogTarget, "Warning: RunLoop dropped with {} active tasks", alive);
  }
  // Discards queued closures and timers, whose destructors may call back, so tasks_lock_ has to be
  // free by now.
  platform_.reset();
}

RunLoopSender RunLoopLocal::new_sender() const {
  return RunLoopSender(platform_->weak_state(), shut_down_flag_, platform_run_loop::current_thread_id());
}

// The result is never null: after shutdown it is an aborted task, and for an empty task a failed
// one. Otherwise the body does not start here; its first resume is queued for a later pass.
std::shared_ptr<RunLoopTask> RunLoopLocal::spawn(Task<void> task) {
  auto spawned = std::make_shared<RunLoopTask>(new_sender(), std::move(task));
  if (is_shut_down()) {
    TESK_LOG_ERROR(kLogTarget, "Cannot spawn task on shut down RunLoop");
    spawned->abort();
    return spawned;
  }
  if (!spawned->future_) {
    spawned->outcome_ = TaskOutcome::Failed;
    return spawned;
  }
  spawned->future_.handle().promise().driver = spawned;
  {
    std::lock_guard lock(tasks_lock_);
    // The entry is weak, so the list does not keep a task alive. Expired entries are swept only
    // once the list has grown past the threshold.
    tasks_.push_back(spawned);
    if (tasks_.size() > kTaskPruneThreshold) {
      std::erase_if(tasks_, [](const auto& entry) { return entry.expired(); });
    }
  }
  spawned->schedule_resume(spawned->future_.handle());
  return spawned;
}

std::size_t RunLoopLocal::task_list_size() const {
  std::lock_guard lock(tasks_lock_);
  return tasks_.size();
}

Handle RunLoopLocal::schedule(Duration delay, TimerCallback callback) {
  const std::uint64_t id = platform_->schedule(delay, std::move(callback));
  return Handle(weak_from_this(), id);
}

std::optional<WaitError> RunLoopLocal::drive(detail::BlockOnDriver& driver, std::coroutine_handle<> root,
                                             Limit limit) {
  const Instant start = platform_->now();
  const Instant deadline = limit ? platform_run_loop::add_saturating(start, *limit) : Instant::max();
  PollSession session{start, false};
  for (;;) {
    // Wakes come before the shutdown and deadline tests, so work that is already woken gets its
    // turn even with a limit of zero. Polling starts only when no wake is left.
    if (auto resume = driver.take_wake()) {
      resume.resume();
      if (root.done()) {
        return std::nullopt;
      }
      continue;
    }
    if (is_shut_down()) {
      TESK_LOG_ERROR(kLogTarget, "RunLoop shut down during block_on; the blocked work is abandoned");
      return WaitError::ShutDown;
    }
    const Instant now = platform_->now();
    if (now >= deadline) {
      TESK_LOG_ERROR(kLogTarget, "block_on gave up after its limit of {} ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(*limit).count());
      return WaitError::TimedOut;
    }
    platform_->poll_once(session, deadline - now);
  }
}

namespace detail {

// True only for the caller that found the flag clear. A refused caller must not call
// leave_block_on, or it would clear the flag of the wait still running.
bool enter_block_on() noexcept { return !process().in_block_on.exchange(true); }

void leave_block_on() noexcept { process().in_block_on.store(false); }

void log_refused_block_on(WaitError error) {
  TESK_LOG_ERROR(kLogTarget, "block_on refused: {}", display(error));
}

}  // namespace detail

RunLoopGuard& RunLoopGuard::operator=(RunLoopGuard&& other) noexcept {
  if (this != &other) {
    release();
    local_ = std::move(other.local_);
  }
  return *this;
}

void RunLoopGuard::release() noexcept {
  if (local_) {
    RunLoop::shutdown();
    local_.reset();
  }
}

// The first init makes the calling thread the owner, and later ones must come from it until the
// count is back at zero. A call refused with WrongThread leaves the count as it was.
std::expected<RunLoopGuard, RunLoopInitError> RunLoop::init() {
  auto& p = process();
  std::lock_guard init(p.init_lock);
  if (p.init_count.load() == 0) {
    auto local = std::make_shared<RunLoopLocal>();
    auto sender = local->new_sender();
    p.process_run_loop = local;
    {
      std::lock_guard lock(p.sender_lock);
      p.process_sender = std::move(sender);
    }
    {
      std::lock_guard lock(p.owner_lock);
      p.owner_thread = std::this_thread::get_id();
    }
    p.init_count.store(1);
  } else if (is_run_loop_thread()) {
    p.init_count.fetch_add(1);
  } else {
    return std::unexpected(RunLoopInitError::WrongThread);
  }
  auto local = current_local();
  if (!local) {
    return std::unexpected(local.error());
  }
  return RunLoopGuard(std::move(*local));
}

std::expected<std::shared_ptr<RunLoopLocal>, RunLoopInitError> RunLoop::current_local() {
  auto& p = process();
  std::lock_guard lock(p.owner_lock);
  if (!p.owner_thread) {
    return std::unexpected(RunLoopInitError::NotInitialized);
  }
  if (*p.owner_thread != std::this_thread::get_id()) {
    return std::unexpected(RunLoopInitError::WrongThread);
  }
  // During shutdown the owner is still recorded, so it is the run loop's own flag that gives hooks
  // and destructors NotInitialized.
  if (!p.process_run_loop || p.process_run_loop->is_shut_down()) {
    return std::unexpected(RunLoopInitError::NotInitialized);
  }
  return p.process_run_loop;
}

bool RunLoop::is_run_loop_thread() {
  auto& p = process();
  std::lock_guard lock(p.owner_lock);
  return p.owner_thread && *p.owner_thread == std::this_thread::get_id();
}

std::optional<RunLoopSender> RunLoop::sender() {
  auto& p = process();
  std::lock_guard lock(p.sender_lock);
  return p.process_sender;
}

// Held weakly: registering does not keep a hook alive, and one that is gone by shutdown is
// skipped.
void RunLoop::register_shutdown_hook(std::weak_ptr<ShutdownHook> hook) {
  auto& p = process();
  std::lock_guard lock(p.hooks_lock);
  std::erase_if(p.shutdown_hooks, [](const auto& entry) { return entry.expired(); });
  p.shutdown_hooks.push_back(std::move(hook));
}

bool RunLoop::in_block_on() noexcept { return process().in_block_on.load(); }

void RunLoop::shutdown() noexcept {
  auto& p = process();
  // Held to the end, so a hook or destructor that runs during shutdown must not call init or
  // shutdown.
  std::lock_guard init(p.init_lock);
  if (p.init_count.load() == 0) {
    TESK_LOG_ERROR(kLogTarget, "RunLoop::shutdown without a matching RunLoop::init (ignored)");
    return;
  }
  // fetch_sub returns the count before the decrement: after two inits the first call gets 2 and
  // leaves, the second gets 1 and tears down.
  if (p.init_count.fetch_sub(1) != 1) {
    return;
  }
  if (auto local = p.process_run_loop) {
    // From here every send and every task wake is refused.
    local->shut_down_.store(true);
    local->shut_down_flag_->store(true);

    std::vector<std::weak_ptr<ShutdownHook>> hooks;
    {
      std::lock_guard lock(p.hooks_lock);
      // Swapped out so that hooks run without hooks_lock, which register_shutdown_hook takes.
      hooks.swap(p.shutdown_hooks);
    }
    for (const auto& weak : hooks) {
      if (auto hook = weak.lock()) {
        hook->on_shutdown();
      }
    }
    hooks.clear();

    local->platform_->teardown();

    // Tasks are aborted outside the list's lock: destroying a coroutine runs arbitrary
    // destructors, which may spawn or post.
    std::vector<std::shared_ptr<RunLoopTask>> alive;
    {
      std::lock_guard lock(local->tasks_lock_);
      for (const auto& weak : local->tasks_) {
        if (auto task = weak.lock()) {
          alive.push_back(std::move(task));
        }
      }
    }
    for (const auto& task : alive) {
      // One task's failure is logged and the rest are still aborted; an exception leaving this
      // noexcept function would end the process.
      try {
        task->abort();
      } catch (...) {
        TESK_LOG_ERROR(kLogTarget, "panic during task abort in shutdown (ignored to prevent crash): {}",
                       "Any { .. }");
      }
    }
    alive.clear();
    std::lock_guard lock(local->tasks_lock_);
    local->tasks_.clear();
  }
  {
    std::lock_guard lock(p.owner_lock);
    p.owner_thread.reset();
  }
  p.process_run_loop.reset();
  std::lock_guard lock(p.sender_lock);
  p.process_sender.reset();
}

}  // namespace zev_run_loop
