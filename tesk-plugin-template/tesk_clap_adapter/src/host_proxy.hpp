// The host proxies of one instance over the host's CLAP record.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <clap/host.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/audio_ports.h>
#include <clap/ext/note_ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/tail.h>

#include "tesk_clap_adapter/host.hpp"

namespace tesk_clap_adapter::host_proxy {

// Set once plugin.init has completed, cleared again when destroy begins.
struct HostReady {
  // Starts false, so a new instance holds back host calls until the flag is set.
  std::atomic<bool> ready{false};
  // The acquire load pairs with a release store: a thread that sees true also sees what was
  // written before that store.
  bool is_ready() const noexcept { return ready.load(std::memory_order_acquire); }
};

// A host extension fetched once, on the first use after plugin.init.
template <class Ext>
struct ExtensionCell {
  // Guards the two fields below, which are written only inside the one guarded fetch. A once_flag
  // can be neither copied nor moved, so a proxy holding a cell cannot be either.
  std::once_flag once;
  bool present = false;
  // A copy of the host's table, so later calls do not go back to the host's pointer. It stays
  // zeroed while present is false.
  Ext functions{};
};

// Common base of the proxies that use an extension cell. They inherit it privately, so fetch and
// the host pointer stay out of reach of their users.
class ProxyBase {
 public:
  ProxyBase(std::shared_ptr<const HostReady> ready, const clap_host* host) : ready_(std::move(ready)), host_(host) {}

  // Fetches the extension once; `present` decides what counts as usable.
  template <class Ext, class Present>
  const ExtensionCell<Ext>& fetch(ExtensionCell<Ext>& cell, const char* id, Present present) const {
    // Concurrent first callers wait here until the fetch is done. A missing extension is also
    // final and is not asked for again, so callers must check readiness before they come here.
    std::call_once(cell.once, [&] {
      if (host_ != nullptr && host_->get_extension != nullptr) {
        const auto* ext = static_cast<const Ext*>(host_->get_extension(host_, id));
        if (ext != nullptr && present(*ext)) {
          cell.present = true;
          cell.functions = *ext;
        }
      }
    });
    // Can be read without a lock, because call_once makes the finished write visible to each
    // caller that returns from it.
    return cell;
  }

  std::shared_ptr<const HostReady> ready_;
  // Not owned and possibly null; fetch then leaves the cell marked as not present.
  const clap_host* host_;
};

class HostParamsProxy final : public HostParams, ProxyBase {
 public:
  using ProxyBase::ProxyBase;
  void request_flush() noexcept override;
  void rescan(std::uint32_t flags) noexcept override;
  void clear(std::uint32_t param_id, std::uint32_t flags) noexcept override;
  // Tells the host to re-read every value (after a state load).
  void rescan_values() noexcept;

 private:
  // Returns null after logging why. A result that is not null may still hold null callbacks.
  const clap_host_params* get(const char* operation) noexcept;
  ExtensionCell<clap_host_params> cell_;
};

class HostStateProxy final : public HostState, ProxyBase {
 public:
  using ProxyBase::ProxyBase;
  void mark_dirty() noexcept override;

 private:
  // Marked present only when mark_dirty is set.
  ExtensionCell<clap_host_state> cell_;
};

class HostAudioPortsProxy final : public HostAudioPorts, ProxyBase {
 public:
  using ProxyBase::ProxyBase;
  bool is_rescan_flag_supported(std::uint32_t flag) noexcept override;
  void rescan(std::uint32_t flags) noexcept override;

 private:
  // The operation name is used only for the log line.
  const clap_host_audio_ports* get(const char* operation) noexcept;
  ExtensionCell<clap_host_audio_ports> cell_;
};

class HostNotePortsProxy final : public HostNotePorts, ProxyBase {
 public:
  using ProxyBase::ProxyBase;
  std::uint32_t supported_dialects() noexcept override;
  void rescan(std::uint32_t flags) noexcept override;

 private:
  // Same contract as in the audio ports proxy: null means already logged, and callbacks need their
  // own test.
  const clap_host_note_ports* get(const char* operation) noexcept;
  ExtensionCell<clap_host_note_ports> cell_;
};

class HostGuiProxy final : public HostGui, ProxyBase {
 public:
  using ProxyBase::ProxyBase;
  void resize_hints_changed() noexcept override;
  std::expected<void, PluginError> request_resize(std::uint32_t width, std::uint32_t height) noexcept override;
  bool request_show() noexcept override;
  bool request_hide() noexcept override;
  void closed(bool was_destroyed) noexcept override;

 private:
  // Used by the methods without an error result; request_resize reads the same cell directly.
  const clap_host_gui* get(const char* operation) noexcept;
  ExtensionCell<clap_host_gui> cell_;
};

// Stands apart from ProxyBase because its callbacks come from the host record itself and need no
// fetch.
class HostLifecycleProxy final : public HostLifecycle {
 public:
  HostLifecycleProxy(std::shared_ptr<const HostReady> ready, const clap_host* host) noexcept;
  void request_restart() noexcept override;
  void request_latency_change(std::uint32_t latency_samples) noexcept override;
  void request_process() noexcept override;
  void request_callback() noexcept override;

 private:
  using HostFn = void (*)(const clap_host*);
  // Does nothing but log when the host is not ready or the callback is null.
  void call(const char* name, HostFn fn, bool check_ready) noexcept;

  std::shared_ptr<const HostReady> ready_;
  const clap_host* host_;
  // The three callbacks are copied once at construction, so later changes to the host record are
  // not seen.
  HostFn request_restart_ = nullptr;
  HostFn request_process_ = nullptr;
  HostFn request_callback_ = nullptr;
};

// Does not report tail changes itself but hands out a separate handle that does.
class HostTailProxy final : ProxyBase {
 public:
  using ProxyBase::ProxyBase;
  // A handle for the core when the host has the tail extension.
  std::shared_ptr<HostTail> create_tail_handle() noexcept;

 private:
  ExtensionCell<clap_host_tail> cell_;
};

// Used directly, without an interface base, and reports a change without carrying the new value.
class HostLatencyProxy final : ProxyBase {
 public:
  using ProxyBase::ProxyBase;
  void latency_changed() noexcept;

 private:
  ExtensionCell<clap_host_latency> cell_;
};

// Everything one instance holds, built over the host record at creation.
struct HostProxies {
  // The one pointer through which the flag can be written, since the proxies hold it as const.
  std::shared_ptr<HostReady> ready;
  std::shared_ptr<HostParamsProxy> params;
  std::shared_ptr<HostStateProxy> state;
  std::shared_ptr<HostAudioPortsProxy> audio_ports;
  std::shared_ptr<HostNotePortsProxy> note_ports;
  std::shared_ptr<HostLifecycleProxy> lifecycle;
  std::shared_ptr<HostGuiProxy> gui;
  std::shared_ptr<HostTailProxy> tail;
  std::shared_ptr<HostLatencyProxy> latency;
};

// Accepts a null host: the proxies are still built, and their requests then end as unavailable.
// The record must outlive the proxies.
HostProxies make_host_proxies(const clap_host* host);

}  // namespace tesk_clap_adapter::host_proxy
