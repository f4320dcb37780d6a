// The plug-in instance callbacks: init, destroy, activate, deactivate, start and stop
// processing, reset, process, get_extension, on_main_thread.
#include "instance.hpp"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <exception>

#include "adapter_log.hpp"
#include "tesk_clap_adapter/boundary.hpp"

namespace tesk_clap_adapter {
namespace {

using tesk_log::Level;
using detail::file_log;
using detail::ring_log;

constexpr std::string_view kPluginTarget = "tesk_clap_adapter::abi::plugin_callbacks";

// ---- init

bool init_body(PluginInstanceState& self) {
  auto guard = self.try_lifecycle();
  if (!guard) {
    file_log(Level::Warn, kPluginTarget, "plugin.init: lifecycle is busy");
    return false;
  }
  bool has_core = false;
  {
    std::lock_guard lock(self.core_mutex);
    has_core = self.core != nullptr;
  }
  if (self.is_initialised() || has_core) {
    file_log(Level::Warn, kPluginTarget, "plugin.init: plugin instance is already initialized");
    return false;
  }
  PluginHostServices services{*self.host_context,     self.proxies.params,    self.proxies.state,
                              self.proxies.audio_ports, self.proxies.note_ports, self.proxies.lifecycle,
                              self.proxies.gui};
  auto factory = self.entry->product_entry().plugin_factory();
  if (!factory) {
    file_log(Level::Warn, kPluginTarget, "plugin.init: product factory returned no plugin core");
    return false;
  }
  std::unique_ptr<PluginInstance> core = factory->create_plugin(self.plugin_id, std::move(services));
  if (!core) {
    file_log(Level::Warn, kPluginTarget, "plugin.init: product factory returned no plugin core");
    return false;
  }
  // The host details are gathered only when the log level or an observer gives the line a
  // receiver.
  if (tesk_log::log_level_enabled(Level::Info, kPluginTarget) || detail::log_observer() != nullptr) {
    const HostContext copy = *self.host_context;
    const DetectedHost host = copy.host();
    file_log(Level::Info, kPluginTarget,
             "plugin.init: host_context host=\"{}\" process=\"{}\" format={} clap_host_name=\"{}\"", host.name,
             host.process_name, name(copy.plugin_format), self.host_name.value_or(std::string()));
  }
  ExtensionTable table;
  table.audio_ports = core->audio_ports();
  table.configurable_audio_ports = core->configurable_audio_ports();
  table.note_ports = core->note_ports();
  table.params = core->params();
  auto inactive = core->initialize_processor();
  if (!inactive) {
    file_log(Level::Warn, kPluginTarget, "plugin.init: inactive processor creation failed: {}", inactive.error());
    return false;
  }
  table.state = core->state();
  table.gui = core->gui();
  table.render = core->render();
  table.tail = core->tail();
  table.latency = core->latency();
  if (!table.latency) {
    file_log(Level::Warn, kPluginTarget,
             "plugin.init: plugin has no latency extension; exposing zero-latency wrapper fallback");
  }
  // The flags repeat which pointers are set. Params has no flag, so code that needs it must test
  // the pointer.
  table.has_audio_ports = table.audio_ports != nullptr;
  table.has_configurable_audio_ports = table.configurable_audio_ports != nullptr;
  table.has_note_ports = table.note_ports != nullptr;
  table.has_state = table.state != nullptr;
  table.has_gui = table.gui != nullptr;
  table.has_render = table.render != nullptr;
  table.has_tail = table.tail != nullptr;
  table.has_latency = table.latency != nullptr;
  if (self.is_initialised()) {
    file_log(Level::Warn, kPluginTarget, "plugin.init: runtime was already initialized");
    return false;
  }
  // The table must be complete before the release store below: a thread that reads initialised as
  // true through is_initialised may then read the table without a lock. It is not written again
  // until destroy empties it.
  self.extensions = std::move(table);
  self.initialised.store(true, std::memory_order_release);
  self.store_inactive(std::move(*inactive));
  {
    std::lock_guard lock(self.core_mutex);
    self.core = std::move(core);
  }
  // Raised last, once the core and the inactive processor are in place; destroy lowers it before
  // it takes anything apart.
  self.proxies.ready->ready.store(true, std::memory_order_release);
  return true;
}

// ---- activate

bool activate_body(PluginInstanceState& self, double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
  auto guard = self.try_lifecycle();
  if (!guard) {
    file_log(Level::Warn, kPluginTarget, "plugin.activate: lifecycle is busy");
    return false;
  }
  // If the lock is not obtained, the test stops at once with nothing to release. If it is obtained
  // but a processor is already active, the comma expression gives the lock back and yields true,
  // so this return never leaves it held. Otherwise the lock is still held and is released just
  // below.
  if (!self.try_processor() || (self.active != nullptr && (self.release_processor(), true))) {
    file_log(Level::Warn, kPluginTarget, "plugin.activate: processor already exists or audio callback is busy");
    return false;
  }
  self.release_processor();
  if (!self.is_initialised()) {
    file_log(Level::Warn, kPluginTarget, "plugin.activate: plugin instance is not initialized");
    return false;
  }
  // The processor leaves its slot here and ownership passes to the core in the activate call.
  auto inactive = self.take_inactive();
  if (!inactive) {
    file_log(Level::Warn, kPluginTarget, "plugin.activate: inactive processor is unavailable");
    return false;
  }
  std::lock_guard core_lock(self.core_mutex);
  if (!self.core) {
    file_log(Level::Warn, kPluginTarget, "plugin.activate: plugin core is not initialized");
    return false;
  }
  ActivationRequest request;
  // A tail handle is made only for a plug-in with a tail extension; otherwise host_tail keeps its
  // default.
  if (self.extensions.has_tail) {
    request.host_tail = self.proxies.tail->create_tail_handle();
  }
  request.sample_rate = sample_rate;
  request.min_frames = min_frames;
  request.max_frames = max_frames;
  // A throw from the core (an allocation for a huge block) is an activation error like any
  // other: the inactive processor it was handed is gone either way and is built anew below.
  std::expected<ActivationOutcome, PluginError> outcome = std::unexpected(PluginError::invalid_state());
  try {
    outcome = self.core->activate(std::move(request), std::move(inactive));
  } catch (const std::exception& e) {
    outcome = std::unexpected(PluginError::message(e.what()));
  } catch (...) {
    outcome = std::unexpected(PluginError::message("unknown exception"));
  }
  if (outcome) {
    // The host hears of a latency change only when the plug-in has a latency extension, and before
    // the new processor is installed.
    if (outcome->latency_changed) {
      if (self.extensions.has_latency) {
        self.proxies.latency->latency_changed();
      } else {
        file_log(Level::Warn, kPluginTarget, "plugin.activate: latency_changed requested without latency extension");
      }
    }
    // Set before the processor is installed, so that a process call that begins after the install
    // checks its block against the new limit.
    self.max_frames.store(max_frames, std::memory_order_release);
    self.install_active(std::move(outcome->processor));
    return true;
  }
  file_log(Level::Warn, kPluginTarget, "plugin.activate: plugin activate failed: {}", outcome.error());
  // Without a new inactive processor, the next activate would stop at the empty slot. The call
  // still returns false when this succeeds.
  auto fresh = self.core->initialize_processor();
  if (fresh) {
    self.store_inactive(std::move(*fresh));
  } else {
    file_log(Level::Warn, kPluginTarget,
             "plugin.activate: inactive processor recreation failed after activation error: {}", fresh.error());
  }
  return false;
}

// ---- deactivate

void deactivate_body(PluginInstanceState& self) {
  auto guard = self.wait_lifecycle();
  if (!guard) {
    file_log(Level::Warn, kPluginTarget, "plugin.deactivate: rejected lifecycle re-entry");
    return;
  }
  // Waits for a process call that holds the slot, then empties it; process calls that come later
  // find no processor and return Sleep. If nothing was active, there is nothing to undo.
  auto active = self.take_active();
  if (!active) {
    return;
  }
  std::lock_guard core_lock(self.core_mutex);
  if (!self.core) {
    file_log(Level::Warn, kPluginTarget, "plugin.deactivate: plugin core is not initialized");
    return;
  }
  auto inactive = self.core->deactivate(std::move(active));
  if (inactive) {
    self.store_inactive(std::move(*inactive));
  } else {
    // The inactive slot stays empty after this failure, so a later activate reports that the
    // processor is unavailable.
    file_log(Level::Warn, kPluginTarget, "plugin.deactivate: plugin deactivate failed: {}", inactive.error());
  }
}

// ---- destroy

void destroy_body(PluginInstanceState& self) {
  // Read now because host_context is reset below, before the entry is told.
  const bool native_host = self.host_context->plugin_format == PluginFormat::Unknown;
  EntryState* entry = self.entry;
  auto guard = self.wait_lifecycle();
  if (!guard) {
    // The host destroys the instance from inside a call that holds the lifecycle; freeing
    // it here would pull the instance from under that call.
    file_log(Level::Warn, kPluginTarget, "plugin.destroy: rejected lifecycle re-entry");
    return;
  }
  self.proxies.ready->ready.store(false, std::memory_order_release);

  if (self.is_initialised() && self.extensions.gui) {
    // A separate reference to the guards, so they stay valid for this block whatever becomes of
    // the instance.
    auto guards = self.gui_guards;
    if (!guards->try_lock()) {
      file_log(Level::Error, kPluginTarget,
               "skipping GUI destroy during plugin destruction because another GUI callback is active");
    } else {
      // The editor is destroyed only if the thread check allows it. Its host loop is detached
      // after that, and the recorded GUI thread is cleared under its mutex.
      if (gui_destroy_thread_check(*guards)) {
        self.extensions.gui->main_thread().destroy();
        detach_host_loop(self);
        std::lock_guard lock(guards->thread_mutex);
        guards->thread_id = 0;
      }
      guards->unlock();
    }
  }

  auto active = self.take_active();
  if (!active) {
    if (self.is_initialised()) {
      // The returned processor is dropped at once, so it is destroyed while the core still exists.
      self.take_inactive();
    }
  } else {
    std::lock_guard core_lock(self.core_mutex);
    if (!self.core) {
      file_log(Level::Warn, kPluginTarget, "plugin.destroy: plugin core is not initialized");
      active.reset();
    } else {
      // An active processor goes back through the core rather than being deleted directly. The
      // inactive one that results dies at the end of this block, before the core does.
      auto inactive = self.core->deactivate(std::move(active));
      if (!inactive) {
        file_log(Level::Warn, kPluginTarget, "plugin.destroy: plugin deactivate failed: {}", inactive.error());
      }
    }
  }
  std::unique_ptr<PluginInstance> core;
  {
    std::lock_guard core_lock(self.core_mutex);
    if (self.core) {
      // The core's own destroy runs under the mutex, but the object is moved out so that its
      // destructor runs later, without the lock.
      self.core->destroy();
    }
    core = std::move(self.core);
  }
  // The guard's destructor writes to this instance, so it must run before the last reference can
  // go.
  guard.reset();

  // Release the parts in order; the shell goes when the last GUI caller lets go.
  std::shared_ptr<PluginInstanceState> shell = std::move(self.self_owner);
  self.plugin_id.clear();
  self.host_name.reset();
  core.reset();
  self.extensions = ExtensionTable{};
  self.proxies.tail.reset();
  self.proxies.latency.reset();
  self.host_context.reset();
  self.proxies.params.reset();
  self.proxies.state.reset();
  self.proxies.audio_ports.reset();
  self.proxies.note_ports.reset();
  self.proxies.lifecycle.reset();
  self.proxies.gui.reset();
  self.au_host_identifier_writer.reset();
  self.inactive.reset();
  self.active.reset();
  shell.reset();

  // From here self may be gone, so only the two locals copied at the top are used.
  entry->instance_destroyed(native_host);
}

// ---- the C callbacks

bool clap_init(const clap_plugin* plugin) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kPluginTarget, "plugin.init: missing plugin instance");
      return false;
    }
    return init_body(*self);
  });
}

