#include "zev_run_loop_timer/run_loop_timer.hpp"

#include <utility>

namespace zev_run_loop_timer {

using zev_run_loop::Handle;
using zev_run_loop::RunLoopLocal;

struct RunLoopTimer::Record {
  Duration interval;
  std::function<void()> callback;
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
  auto record = weak_record.lock();
  if (!record || !record->started) {
    return;
  }
  record->callback();
  // Fixed delay: the next call comes one interval after this one returned.
  std::optional<Handle> next;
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
  if (auto handle = std::exchange(record_->scheduled, std::nullopt)) {
    handle->cancel();
  }
}

bool RunLoopTimer::is_started() const noexcept { return record_ && record_->started; }

}  // namespace zev_run_loop_timer
