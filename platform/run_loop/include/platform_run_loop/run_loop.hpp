// A per-thread event loop with the shape of the desktop GUI run loop that hosts drive: the
// GUI-thread run loop of the plug-in is written against this interface.
//
// Every thread has one `CfRunLoop` (`CfRunLoop::current()`). Work reaches it through
// sources and one-shot timers that are added to named modes; running the loop in a mode
// serves only what is registered in that mode. `kCommonModes` is the set of common modes,
// which holds the default mode: an item added to it runs whenever the default mode runs.
// Private modes are not common; an item is added to them explicitly.
//
//     auto loop = platform_run_loop::CfRunLoop::current();
//     auto source = platform_run_loop::Source::create([] { drain_queue(); });
//     loop->add_source(source, platform_run_loop::kCommonModes);
//     // from any thread:
//     source->signal();      // coalesces: many signals, one perform
//     loop->wake_up();
//     // on the loop's thread (normally done by the host):
//     loop->run_in_mode(platform_run_loop::kDefaultMode, std::chrono::milliseconds(10), true);
//
// Timers fire at absolute instants of the loop's clock; a test can give a loop a fake clock
// (`set_clock`) and run it with a zero duration to serve whatever is due without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_os/unique_fd.hpp"

namespace platform_run_loop {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The monotonic clock a loop reads for timer deadlines.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const noexcept = 0;
};

// The real monotonic clock (process-wide instance).
std::shared_ptr<Clock> steady_clock();

// A clock that only moves when told to; for tests.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Instant start = Instant{} + std::chrono::hours(1)) : now_(start) {}
  Instant now() const noexcept override;
  void advance(Duration by) noexcept;

 private:
  mutable std::mutex mutex_;
  Instant now_;
};

// Saturating `at + by`, so that "an hour ahead" or "never" cannot overflow the clock type.
Instant add_saturating(Instant at, Duration by) noexcept;

// The kernel's id of the calling thread (gettid).
std::uint64_t current_thread_id() noexcept;

inline constexpr std::string_view kDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr std::string_view kCommonModes = "kCFRunLoopCommonModes";

enum class RunResult : int { Finished = 1, Stopped = 2, TimedOut = 3, HandledSource = 4 };

// A source whose signals coalesce: however often it is signalled before the loop gets to
// it, its perform callback runs once. Signalling does not wake a sleeping loop; call
// `CfRunLoop::wake_up` after it.
class Source {
 public:
  static std::shared_ptr<Source> create(std::function<void()> perform);
  void signal() noexcept;  // any thread
  bool is_signalled() const noexcept;

 private:
  friend class CfRunLoop;
  explicit Source(std::function<void()> perform) : perform_(std::move(perform)) {}
  std::function<void()> perform_;
  std::atomic<bool> signalled_{false};
};

// A one-shot timer: fires once at or after its fire date, then leaves every mode.
class Timer {
 public:
  static std::shared_ptr<Timer> create(Instant fire_date, std::function<void()> callback);
  Instant fire_date() const noexcept { return fire_date_; }
  bool is_valid() const noexcept { return valid_.load(); }

 private:
  friend class CfRunLoop;
  Timer(Instant fire_date, std::function<void()> callback)
      : fire_date_(fire_date), callback_(std::move(callback)) {}
  Instant fire_date_;
  std::function<void()> callback_;
  std::atomic<bool> valid_{true};
};

class CfRunLoop : public std::enable_shared_from_this<CfRunLoop> {
 public:
  // The calling thread's loop, created on first use.
  static std::shared_ptr<CfRunLoop> current();

  CfRunLoop(const CfRunLoop&) = delete;
  CfRunLoop& operator=(const CfRunLoop&) = delete;

  // Registration, from any thread. Adding an item twice to one mode changes nothing.
  void add_source(const std::shared_ptr<Source>& source, std::string_view mode);
  void remove_source(const std::shared_ptr<Source>& source, std::string_view mode);
  void add_timer(const std::shared_ptr<Timer>& timer, std::string_view mode);
  void remove_timer(const std::shared_ptr<Timer>& timer, std::string_view mode);

  // Runs the loop in `mode` on the loop's own thread until `seconds` have passed (real
  // time), the loop is stopped, or (with `return_after_source_handled`) one source was
  // performed. Returns `Finished` at once when the mode holds no source and no timer. A
  // zero duration serves signalled sources and due timers once and returns. May be called
  // again from inside a callback (a nested run, usually of another mode).
  RunResult run_in_mode(std::string_view mode, Duration seconds, bool return_after_source_handled);

  // Ends the innermost active run with `Stopped`; any thread. Nothing happens when the
  // loop is not running.
  void stop() noexcept;
  // Makes a sleeping run look at its sources and timers again; any thread.
  void wake_up() noexcept;

  Instant now() const noexcept;
  std::shared_ptr<Clock> clock() const;
  void set_clock(std::shared_ptr<Clock> clock);
  std::uint64_t thread_id() const noexcept { return thread_id_; }
  // How many runs are active on this loop (nested runs count each).
  int run_depth() const;
  // Number of valid timers registered in `mode` (common-mode timers count for the default
  // mode); for tests.
  std::size_t timer_count(std::string_view mode) const;
  // The earliest fire date of the valid timers in `mode` (common-mode timers count for the
  // default mode), if any.
  std::optional<Instant> next_fire_date(std::string_view mode) const;

  // A file descriptor (an eventfd) that becomes readable whenever the loop is woken or a
  // timer is added, so that an outer event loop (the host's) can serve this loop when it has
  // work; created on the first call and owned by the loop. -1 when it cannot be created.
  int wake_fd();
  // Clears the readable state of `wake_fd` (no system call when it was not signalled).
  void drain_wake_fd() noexcept;

  // An outer event loop that serves this one wraps each of its passes (a run in the default
  // mode) in these two calls, on the loop's thread. Meanwhile a wake-up or a timer added on the
  // loop's own thread does not signal `wake_fd`: the outer loop looks at the signalled sources
  // and the next fire date after its pass anyway. `end_outer_pass` says whether anything was
  // added or woken during the pass. Passes may nest; calls from other threads always signal.
  void begin_outer_pass() noexcept;
  bool end_outer_pass() noexcept;
  // Whether a source registered for `mode` (common-mode sources count for the default mode) is
  // signalled and waits for a run.
  bool has_signalled_source(std::string_view mode) const;

  ~CfRunLoop();

 private:
  struct ModeItems {
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::shared_ptr<Timer>> timers;
  };
  explicit CfRunLoop(std::uint64_t thread_id);
  std::vector<const ModeItems*> items_for(std::string_view mode) const;
  bool any_signalled(const std::vector<const ModeItems*>& items) const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, ModeItems, std::less<>> modes_;
  std::shared_ptr<Clock> clock_;
  std::uint64_t thread_id_;
  // Signals `wake_fd`, unless an outer pass on this thread will look anyway. Mutex held.
  void signal_wake_fd() noexcept;
  platform_os::UniqueFd wake_fd_;
  bool wake_fd_signalled_ = false;
  int outer_pass_depth_ = 0;
  bool outer_pass_dirty_ = false;
  bool wake_pending_ = false;
  bool stop_requested_ = false;
  int run_depth_ = 0;
};

}  // namespace platform_run_loop