void clap_destroy(const clap_plugin* plugin) noexcept {
  ffi_boundary_void([&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kPluginTarget, "plugin.destroy: missing plugin instance");
      return;
    }
    destroy_body(*self);
  });
}

bool clap_activate(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames,
                   std::uint32_t max_frames) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kPluginTarget, "plugin.activate: missing plugin instance");
      return false;
    }
    return activate_body(*self, sample_rate, min_frames, max_frames);
  });
}

void clap_deactivate(const clap_plugin* plugin) noexcept {
  ffi_boundary_void([&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kPluginTarget, "plugin.deactivate: missing plugin instance");
      return;
    }
    deactivate_body(*self);
  });
}

// Reports whether a processor is installed; it does not start anything. This and the other
// processing callbacks log through ring_log, where the lifecycle callbacks use file_log.
bool clap_start_processing(const clap_plugin* plugin) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kPluginTarget, "plugin.start_processing: missing plugin instance");
      return false;
    }
    // A busy slot counts as success: the audio side does not wait here, and process makes its own
    // test for a processor.
    if (!self->try_processor()) {
      return true;
    }
    // Copied while the lock is held, because the pointer may change once it is released.
    const bool installed = self->active != nullptr;
    self->release_processor();
    if (!installed) {
      ring_log(Level::Warn, kPluginTarget, "plugin.start_processing: no processor is available");
    }
    return installed;
  });
}

