/*
 * Implements two repeating timers as chains of one-shot run-loop timers: a tick runs the callback
 * and then schedules the next tick, so the delay counts from the callback's end. The state sits in
 * a shared record that the timer object owns and the scheduled closure reaches weakly, so a
 * pending tick keeps neither the timer nor the loop alive. start sets the started flag and
 * schedules the first tick; stop clears the flag and cancels the pending one. The backoff variant
 * also adjusts its interval after each call. Nothing here is locked, so all of it belongs on the
 * run-loop thread.
 */
#include "zev_run_loop_timer/run_loop_timer.hpp"

#include <algorithm>
#include <utility>

namespace zev_run_loop_timer {

using zev_run_loop::Handle;
using zev_run_loop::RunLoopLocal;

struct RunLoopTimer::Record {
  Duration interval;
  std::function<void()> callback;
  // The latest scheduled tick, kept so that stop can cancel it.
  std::optional<Handle> scheduled;
  bool started = false;
};

namespace {

// Schedules the next tick; the tick reaches the run loop and the record weakly.
Handle schedule_tick(const std::shared_ptr<RunLoopLocal>& run_loop, const std::shared_ptr<RunLoopTimer::Record>& record);

void tick(const std::weak_ptr<RunLoopLocal>& weak_loop, const std::weak_ptr<RunLoopTimer::Record>& weak_record) {
  auto run_loop = weak_loop.lock();
  if (!run_loop || run_loop->is_shut_down()) {
    return;
  }
  // Holding the record here keeps the running callback alive even if it releases its own timer.
  // The started check ends the chain for a timer that was stopped.
  auto record = weak_record.lock();
  if (!record || !record->started) {
    return;
  }
  record->callback();
  // Fixed delay: the next call comes one interval after this one returned.
  std::optional<Handle> next;
  // Asked again because the callback may have shut the loop down.
  if (!run_loop->is_shut_down()) {
    next.emplace(schedule_tick(run_loop, record));
  }
  // Replacing the fired tick's handle cancels nothing: its timer has already left the map.
  record->scheduled = std::move(next);
}

Handle schedule_tick(const std::shared_ptr<RunLoopLocal>& run_loop, const std::shared_ptr<RunLoopTimer::Record>& record) {
  return run_loop->schedule(record->interval, [weak_loop = std::weak_ptr<RunLoopLocal>(run_loop),
                                               weak_record = std::weak_ptr<RunLoopTimer::Record>(record)] {
    tick(weak_loop, weak_record);
  });
}

}  // namespace

RunLoopTimer::RunLoopTimer(Duration interval, std::function<void()> callback)
    : record_(std::make_shared<Record>(Record{interval, std::move(callback), std::nullopt, false})) {}

RunLoopTimer::~RunLoopTimer() {
  if (record_) {
    stop();
  }
}

void RunLoopTimer::start(const std::shared_ptr<RunLoopLocal>& run_loop) {
  if (!record_ || record_->started) {
    return;
  }
  record_->started = true;
  // Without a usable loop the timer still counts as started, so a later start does nothing until
  // stop has been called.
  if (!run_loop || run_loop->is_shut_down()) {
    record_->scheduled.reset();
    return;
  }
  record_->scheduled = schedule_tick(run_loop, record_);
}

void RunLoopTimer::stop() {
  if (!record_) {
    return;  // moved from
  }
  record_->started = false;
  // The handle is taken out before it is cancelled, so a second stop finds nothing to cancel.
  if (auto handle = std::exchange(record_->scheduled, std::nullopt)) {
    handle->cancel();
  }
}

bool RunLoopTimer::is_started() const noexcept { return record_ && record_->started; }

}  // namespace zev_run_loop_timer

