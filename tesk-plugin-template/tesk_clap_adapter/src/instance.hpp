// One CLAP plug-in instance: the record the host drives, the product core, the processor
// slot and the guards that let callbacks refuse instead of blocking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <clap/plugin.h>

#include "zev_host_loop/clap_port.hpp"
#include "host_proxy.hpp"
#include "tesk_clap_adapter/entry.hpp"
#include "tesk_clap_adapter/gui.hpp"
#include "tesk_clap_adapter/plugin_entry.hpp"

namespace tesk_clap_adapter {

// A value that differs between threads and is never 0.
std::uint64_t current_thread_id() noexcept;

struct ExtensionTable {
  bool has_audio_ports = false;
  bool has_configurable_audio_ports = false;
  bool has_note_ports = false;
  bool has_state = false;
  bool has_gui = false;
  bool has_render = false;
  bool has_tail = false;
  bool has_latency = false;

  std::shared_ptr<PluginParamsExtension> params;
  std::shared_ptr<PluginAudioPortsExtension> audio_ports;
  std::shared_ptr<PluginConfigurableAudioPortsExtension> configurable_audio_ports;
  std::shared_ptr<PluginNotePortsExtension> note_ports;
  std::shared_ptr<PluginStateExtension> state;
  std::shared_ptr<GuiExtension> gui;
  std::shared_ptr<PluginRenderExtension> render;
  std::shared_ptr<PluginTailExtension> tail;
  std::shared_ptr<PluginLatencyExtension> latency;
};

// The GUI guards of one instance. Shared, so that a GUI callback that is still running
// when the host destroys the instance (re-entrantly, from inside that callback) keeps its
// lock and thread record alive until it returns.
struct GuiGuards {
  std::atomic<std::uint8_t> lock{0};
  std::mutex thread_mutex;
  std::uint64_t thread_id = 0;

  bool try_lock() noexcept {
    std::uint8_t expected = lock.load(std::memory_order_relaxed);
    while ((expected & 1u) == 0) {
      if (lock.compare_exchange_weak(expected, expected | 1u, std::memory_order_acquire)) {
        return true;
      }
    }
    return false;
  }
  void unlock() noexcept { lock.fetch_and(static_cast<std::uint8_t>(~1u), std::memory_order_release); }
};

class PluginInstanceState : public std::enable_shared_from_this<PluginInstanceState> {
 public:
  // Released by the destructor of LifecycleGuard.
  class LifecycleGuard {
   public:
    explicit LifecycleGuard(PluginInstanceState* owner) noexcept : owner_(owner) {}
    LifecycleGuard(LifecycleGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    LifecycleGuard& operator=(LifecycleGuard&&) = delete;
    ~LifecycleGuard();

   private:
    PluginInstanceState* owner_;
  };

  PluginInstanceState(EntryState& entry, std::uint32_t descriptor_index, const clap_plugin_descriptor* descriptor,
                      std::string plugin_id, const clap_host* host, std::optional<std::string> host_name,
                      HostContext host_context, std::optional<AuHostIdentifierWriter> au_writer);

  // Identity
  EntryState* entry;
  std::uint32_t descriptor_index;
  std::string plugin_id;
  std::optional<std::string> host_name;
  std::optional<HostContext> host_context;
  std::optional<AuHostIdentifierWriter> au_host_identifier_writer;

  // Host side
  const clap_host* host;
  host_proxy::HostProxies proxies;

  clap_plugin plugin{};

  // Core
  std::mutex core_mutex;
  std::unique_ptr<PluginInstance> core;  // under core_mutex
  std::atomic<bool> initialised{false};
  ExtensionTable extensions;  // written once, before `initialised` is set

  // Processor slot
  std::atomic<std::uint8_t> processor_lock{0};
  std::atomic<bool> processor_contended{false};
  std::unique_ptr<InactiveProcessor> inactive;  // under processor_lock
  std::unique_ptr<ActiveProcessor> active;      // under processor_lock
  std::atomic<bool> active_flag{false};
  std::atomic<std::uint32_t> max_frames{0};
  std::atomic<std::uint32_t> process_depth{0};
  std::atomic<std::uint64_t> process_thread{0};
  std::atomic<std::uint32_t> flush_depth{0};
  std::atomic<std::uint64_t> flush_thread{0};

  // Lifecycle guard
  std::atomic<bool> lifecycle_busy{false};
  // The thread holding the lifecycle flag (0: none). Atomic, because the audio thread's
  // parameter flush takes the flag too and must not lock.
  std::atomic<std::uint64_t> lifecycle_owner{0};

  // GUI bookkeeping
  std::shared_ptr<GuiGuards> gui_guards = std::make_shared<GuiGuards>();
  // While the editor exists: the host's main loop (its fd and timer support, or
  // request_callback) drives the GUI thread's run loop and the editor's sockets. Main thread.
  std::shared_ptr<zev_host_loop::ClapHostLoopPort> host_loop_port;
  zev_host_loop::HostLoopAttachment host_loop;

  // Keeps the instance alive until plugin.destroy gives it up; GUI callbacks hold their
  // own reference for their duration.
  std::shared_ptr<PluginInstanceState> self_owner;

  // ---- operations shared with the extension callbacks
  std::optional<LifecycleGuard> try_lifecycle() noexcept;
  // Waits (yielding) for the guard. Refuses (nullopt) when this thread already holds it:
  // a host that re-enters from a call the plug-in made under the guard would spin for ever.
  std::optional<LifecycleGuard> wait_lifecycle() noexcept;
  std::uint64_t lifecycle_owner_id() noexcept;

  bool try_processor() noexcept;
  void wait_processor() noexcept;
  void release_processor() noexcept;
  std::unique_ptr<ActiveProcessor> take_active() noexcept;
  std::unique_ptr<InactiveProcessor> take_inactive() noexcept;
  void install_active(std::unique_ptr<ActiveProcessor> processor) noexcept;
  void store_inactive(std::unique_ptr<InactiveProcessor> processor) noexcept;

  bool is_initialised() const noexcept { return initialised.load(std::memory_order_acquire); }

 private:
  void lock_processor_quietly() noexcept;
};

// The instance behind a plug-in record, or null.
PluginInstanceState* instance_from(const clap_plugin* plugin) noexcept;

// Attaches the instance's host to the host loop when its editor is created, and lets it go
// when the editor is destroyed (main thread; ext_host_loop.cpp).
void attach_host_loop(PluginInstanceState& self) noexcept;
void detach_host_loop(PluginInstanceState& self) noexcept;

// Builds an instance for create_plugin; null when that fails.
PluginInstanceState* create_instance(EntryState& entry, std::uint32_t descriptor_index,
                                     const clap_plugin_descriptor* descriptor, std::string plugin_id,
                                     const clap_host* host, std::optional<std::string> host_name,
                                     HostDetection detection);

// An extension record a plug-in offers through get_extension. Extensions add themselves to
// the table in extension_records.cpp.
struct PluginExtensionRecord {
  const char* id;
  // Null: offered whenever the instance is initialised.
  bool (*offered)(const ExtensionTable& table);
  const void* record;
  bool before_init = false;  // offered even before plugin.init
};
std::span<const PluginExtensionRecord> plugin_extension_records() noexcept;

// The GUI extension's C record and the check plugin.destroy uses before destroying the
// editor itself.
const void* gui_extension_record() noexcept;
bool gui_destroy_thread_check(GuiGuards& guards) noexcept;

}  // namespace tesk_clap_adapter
