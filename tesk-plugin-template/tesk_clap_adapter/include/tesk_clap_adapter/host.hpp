// The product side's only way to reach the host: one object of each interface per plug-in
// instance, handed to the product factory inside PluginHostServices.
//
// Every operation is safe at any time. Before plugin.init has finished, or when the host
// lacks an extension or a function, it does nothing and answers a neutral value:
//
//     services.params->request_flush();          // no-op until the host is ready
//     if (auto r = services.gui->request_resize(800, 600); !r) { log(r.error()); }
#pragma once

#include <cstdint>
#include <expected>

#include "tesk_clap_adapter/plugin_error.hpp"

namespace tesk_clap_adapter {

class HostParams {
 public:
  virtual ~HostParams() = default;
  virtual void request_flush() noexcept = 0;
  virtual void rescan(std::uint32_t flags) noexcept = 0;
  virtual void clear(std::uint32_t param_id, std::uint32_t flags) noexcept = 0;
};

class HostState {
 public:
  virtual ~HostState() = default;
  virtual void mark_dirty() noexcept = 0;
};

class HostAudioPorts {
 public:
  virtual ~HostAudioPorts() = default;
  virtual bool is_rescan_flag_supported(std::uint32_t flag) noexcept = 0;
  virtual void rescan(std::uint32_t flags) noexcept = 0;
};

class HostNotePorts {
 public:
  virtual ~HostNotePorts() = default;
  virtual std::uint32_t supported_dialects() noexcept = 0;
  virtual void rescan(std::uint32_t flags) noexcept = 0;
};

class HostLifecycle {
 public:
  virtual ~HostLifecycle() = default;
  virtual void request_restart() noexcept = 0;
  // Offered first to the host's "com.marrowick.tesk.host-latency-change/0"; a host that
  // does not take it is asked to restart instead.
  virtual void request_latency_change(std::uint32_t latency_samples) noexcept = 0;
  virtual void request_process() noexcept = 0;
  virtual void request_callback() noexcept = 0;
};

class HostGui {
 public:
  virtual ~HostGui() = default;
  virtual void resize_hints_changed() noexcept = 0;
  virtual std::expected<void, PluginError> request_resize(std::uint32_t width, std::uint32_t height) noexcept = 0;
  virtual bool request_show() noexcept = 0;
  virtual bool request_hide() noexcept = 0;
  virtual void closed(bool was_destroyed) noexcept = 0;
};

// Handed to the core at activation when the host offers its tail extension.
class HostTail {
 public:
  virtual ~HostTail() = default;
  virtual void changed() noexcept = 0;
};

}  // namespace tesk_clap_adapter
