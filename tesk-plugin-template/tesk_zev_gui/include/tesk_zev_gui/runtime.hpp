// Editor runtimes and the GUI thread they live on.
//
// The GUI thread lease pins every editor runtime of the process to one thread, the host's
// GUI thread: the first lease initialises the GUI run loop on the calling thread, further
// leases from that thread nest, a lease asked for on another thread is refused. Runtimes
// (a GuiSessionHandle made by a GuiRuntimeFactory) live in a registry of the GUI thread
// under a runtime id; the controller holds only the id and drives the runtime through the
// operations below, at once on the GUI thread and posted from any other thread.
//
//     auto lease = tesk_zev_gui::acquire_gui_thread_lease();           // on the GUI thread
//     auto id = tesk_zev_gui::create_gui_runtime(factory, config, 640, 480, parent, run_loop);
//     tesk_zev_gui::runtime_show(*id);
//     tesk_zev_gui::runtime_destroy(*id);                              // posted
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "tesk_zev_gui/types.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace tesk_zev_gui {

using RunLoopHandle = std::shared_ptr<zev_run_loop::RunLoopLocal>;

inline constexpr std::string_view kRuntimeLogTarget = "tesk_zev_gui::runtime";

// ---------------------------------------------------------------------------------------
// The lease

class GuiThreadLease {
 public:
  GuiThreadLease() = default;
  GuiThreadLease(GuiThreadLease&& other) noexcept;
  GuiThreadLease& operator=(GuiThreadLease&& other) noexcept;
  GuiThreadLease(const GuiThreadLease&) = delete;
  GuiThreadLease& operator=(const GuiThreadLease&) = delete;
  // Releases the lease: at once on the owner thread, posted to the GUI run loop from any
  // other thread.
  ~GuiThreadLease();

  std::uint64_t thread() const noexcept { return thread_; }
  bool active() const noexcept { return active_; }

 private:
  friend std::expected<GuiThreadLease, PluginError> acquire_gui_thread_lease();
  explicit GuiThreadLease(std::uint64_t thread) : thread_(thread), active_(true) {}
  void drop() noexcept;

  std::uint64_t thread_ = 0;
  bool active_ = false;
};

// UnsupportedHostGuiThreadingModel when another thread owns the GUI thread or the run loop
// cannot be initialised here.
std::expected<GuiThreadLease, PluginError> acquire_gui_thread_lease();

struct GuiThreadLeaseSnapshot {
  std::uint64_t owner = 0;  // 0: none
  std::uint64_t ref_count = 0;
};
GuiThreadLeaseSnapshot gui_thread_lease_snapshot();

// ---------------------------------------------------------------------------------------
// Runtimes

// A live editor runtime. Destroying it closes the runtime (its web view and all it owns).
class GuiSessionHandle {
 public:
  virtual ~GuiSessionHandle() = default;
  virtual GuiResult set_scale(double scale) = 0;
  virtual GuiResult set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual GuiResult show(const RunLoopHandle& run_loop) = 0;
  virtual GuiResult hide() = 0;
  // Whether the runtime's page is gone for good (say, its web view's helper ended): showing
  // it again needs a new runtime.
  virtual bool ended() const { return false; }
  // How the runtime asks for the editor back once its page is gone (the user clicked what the
  // window shows instead, or the host showed its window again without asking the plug-in):
  // `reopen` replaces the runtime with a new one. GUI thread.
  virtual void set_reopen_handler(std::move_only_function<void()> reopen) { (void)reopen; }
};

// Builds a runtime on the GUI thread, with the lease held.
class GuiRuntimeFactory {
 public:
  virtual ~GuiRuntimeFactory() = default;
  virtual std::expected<std::unique_ptr<GuiSessionHandle>, PluginError> create(const RunLoopHandle& run_loop,
                                                                                GuiConfig config, std::uint32_t width,
                                                                                std::uint32_t height,
                                                                                ParentWindowHandle parent) = 0;
  // Whether runtimes can be built in this installation at all (say, the web view's helper
  // program is in place); asked when the host creates the GUI, so that a GUI that could never
  // show is refused there, with the reason.
  virtual GuiResult available() const { return {}; }
};

// The id of a registered runtime (from 1, never reused).
using GuiRuntimeHandle = std::uint64_t;

std::expected<GuiRuntimeHandle, PluginError> create_gui_runtime(GuiRuntimeFactory& factory, GuiConfig config,
                                                                std::uint32_t width, std::uint32_t height,
                                                                ParentWindowHandle parent, const RunLoopHandle& run_loop);

// Whether a runtime is registered on the calling thread; for tests.
bool gui_runtime_registered(GuiRuntimeHandle id);

// The runtime operations. On the run-loop thread show, hide, set_size and set_scale run at
// once and answer the session's result; elsewhere they are posted and answer whether the
// task was queued. post_set_size and destroy are always posted.
GuiResult runtime_show(GuiRuntimeHandle id);
GuiResult runtime_hide(GuiRuntimeHandle id);
GuiResult runtime_set_size(GuiRuntimeHandle id, std::uint32_t width, std::uint32_t height);
GuiResult runtime_set_scale(GuiRuntimeHandle id, double scale);
GuiResult runtime_post_set_size(GuiRuntimeHandle id, std::uint32_t width, std::uint32_t height);
void runtime_destroy(GuiRuntimeHandle id);
// On the run-loop thread: whether the runtime's page has ended (false elsewhere, and for a
// runtime that is not registered).
bool runtime_ended(GuiRuntimeHandle id);
// On the run-loop thread: gives the runtime its way to ask for the editor back (see
// GuiSessionHandle::set_reopen_handler); nothing for a runtime that is not registered.
void runtime_set_reopen_handler(GuiRuntimeHandle id, std::move_only_function<void()> reopen);

// Queues a task on the GUI run loop from any thread; false (the task destroyed) when no run
// loop takes work.
bool post_to_gui_run_loop(std::move_only_function<void()> task);

}  // namespace tesk_zev_gui
