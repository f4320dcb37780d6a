// A repeating timer on the GUI-thread run loop, with a fixed delay between calls.
//
// The callback runs one interval after `start`, then again one interval after each call has
// returned: a 16 ms timer whose callback takes 4 ms is called every 20 ms, and missed
// periods are not made up. Built from the run loop's one-shot timers, each tick scheduling
// the next. Everything (start, stop, release, the callback) happens on the run-loop thread.
//
//     zev_run_loop_timer::RunLoopTimer frames(std::chrono::milliseconds(16), [this] { push_frame(); });
//     frames.start(run_loop);   // a std::shared_ptr<zev_run_loop::RunLoopLocal>
//     ...
//     frames.stop();            // or let it go: releasing stops it
//
// When the run loop shuts down, the pending tick is discarded with it and the timer stays
// started but silent; stopping or releasing it afterwards is harmless.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "zev_run_loop/run_loop.hpp"

namespace zev_run_loop_timer {

using Duration = zev_run_loop::Duration;

class RunLoopTimer {
 public:
  RunLoopTimer(Duration interval, std::function<void()> callback);
  ~RunLoopTimer();
  RunLoopTimer(const RunLoopTimer&) = delete;
  RunLoopTimer& operator=(const RunLoopTimer&) = delete;
  RunLoopTimer(RunLoopTimer&&) noexcept = default;
  RunLoopTimer& operator=(RunLoopTimer&&) noexcept = default;

  // Marks the timer started and, when it was stopped, schedules the first call one interval
  // from now. Starting a started timer changes nothing.
  void start(const std::shared_ptr<zev_run_loop::RunLoopLocal>& run_loop);
  // Marks it stopped and cancels the pending tick.
  void stop();
  bool is_started() const noexcept;

  struct Record;

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace zev_run_loop_timer

namespace zev_run_loop_timer {

// A repeating timer that slows down while there is nothing to do, for a check that looks at
// something no one can tell it about (values that another thread changes without a wake-up).
// Its callback says whether it found something. The first call comes `fastest` after `start`;
// after a call that found something the next comes `fastest` after it; after `patience` calls
// in a row that found nothing, each further interval is twice the previous one, until it
// reaches `slowest`; from then on the calls come on the run loop's grid of `slowest`
// (zev_run_loop::delay_to_grid), in the same pass as every other check that rests there.
// Fixed delay, like RunLoopTimer; everything happens on the run-loop thread.
//
//     zev_run_loop_timer::BackoffTimer params({16ms, zev_run_loop::kRestGrid, 8}, [this] { return push_changed(); });
//     params.start(run_loop);
class BackoffTimer {
 public:
  struct Pace {
    Duration fastest;
    Duration slowest;
    int patience = 1;
  };
  BackoffTimer(Pace pace, std::function<bool()> callback);
  ~BackoffTimer();
  BackoffTimer(const BackoffTimer&) = delete;
  BackoffTimer& operator=(const BackoffTimer&) = delete;
  BackoffTimer(BackoffTimer&&) noexcept = default;
  BackoffTimer& operator=(BackoffTimer&&) noexcept = default;

  // Starts at the fastest pace; starting a started timer changes nothing.
  void start(const std::shared_ptr<zev_run_loop::RunLoopLocal>& run_loop);
  void stop();
  bool is_started() const noexcept;
  // The interval before the next call (`slowest` once it rests on the grid).
  Duration interval() const noexcept;

  struct Record;

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace zev_run_loop_timer
