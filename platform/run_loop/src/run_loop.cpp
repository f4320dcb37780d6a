/*
 * Serves sources and timers on one thread while other threads register, signal and wake. One mutex
 * guards the modes, the clock and the flags; callbacks run with it released, so they may call back
 * into the loop. Each pass of `run_in_mode` performs signalled sources, fires due timers, checks
 * whether to return, and otherwise sleeps on the condition variable. `wake_up` ends that sleep and
 * also signals the eventfd for an outer loop. Signal a source before calling `wake_up`, since the
 * signal itself only sets a flag.
 */
#include "platform_run_loop/run_loop.hpp"

#include <sys/eventfd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace platform_run_loop {

namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const noexcept override { return std::chrono::steady_clock::now(); }
};

// Waits are cut into slices of at most this length so that far deadlines never reach the
// limits of the condition variable's time arithmetic.
constexpr Duration kLongestSleep = std::chrono::hours(1);

template <class T>
void erase_item(std::vector<std::shared_ptr<T>>& items, const std::shared_ptr<T>& item) {
  std::erase(items, item);
}

// Compares pointers, so the same object is kept once. The list of due timers uses this too, as a
// timer may be registered in both the default and the common modes.
template <class T>
void add_item(std::vector<std::shared_ptr<T>>& items, const std::shared_ptr<T>& item) {
  if (std::find(items.begin(), items.end(), item) == items.end()) {
    items.push_back(item);
  }
}

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

