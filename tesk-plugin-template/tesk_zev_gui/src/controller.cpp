/*
 * Runs the life of a plugin editor: a session gets a parent window, a task posted to the GUI run
 * loop builds a web view runtime for it, and size and scale are kept apart from both. A session
 * carries a generation number, and code that let go of the state lock compares it again before
 * writing to the session. set_parent and show ask for a creation; requests that arrive while one
 * is in progress share one pending slot, scheduled when that creation ends. Runtimes are built and
 * destroyed outside the state lock. create must come first, then set_parent, before show can
 * succeed.
 */
#include "tesk_zev_gui/controller.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gui_log.hpp"
#include "zev/builder.hpp"

namespace tesk_zev_gui {

namespace {

using Shared = std::shared_ptr<GuiControllerShared>;

// Width goes into the high 32 bits and height into the low 32, so one atomic word carries both and
// a reader cannot mix two sizes. 800 by 600 becomes 800 * 2^32 + 600. The cast comes before the
// shift because shifting a 32-bit value by 32 is undefined.
constexpr std::uint64_t pack(std::uint32_t width, std::uint32_t height) noexcept {
  return (static_cast<std::uint64_t>(width) << 32) | height;
}

// Starts the recreate delay that create_runtime waits out. It takes the state lock itself, so a
// caller must have released that lock.
void mark_destroyed(GuiControllerShared& shared) {
  std::lock_guard lock(shared.state_mutex);
  shared.state.last_destroy = shared.clock->now();
}

// Destroys the session's runtime (posted) and then releases its lease. Never called with
// the state lock held: releasing the last lease shuts the run loop down, which may end a
// queued creation, and ending one takes the state lock.
bool drop_session(std::optional<GuiSession> session) {
  if (!session) {
    return false;
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: drop_session start");
  // The result tells the caller whether a runtime was really destroyed. A session that never got
  // one must not start the recreate delay.
  bool destroyed = false;
  if (session->runtime) {
    runtime_destroy(*session->runtime);
    destroyed = true;
  }
  session->lease.reset();
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: drop_session completed");
  return destroyed;
}

// Ends a creation only while it is still the recorded one. build_runtime may have ended it already
// and another may have started since; the generation then differs, or the optional is empty, and
// nothing is touched.
void clear_runtime_creation(GuiControllerShared& shared, std::uint64_t generation) {
  std::lock_guard lock(shared.state_mutex);
  auto& state = shared.state;
  if (state.creating != generation) {
    return;
  }
  state.creation_in_progress = false;
  state.creating.reset();
  // A request parked for the same generation ends with it, so a failed creation is not repeated at
  // once. With creation 3 ending, a pending 3 is dropped but a pending 4 stays for
  // schedule_pending_runtime_creation.
  if (state.pending == generation) {
    state.pending.reset();
  }
  state.destroy_deferred = false;
}

// Declared ahead because the two functions reach each other: scheduling makes a task, the end of a
// task schedules the pending generation, and that calls the scheduler again.
GuiResult schedule_runtime_creation(const Shared& shared, std::uint64_t generation);

// Takes the pending generation out of its slot under the lock and schedules it after the lock is
// released, since schedule_runtime_creation locks the same mutex. A generation whose session has
// ended meanwhile is refused there, and the refusal is just logged.
void schedule_pending_runtime_creation(const Shared& shared) {
  std::uint64_t pending = 0;
  {
    std::lock_guard lock(shared->state_mutex);
    auto& state = shared->state;
    if (!state.pending) {
      return;
    }
    pending = *state.pending;
    state.pending.reset();
    if (state.session && state.session->generation == pending && state.session->runtime) {
      ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: pending runtime creation skipped; runtime already exists: generation={}",
                    pending);
      return;
    }
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: scheduling pending runtime creation: generation={}", pending);
  if (auto scheduled = schedule_runtime_creation(shared, pending); !scheduled) {
    ZEV_GUI_WARN(kControllerLogTarget, "zev controller: pending runtime creation was dropped: {}", debug_form(scheduled.error()));
  }
}

// The task of one creation. Dropped without running (its run loop shut down first), it
// still ends the creation, so that later requests are posted instead of parked for ever.
struct RuntimeCreationTask {
  Shared shared;
  std::uint64_t generation = 0;
  GuiConfig config;
  bool ran = false;

  RuntimeCreationTask(Shared s, std::uint64_t g, GuiConfig c) : shared(std::move(s)), generation(g), config(c) {}
  // The source is marked as run, so that of the objects a task is moved through, just the final
  // one can end the creation in its destructor. Without this, an emptied task destroyed early
  // would count as a dropped one.
  RuntimeCreationTask(RuntimeCreationTask&& other) noexcept
      : shared(std::move(other.shared)), generation(other.generation), config(other.config),
        ran(std::exchange(other.ran, true)) {}
  RuntimeCreationTask& operator=(RuntimeCreationTask&&) = delete;
  ~RuntimeCreationTask() {
    if (ran || !shared) {
      return;
    }
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: runtime creation ended without running: generation={}", generation);
    // The order matters: while creation_in_progress is still set, the next call would park its
    // request again instead of posting it.
    clear_runtime_creation(*shared, generation);
    schedule_pending_runtime_creation(shared);
  }
};

// A copy of what the build needs, read in one go under the state lock so the build itself can run
// without it. parent_revision later shows whether the session moved to another window in the
// meantime.
struct RuntimeCreationRequest {
  ParentWindow parent;
  std::uint64_t parent_revision = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  std::uint64_t generation = 0;
  GuiConfig config;
};

// The session's parent, size and scale now, when the session still has the generation.
std::optional<RuntimeCreationRequest> latest_runtime_request(GuiControllerShared& shared, std::uint64_t generation,
                                                             GuiConfig config) {
  std::lock_guard lock(shared.state_mutex);
  const auto& session = shared.state.session;
  // A session without a parent gives nothing to build into and is treated like a missing one.
  // create_runtime turns the empty result into an invalid-state error.
  if (!session || session->generation != generation || !session->parent) {
    return std::nullopt;
  }
  const auto [width, height] = shared.size->current_size();
  return RuntimeCreationRequest{*session->parent, session->parent_revision, width, height,
                                shared.size->requested_scale(), generation, config};
}

// What the host wants once the runtime exists. It is read again after the build, because calls
// made during the build found no runtime in the session and changed just the stored values.
struct LatestSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool visible = true;
};
// Decides what follows a discarded runtime. Reparented makes discard_created_runtime ask for
// another build of the same generation, while Gone asks for none. Current is also passed there for
// a runtime that failed a step though its session is still valid, and adds no request either.
enum class Staleness { Current, Gone, Reparented };

// Reparented: the session is current but was given another parent window since the
// runtime's request was read; the runtime sits in the old window.
Staleness staleness(const GuiControllerState& state, std::uint64_t generation, std::uint64_t parent_revision) {
  if (!state.session || state.session->generation != generation) {
    return Staleness::Gone;
  }
  return state.session->parent_revision == parent_revision ? Staleness::Current : Staleness::Reparented;
}

// Returns either the settings or the reason the runtime is out of date. The error value is
// therefore Gone or Reparented, never Current, and can be handed straight to
// discard_created_runtime.
std::expected<LatestSettings, Staleness> latest_runtime_settings(GuiControllerShared& shared, std::uint64_t generation,
                                                                 std::uint64_t parent_revision) {
  std::lock_guard lock(shared.state_mutex);
  if (auto stale = staleness(shared.state, generation, parent_revision); stale != Staleness::Current) {
    return std::unexpected(stale);
  }
  const auto [width, height] = shared.size->current_size();
  return LatestSettings{width, height, shared.size->requested_scale(), shared.state.session->visible};
}

std::expected<ParentWindowHandle, PluginError> convert_parent(const ParentWindow& parent) {
  // Zero is no window. X11 window ids are 32 bits wide, so 0xFFFFFFFF passes and 0x100000000 is
  // refused rather than cut down to another window's id.
  const bool usable = parent.handle != 0 && (parent.api != GuiApi::X11 || parent.handle < (std::uint64_t{1} << 32));
  if (!usable) {
    return std::unexpected(PluginError::invalid_state());
  }
  return ParentWindowHandle{parent.api, parent.handle};
}

// A runtime and the parent window (its revision) it was built into.
struct BuiltRuntime {
  GuiRuntimeHandle handle = 0;
  std::uint64_t parent_revision = 0;
};

// Builds the runtime without the state lock, then checks under the lock that it is still wanted.
// On success the caller owns the handle, which is not in the session yet, and the creation already
// counts as ended. When a check or the scale fails after the build, the runtime is destroyed here
// and the caller gets just the error.
std::expected<BuiltRuntime, PluginError> build_runtime(const Shared& shared, const RuntimeCreationRequest& request,
                                                      const RunLoopHandle& run_loop) {
  auto parent = convert_parent(request.parent);
  if (!parent) {
    return std::unexpected(parent.error());
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: parent handle converted");
  auto created = create_gui_runtime(*shared->runtime_factory, request.config, request.width, request.height, *parent,
                                    run_loop);
  if (!created) {
    std::lock_guard lock(shared->state_mutex);
    auto& state = shared->state;
    if (state.creating == request.generation) {
      state.creation_in_progress = false;
      state.destroy_deferred = false;
      state.creating.reset();
      state.pending.reset();
    }
    return std::unexpected(created.error());
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: runtime handle created");
  bool stale = false;
  {
    std::lock_guard lock(shared->state_mutex);
    auto& state = shared->state;
    // destroy_deferred is set by destroy_gui_session when it meets a creation in progress, and the
    // revision test catches a parent change during the build. Either way this runtime belongs to a
    // state that has passed.
    stale = state.destroy_deferred ||
            staleness(state, request.generation, request.parent_revision) != Staleness::Current;
    if (state.creating == request.generation) {
      state.creation_in_progress = false;
      state.creating.reset();
      if (stale) {
        // The session that exists now gets the next turn. If create is called while generation 3
        // is being built, destroy_gui_session moves the counter to 4, create moves it to 5, and 5
        // becomes pending. Without a session nothing stays pending.
        state.pending = state.session ? std::optional(state.session->generation) : std::nullopt;
      }
      state.destroy_deferred = false;
    }
  }
  if (stale) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: destroying newly created runtime after stale/deferred destroy");
    runtime_destroy(*created);
    mark_destroyed(*shared);
    return std::unexpected(PluginError::invalid_state());
  }
  if (auto scaled = runtime_set_scale(*created, request.scale); !scaled) {
    ZEV_GUI_WARN(kControllerLogTarget, "zev controller: initial set_scale failed: {}", debug_form(scaled.error()));
    runtime_destroy(*created);
    // Counted like every other destruction, so the next web view still waits its 500 ms.
    mark_destroyed(*shared);
    return std::unexpected(scaled.error());
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: create_runtime completed");
  return BuiltRuntime{*created, request.parent_revision};
}

// Waits until the recreate delay since the last destruction is over, then builds. The sleep
// happens on the run loop's thread but without the state lock, so calls that need just that lock
// can still change the session meanwhile.
std::expected<BuiltRuntime, PluginError> create_runtime(const RunLoopHandle& run_loop, const Shared& shared,
                                                       GuiConfig config, std::uint64_t generation) {
  auto request = latest_runtime_request(*shared, generation, config);
  if (!request) {
    return std::unexpected(PluginError::invalid_state());
  }
  ZEV_GUI_DEBUG(kControllerLogTarget,
                "zev controller: create_runtime start: generation={}, width={}, height={}, scale={}, configuration={}",
                generation, request->width, request->height, request->scale, debug_form(config));
  std::optional<std::chrono::nanoseconds> remaining;
  {
    std::lock_guard lock(shared->state_mutex);
    if (const auto& last = shared->state.last_destroy) {
      const auto elapsed = shared->clock->now() - *last;
      // With a delay of 500 ms and 120 ms elapsed, 380 ms remain. The lower bound of zero covers a
      // destruction time later than this reading of the clock, so the wait is never longer than
      // the full delay.
      if (elapsed <= kRecreateDelay) {
        remaining = kRecreateDelay - std::max(elapsed, GuiClock::Instant::duration::zero());
      }
    }
  }
  if (remaining) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: waiting before WebView recreate: {}ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(*remaining).count());
    shared->clock->sleep_for(*remaining);
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: WebView recreate wait completed");
    // The session may have ended, or got another parent, size or scale during the sleep, so the
    // request read before it must not be used for the build.
    request = latest_runtime_request(*shared, generation, config);
    if (!request) {
      return std::unexpected(PluginError::invalid_state());
    }
  }
  return build_runtime(shared, *request, run_loop);
}

// Ends a creation task whose runtime is not kept: destroys it, records the time and runs
// the pending step. A runtime built into a window the session has since left is built
// again for the same generation.
void discard_created_runtime(const Shared& shared, GuiRuntimeHandle runtime, Staleness why, std::uint64_t generation) {
  runtime_destroy(runtime);
  {
    std::lock_guard lock(shared->state_mutex);
    // Written here rather than through mark_destroyed, which would lock the mutex a second time.
    // The time has to be stored before the pending step is scheduled, so that the next creation
    // sees it and waits.
    shared->state.last_destroy = shared->clock->now();
    if (why == Staleness::Reparented) {
      shared->state.pending = generation;
    }
  }
  schedule_pending_runtime_creation(shared);
}

// What a runtime whose page is gone calls when the user asks for the editor back: it is
// replaced as the next show would replace it, while it is still the session's runtime and the
// session is shown. Posted, since the runtime calls from inside its own event handling.
std::move_only_function<void()> reopen_handler(const Shared& shared, std::uint64_t generation,
                                               GuiRuntimeHandle runtime) {
  // The handler is handed to the runtime, so it holds the shared state weakly and does not keep it
  // alive after the controller is gone. The inner task locks the pointer again, because the
  // controller may end while the task is queued.
  return [weak = std::weak_ptr<GuiControllerShared>(shared), generation, runtime] {
    post_to_gui_run_loop([weak, generation, runtime] {
      auto shared = weak.lock();
      if (!shared || !runtime_ended(runtime)) {
        return;
      }
      {
        std::lock_guard lock(shared->state_mutex);
        auto& session = shared->state.session;
        if (!session || session->generation != generation || session->runtime != runtime || !session->visible) {
          return;
        }
        // Emptying the field under the lock gives the handle a single owner. A second queued
        // request, or a show that comes at the same time, no longer finds this handle in the
        // session and so does not destroy it again.
        session->runtime.reset();
      }
      ZEV_GUI_INFO(kControllerLogTarget, "zev controller: the editor's page had ended; starting it again as the user asked");
      runtime_destroy(runtime);
      mark_destroyed(*shared);
      if (auto scheduled = schedule_runtime_creation(shared, generation); !scheduled) {
        ZEV_GUI_WARN(kControllerLogTarget, "zev controller: the editor could not be started again: {}",
                     debug_form(scheduled.error()));
      }
    });
  };
}

// Body of a posted creation: builds the runtime, brings it up to the latest size, scale and
// visibility, and stores it in the session last. Until it is stored, nobody else knows the handle,
// so each early return after the build has to discard it.
void run_posted_runtime_creation(RuntimeCreationTask& task) {
  auto run_loop = zev_run_loop::RunLoop::current_local();
  if (!run_loop) {
    return;  // the task's destructor ends the creation
  }
  // From here on this function ends the creation and runs the pending step itself, so the task's
  // destructor must no longer do so.
  task.ran = true;
  const Shared& shared = task.shared;
  const std::uint64_t g = task.generation;
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: posted runtime creation started: generation={}", g);
  auto built = create_runtime(*run_loop, shared, task.config, g);
  if (!built) {
    ZEV_GUI_WARN(kControllerLogTarget, "zev controller: posted runtime creation failed: generation={}, error={}", g,
                 debug_form(built.error()));
    // When build_runtime has already ended the creation, this call changes nothing, and the
    // generation it left pending survives for the next line to schedule.
    clear_runtime_creation(*shared, g);
    schedule_pending_runtime_creation(shared);
    return;
  }
  const GuiRuntimeHandle* runtime = &built->handle;
  const std::uint64_t built_for = built->parent_revision;
  // Size, scale, visibility or parent may have changed during the build. Those calls saw a session
  // without a runtime and could not pass the change on, so it is applied here.
  auto latest = latest_runtime_settings(*shared, g, built_for);
  if (!latest) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: posted runtime creation produced stale runtime: generation={}", g);
    discard_created_runtime(shared, *runtime, latest.error(), g);
    return;
  }
  if (auto sized = runtime_set_size(*runtime, latest->width, latest->height); !sized) {
    ZEV_GUI_WARN(kControllerLogTarget, "zev controller: posted runtime creation latest set_size failed: {}",
                 debug_form(sized.error()));
    discard_created_runtime(shared, *runtime, Staleness::Current, g);
    return;
  }
  if (auto scaled = runtime_set_scale(*runtime, latest->scale); !scaled) {
    ZEV_GUI_WARN(kControllerLogTarget, "zev controller: posted runtime creation latest set_scale failed: {}",
                 debug_form(scaled.error()));
    discard_created_runtime(shared, *runtime, Staleness::Current, g);
    return;
  }
  if (!latest->visible) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: posted runtime creation hiding initially hidden runtime");
    if (auto hidden = runtime_hide(*runtime); !hidden) {
      ZEV_GUI_WARN(kControllerLogTarget, "zev controller: posted runtime creation initial hide failed: {}",
                   debug_form(hidden.error()));
      discard_created_runtime(shared, *runtime, Staleness::Current, g);
      return;
    }
  }
  // Checked once more, since the lock was free while size, scale and visibility were applied. A
  // unique_lock is used because the branches below must release it before discard_created_runtime
  // locks the same mutex.
  std::unique_lock lock(shared->state_mutex);
  auto& state = shared->state;
  if (auto stale = staleness(state, g, built_for); stale != Staleness::Current) {
    lock.unlock();
    discard_created_runtime(shared, *runtime, stale, g);
    return;
  }
  // An older runtime can be here for the same generation: build_runtime clears
  // creation_in_progress before the handle is stored, so a show in that gap may post a second
  // creation. The handle is swapped under the lock and the older runtime is destroyed after it.
  auto older = std::exchange(state.session->runtime, *runtime);
  if (older) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: destroying previous runtime before replacing handle: generation={}", g);
    lock.unlock();
    discard_created_runtime(shared, *older, Staleness::Current, g);
    return;
  }
  // The runtime just stored answers a request parked for this generation. A pending request of
  // another generation is left for the last line.
  if (state.pending == state.session->generation) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: dropping redundant pending runtime creation: generation={}", g);
    state.pending.reset();
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: posted runtime creation completed: generation={}", g);
  lock.unlock();
  runtime_set_reopen_handler(*runtime, reopen_handler(shared, g, *runtime));
  schedule_pending_runtime_creation(shared);
}