// Nothing to do: the processor stays in its slot until deactivate or destroy takes it.
void clap_stop_processing(const clap_plugin*) noexcept {}

void clap_reset(const clap_plugin* plugin) noexcept {
  ffi_boundary_void([&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kPluginTarget, "plugin.reset: missing plugin instance");
      return;
    }
    // A reset that meets a busy slot is dropped, not kept for later.
    if (!self->try_processor()) {
      ring_log(Level::Warn, kPluginTarget, "plugin.reset: processor is busy");
      return;
    }
    if (self->active) {
      self->active->reset();
    } else {
      ring_log(Level::Debug, kPluginTarget, "plugin.reset: no processor is available");
    }
    self->release_processor();
  });
}

// Lowers the process depth on every way out of process.
class ProcessDepth {
 public:
  explicit ProcessDepth(PluginInstanceState& self) noexcept : self_(self) {
    // Only the outermost call, which finds the depth at 0, records its thread; a nested call
    // leaves the record as it is.
    if (self_.process_depth.fetch_add(1, std::memory_order_acq_rel) == 0) {
      self_.process_thread.store(current_thread_id(), std::memory_order_release);
    }
  }
  ~ProcessDepth() {
    // The thread is cleared while the depth is still 1. If the depth fell first, a new outermost
    // call could record its thread and have it wiped here.
    if (self_.process_depth.load(std::memory_order_acquire) == 1) {
      self_.process_thread.store(0, std::memory_order_release);
    }
    self_.process_depth.fetch_sub(1, std::memory_order_acq_rel);
  }