Instant FakeClock::now() const noexcept {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::advance(Duration by) noexcept {
  std::lock_guard lock(mutex_);
  now_ = add_saturating(now_, by);
}

Instant add_saturating(Instant at, Duration by) noexcept {
  // Subtracting from the limit, not adding to `at`, keeps the test itself from overflowing. For a
  // limit L and `by` = 10, a start later than L - 10 gives `Instant::max()`.
  if (by.count() > 0 && at.time_since_epoch().count() > std::numeric_limits<Duration::rep>::max() - by.count()) {
    return Instant::max();
  }
  return at + by;
}

std::uint64_t current_thread_id() noexcept { return static_cast<std::uint64_t>(::gettid()); }

std::shared_ptr<Source> Source::create(std::function<void()> perform) {
  // The constructor is private, so `make_shared` cannot reach it.
  return std::shared_ptr<Source>(new Source(std::move(perform)));
}

void Source::signal() noexcept { signalled_.store(true); }

bool Source::is_signalled() const noexcept { return signalled_.load(); }

std::shared_ptr<Timer> Timer::create(Instant fire_date, std::function<void()> callback) {
  return std::shared_ptr<Timer>(new Timer(fire_date, std::move(callback)));
}

CfRunLoop::CfRunLoop(std::uint64_t thread_id) : clock_(steady_clock()), thread_id_(thread_id) {}

std::shared_ptr<CfRunLoop> CfRunLoop::current() {
  // The thread holds one reference until it ends; a caller that keeps its copy keeps the loop
  // object alive after that.
  thread_local std::shared_ptr<CfRunLoop> loop(new CfRunLoop(current_thread_id()));
  return loop;
}

void CfRunLoop::add_source(const std::shared_ptr<Source>& source, std::string_view mode) {
  std::lock_guard lock(mutex_);
  add_item(modes_[std::string(mode)].sources, source);
}

// A source that a run has already collected is still performed once after its removal. The mode's
// entry stays in the map when its lists become empty.
void CfRunLoop::remove_source(const std::shared_ptr<Source>& source, std::string_view mode) {
  std::lock_guard lock(mutex_);
  if (auto it = modes_.find(mode); it != modes_.end()) {
    erase_item(it->second.sources, source);
  }
}

void CfRunLoop::add_timer(const std::shared_ptr<Timer>& timer, std::string_view mode) {
  std::lock_guard lock(mutex_);
  // A timer that has fired is no longer valid and cannot be registered again; repeating work needs
  // a new timer each time.
  if (timer->is_valid()) {
    add_item(modes_[std::string(mode)].timers, timer);
    signal_wake_fd();  // an outer loop re-reads the next fire date
  }
}

void CfRunLoop::remove_timer(const std::shared_ptr<Timer>& timer, std::string_view mode) {
  std::lock_guard lock(mutex_);
  if (auto it = modes_.find(mode); it != modes_.end()) {
    erase_item(it->second.timers, timer);
  }
}

// Call with the mutex held and use the lists only under it. The pointers stay good because map
// entries do not move and no method erases a mode. The default mode yields up to two entries, so
// an item registered in both is seen twice.
std::vector<const CfRunLoop::ModeItems*> CfRunLoop::items_for(std::string_view mode) const {
  std::vector<const ModeItems*> items;
  if (auto it = modes_.find(mode); it != modes_.end()) {
    items.push_back(&it->second);
  }
  if (mode == kDefaultMode) {
    if (auto it = modes_.find(kCommonModes); it != modes_.end()) {
      items.push_back(&it->second);
    }
  }
  return items;
}

RunResult CfRunLoop::run_in_mode(std::string_view mode, Duration seconds, bool return_after_source_handled) {
  // The length of a run is measured in real time even when `clock_` is a fake, which affects
  // timers only. A negative duration counts as zero.
  const Instant real_deadline = add_saturating(std::chrono::steady_clock::now(), std::max(seconds, Duration::zero()));
  std::unique_lock lock(mutex_);
  ++run_depth_;
  // Declared after `lock`, so it is destroyed first, while the lock object still exists. If a
  // callback throws, the mutex is free at that point and must be taken again before the depth is
  // changed.
  struct DepthGuard {
    std::unique_lock<std::mutex>& lock;
    int& depth;
    ~DepthGuard() {
      if (!lock.owns_lock()) {
        lock.lock();
      }
      --depth;
    }
  } depth_guard{lock, run_depth_};

  for (;;) {
    auto items = items_for(mode);
    const bool empty = std::all_of(items.begin(), items.end(), [](const ModeItems* m) {
      return m->sources.empty() && m->timers.empty();
    });
    // Checked in every pass: a run whose last timer has fired and which has no source ends here
    // before its deadline.
    if (empty) {
      return RunResult::Finished;
    }

    // Sources first: every signalled one is performed once.
    std::vector<std::shared_ptr<Source>> ready;
    for (const ModeItems* m : items) {
      for (const auto& source : m->sources) {
        // The flag is cleared before the callback runs, so a signal given during it counts for the
        // next pass. The exchange also lets a source listed twice through only once.
        if (source->signalled_.exchange(false)) {
          ready.push_back(source);
        }
      }
    }
    if (!ready.empty()) {
      // The mutex is not recursive, so a callback that adds a timer or starts a nested run would
      // deadlock if it were held. The shared pointers in `ready` keep the sources alive even if a
      // callback removes them.
      lock.unlock();
      for (const auto& source : ready) {
        source->perform_();
      }
      lock.lock();
    }

    // Then due timers, earliest first; a fired timer leaves every mode.
    std::vector<std::shared_ptr<Timer>> due;
    // Read after the sources have run, so a timer that became due in the meantime still fires in
    // this pass.
    const Instant now = clock_->now();
    // Looked up again because a callback may have added the first item to a mode that had no entry
    // before.
    for (const ModeItems* m : items_for(mode)) {
      for (const auto& timer : m->timers) {
        if (timer->is_valid() && timer->fire_date_ <= now) {
          add_item(due, timer);
        }
      }
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->fire_date_ < b->fire_date_; });
    // All due timers are invalidated and removed before the first callback runs; otherwise a
    // nested run inside a callback could fire the same timer again.
    for (const auto& timer : due) {
      timer->valid_.store(false);
      for (auto& [name, m] : modes_) {
        erase_item(m.timers, timer);
      }
    }
    if (!due.empty()) {
      lock.unlock();
      for (const auto& timer : due) {
        timer->callback_();
      }
      lock.lock();
    }

    // Placed after the timers, so those that are due fire even in a pass that ends because of a
    // source.
    if (return_after_source_handled && !ready.empty()) {
      return RunResult::HandledSource;
    }
    if (stop_requested_) {
      // Cleared by the run that sees it, the innermost one, so the runs around it continue.
      stop_requested_ = false;
      return RunResult::Stopped;
    }
    const Instant real_now = std::chrono::steady_clock::now();
    // Checked only after serving, which is why a zero duration still gets one full pass.
    if (real_now >= real_deadline) {
      return RunResult::TimedOut;
    }
    // Callbacks may have signalled or registered something, so look once more before sleeping.
    if (!ready.empty() || !due.empty()) {
      continue;
    }

    // Nothing to do: sleep until woken, the run's end or the earliest timer of the mode.
    items = items_for(mode);
    // `signal` takes no mutex, so a source may have been signalled since its flag was read above.
    // Sleeping now could leave it waiting until the next wake-up.
    if (any_signalled(items)) {
      continue;
    }
    Instant wake_at = std::min(real_deadline, add_saturating(real_now, kLongestSleep));
    const Instant clock_now = clock_->now();
    for (const ModeItems* m : items) {
      for (const auto& timer : m->timers) {
        if (timer->is_valid()) {
          // Timer dates belong to the loop's clock, but the wait uses real time, so only the
          // remaining time is carried over. With the clock at 1 h and a timer at 1 h + 5 ms, the
          // sleep ends 5 ms after `real_now`.
          wake_at = std::min(wake_at, add_saturating(real_now, timer->fire_date_ - clock_now));
        }
      }
    }
    // A `wake_up` that came while callbacks were running has left `wake_pending_` set, so the wait
    // returns at once and the wake-up is not lost.
    wake_.wait_until(lock, wake_at, [this] { return wake_pending_ || stop_requested_; });
    wake_pending_ = false;
  }
}