// Success means that a creation was posted, was parked, or is not needed because a runtime exists.
// It does not mean that a runtime is ready: errors inside the posted task are logged and do not
// reach this caller.
GuiResult schedule_runtime_creation(const Shared& shared, std::uint64_t generation) {
  GuiConfig config;
  {
    std::lock_guard lock(shared->state_mutex);
    auto& state = shared->state;
    if (state.creation_in_progress) {
      ZEV_GUI_DEBUG(kControllerLogTarget,
                    "zev controller: runtime creation pending while another creation is in progress: generation={}",
                    generation);
      // There is one slot and the latest request wins: 3 followed by 4 leaves 4. The generation is
      // not checked here; that happens when the slot is scheduled.
      state.pending = generation;
      return {};
    }
    if (!state.session || state.session->generation != generation) {
      return std::unexpected(PluginError::invalid_state());
    }
    if (state.session->runtime) {
      ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: runtime creation skipped; runtime already exists: generation={}",
                    generation);
      return {};
    }
    // The lease keeps the run loop going that the task is posted to, and the parent is what the
    // runtime is built into. set_parent stores both.
    if (!state.session->parent || !state.session->lease) {
      return std::unexpected(PluginError::invalid_state());
    }
    config = state.session->config;
    // Recorded before posting, because the task may already run on the GUI thread before the post
    // returns, and it ends the creation by comparing this generation.
    state.creation_in_progress = true;
    state.destroy_deferred = false;
    state.creating = generation;
    state.pending.reset();
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: posting runtime creation: generation={}", generation);
  RuntimeCreationTask task(shared, generation, config);
  const bool posted = post_to_gui_run_loop([task = std::move(task)]() mutable { run_posted_runtime_creation(task); });
  if (posted) {
    return {};
  }
  ZEV_GUI_WARN(kControllerLogTarget, "zev controller: runtime creation could not be posted: generation={}", generation);
  // If the refused task has been destroyed by now, its destructor has already ended the creation
  // and the generation test makes this call do nothing.
  clear_runtime_creation(*shared, generation);
  return std::unexpected(PluginError::invalid_state());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// GuiSizeState

std::shared_ptr<GuiSizeState> GuiSizeState::create(std::uint32_t width, std::uint32_t height,
                                                   GuiSizeConstraints constraints,
                                                   std::shared_ptr<tesk_clap_adapter::HostGui> host_gui) {
  return std::make_shared<GuiSizeState>(width, height, constraints, std::move(host_gui));
}

GuiSizeState::GuiSizeState(std::uint32_t width, std::uint32_t height, GuiSizeConstraints constraints,
                           std::shared_ptr<tesk_clap_adapter::HostGui> host_gui)
    : constraints_(constraints), host_gui_(std::move(host_gui)) {
  // The clamped starting size is kept twice: packed as the current pixels, and as the logical size
  // from which set_requested_scale later works out new pixels.
  const auto [w, h] = clamp_size_to_constraints(width, height);
  current_size_.store(pack(w, h));
  logical_width_ = w;
  logical_height_ = h;
}

namespace {

// A logical size limit in pixels at `scale`: at least 1, rounded inwards for a minimum (up)
// and a maximum (down).
std::uint32_t pixels_of(std::uint32_t logical, double scale, bool minimum) {
  const double exact = static_cast<double>(logical) * scale;
  // A limit of 301 at scale 1.5 is 451.5, giving 452 as a minimum and 451 as a maximum. The 1e-6
  // absorbs floating-point error: 100 * 1.1 comes out slightly above 110 and would otherwise round
  // up to 111. The clamp below keeps the conversion to 32 bits defined for huge products.
  const double rounded = minimum ? std::ceil(exact - 1e-6) : std::floor(exact + 1e-6);
  return static_cast<std::uint32_t>(std::clamp(rounded, 1.0, 4294967295.0));
}

}  // namespace

GuiSize GuiSizeState::clamp_size_to_constraints(std::uint32_t width, std::uint32_t height) const noexcept {
  const double scale = requested_scale();
  const std::uint32_t min_width = pixels_of(constraints_.min_width, scale, true);
  const std::uint32_t min_height = pixels_of(constraints_.min_height, scale, true);
  // Rounding inwards can push the maximum below the minimum: a fixed width of 301 at scale 1.5
  // gives 452 and 451. std::clamp needs ordered bounds, so the maximum is raised to the minimum,
  // here 452.
  const std::uint32_t max_width = std::max(min_width, pixels_of(constraints_.max_width, scale, false));
  const std::uint32_t max_height = std::max(min_height, pixels_of(constraints_.max_height, scale, false));
  return {std::clamp(width, min_width, max_width), std::clamp(height, min_height, max_height)};
}

// Stores pixels as given, without clamping, so callers clamp first. The logical size is derived
// from them: 1200 pixels at scale 1.5 are 800 logical. The revision is raised after the size, so
// whoever sees the new revision also sees a size at least that new.
void GuiSizeState::store_size(std::uint32_t width, std::uint32_t height) noexcept {
  {
    std::lock_guard lock(scale_mutex_);
    logical_width_ = width / requested_scale_;
    logical_height_ = height / requested_scale_;
  }
  current_size_.store(pack(width, height));
  size_revision_.fetch_add(1);
}

GuiSize GuiSizeState::current_size() const noexcept {
  // Loaded once, so both halves come from the same store; two loads could pair the width of one
  // size with the height of another.
  const std::uint64_t word = current_size_.load();
  return {static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word)};
}

