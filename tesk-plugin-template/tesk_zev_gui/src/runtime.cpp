/*
 * Keeps GUI runtimes on a single owner thread and runs their operations there. A counted,
 * process-wide lease fixes which thread that is; its first holder initialises the run loop, and
 * the last release lets it go. Each runtime sits in a thread-local registry beside a lease of its
 * own, so the thread stays owner while a runtime lives. Operations run directly on the run-loop
 * thread and are posted to it from elsewhere, looked up by id in both cases. A busy flag refuses a
 * registry operation started from inside another one.
 */
#include "tesk_zev_gui/runtime.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "gui_log.hpp"

namespace tesk_zev_gui {

namespace {


struct ThreadName {
  std::uint64_t number;
};

// The process-wide lease state.
struct LeaseState {
  std::mutex mutex;
  // Thread number of the holder, 0 while nobody holds the lease; read and written under the mutex,
  // together with the count.
  std::uint64_t owner = 0;
  std::uint64_t ref_count = 0;
};

LeaseState& lease_state() {
  static LeaseState state;
  return state;
}

// Members are destroyed in reverse order of declaration, which closes the session while the lease
// still keeps the run loop initialised. Swapping the two fields would break that.
struct GuiRuntimeEntry {
  GuiThreadLease lease;                        // released second
  std::unique_ptr<GuiSessionHandle> session;   // closed first
};

// What the GUI thread keeps of its own: the run-loop count taken by its first lease, and
// its runtimes. Torn down with the thread: the runtimes first, then the count.
struct ThreadGuiState {
  std::optional<zev_run_loop::RunLoopGuard> run_loop_slot;
  std::unordered_map<std::uint64_t, GuiRuntimeEntry> registry;
  bool registry_busy = false;

  ~ThreadGuiState() {
    // Marked busy so that a session which calls back into the runtime functions while closing is
    // refused instead of touching a registry being emptied.
    registry_busy = true;
    auto entries = std::move(registry);
    entries.clear();
    registry_busy = false;
    run_loop_slot.reset();
  }
};

ThreadGuiState& thread_state() {
  thread_local ThreadGuiState state;
  return state;
}

void empty_run_loop_slot() {
  // Releasing the guard counts the run loop's initialisation down.
  thread_state().run_loop_slot.reset();
}

// Ids start at 1 and count up across the whole process, so an id from a destroyed runtime finds
// nothing instead of a newer one.
std::atomic<std::uint64_t> g_next_runtime_id{1};

// Holds the thread's registry for one operation; refuses a re-entrant use.
class RegistryUse {
 public:
  // A plain bool is enough for the flag, as each thread has its own state; it guards against
  // re-entry, not against other threads.
  RegistryUse() : state_(thread_state()), ok_(!state_.registry_busy) {
    if (ok_) {
      state_.registry_busy = true;
    } else {
      ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime: registry in use; re-entrant runtime operation refused");
    }
  }
  ~RegistryUse() {
    // Only the use that set the flag clears it. A refused inner use must leave the outer one's
    // hold in place.
    if (ok_) {
      state_.registry_busy = false;
    }
  }
  RegistryUse(const RegistryUse&) = delete;
  RegistryUse& operator=(const RegistryUse&) = delete;

  explicit operator bool() const noexcept { return ok_; }
  // The pointer stays valid while this use is held, because removing an entry needs a use of its
  // own.
  GuiSessionHandle* find(std::uint64_t id) {
    auto it = state_.registry.find(id);
    return it == state_.registry.end() ? nullptr : it->second.session.get();
  }
  // Moves the entry out before erasing it, so the caller decides when the session and its lease
  // are destroyed.
  std::optional<GuiRuntimeEntry> take(std::uint64_t id) {
    auto it = state_.registry.find(id);
    if (it == state_.registry.end()) {
      return std::nullopt;
    }
    GuiRuntimeEntry entry = std::move(it->second);
    state_.registry.erase(it);
    return entry;
  }
  std::optional<GuiRuntimeEntry> insert(std::uint64_t id, GuiRuntimeEntry entry) {
    auto previous = take(id);
    state_.registry.emplace(id, std::move(entry));
    return previous;
  }

