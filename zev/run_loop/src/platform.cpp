#include "zev_run_loop/platform.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace zev_run_loop {

namespace pl = platform_run_loop;

namespace {

void run_pass(PlatformRunLoopState& state) noexcept {
  std::deque<PostedCallback> callbacks;
  std::vector<std::uint64_t> due;
  {
    std::lock_guard lock(state.lock);
    const Instant now = state.cf_run_loop->now();
    for (const auto& [handle, timer] : state.timers) {
      if (timer.deadline <= now) {
        due.push_back(handle);
      }
    }
    callbacks.swap(state.callbacks);
    for (std::uint64_t handle : due) {
      auto node = state.timers.extract(handle);
      state.firing.emplace(handle, std::move(node.mapped().callback));
    }
  }
  // Closures first, in the order posted, each destroyed right after it ran; then due timers.
  // Anything posted meanwhile waits for the next pass. A due timer stays cancellable until
  // its turn: a closure or an earlier timer of this pass may have let its handle go, and
  // with it whatever the callback reaches.
  while (!callbacks.empty()) {
    PostedCallback callback = std::move(callbacks.front());
    callbacks.pop_front();
    callback();
  }
  for (std::uint64_t handle : due) {
    TimerCallback callback;
    {
      std::lock_guard lock(state.lock);
      auto node = state.firing.extract(handle);
      if (node.empty()) {
        continue;  // cancelled or discarded meanwhile
      }
      callback = std::move(node.mapped());
    }
    callback();
  }
}

// The perform callback of the source and the callback of the platform timer.
void on_platform_callback(const std::weak_ptr<PlatformRunLoopState>& weak) noexcept {
  auto state = weak.lock();
  if (!state) {
    return;
  }
  run_pass(*state);
  std::lock_guard lock(state->lock);
  if (!state->timers.empty()) {
    PlatformRunLoop::schedule_wakeup(*state);
  }
}

void remove_registration(PlatformRunLoopState& state) {
  if (state.source) {
    state.cf_run_loop->remove_source(state.source, pl::kCommonModes);
    state.cf_run_loop->remove_source(state.source, state.mode);
    state.source.reset();
  }
  if (state.timer) {
    state.cf_run_loop->remove_timer(state.timer, pl::kCommonModes);
    state.cf_run_loop->remove_timer(state.timer, state.mode);
    state.timer.reset();
  }
}

}  // namespace