void GuiSizeState::set_requested_scale(double scale) {
  double logical_width = 0, logical_height = 0;
  {
    std::lock_guard lock(scale_mutex_);
    // Setting the same scale again leaves the size and its revision as they are.
    if (requested_scale_ == scale) {
      return;
    }
    requested_scale_ = scale;
    logical_width = logical_width_;
    logical_height = logical_height_;
  }
  // The editor keeps its logical size: its pixels follow the scale.
  const auto pixels = [&](double logical) {
    // Always worked out from the logical size, which this method does not change, so repeated
    // scale changes do not add up rounding errors. A logical width of 800 gives 1200 at scale 1.5
    // and 800 again at 1.
    return static_cast<std::uint32_t>(std::clamp(std::round(logical * scale), 1.0, 4294967295.0));
  };
  // scale_mutex_ must be free here, because the clamping reads the scale through requested_scale,
  // which locks it.
  const auto [w, h] = clamp_size_to_constraints(pixels(logical_width), pixels(logical_height));
  current_size_.store(pack(w, h));
  size_revision_.fetch_add(1);
}

double GuiSizeState::requested_scale() const {
  std::lock_guard lock(scale_mutex_);
  return requested_scale_;
}

void GuiSizeState::set_runtime_resizer(RuntimeResizer resizer) {
  std::lock_guard lock(resizer_mutex_);
  resizer_ = std::move(resizer);
}

