// The binding of the GUI-thread run loop to the thread's platform event loop.
//
// One `PlatformRunLoop` per run loop keeps the queue of posted closures and the map of
// one-shot timers, and makes the platform loop call back when there is work: one source for
// posted work and one one-shot platform timer for the earliest timer, both registered in the
// common modes (so the host's own loop serves them) and in a private mode of this run loop
// (so `RunLoopLocal::block_on` can serve them while nothing else on the thread runs).
//
// The queue and timers are shared with senders on other threads through
// `PlatformRunLoopState`; everything else is used on the run-loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform_run_loop/run_loop.hpp"

namespace zev_run_loop {

using Instant = platform_run_loop::Instant;
using Duration = platform_run_loop::Duration;

// A one-shot closure posted to the run loop. Discarding it unrun runs its destructor on the
// thread that discards it.
using PostedCallback = std::move_only_function<void()>;
using TimerCallback = std::move_only_function<void()>;

inline constexpr std::string_view kPrivateModePrefix = "DovetarnRunLoopMode_";

// The private mode's name for a run loop created at `now`: the prefix and the Unix time in
// milliseconds in base 36 (digits 0-9A-Z, most significant first).
std::string private_mode_name(std::chrono::system_clock::time_point now);

struct PlatformRunLoopState : std::enable_shared_from_this<PlatformRunLoopState> {
  struct ScheduledTimer {
    Instant deadline;
    TimerCallback callback;
  };

  PlatformRunLoopState(std::string mode_name, std::shared_ptr<platform_run_loop::CfRunLoop> loop)
      : mode(std::move(mode_name)), cf_run_loop(std::move(loop)) {}
  ~PlatformRunLoopState();

  std::mutex lock;
  std::shared_ptr<platform_run_loop::Timer> timer;
  std::shared_ptr<platform_run_loop::Source> source;
  std::deque<PostedCallback> callbacks;
  std::unordered_map<std::uint64_t, ScheduledTimer> timers;
  // Timers taken out of `timers` by a pass and not yet run; cancelling one of them before
  // its turn still keeps it from running.
  std::unordered_map<std::uint64_t, TimerCallback> firing;
  std::string mode;
  std::shared_ptr<platform_run_loop::CfRunLoop> cf_run_loop;
  bool shut_down = false;
};

// Queues a closure from any thread. False (and the closure destroyed on the calling thread,
// after the lock is released) when the state is gone or shut down.
bool post_to_platform(const std::weak_ptr<PlatformRunLoopState>& state, PostedCallback callback);

// One `RunLoopLocal::block_on` wait: short slices during its first 6 ms, long ones after.
struct PollSession {
  Instant start;
  bool long_waits = false;
};

// What the state holds right now; for tests and diagnostics.
struct PlatformSnapshot {
  std::size_t queued = 0;
  std::size_t timers = 0;
  bool has_source = false;
  std::optional<Instant> armed_fire_date;
  bool shut_down = false;
};

class PlatformRunLoop {
 public:
  static constexpr Duration kShortSlice = std::chrono::milliseconds(6);
  static constexpr Duration kLongSlice = std::chrono::seconds(1);
  static constexpr Duration kIdleWakeup = std::chrono::hours(1);

  // Binds to the calling thread's platform loop; registers nothing yet.
  PlatformRunLoop();
  ~PlatformRunLoop();
  PlatformRunLoop(const PlatformRunLoop&) = delete;
  PlatformRunLoop& operator=(const PlatformRunLoop&) = delete;

  // A one-shot timer `delay` from now. Returns its handle, 0 when shut down.
  std::uint64_t schedule(Duration delay, TimerCallback callback);
  // Removes a timer that has not fired; handles that name no timer remove nothing.
  void unschedule(std::uint64_t handle);
  // One wait step of a blocking wait: serves the private mode for one slice (at most
  // `max_wait`), returning early once a source was handled.
  void poll_once(PollSession& session, Duration max_wait = Duration::max());
  // Unregisters from the platform loop, refuses further work and discards queued closures
  // and timers without running them.
  void teardown();
  // For a program that owns its thread: serves the default mode until `stop`.
  void run();
  void stop();

  std::weak_ptr<PlatformRunLoopState> weak_state() const { return state_; }
  std::string mode() const;
  Instant now() const;
  PlatformSnapshot snapshot() const;

  // Re-arms the platform side; the state lock is held by the caller.
  static void schedule_wakeup(PlatformRunLoopState& state);

 private:
  std::shared_ptr<PlatformRunLoopState> state_;
  std::uint64_t next_handle_ = 1;
  bool running_ = false;
};

}  // namespace zev_run_loop