 private:
  PluginInstanceState& self_;
};

// Releases the processor lock on every way out.
class ProcessorHold {
 public:
  // Does not take the lock: create it only after try_processor has returned true, or it would
  // release a lock held by someone else.
  explicit ProcessorHold(PluginInstanceState& self) noexcept : self_(self) {}
  ~ProcessorHold() { self_.release_processor(); }

 private:
  PluginInstanceState& self_;
};

// Checks the block, claims the processor slot without waiting and hands the block to the active
// processor. A null process, a busy slot or an empty slot gives Sleep, while an oversized block,
// bad buffers or a failing processor gives an error.
clap_process_status clap_process(const clap_plugin* plugin, const clap_process* process) noexcept {
  return ffi_boundary<clap_process_status>(kClapProcessError, [&]() -> clap_process_status {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Error, kPluginTarget, "plugin.process: missing plugin instance");
      return kClapProcessError;
    }
    if (process == nullptr) {
      ring_log(Level::Warn, kPluginTarget, "plugin.process: null process pointer");
      return to_clap_status(ProcessStatus::Sleep);
    }
    ProcessDepth depth(*self);
    const std::uint32_t max_frames = self->max_frames.load(std::memory_order_acquire);
    // Zero means that no activation has set a limit yet. With a limit of 512, a block of 512
    // frames passes and one of 513 is refused.
    if (max_frames != 0 && process->frames_count > max_frames) {
      return kClapProcessError;
    }
    // The buffers are checked before the slot is claimed, so a bad block never holds the lock.
    auto audio = make_audio_buffers(process->audio_inputs, process->audio_inputs_count, process->audio_outputs,
                                    process->audio_outputs_count, process->frames_count);
    if (!audio) {
      ring_log(Level::Error, kPluginTarget, "plugin.process: invalid audio buffers: {}", display(audio.error()));
      return kClapProcessError;
    }
    // The audio callback must not block, so it gives up this block. The failed try also marks the
    // slot as contended, which makes release_processor log when the slot is freed.
    if (!self->try_processor()) {
      ring_log(Level::Debug, kPluginTarget, "plugin.process busy fd={}", self->flush_depth.load(std::memory_order_acquire));
      ring_log(Level::Warn, kPluginTarget, "plugin.process: processor is busy");
      return to_clap_status(ProcessStatus::Sleep);
    }
    // From here each return, and an exception from the processor, releases the slot.
    ProcessorHold hold(*self);
    if (!self->active) {
      ring_log(Level::Debug, kPluginTarget, "plugin.process: no processor is available");
      return to_clap_status(ProcessStatus::Sleep);
    }
    ProcessContext context;
    // The host may pass no transport; the context then keeps its default.
    if (process->transport != nullptr) {
      context.transport = convert_transport(*process->transport);
    }
    context.audio = *audio;
    context.input_events = process->in_events;
    context.output_events = process->out_events;
    context.frames_count = process->frames_count;
    auto status = self->active->process(context);
    if (!status) {
      ring_log(Level::Error, kPluginTarget, "plugin.process: processor failed: {}", status.error().display());
      return kClapProcessError;
    }
    return to_clap_status(*status);
  });
}