GuiResult GuiSizeState::resize_runtime(std::uint32_t width, std::uint32_t height) const {
  RuntimeResizer resizer;
  {
    std::lock_guard lock(resizer_mutex_);
    // Copied out so that the call below runs without this mutex; the controller's resizer takes
    // the state lock and calls into the runtime. A copy may therefore still be running after
    // set_runtime_resizer has replaced it.
    resizer = resizer_;
  }
  if (!resizer) {
    return std::unexpected(PluginError::message("failed to resize webview"));
  }
  return resizer(width, height);
}

// ---------------------------------------------------------------------------------------
// GuiController

bool is_supported_gui_config(GuiConfig config) noexcept { return config.api == kNativeGuiApi && !config.is_floating; }

GuiController::GuiController(tesk_clap_adapter::HostContext host_info, std::shared_ptr<GuiRuntimeFactory> runtime_factory,
                             std::shared_ptr<GuiSizeState> size, std::shared_ptr<GuiClock> clock)
    : host_info_(std::move(host_info)), shared_(std::make_shared<GuiControllerShared>()) {
  shared_->runtime_factory = std::move(runtime_factory);
  shared_->size = std::move(size);
  shared_->clock = clock ? std::move(clock) : steady_gui_clock();
  // The shared state owns the size object, which owns this callback. A strong pointer would close
  // a cycle and neither would be freed. After the controller has gone, the callback finds no
  // runtime and returns an error.
  std::weak_ptr<GuiControllerShared> weak = shared_;
  shared_->size->set_runtime_resizer([weak](std::uint32_t width, std::uint32_t height) -> GuiResult {
    std::optional<GuiRuntimeHandle> runtime;
    if (auto shared = weak.lock()) {
      std::lock_guard lock(shared->state_mutex);
      if (shared->state.session) {
        runtime = shared->state.session->runtime;
      }
    }
    if (!runtime) {
      return std::unexpected(PluginError::message("failed to resize webview"));
    }
    return runtime_set_size(*runtime, width, height);
  });
}