 private:
  ThreadGuiState& state_;
  bool ok_;
};

// Counts one lease down and, at zero, clears the owner so another thread may acquire. Pass true
// only on the owner thread: the run-loop slot is thread-local, and any other thread would empty
// its own.
void release_gui_thread_lease(bool owner_thread) {
  auto& state = lease_state();
  std::unique_lock lock(state.mutex);
  state.ref_count = state.ref_count == 0 ? 0 : state.ref_count - 1;
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev GUI thread lease: released on thread ThreadId({}); ref_count={}", gui_thread_number(),
                state.ref_count);
  if (state.ref_count > 0) {
    return;
  }
  state.owner = 0;
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev GUI thread lease: owner cleared");
  // The mutex is not recursive, so the run loop's guard is let go outside it; teardown that came
  // back to the lease would otherwise deadlock.
  lock.unlock();
  if (owner_thread) {
    empty_run_loop_slot();
  }
}

// True means the run loop accepted the task, not that it has run.
bool post(std::move_only_function<void()> task) {
  auto sender = zev_run_loop::RunLoop::sender();
  if (!sender) {
    return false;  // the task is destroyed with this frame
  }
  return sender->send(std::move(task));
}

// PostSetSize makes the same session call as SetSize; the separate value gives it its own name in
// the log.
enum class Op { Show, Hide, SetSize, SetScale, PostSetSize };

std::string_view op_name(Op op) {
  switch (op) {
    case Op::Show:
      return "show";
    case Op::Hide:
      return "hide";
    case Op::SetSize:
      return "set_size";
    case Op::SetScale:
      return "set_scale";
    case Op::PostSetSize:
      return "post_set_size";
  }
  return "op";
}

struct OpArgs {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// Only Show uses the run-loop handle; the other operations may be given an empty one.
GuiResult call_session(GuiSessionHandle& session, Op op, const OpArgs& args, const RunLoopHandle& run_loop) {
  switch (op) {
    case Op::Show:
      return session.show(run_loop);
    case Op::Hide:
      return session.hide();
    case Op::SetSize:
    case Op::PostSetSize:
      return session.set_size(args.width, args.height);
    case Op::SetScale:
      return session.set_scale(args.scale);
  }
  return std::unexpected(PluginError::invalid_state());
}

// On the run-loop thread: the session's own result.
GuiResult direct_body(GuiRuntimeHandle id, Op op, const OpArgs& args, const RunLoopHandle& run_loop) {
  // Held across the session call, so a session that starts another direct operation from inside it
  // gets an invalid-state error.
  RegistryUse registry;
  if (!registry) {
    return std::unexpected(PluginError::invalid_state());
  }
  GuiSessionHandle* session = registry.find(id);
  if (session == nullptr) {
    return std::unexpected(PluginError::invalid_state());
  }
  GuiResult result = call_session(*session, op, args, run_loop);
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: {} completed: result={}", id, op_name(op), debug_form(result));
  return result;
}

// Runs after the caller has returned, so failures can't be reported back: a session's result goes
// to the log only.
void posted_body(GuiRuntimeHandle id, Op op, const OpArgs& args) {
  auto run_loop = zev_run_loop::RunLoop::current_local();
  if (!run_loop) {
    return;
  }
  RegistryUse registry;
  if (!registry) {
    return;
  }
  GuiSessionHandle* session = registry.find(id);
  // The runtime may have been destroyed between posting and running, so a missing id is normal
  // here.
  if (session == nullptr) {
    ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: {} skipped missing runtime", id, op_name(op));
    return;
  }
  GuiResult result = call_session(*session, op, args, *run_loop);
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: {} completed: result={}", id, op_name(op), debug_form(result));
}

// Success only says that the operation was queued.
GuiResult post_op(GuiRuntimeHandle id, Op op, OpArgs args) {
  if (post([id, op, args] { posted_body(id, op, args); })) {
    return {};
  }
  return std::unexpected(PluginError::invalid_state());
}

// On the run-loop thread the caller gets the session's real result; from another thread it gets
// only whether the post was accepted.
GuiResult dispatch(GuiRuntimeHandle id, Op op, OpArgs args) {
  if (!zev_run_loop::RunLoop::is_run_loop_thread()) {
    return post_op(id, op, args);
  }
  RunLoopHandle run_loop;
  if (op == Op::Show) {
    auto local = zev_run_loop::RunLoop::current_local();
    if (!local) {
      return std::unexpected(PluginError::invalid_state());
    }
    run_loop = *local;
  }
  return direct_body(id, op, args, run_loop);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The lease

GuiThreadLease::GuiThreadLease(GuiThreadLease&& other) noexcept
    : thread_(other.thread_), active_(std::exchange(other.active_, false)) {}

GuiThreadLease& GuiThreadLease::operator=(GuiThreadLease&& other) noexcept {
  if (this != &other) {
    // The lease held so far is given back first, or its count would never come down.
    drop();
    thread_ = other.thread_;
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

GuiThreadLease::~GuiThreadLease() { drop(); }

// Gives the lease back at most once. On the owner thread it counts down at once; elsewhere the
// release is posted, so the count falls only when the owner's run loop gets to it.
void GuiThreadLease::drop() noexcept {
  if (thread_ == 0) {
    return;  // never acquired
  }
  const std::uint64_t here = gui_thread_number();
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev GUI thread lease: dropping on thread ThreadId({})", here);
  // A moved-from lease keeps its thread number but is inactive: it is logged and then left
  // uncounted.
  if (!active_) {
    return;
  }
  active_ = false;
  if (here == thread_) {
    release_gui_thread_lease(true);
    return;
  }
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev GUI thread lease: dispatching release from thread ThreadId({}) to owner ThreadId({})",
                here, thread_);
  const bool posted = post([] {
    if (zev_run_loop::RunLoop::current_local()) {
      release_gui_thread_lease(true);
    }
  });
  if (!posted) {
    // The owner's run loop takes no more work: the owner thread has ended or let its run
    // loop go. Counting the lease down here keeps a gone thread from owning the GUI thread
    // for the rest of the process; the slot to empty went with that thread.
    ZEV_GUI_ERROR(kRuntimeLogTarget, "zev GUI thread lease: failed to release on owner thread");
    release_gui_thread_lease(false);
  }
}

// Grants a lease if nobody holds one or the calling thread already does. For example, two leases
// on one thread give a count of 2 with one run-loop initialisation; dropping one leaves 1, and
// dropping the other clears the owner and empties the slot.
std::expected<GuiThreadLease, PluginError> acquire_gui_thread_lease() {
  const std::uint64_t here = gui_thread_number();
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev GUI thread lease: acquire requested on thread ThreadId({})", here);
  auto& state = lease_state();
  std::lock_guard lock(state.mutex);
  if (state.owner != 0 && state.owner != here) {
    ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev GUI thread lease: rejecting thread ThreadId({}); owner is ThreadId({})", here,
                  state.owner);
    return std::unexpected(PluginError::unsupported_host_gui_threading_model());
  }
  // Only the first lease initialises the run loop. The owner and count are changed after this
  // block, so a failed initialisation leaves the state as it was.
  if (state.ref_count == 0) {
    auto guard = zev_run_loop::RunLoop::init();
    if (!guard) {
      ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev GUI thread lease: RunLoop::init failed");
      return std::unexpected(PluginError::unsupported_host_gui_threading_model());
    }
    auto& slot = thread_state().run_loop_slot;
    slot.reset();
    slot.emplace(std::move(*guard));
  }
  state.owner = here;
  ++state.ref_count;
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev GUI thread lease: acquired on thread ThreadId({}); ref_count={}", here, state.ref_count);
  return GuiThreadLease(here);
}

// Both values are read under one lock, so they belong to the same moment.
GuiThreadLeaseSnapshot gui_thread_lease_snapshot() {
  auto& state = lease_state();
  std::lock_guard lock(state.mutex);
  return {state.owner, state.ref_count};
}

// ---------------------------------------------------------------------------------------
// Runtimes

std::expected<GuiRuntimeHandle, PluginError> create_gui_runtime(GuiRuntimeFactory& factory, GuiConfig config,
                                                                std::uint32_t width, std::uint32_t height,
                                                                ParentWindowHandle parent, const RunLoopHandle& run_loop) {
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime: acquiring GUI thread lease");
  // Taken before the factory runs, so that the run loop is initialised and this thread is the
  // owner by the time a session is built.
  auto lease = acquire_gui_thread_lease();
  if (!lease) {
    return std::unexpected(lease.error());
  }
  auto session = factory.create(run_loop, config, width, height, parent);
  // A factory can fail in two ways, with an error or with a null session; the null gets a message
  // of its own.
  if (!session || !*session) {
    PluginError error = session ? PluginError::message("GUI runtime factory returned no runtime") : session.error();
    ZEV_GUI_WARN(kRuntimeLogTarget, "zev runtime: factory failed: {}", debug_form(error));
    return std::unexpected(std::move(error));  // the lease is released on the way out
  }
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime: factory returned runtime");
  const std::uint64_t id = g_next_runtime_id.fetch_add(1);
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: inserting runtime on GUI thread", id);
  {
    RegistryUse registry;
    if (!registry) {
      // Only a session operation building a runtime of its own gets here; the new
      // runtime is closed again rather than left outside the registry.
      return std::unexpected(PluginError::invalid_state());
    }
    // The lease moves into the entry with the session, and from here on the runtime's lifetime
    // governs it.
    auto replaced = registry.insert(id, GuiRuntimeEntry{std::move(*lease), std::move(*session)});
  }
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: inserted runtime on GUI thread", id);
  return id;
}

// Looks only in the calling thread's registry, so any other thread gets false. It doesn't take the
// busy flag and therefore also answers during an operation.
bool gui_runtime_registered(GuiRuntimeHandle id) { return thread_state().registry.contains(id); }

GuiResult runtime_show(GuiRuntimeHandle id) {
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: show requested", id);
  return dispatch(id, Op::Show, {});
}

GuiResult runtime_hide(GuiRuntimeHandle id) {
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: hide requested", id);
  return dispatch(id, Op::Hide, {});
}

GuiResult runtime_set_size(GuiRuntimeHandle id, std::uint32_t width, std::uint32_t height) {
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: set_size requested: width={}, height={}", id, width, height);
  return dispatch(id, Op::SetSize, {.width = width, .height = height});
}

GuiResult runtime_set_scale(GuiRuntimeHandle id, double scale) {
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: set_scale requested: scale={}", id, scale);
  return dispatch(id, Op::SetScale, {.scale = scale});
}

// Posted even on the run-loop thread. A session can thus ask for a resize from inside an
// operation, where a direct call would be refused because the registry is busy.
GuiResult runtime_post_set_size(GuiRuntimeHandle id, std::uint32_t width, std::uint32_t height) {
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: post_set_size requested: width={}, height={}", id, width, height);
  return post_op(id, Op::PostSetSize, {.width = width, .height = height});
}

// The removal is posted even from the run-loop thread, so this returns without waiting for the
// session to close. The entry's lease is then dropped on its own thread and released directly.
void runtime_destroy(GuiRuntimeHandle id) {
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: destroy requested", id);
  post([id] {
    if (!zev_run_loop::RunLoop::current_local()) {
      return;
    }
    ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: removing runtime from GUI thread", id);
    {
      RegistryUse registry;
      if (registry) {
        // Destroyed while the registry is held: the session first, then its lease.
        auto entry = registry.take(id);
      }
    }
    ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: removed runtime from GUI thread", id);
  });
  ZEV_GUI_DEBUG(kRuntimeLogTarget, "zev runtime {}: destroy completed", id);
}

// False also covers a call from another thread, an unknown id and a busy registry, so it doesn't
// prove that the runtime is still running.
bool runtime_ended(GuiRuntimeHandle id) {
  if (!zev_run_loop::RunLoop::is_run_loop_thread()) {
    return false;
  }
  RegistryUse registry;
  GuiSessionHandle* session = registry ? registry.find(id) : nullptr;
  return session != nullptr && session->ended();
}

// Works only on the run-loop thread with a registered id and a free registry; otherwise the
// handler is dropped without notice.
void runtime_set_reopen_handler(GuiRuntimeHandle id, std::move_only_function<void()> reopen) {
  if (!zev_run_loop::RunLoop::is_run_loop_thread()) {
    return;
  }
  RegistryUse registry;
  if (GuiSessionHandle* session = registry ? registry.find(id) : nullptr) {
    session->set_reopen_handler(std::move(reopen));
  }
}

bool post_to_gui_run_loop(std::move_only_function<void()> task) { return post(std::move(task)); }

}  // namespace tesk_zev_gui