// Looks the id up in two passes over the extension records. Those marked before_init are answered
// in any state, the others only after init and only if the instance offers them.
const void* clap_get_extension(const clap_plugin* plugin, const char* id) noexcept {
  return ffi_boundary<const void*>(nullptr, [&]() -> const void* {
    if (id == nullptr) {
      ring_log(Level::Warn, kPluginTarget, "plugin.get_extension: null extension id");
      return nullptr;
    }
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kPluginTarget, "plugin.get_extension: missing plugin instance");
      return nullptr;
    }
    const std::string_view wanted(id);
    const bool initialised = self->is_initialised();
    bool known_before_init = false;
    for (const auto& record : plugin_extension_records()) {
      // The offered callback is not consulted here, since the extension table may still be empty.
      if (record.before_init && wanted == record.id) {
        return record.record;
      }
      known_before_init = known_before_init || record.before_init;
    }
    if (!initialised) {
      ring_log(Level::Warn, kPluginTarget, "plugin.get_extension: plugin instance is not initialized");
      return nullptr;
    }
    for (const auto& record : plugin_extension_records()) {
      // A null offered callback means that init alone is enough; otherwise the callback decides
      // from the instance's extension table.
      if (!record.before_init && wanted == record.id &&
          (record.offered == nullptr || record.offered(self->extensions))) {
        return record.record;
      }
    }
    // An id that is not known or not offered gives null without a log line.
    return nullptr;
  });
}