GuiController::~GuiController() {
  // The size object is shared and may outlive the controller, so its callback is taken out before
  // the session ends.
  shared_->size->set_runtime_resizer(nullptr);
  destroy_gui_session();
}

GuiResult GuiController::create(GuiConfig config) {
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: create called: configuration={}", debug_form(config));
  if (!is_supported_gui_config(config)) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: create rejected unsupported configuration");
    return std::unexpected(PluginError::message("unsupported GUI configuration"));
  }
  // Tested before the old session is ended, so a refusal leaves an existing editor as it was.
  if (auto available = shared_->runtime_factory->available(); !available) {
    ZEV_GUI_ERROR(kControllerLogTarget, "zev controller: create refused: {}", debug_form(available.error()));
    return available;
  }
  destroy_gui_session();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->state_mutex);
    auto& state = shared_->state;
    // A new number for each session makes work still queued for an earlier one recognisable. The
    // session starts without parent, lease or runtime; nothing is built until set_parent.
    generation = ++state.generation_counter;
    GuiSession session;
    session.generation = generation;
    session.config = config;
    session.visible = true;
    state.session = std::move(session);
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: create completed: generation={}", generation);
  return {};
}

void GuiController::destroy() {
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: destroy called");
  destroy_gui_session();
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: destroy completed");
}