namespace zev_run_loop_timer {

struct BackoffTimer::Record {
  Pace pace;
  std::function<bool()> callback;
  std::optional<Handle> scheduled;
  bool started = false;
  // The delay before the next call; schedule_backoff also reads it to tell whether the timer rests
  // on the grid.
  Duration interval{};
  // Calls in a row that found nothing; start and a successful call set it back to zero.
  int idle_calls = 0;
};

namespace {

using BackoffRecord = BackoffTimer::Record;

Handle schedule_backoff(const std::shared_ptr<RunLoopLocal>& run_loop, const std::shared_ptr<BackoffRecord>& record);

// The pace after a call: back to the fastest after news, slower after `patience` quiet calls.
void pace_after(BackoffRecord& record, bool found) {
  if (found) {
    record.idle_calls = 0;
    record.interval = record.pace.fastest;
    return;
  }
  // With fastest 10 ms, slowest 100 ms and patience 2, quiet calls leave the interval at 10, 20,
  // 40, 80 and then 100: the first is within patience, and the fifth would give 160 but is capped.
  if (++record.idle_calls < record.pace.patience) return;
  record.interval = std::min(record.pace.slowest, std::max(record.interval * 2, record.pace.fastest));
}

void backoff_tick(const std::weak_ptr<RunLoopLocal>& weak_loop, const std::weak_ptr<BackoffRecord>& weak_record) {
  auto run_loop = weak_loop.lock();
  if (!run_loop || run_loop->is_shut_down()) return;
  auto record = weak_record.lock();
  if (!record || !record->started) return;
  // The pace must change before the next tick is scheduled, because schedule_backoff takes its
  // delay from the interval.
  pace_after(*record, record->callback());
  std::optional<Handle> next;
  // A callback that stopped its timer leaves next empty, so no tick stays behind.
  if (record->started && !run_loop->is_shut_down()) next.emplace(schedule_backoff(run_loop, record));
  record->scheduled = std::move(next);
}

// With slowest at 100 ms, a resting timer called at 130 ms on the loop's clock is next called at
// 200: half a step on is 180, and the next grid point follows. From there it keeps to 300, 400 and
// so on.
Handle schedule_backoff(const std::shared_ptr<RunLoopLocal>& run_loop, const std::shared_ptr<BackoffRecord>& record) {
  // Resting: on the grid, at least half a step on, so that consecutive calls are one step apart.
  const Duration delay = record->interval >= record->pace.slowest
                             ? zev_run_loop::delay_to_grid(run_loop->platform().now(), record->pace.slowest / 2,
                                                           record->pace.slowest)
                             : record->interval;
  return run_loop->schedule(delay, [weak_loop = std::weak_ptr<RunLoopLocal>(run_loop),
                                    weak_record = std::weak_ptr<BackoffRecord>(record)] {
    backoff_tick(weak_loop, weak_record);
  });
}

}  // namespace

BackoffTimer::BackoffTimer(Pace pace, std::function<bool()> callback)
    : record_(std::make_shared<Record>(Record{pace, std::move(callback), std::nullopt, false, pace.fastest, 0})) {}

BackoffTimer::~BackoffTimer() {
  if (record_) stop();
}

void BackoffTimer::start(const std::shared_ptr<RunLoopLocal>& run_loop) {
  if (!record_ || record_->started) return;
  record_->started = true;
  // A restart forgets the slower pace reached before the stop.
  record_->interval = record_->pace.fastest;
  record_->idle_calls = 0;
  if (!run_loop || run_loop->is_shut_down()) {
    record_->scheduled.reset();
    return;
  }
  record_->scheduled = schedule_backoff(run_loop, record_);
}

void BackoffTimer::stop() {
  if (!record_) return;
  record_->started = false;
  if (auto handle = std::exchange(record_->scheduled, std::nullopt)) handle->cancel();
}

bool BackoffTimer::is_started() const noexcept { return record_ && record_->started; }

Duration BackoffTimer::interval() const noexcept { return record_ ? record_->interval : Duration{}; }

}  // namespace zev_run_loop_timer