bool CfRunLoop::any_signalled(const std::vector<const ModeItems*>& items) const {
  for (const ModeItems* m : items) {
    for (const auto& source : m->sources) {
      if (source->is_signalled()) {
        return true;
      }
    }
  }
  return false;
}

void CfRunLoop::stop() noexcept {
  std::lock_guard lock(mutex_);
  // Without this check a stop on an idle loop would be remembered and end the next run.
  if (run_depth_ > 0) {
    stop_requested_ = true;
    wake_.notify_all();
  }
}

void CfRunLoop::wake_up() noexcept {
  std::lock_guard lock(mutex_);
  // Set even when no run is active, so the first sleep of the next run returns at once.
  wake_pending_ = true;
  wake_.notify_all();
  signal_wake_fd();
}

CfRunLoop::~CfRunLoop() = default;

int CfRunLoop::wake_fd() {
  std::lock_guard lock(mutex_);
  if (!wake_fd_) {
    // Non-blocking, so that reads and writes made under the mutex cannot stall. If creation fails
    // the holder stays empty, and the next call tries again.
    wake_fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  }
  return wake_fd_.get();
}

void CfRunLoop::drain_wake_fd() noexcept {
  std::lock_guard lock(mutex_);
  // One read sets the counter back to zero however many wake-ups it stands for.
  if (wake_fd_ && wake_fd_signalled_) {
    eventfd_t value = 0;
    (void)::eventfd_read(wake_fd_.get(), &value);
    wake_fd_signalled_ = false;
  }
}

// The flag limits this to one write until the descriptor is drained: ten wake-ups in a row cost
// one system call. During an outer pass on the loop's own thread the call is only noted in
// `outer_pass_dirty_`.
void CfRunLoop::signal_wake_fd() noexcept {
  if (outer_pass_depth_ > 0 && current_thread_id() == thread_id_) {
    outer_pass_dirty_ = true;
    return;
  }
  if (wake_fd_ && !wake_fd_signalled_) {
    (void)::eventfd_write(wake_fd_.get(), 1);
    wake_fd_signalled_ = true;
  }
}

void CfRunLoop::begin_outer_pass() noexcept {
  std::lock_guard lock(mutex_);
  // Only the outermost pass clears the mark; a nested one would otherwise erase what was noted
  // before it began.
  if (outer_pass_depth_++ == 0) outer_pass_dirty_ = false;
}

bool CfRunLoop::end_outer_pass() noexcept {
  std::lock_guard lock(mutex_);
  if (outer_pass_depth_ > 0) --outer_pass_depth_;
  // The mark is left set, so after a nested pass the outer one reports the same activity.
  return outer_pass_dirty_;
}

bool CfRunLoop::has_signalled_source(std::string_view mode) const {
  std::lock_guard lock(mutex_);
  return any_signalled(items_for(mode));
}

// The date is on the loop's clock; compare it with `now()`, not with real time, when a fake clock
// is set.
std::optional<Instant> CfRunLoop::next_fire_date(std::string_view mode) const {
  std::lock_guard lock(mutex_);
  std::optional<Instant> next;
  for (const ModeItems* m : items_for(mode)) {
    for (const auto& timer : m->timers) {
      if (timer->is_valid() && (!next || timer->fire_date_ < *next)) {
        next = timer->fire_date_;
      }
    }
  }
  return next;
}

// `clock()` copies the pointer under the mutex, and the clock is then read without it. The copy
// keeps the clock alive if `set_clock` replaces it meanwhile.
Instant CfRunLoop::now() const noexcept { return clock()->now(); }

std::shared_ptr<Clock> CfRunLoop::clock() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

void CfRunLoop::set_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(mutex_);
  // A null pointer restores the real clock, so `clock_` is never empty and can be used without a
  // check.
  clock_ = clock ? std::move(clock) : steady_clock();
}

int CfRunLoop::run_depth() const {
  std::lock_guard lock(mutex_);
  return run_depth_;
}

std::size_t CfRunLoop::timer_count(std::string_view mode) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const ModeItems* m : items_for(mode)) {
    count += static_cast<std::size_t>(std::count_if(m->timers.begin(), m->timers.end(),
                                                    [](const auto& t) { return t->is_valid(); }));
  }
  return count;
}

}  // namespace platform_run_loop