void GuiController::destroy_gui_session() {
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: destroy_gui_session requested");
  std::optional<GuiSession> session;
  bool deferred = false;
  {
    std::lock_guard lock(shared_->state_mutex);
    auto& state = shared_->state;
    // The session is taken out under the lock and dropped after it, as drop_session requires. From
    // here other calls see no session.
    session = std::exchange(state.session, std::nullopt);
    if (state.creation_in_progress) {
      ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: destroy_gui_session deferred during runtime creation");
      ++state.generation_counter;
      // A creation in progress is not interrupted. The flag makes build_runtime destroy its
      // result, even if another session exists by then.
      state.destroy_deferred = true;
      deferred = true;
    }
  }
  if (drop_session(std::move(session))) {
    mark_destroyed(*shared_);
  }
  if (!deferred) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: destroy_gui_session completed");
  }
}

GuiResult GuiController::set_parent(ParentWindow window) {
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_parent called");
  std::uint64_t generation = 0;
  bool needs_parent_lease = false;
  {
    std::lock_guard lock(shared_->state_mutex);
    const auto& session = shared_->state.session;
    if (!session) {
      return std::unexpected(PluginError::invalid_state());
    }
    // This test lets the first parent through from any thread, but a change of parent has to come
    // from the run loop's thread.
    if (session->parent && !zev_run_loop::RunLoop::is_run_loop_thread()) {
      ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_parent rejected non-GUI thread reparent");
      return std::unexpected(PluginError::unsupported_host_gui_threading_model());
    }
    generation = session->generation;
    needs_parent_lease = !session->parent;
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_parent needs_parent_lease={}, generation={}", needs_parent_lease,
                generation);
  // Declared before every lock below, so that a lease given back on a refusal is released
  // after the state lock.
  std::optional<GuiThreadLease> lease;
  std::optional<GuiThreadLease> old_lease;
  // Taken without the state lock, so the session can change meanwhile; that is why the generation
  // is compared again below. A later change of parent keeps the lease the session already has.
  if (needs_parent_lease) {
    auto acquired = acquire_gui_thread_lease();
    if (!acquired) {
      return std::unexpected(acquired.error());
    }
    lease.emplace(std::move(*acquired));
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_parent parent lease acquired");
  std::optional<GuiRuntimeHandle> old_runtime;
  {
    std::unique_lock lock(shared_->state_mutex);
    auto& session = shared_->state.session;
    if (!session || session->generation != generation) {
      lock.unlock();
      return std::unexpected(PluginError::invalid_state());
    }
    // The old runtime sits in the old window, so it is destroyed before the new parent is
    // recorded. Emptying the field also lets schedule_runtime_creation build another one.
    old_runtime = std::exchange(session->runtime, std::nullopt);
  }
  if (old_runtime) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_parent destroying old runtime before reparent");
    runtime_destroy(*old_runtime);
    mark_destroyed(*shared_);
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_parent old runtime destroyed");
  }
  std::shared_ptr<void> keep = window.api == GuiApi::X11 ? zev::keep_parent_window(window.handle) : nullptr;
  std::shared_ptr<void> old_keep;
  {
    std::unique_lock lock(shared_->state_mutex);
    auto& session = shared_->state.session;
    if (!session || session->generation != generation) {
      lock.unlock();
      return std::unexpected(PluginError::invalid_state());
    }
    session->parent = window;
    // Marks a creation still under way for the previous window as Reparented, although the
    // generation stays the same.
    ++session->parent_revision;
    old_keep = std::exchange(session->parent_keep, std::move(keep));
    if (lease) {
      old_lease = std::exchange(session->lease, std::move(lease));
    }
  }
  // Both are released after the state lock. An old lease is found when two first calls of
  // set_parent overlapped and each acquired one.
  old_keep.reset();
  old_lease.reset();
  if (auto scheduled = schedule_runtime_creation(shared_, generation); !scheduled) {
    return scheduled;
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_parent completed");
  return {};
}

GuiResult GuiController::show() {
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: show called");
  std::optional<GuiRuntimeHandle> runtime;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->state_mutex);
    const auto& session = shared_->state.session;
    if (!session) {
      return std::unexpected(PluginError::invalid_state());
    }
    runtime = session->runtime;
    if (!runtime && !session->parent) {
      return std::unexpected(PluginError::invalid_state());
    }
    generation = session->generation;
  }
  // The lock was released since the session was read, so the flag is set just on the session this
  // call began with.
  auto mark_visible = [&] {
    std::lock_guard lock(shared_->state_mutex);
    auto& session = shared_->state.session;
    if (session && session->generation == generation) {
      session->visible = true;
    }
  };
  if (runtime && runtime_ended(*runtime)) {
    // The page is gone (its helper ended): this show starts a new one.
    std::optional<GuiRuntimeHandle> ended;
    {
      std::lock_guard lock(shared_->state_mutex);
      auto& session = shared_->state.session;
      if (session && session->generation == generation && session->runtime == runtime) {
        ended = std::exchange(session->runtime, std::nullopt);
      }
    }
    if (ended) {
      ZEV_GUI_INFO(kControllerLogTarget, "zev controller: the editor's page had ended; show starts it again");
      runtime_destroy(*ended);
      mark_destroyed(*shared_);
    }
    // Cleared even if another call has already taken the ended runtime, so that this show goes on
    // to the scheduler. That returns success if a replacement is already stored or under way.
    runtime.reset();
  }
  if (runtime) {
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: show existing runtime");
    if (auto shown = runtime_show(*runtime); !shown) {
      return shown;
    }
    mark_visible();
    ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: show completed on existing runtime");
    return {};
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: show scheduling runtime creation");
  if (auto scheduled = schedule_runtime_creation(shared_, generation); !scheduled) {
    return scheduled;
  }
  mark_visible();
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: show completed by scheduled runtime creation");
  return {};
}