void clap_on_main_thread(const clap_plugin* plugin) noexcept {
  ffi_boundary_void([&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kPluginTarget, "plugin.on_main_thread: missing plugin instance");
      return;
    }
    // The port is set only while an editor exists. It is served first, before core_mutex is taken.
    if (self->host_loop_port) {
      zev_host_loop::clap_on_main_thread(*self->host_loop_port);
    }
    // The mutex is held during the core's callback and is not recursive, so that callback must not
    // lead back on the same thread into code that takes it.
    std::lock_guard core_lock(self->core_mutex);
    if (self->core) {
      self->core->on_main_thread();
    } else {
      file_log(Level::Warn, kPluginTarget, "plugin.on_main_thread: plugin core is not initialized");
    }
  });
}

}  // namespace

std::uint64_t current_thread_id() noexcept {
  // pthread_self reads the thread pointer: no system call, and unlike a thread-local in a
  // library loaded at run time it never allocates on a thread's first call (the audio thread).
  return static_cast<std::uint64_t>(pthread_self());
}

// Relies on plugin_data, which the constructor points at the instance; the result is not an owning
// reference.
PluginInstanceState* instance_from(const clap_plugin* plugin) noexcept {
  return plugin == nullptr ? nullptr : static_cast<PluginInstanceState*>(plugin->plugin_data);
}

PluginInstanceState::LifecycleGuard::~LifecycleGuard() {
  // A guard that has been moved from has no owner and releases nothing, so the flag is cleared
  // once.
  if (owner_ != nullptr) {
    // The owner is cleared before the flag. In the other order, a thread that took the flag in
    // between would have its id overwritten with 0.
    owner_->lifecycle_owner.store(0, std::memory_order_relaxed);
    owner_->lifecycle_busy.store(false, std::memory_order_release);
  }
}

// Fills the C record the host calls through. The record is a member and its plugin_data points
// back here, so the instance must keep its address for as long as the host holds the record.
PluginInstanceState::PluginInstanceState(EntryState& entry_state, std::uint32_t index,
                                         const clap_plugin_descriptor* descriptor, std::string id,
                                         const clap_host* host_record, std::optional<std::string> name,
                                         HostContext context, std::optional<AuHostIdentifierWriter> au_writer)
    : entry(&entry_state),
      descriptor_index(index),
      plugin_id(std::move(id)),
      host_name(std::move(name)),
      host_context(std::move(context)),
      au_host_identifier_writer(std::move(au_writer)),
      host(host_record),
      proxies(host_proxy::make_host_proxies(host_record)) {
  plugin.desc = descriptor;
  plugin.plugin_data = this;
  plugin.init = clap_init;
  plugin.destroy = clap_destroy;
  plugin.activate = clap_activate;
  plugin.deactivate = clap_deactivate;
  plugin.start_processing = clap_start_processing;
  plugin.stop_processing = clap_stop_processing;
  plugin.reset = clap_reset;
  plugin.process = clap_process;
  plugin.get_extension = clap_get_extension;
  plugin.on_main_thread = clap_on_main_thread;
}

// Takes the lifecycle flag if it is free and never waits, which suits callers that can refuse. The
// acquire pairs with the release in the guard's destructor, so the new holder sees what the last
// one wrote.
std::optional<PluginInstanceState::LifecycleGuard> PluginInstanceState::try_lifecycle() noexcept {
  bool expected = false;
  if (!lifecycle_busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    return std::nullopt;
  }
  // Between the exchange and this store another thread may read 0 as the owner. That matches no
  // thread id, so it simply goes on waiting.
  lifecycle_owner.store(current_thread_id(), std::memory_order_relaxed);
  return LifecycleGuard(this);
}

std::optional<PluginInstanceState::LifecycleGuard> PluginInstanceState::wait_lifecycle() noexcept {
  const std::uint64_t me = current_thread_id();
  for (;;) {
    if (auto guard = try_lifecycle()) {
      return guard;
    }
    // Comparing with this thread's own id is enough, and relaxed order will do: a thread sees its
    // own last store, and another thread's id only means another turn of the loop.
    if (lifecycle_owner_id() == me) {
      return std::nullopt;
    }
    sched_yield();
  }
}

std::uint64_t PluginInstanceState::lifecycle_owner_id() noexcept {
  return lifecycle_owner.load(std::memory_order_relaxed);
}