std::string private_mode_name(std::chrono::system_clock::time_point now) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  auto value = static_cast<std::uint64_t>(std::max<decltype(millis)>(millis, 0));
  std::string digits;
  do {
    digits.push_back(kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return std::string(kPrivateModePrefix) + digits;
}

PlatformRunLoopState::~PlatformRunLoopState() {
  if (cf_run_loop) {
    remove_registration(*this);
  }
}

bool post_to_platform(const std::weak_ptr<PlatformRunLoopState>& weak, PostedCallback callback) {
  auto state = weak.lock();
  if (!state) {
    return false;  // `callback` is destroyed here, on the posting thread
  }
  std::unique_lock lock(state->lock);
  if (state->shut_down) {
    lock.unlock();
    return false;
  }
  state->callbacks.push_back(std::move(callback));
  PlatformRunLoop::schedule_wakeup(*state);
  return true;
}

PlatformRunLoop::PlatformRunLoop()
    : state_(std::make_shared<PlatformRunLoopState>(private_mode_name(std::chrono::system_clock::now()),
                                                    pl::CfRunLoop::current())) {}

PlatformRunLoop::~PlatformRunLoop() { teardown(); }

void PlatformRunLoop::schedule_wakeup(PlatformRunLoopState& state) {
  if (state.shut_down) {
    return;
  }
  auto& loop = *state.cf_run_loop;
  if (state.timer) {
    loop.remove_timer(state.timer, pl::kCommonModes);
    loop.remove_timer(state.timer, state.mode);
    state.timer.reset();
  }
  // The source and the timer reach the state weakly: the state owns them, and a callback that
  // finds the state gone does nothing.
  const std::weak_ptr<PlatformRunLoopState> weak = state.weak_from_this();
  if (!state.callbacks.empty()) {
    if (!state.source) {
      state.source = pl::Source::create([weak] { on_platform_callback(weak); });
      loop.add_source(state.source, pl::kCommonModes);
      loop.add_source(state.source, state.mode);
    }
    state.source->signal();
    loop.wake_up();
    // No timer while closures are queued: the pass that runs them re-arms it.
    return;
  }
  const Instant now = loop.now();
  Instant deadline = pl::add_saturating(now, kIdleWakeup);
  if (!state.timers.empty()) {
    deadline = std::min_element(state.timers.begin(), state.timers.end(), [](const auto& a, const auto& b) {
                 return a.second.deadline < b.second.deadline;
               })->second.deadline;
  }
  const Duration delay = std::max(deadline - now, Duration::zero());
  state.timer = pl::Timer::create(pl::add_saturating(loop.now(), delay), [weak] { on_platform_callback(weak); });
  loop.add_timer(state.timer, pl::kCommonModes);
  loop.add_timer(state.timer, state.mode);
  loop.wake_up();
}

std::uint64_t PlatformRunLoop::schedule(Duration delay, TimerCallback callback) {
  const std::uint64_t handle = next_handle_++;
  std::unique_lock lock(state_->lock);
  if (state_->shut_down) {
    lock.unlock();
    return 0;  // `callback` is destroyed on return, with the lock released
  }
  const Instant deadline = pl::add_saturating(state_->cf_run_loop->now(), std::max(delay, Duration::zero()));
  state_->timers.emplace(handle, PlatformRunLoopState::ScheduledTimer{deadline, std::move(callback)});
  schedule_wakeup(*state_);
  return handle;
}

void PlatformRunLoop::unschedule(std::uint64_t handle) {
  TimerCallback removed;
  {
    std::lock_guard lock(state_->lock);
    if (state_->shut_down) {
      return;
    }
    if (auto node = state_->timers.extract(handle)) {
      removed = std::move(node.mapped().callback);
    } else if (auto firing = state_->firing.extract(handle)) {
      removed = std::move(firing.mapped());
    }
    schedule_wakeup(*state_);
  }
  // `removed` is destroyed here, after the lock is released: its destructor may post or
  // schedule.
}

void PlatformRunLoop::poll_once(PollSession& session, Duration max_wait) {
  std::string mode;
  {
    std::lock_guard lock(state_->lock);
    mode = state_->mode;
    // With nothing registered the private mode would end every wait at once; the idle
    // wake-up gives the wait something to sleep on.
    if (!state_->source && !state_->timer) {
      schedule_wakeup(*state_);
    }
  }
  const Duration slice = std::min(session.long_waits ? kLongSlice : kShortSlice, std::max(max_wait, Duration::zero()));
  state_->cf_run_loop->run_in_mode(mode, slice, true);
  if (!session.long_waits && now() - session.start >= kShortSlice) {
    session.long_waits = true;
  }
}

void PlatformRunLoop::teardown() {
  running_ = false;
  std::shared_ptr<pl::CfRunLoop> loop;
  std::deque<PostedCallback> callbacks;
  std::unordered_map<std::uint64_t, PlatformRunLoopState::ScheduledTimer> timers;
  std::unordered_map<std::uint64_t, TimerCallback> firing;
  {
    std::lock_guard lock(state_->lock);
    loop = state_->cf_run_loop;
    state_->shut_down = true;
    remove_registration(*state_);
    callbacks.swap(state_->callbacks);
    timers.swap(state_->timers);
    firing.swap(state_->firing);
  }
  loop->stop();
  loop->wake_up();
  // Discarded unrun, closures in queue order, then timers.
  while (!callbacks.empty()) {
    callbacks.pop_front();
  }
  timers.clear();
  firing.clear();
}

void PlatformRunLoop::run() {
  running_ = true;
  const std::uint64_t handle = next_handle_++;
  {
    std::lock_guard lock(state_->lock);
    if (!state_->shut_down) {
      // A timer that never comes due keeps the default mode from finishing for lack of work.
      state_->timers.emplace(handle, PlatformRunLoopState::ScheduledTimer{Instant::max(), [] {}});
      schedule_wakeup(*state_);
    }
  }
  while (running_) {
    const auto result = state_->cf_run_loop->run_in_mode(pl::kDefaultMode, Duration::max(), false);
    if (result == pl::RunResult::Finished || result == pl::RunResult::Stopped) {
      run_pass(*state_);
      running_ = false;
    }
  }
  unschedule(handle);
}

void PlatformRunLoop::stop() {
  running_ = false;
  std::shared_ptr<pl::CfRunLoop> loop;
  {
    std::lock_guard lock(state_->lock);
    loop = state_->cf_run_loop;
  }
  loop->stop();
}

std::string PlatformRunLoop::mode() const {
  std::lock_guard lock(state_->lock);
  return state_->mode;
}

Instant PlatformRunLoop::now() const { return state_->cf_run_loop->now(); }

PlatformSnapshot PlatformRunLoop::snapshot() const {
  std::lock_guard lock(state_->lock);
  PlatformSnapshot snapshot;
  snapshot.queued = state_->callbacks.size();
  snapshot.timers = state_->timers.size();
  snapshot.has_source = static_cast<bool>(state_->source);
  if (state_->timer && state_->timer->is_valid()) {
    snapshot.armed_fire_date = state_->timer->fire_date();
  }
  snapshot.shut_down = state_->shut_down;
  return snapshot;
}

}  // namespace zev_run_loop
