// The host's main loop as the driver of the GUI thread's run loop and of the editor's
// sockets.
//
// A plug-in format's adapter implements `HostLoopPort` with what its host offers (CLAP:
// clap.posix-fd-support and clap.timer-support, else request_callback; VST3: IRunLoop) and
// forwards the host's callbacks to `HostLoop::on_fd`, `on_timer` and `on_main_thread`.
// Everything here runs on the host's main thread, except `HostLoopPort::request_callback`,
// which a watcher thread calls.
//
//     // when the editor is created (host's main thread):
//     auto attachment = zev_host_loop::HostLoop::attach(my_port);   // first one registers
//     // a module with a socket:
//     auto watch = zev_host_loop::HostLoop::watch_fd(fd, zev_host_loop::kFdRead,
//                                                    [](zev_host_loop::FdEvents events) { read_frames(); });
//     // host callbacks, in the adapter:
//     void on_fd(int fd, clap_posix_fd_flags_t flags) { zev_host_loop::HostLoop::on_fd(*port, fd, flags); }
//
// While attached, the main thread's run loop (platform_run_loop::CfRunLoop::current() of
// that thread, which zev_run_loop builds on) is served whenever it is woken or its next
// timer is due: its wake-up fd and a timer fd armed for its next timer are registered with
// the host once, when the first port attaches, and stay until the last attachment goes. The
// host's thread is woken only for work: the timer fd is armed anew only when the next timer
// changes, work added during a pass signals no wake-up fd (the pass looks at it), and a host
// that refused the timer fd but offers timers gets one periodic timer instead, whose ticks
// serve the run loop's timers when they are due. A host that offers no fd support gets a
// watcher thread of ours that polls every fd and asks the host for a main-thread callback,
// in which the work runs.
//
// Hosts walk their timer and fd tables while they call the plug-in, and some write to the
// record they called afterwards. So nothing here registers or unregisters a timer from
// inside the host's on_fd or on_timer, nor an fd from inside its on_fd: an fd watched or
// released there reaches the host on the next main-thread callback (asked for at once) or the
// next tick of the periodic timer, whichever comes first; a released fd that this module is
// to close stays open until the host has let go of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zev_host_loop {

inline constexpr std::string_view kLogTarget = "zev_host_loop::host_loop";

// The same bits as CLAP's posix fd flags.
using FdEvents = std::uint32_t;
inline constexpr FdEvents kFdRead = 1u << 0;
inline constexpr FdEvents kFdWrite = 1u << 1;
inline constexpr FdEvents kFdError = 1u << 2;

using TimerId = std::uint32_t;
inline constexpr TimerId kInvalidTimerId = UINT32_MAX;

// What a host offers the plug-in for its main loop. Implemented per plug-in instance by the
// format adapter; all calls but `request_callback` come on the host's main thread.
class HostLoopPort {
 public:
  virtual ~HostLoopPort() = default;
  // For logs: "clap posix-fd-support", "vst3 IRunLoop", ...
  virtual std::string name() const = 0;
  virtual bool supports_fds() const = 0;
  virtual bool supports_timers() const = 0;
  // Each answers whether the host accepted.
  virtual bool register_fd(int fd, FdEvents events) = 0;
  virtual bool modify_fd(int fd, FdEvents events) = 0;
  virtual bool unregister_fd(int fd) = 0;
  // A periodic timer; kInvalidTimerId when refused.
  virtual TimerId register_timer(std::uint32_t period_ms) = 0;
  virtual bool unregister_timer(TimerId id) = 0;
  // Asks for one `on_main_thread` call soon; any thread.
  virtual void request_callback() = 0;
};

enum class HostLoopErrorKind : std::uint8_t { WrongThread, NotAttached, HostRefused, SystemError };

struct HostLoopError {
  HostLoopErrorKind kind;
  std::string detail;
  std::string display() const;
};

// How the attached host loop is driven; for tests and logs.
enum class DriveMode : std::uint8_t { None, HostFds, Watcher };

class HostLoop;

// One attachment of a port; releasing the last one undoes every registration. Main thread.
class [[nodiscard]] HostLoopAttachment {
 public:
  HostLoopAttachment() = default;
  explicit HostLoopAttachment(std::uint64_t id) : id_(id) {}
  HostLoopAttachment(HostLoopAttachment&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  HostLoopAttachment& operator=(HostLoopAttachment&& other) noexcept;
  HostLoopAttachment(const HostLoopAttachment&) = delete;
  HostLoopAttachment& operator=(const HostLoopAttachment&) = delete;
  ~HostLoopAttachment() { release(); }
  void release() noexcept;
  explicit operator bool() const noexcept { return id_ != 0; }

 private:
  std::uint64_t id_ = 0;
};

// One watched fd; releasing it unregisters the fd. Main thread.
class [[nodiscard]] FdWatch {
 public:
  FdWatch() = default;
  explicit FdWatch(std::uint64_t id) : id_(id) {}
  FdWatch(FdWatch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  FdWatch& operator=(FdWatch&& other) noexcept;
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  ~FdWatch() { release(); }
  void release() noexcept;
  // Stops watching and closes the fd, once the host no longer watches it (at once, unless a
  // host callback is running).
  void release_and_close() noexcept;
  // Changes the events watched (say, write readiness while output is queued).
  void modify(FdEvents events) noexcept;
  explicit operator bool() const noexcept { return id_ != 0; }

 private:
  std::uint64_t id_ = 0;
};

class HostLoop {
 public:
  using FdCallback = std::function<void(FdEvents)>;
  // The host refused a watched fd after watch_fd had answered (see there).
  using RefusedCallback = std::function<void(const HostLoopError&)>;

  // Attaches a port on the calling thread, which becomes the main thread while any
  // attachment lives. An attach from another thread while attached fails with WrongThread.
  static std::expected<HostLoopAttachment, HostLoopError> attach(std::shared_ptr<HostLoopPort> port);
  // Watches an fd (non-blocking, owned by the caller, kept open while watched). Fails when
  // the host refuses it at once. Inside the host's on_fd or on_timer the registration waits
  // for a main-thread callback (see above) and watch_fd answers before the host has: should the
  // host refuse it then (or a port that takes over refuse it later), `refused` is called once
  // on the main thread, and the watch gets no callbacks; its owner releases it as usual.
  static std::expected<FdWatch, HostLoopError> watch_fd(int fd, FdEvents events, FdCallback callback,
                                                        RefusedCallback refused = {});

  // The host's callbacks, forwarded by the adapter. Calls for unknown fds or timers, or
  // from a port that is not the active one, are ignored.
  static void on_fd(HostLoopPort& port, int fd, FdEvents events) noexcept;
  static void on_timer(HostLoopPort& port, TimerId id) noexcept;
  static void on_main_thread(HostLoopPort& port) noexcept;

  static bool is_attached() noexcept;
  // True on the thread that attached, while attached.
  static bool is_main_thread() noexcept;
  static DriveMode drive_mode() noexcept;
  // The period of the one timer asked of a host that refused the timer fd and offers timers.
  static constexpr std::uint32_t kTickMs = 20;
  // The period of the backstop timer beside the timer fd, until the host's first main-thread
  // callback: how late an fd watched inside a host callback may reach a host that makes none.
  static constexpr std::uint32_t kBackstopMs = 250;
  // Serves the run loop and every ready fd once, at once; for programs and tests that own
  // their main thread.
  static void drive_now() noexcept;
};

}  // namespace zev_host_loop