// Takes the processor slot without waiting. A true result must be matched by one release; a false
// one leaves the contended mark for the holder.
bool PluginInstanceState::try_processor() noexcept {
  std::uint8_t expected = 0;
  if (processor_lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    return true;
  }
  processor_contended.store(true, std::memory_order_release);
  return false;
}

// Spins through try_processor, so a wait here also leaves the contended mark. It must not be
// called by a thread that already holds the slot, as it would never end.
void PluginInstanceState::wait_processor() noexcept {
  while (!try_processor()) {
    sched_yield();
  }
}

// The same wait without the contended mark, so that installing or storing a processor does not
// itself cause a busy message.
void PluginInstanceState::lock_processor_quietly() noexcept {
  for (;;) {
    std::uint8_t expected = 0;
    if (processor_lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      return;
    }
    sched_yield();
  }
}

void PluginInstanceState::release_processor() noexcept {
  // The slot is freed before the logging, so another thread can take it while the message is
  // written.
  processor_lock.store(0, std::memory_order_release);
  // The exchange clears the mark as it reads it, so one mark yields one message even if several
  // tries failed.
  if (processor_contended.exchange(false, std::memory_order_acq_rel)) {
    ring_log(Level::Debug, kAbiTarget, "processor.busy clear pd={} fd={}",
             process_depth.load(std::memory_order_acquire), flush_depth.load(std::memory_order_acquire));
  }
}

// Empties the active slot and passes ownership to the caller, who gets null if nothing was active.
// The processor is destroyed or deactivated outside the lock.
std::unique_ptr<ActiveProcessor> PluginInstanceState::take_active() noexcept {
  wait_processor();
  auto taken = std::move(active);
  if (taken) {
    // Changed while the slot is held, so the flag and the pointer move together for anyone who has
    // the lock.
    active_flag.store(false, std::memory_order_release);
  }
  release_processor();
  return taken;
}

// Does the same for the inactive slot, which has no flag to keep in step.
std::unique_ptr<InactiveProcessor> PluginInstanceState::take_inactive() noexcept {
  wait_processor();
  auto taken = std::move(inactive);
  release_processor();
  return taken;
}

// Swaps in the new processor and raises the flag under the lock. The lock is freed with a plain
// store, so a contended mark left by another thread stays for the next release_processor.
void PluginInstanceState::install_active(std::unique_ptr<ActiveProcessor> processor) noexcept {
  lock_processor_quietly();
  auto old = std::exchange(active, std::move(processor));
  active_flag.store(true, std::memory_order_release);
  processor_lock.store(0, std::memory_order_release);
  // A replaced processor is destroyed after the lock is free, so a slow destructor does not make
  // process find the slot busy.
  old.reset();
}

// Works like install_active for the inactive slot, again destroying the old processor only after
// the release.
void PluginInstanceState::store_inactive(std::unique_ptr<InactiveProcessor> processor) noexcept {
  lock_processor_quietly();
  auto old = std::exchange(inactive, std::move(processor));
  processor_lock.store(0, std::memory_order_release);
  old.reset();
}

PluginInstanceState* create_instance(EntryState& entry, std::uint32_t descriptor_index,
                                     const clap_plugin_descriptor* descriptor, std::string plugin_id,
                                     const clap_host* host, std::optional<std::string> host_name,
                                     HostDetection detection) {
  try {
    auto instance = std::make_shared<PluginInstanceState>(entry, descriptor_index, descriptor, std::move(plugin_id),
                                                          host, std::move(host_name), std::move(detection.context),
                                                          std::move(detection.au_host_identifier_writer));
    // This reference to itself keeps the instance alive after the local one goes. The caller gets
    // a plain pointer, and destroy_body gives the reference up.
    instance->self_owner = instance;
    return instance.get();
  } catch (...) {
    // An exception, such as a failed allocation, becomes null; the instance has not yet been given
    // to anyone.
    return nullptr;
  }
}

}  // namespace tesk_clap_adapter