GuiResult GuiController::hide() {
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: hide called");
  std::optional<GuiRuntimeHandle> runtime;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->state_mutex);
    const auto& session = shared_->state.session;
    if (!session) {
      return std::unexpected(PluginError::invalid_state());
    }
    runtime = session->runtime;
    generation = session->generation;
  }
  // Without a runtime the flag below is enough: a creation reads it after the build and hides the
  // new runtime. If hiding an existing runtime fails, the flag stays as it was.
  if (runtime) {
    if (auto hidden = runtime_hide(*runtime); !hidden) {
      return hidden;
    }
  }
  {
    std::lock_guard lock(shared_->state_mutex);
    auto& session = shared_->state.session;
    if (session && session->generation == generation) {
      session->visible = false;
    }
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: hide completed");
  return {};
}

GuiResult GuiController::set_size(std::uint32_t width, std::uint32_t height) {
  auto& size = *shared_->size;
  const auto [w, h] = size.clamp_size_to_constraints(width, height);
  // Compared before anything is stored. The new size is stored last, so a runtime that refuses it
  // leaves the old size in place; without a runtime it is just stored and the next creation uses
  // it.
  const bool changed = size.current_size() != GuiSize{w, h};
  std::optional<GuiRuntimeHandle> runtime;
  {
    std::lock_guard lock(shared_->state_mutex);
    if (shared_->state.session) {
      runtime = shared_->state.session->runtime;
    }
  }
  if (runtime) {
    if (changed) {
      if (auto sized = runtime_set_size(*runtime, w, h); !sized) {
        return sized;
      }
    }
    // This stands outside the test for a change, so for this host and format the size is posted
    // again even when the host repeats the one already set.
    const auto host = host_info_.host();
    if (host.family == tesk_clap_adapter::HostFamily::SteinbergCubase &&
        host_info_.plugin_format == tesk_clap_adapter::PluginFormat::Vst3) {
      ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: scheduling Cubase VST3 async bounds resync: width={}, height={}", w, h);
      if (auto posted = runtime_post_set_size(*runtime, w, h); !posted) {
        return posted;
      }
    }
  }
  size.store_size(w, h);
  return {};
}

GuiResult GuiController::set_scale(double scale) {
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_scale called: scale={}", scale);
  // Refuses NaN, infinities, zero and negative values before anything is stored; store_size
  // divides by the scale.
  if (!std::isfinite(scale) || scale <= 0.0) {
    return std::unexpected(PluginError::message("invalid GUI scale"));
  }
  std::optional<GuiRuntimeHandle> runtime;
  {
    // The lock covers the change of the scale and of the pixel size derived from it.
    // latest_runtime_request and latest_runtime_settings read both under the same lock, so they do
    // not pair the new scale with the size from before it.
    std::lock_guard lock(shared_->state_mutex);
    shared_->size->set_requested_scale(scale);
    if (shared_->state.session) {
      runtime = shared_->state.session->runtime;
    }
  }
  if (runtime) {
    if (auto scaled = runtime_set_scale(*runtime, scale); !scaled) {
      return scaled;
    }
    // The stored size followed the scale; so does the web view.
    const auto [width, height] = shared_->size->current_size();
    if (auto sized = runtime_set_size(*runtime, width, height); !sized) {
      return sized;
    }
  }
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: set_scale completed");
  return {};
}

std::expected<GuiSize, PluginError> GuiController::get_size() const {
  const auto size = shared_->size->current_size();
  ZEV_GUI_DEBUG(kControllerLogTarget, "zev controller: get_size called: width={}, height={}", size.first, size.second);
  return size;
}

// Answers without storing anything. set_size clamps in the same way, so a size returned here
// passes through it unchanged as long as the scale stays the same.
GuiSize GuiController::adjust_size(std::uint32_t width, std::uint32_t height) const {
  return shared_->size->clamp_size_to_constraints(width, height);
}

// Copies the fields under one lock, so they belong to the same moment. Without a session, the
// session's fields keep the defaults of Snapshot.
GuiController::Snapshot GuiController::snapshot() const {
  std::lock_guard lock(shared_->state_mutex);
  const auto& state = shared_->state;
  Snapshot snapshot;
  snapshot.creation_in_progress = state.creation_in_progress;
  snapshot.pending = state.pending;
  snapshot.destroy_deferred = state.destroy_deferred;
  if (state.session) {
    snapshot.has_session = true;
    snapshot.generation = state.session->generation;
    snapshot.runtime = state.session->runtime;
    snapshot.visible = state.session->visible;
  }
  return snapshot;
}

}  // namespace tesk_zev_gui
