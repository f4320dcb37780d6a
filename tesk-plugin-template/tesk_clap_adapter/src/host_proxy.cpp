/*
 * Carries the plugin's requests to the host through its CLAP record. Extension calls check a
 * shared ready flag, fetch the extension once into a cell, test the callback where the fetch has
 * not done so, and then call the host. When a step fails, the method returns quietly with null,
 * false, zero or an error, usually after a debug line. Lifecycle requests use callbacks copied at
 * construction instead of a cell. The ready flag starts false, so requests do not reach the host
 * until it is set.
 */
#include "host_proxy.hpp"

#include "adapter_log.hpp"
#include "tesk_clap_adapter/framework_extensions.hpp"

namespace tesk_clap_adapter::host_proxy {
namespace {

using tesk_log::Level;

// Builds the log target in a stack buffer, so naming the module needs no allocation.
template <class... Args>
void debug(std::string_view module, fmt::format_string<Args...> format, Args&&... args) noexcept {
  char target[64];
  auto end = fmt::format_to_n(target, sizeof target, "tesk_clap_adapter::host_proxy::{}", module);
  // format_to_n reports the full length even when it cuts the text, so the size is capped at the
  // buffer. The fixed part takes 31 characters, which leaves 33 for the module; "audio_ports"
  // makes 42 in all.
  detail::file_log(Level::Debug, std::string_view(target, end.size < sizeof target ? end.size : sizeof target),
                   format, std::forward<Args>(args)...);
}

// The common path of an extension proxy's operation: the host's extension, or null after
// the lines for an unready host or a missing extension.
template <class Ext, class Present>
const Ext* reach(const HostReady& ready, std::string_view module, std::string_view proxy_name,
                 std::string_view missing_line, Present fetch) noexcept {
  // This test must come before fetch: CLAP forbids asking the host for extensions before
  // plugin.init, and the cell would keep whatever answer an early request got.
  if (!ready.is_ready()) {
    debug(module, "{}: host extension unavailable before plugin.init", proxy_name);
    debug(module, "{}", missing_line);
    return nullptr;
  }
  const auto& cell = fetch();
  // The host is asked only once, but this line is logged again on each later call.
  if (!cell.present) {
    debug(module, "{}", missing_line);
    return nullptr;
  }
  // Points at the copy inside the proxy's cell, so the pointer is good for as long as the proxy
  // lives.
  return &cell.functions;
}

// Keeps only the host pointer and the callback, not the proxy or the ready flag. The host record
// must therefore outlive the handle, and changed() does no ready check of its own.
class HostTailHandle final : public HostTail {
 public:
  HostTailHandle(const clap_host* host, void (*changed)(const clap_host*)) : host_(host), changed_(changed) {}
  // Needs no null test, because create_tail_handle makes a handle only when the callback was
  // present.
  void changed() noexcept override { changed_(host_); }

 private:
  const clap_host* host_;
  void (*changed_)(const clap_host*);
};

}  // namespace

// ---- params

const clap_host_params* HostParamsProxy::get(const char* operation) noexcept {
  char line[96];
  // The size passed on below is the untruncated length, so an operation name must be short enough
  // for the whole line to fit the buffer.
  auto end = fmt::format_to_n(line, sizeof line, "host_params.{}: host params extension unavailable", operation);
  return reach<clap_host_params>(*ready_, "params", "host_params", std::string_view(line, end.size), [&]() -> auto& {
    // Accepts the extension even if some callbacks are null, so each method tests the one it needs
    // and the others remain usable.
    return fetch(cell_, CLAP_EXT_PARAMS, [](const clap_host_params&) { return true; });
  });
}

void HostParamsProxy::request_flush() noexcept {
  // A null result has already been logged by get, so the methods here just return.
  if (const auto* ext = get("request_flush")) {
    if (ext->request_flush == nullptr) {
      debug("params", "host_params.request_flush: host request_flush callback unavailable");
      return;
    }
    ext->request_flush(host_);
  }
}

void HostParamsProxy::rescan(std::uint32_t flags) noexcept {
  if (const auto* ext = get("rescan")) {
    if (ext->rescan == nullptr) {
      debug("params", "host_params.rescan: host rescan callback unavailable");
      return;
    }
    ext->rescan(host_, flags);
  }
}

void HostParamsProxy::clear(std::uint32_t param_id, std::uint32_t flags) noexcept {
  if (const auto* ext = get("clear")) {
    if (ext->clear == nullptr) {
      debug("params", "host_params.clear: host clear callback unavailable");
      return;
    }
    ext->clear(host_, param_id, flags);
  }
}

void HostParamsProxy::rescan_values() noexcept {
  if (const auto* ext = get("rescan_values")) {
    if (ext->rescan == nullptr) {
      debug("params", "host_params.rescan_values: host rescan callback unavailable");
      return;
    }
    // Uses the same host callback as rescan with a fixed flag, but logs under its own operation
    // name.
    ext->rescan(host_, CLAP_PARAM_RESCAN_VALUES);
  }
}

// ---- state

void HostStateProxy::mark_dirty() noexcept {
  const auto* ext = reach<clap_host_state>(
      *ready_, "state", "host_state", "host_state.mark_dirty: host state extension unavailable", [&]() -> auto& {
        // The callback is part of the presence test, so an extension without it counts as missing
        // and the call below needs no further check.
        return fetch(cell_, CLAP_EXT_STATE, [](const clap_host_state& e) { return e.mark_dirty != nullptr; });
      });
  if (ext != nullptr) {
    ext->mark_dirty(host_);
  }
}

// ---- audio ports

const clap_host_audio_ports* HostAudioPortsProxy::get(const char* operation) noexcept {
  char line[96];
  // The longest operation, is_rescan_flag_supported, gives a line of 69 characters, which fits the
  // 96 available.
  auto end = fmt::format_to_n(line, sizeof line, "host_audio_ports.{}: host extension unavailable", operation);
  return reach<clap_host_audio_ports>(*ready_, "audio_ports", "host_audio_ports", std::string_view(line, end.size),
                                      [&]() -> auto& {
                                        return fetch(cell_, CLAP_EXT_AUDIO_PORTS,
                                                     [](const clap_host_audio_ports&) { return true; });
                                      });
}

// False means either that the host declined or that it could not be asked; only the debug log
// tells them apart.
bool HostAudioPortsProxy::is_rescan_flag_supported(std::uint32_t flag) noexcept {
  if (const auto* ext = get("is_rescan_flag_supported")) {
    if (ext->is_rescan_flag_supported == nullptr) {
      debug("audio_ports", "host_audio_ports.is_rescan_flag_supported: host callback unavailable");
      return false;
    }
    return ext->is_rescan_flag_supported(host_, flag);
  }
  return false;
}

void HostAudioPortsProxy::rescan(std::uint32_t flags) noexcept {
  if (const auto* ext = get("rescan")) {
    if (ext->rescan == nullptr) {
      debug("audio_ports", "host_audio_ports.rescan: host callback unavailable");
      return;
    }
    ext->rescan(host_, flags);
  }
}

// ---- note ports

const clap_host_note_ports* HostNotePortsProxy::get(const char* operation) noexcept {
  char line[96];
  auto end = fmt::format_to_n(line, sizeof line, "host_note_ports.{}: host extension unavailable", operation);
  return reach<clap_host_note_ports>(*ready_, "note_ports", "host_note_ports", std::string_view(line, end.size),
                                     [&]() -> auto& {
                                       // As with params, null callbacks are left for the
                                       // individual methods to test.
                                       return fetch(cell_, CLAP_EXT_NOTE_PORTS,
                                                    [](const clap_host_note_ports&) { return true; });
                                     });
}

// Zero is an empty set of dialect bits, so an unavailable host looks the same as one that supports
// none.
std::uint32_t HostNotePortsProxy::supported_dialects() noexcept {
  if (const auto* ext = get("supported_dialects")) {
    if (ext->supported_dialects == nullptr) {
      debug("note_ports", "host_note_ports.supported_dialects: host callback unavailable");
      return 0;
    }
    return ext->supported_dialects(host_);
  }
  return 0;
}

void HostNotePortsProxy::rescan(std::uint32_t flags) noexcept {
  if (const auto* ext = get("rescan")) {
    if (ext->rescan == nullptr) {
      debug("note_ports", "host_note_ports.rescan: host callback unavailable");
      return;
    }
    ext->rescan(host_, flags);
  }
}

// ---- GUI

const clap_host_gui* HostGuiProxy::get(const char* operation) noexcept {
  char line[96];
  auto end = fmt::format_to_n(line, sizeof line, "host_gui.{}: host GUI extension unavailable", operation);
  return reach<clap_host_gui>(*ready_, "gui", "host_gui", std::string_view(line, end.size), [&]() -> auto& {
    // An extension without request_resize counts as missing as a whole, so the other GUI requests
    // are then dropped too, even where their callbacks exist.
    return fetch(cell_, CLAP_EXT_GUI, [](const clap_host_gui& e) { return e.request_resize != nullptr; });
  });
}

void HostGuiProxy::resize_hints_changed() noexcept {
  if (const auto* ext = get("resize_hints_changed")) {
    if (ext->resize_hints_changed == nullptr) {
      debug("gui", "host_gui.resize_hints_changed: host resize_hints_changed callback unavailable");
      return;
    }
    ext->resize_hints_changed(host_);
  }
}

// Does the steps of get itself, because the caller receives an error rather than a null pointer.
// The unready and missing cases share one message; a refusal by the host has its own.
std::expected<void, PluginError> HostGuiProxy::request_resize(std::uint32_t width, std::uint32_t height) noexcept {
  if (!ready_->is_ready()) {
    debug("gui", "host_gui: host extension unavailable before plugin.init");
    return std::unexpected(PluginError::message("host does not expose CLAP GUI extension"));
  }
  // Shares the cell with get, and whichever runs first fills it for both. The two presence tests
  // must therefore stay the same, or the result would depend on call order.
  const auto& cell =
      fetch(cell_, CLAP_EXT_GUI, [](const clap_host_gui& e) { return e.request_resize != nullptr; });
  if (!cell.present) {
    return std::unexpected(PluginError::message("host does not expose CLAP GUI extension"));
  }
  if (!cell.functions.request_resize(host_, width, height)) {
    return std::unexpected(PluginError::message("host rejected GUI resize request"));
  }
  return {};
}

// Returns the host's own answer, or false when the request could not be made.
bool HostGuiProxy::request_show() noexcept {
  if (const auto* ext = get("request_show")) {
    if (ext->request_show == nullptr) {
      debug("gui", "host_gui.request_show: host request_show callback unavailable");
      return false;
    }
    return ext->request_show(host_);
  }
  return false;
}

bool HostGuiProxy::request_hide() noexcept {
  if (const auto* ext = get("request_hide")) {
    if (ext->request_hide == nullptr) {
      debug("gui", "host_gui.request_hide: host request_hide callback unavailable");
      return false;
    }
    return ext->request_hide(host_);
  }
  return false;
}

void HostGuiProxy::closed(bool was_destroyed) noexcept {
  if (const auto* ext = get("closed")) {
    if (ext->closed == nullptr) {
      debug("gui", "host_gui.closed: host closed callback unavailable");
      return;
    }
    ext->closed(host_, was_destroyed);
  }
}

// ---- lifecycle

HostLifecycleProxy::HostLifecycleProxy(std::shared_ptr<const HostReady> ready, const clap_host* host) noexcept
    : ready_(std::move(ready)), host_(host) {
  // Only reads fields of the record and calls nothing, so it can run before plugin.init. With a
  // null host the callbacks stay null, and call reports them as unavailable.
  if (host != nullptr) {
    request_restart_ = host->request_restart;
    request_process_ = host->request_process;
    request_callback_ = host->request_callback;
  }
}

// check_ready is false when the caller has already tested the flag, as the latency fallback has.
void HostLifecycleProxy::call(const char* name, HostFn fn, bool check_ready) noexcept {
  if (check_ready && !ready_->is_ready()) {
    debug("lifecycle", "host.{}: host lifecycle unavailable before plugin.init", name);
    return;
  }
  if (fn == nullptr) {
    debug("lifecycle", "host.{}: callback unavailable", name);
    return;
  }
  // A callback that is not null implies a host that is not null, since the constructor sets both
  // from the same record.
  fn(host_);
}

void HostLifecycleProxy::request_restart() noexcept { call("request_restart", request_restart_, true); }
void HostLifecycleProxy::request_process() noexcept { call("request_process", request_process_, true); }
void HostLifecycleProxy::request_callback() noexcept { call("request_callback", request_callback_, true); }

// Tries the dedicated extension first and treats a true result as handled. A missing extension, a
// null callback or a false result all end in a restart request.
void HostLifecycleProxy::request_latency_change(std::uint32_t latency_samples) noexcept {
  if (!ready_->is_ready()) {
    debug("lifecycle", "host.{}: host lifecycle unavailable before plugin.init", "request_latency_change");
    return;
  }
  if (host_ != nullptr && host_->get_extension != nullptr) {
    // Looked up on each call instead of being kept in a cell.
    const auto* ext = static_cast<const tesk_host_latency_change*>(host_->get_extension(host_, kHostLatencyChangeId));
    if (ext != nullptr && ext->request_latency_change != nullptr &&
        ext->request_latency_change(host_, latency_samples)) {
      return;
    }
  }
  call("request_restart", request_restart_, false);
}

// ---- tail and latency

std::shared_ptr<HostTail> HostTailProxy::create_tail_handle() noexcept {
  if (!ready_->is_ready()) {
    debug("tail", "host_tail: host extension unavailable before plugin.init");
    return nullptr;
  }
  const auto& cell = fetch(cell_, CLAP_EXT_TAIL, [](const clap_host_tail& e) { return e.changed != nullptr; });
  // A host without the tail extension gets a null handle and no log line.
  if (!cell.present) {
    return nullptr;
  }
  // Allocation can throw, and an exception leaving a noexcept function would end the process, so a
  // failure becomes a null handle.
  try {
    return std::make_shared<HostTailHandle>(host_, cell.functions.changed);
  } catch (...) {
    return nullptr;
  }
}

// Logs the same two lines as reach when not ready, and the second alone when the extension is
// missing.
void HostLatencyProxy::latency_changed() noexcept {
  if (!ready_->is_ready()) {
    debug("latency", "host_latency: host extension unavailable before plugin.init");
    debug("latency", "host_latency.changed: host latency extension unavailable");
    return;
  }
  const auto& cell =
      fetch(cell_, CLAP_EXT_LATENCY, [](const clap_host_latency& e) { return e.changed != nullptr; });
  if (!cell.present) {
    debug("latency", "host_latency.changed: host latency extension unavailable");
    return;
  }
  cell.functions.changed(host_);
}

// All proxies share one ready flag but see it as const, so they cannot change it; setting
// proxies.ready opens or closes them together. The host pointer is stored, not owned.
HostProxies make_host_proxies(const clap_host* host) {
  HostProxies proxies;
  proxies.ready = std::make_shared<HostReady>();
  std::shared_ptr<const HostReady> ready = proxies.ready;
  proxies.params = std::make_shared<HostParamsProxy>(ready, host);
  proxies.state = std::make_shared<HostStateProxy>(ready, host);
  proxies.audio_ports = std::make_shared<HostAudioPortsProxy>(ready, host);
  proxies.note_ports = std::make_shared<HostNotePortsProxy>(ready, host);
  proxies.lifecycle = std::make_shared<HostLifecycleProxy>(ready, host);
  proxies.gui = std::make_shared<HostGuiProxy>(ready, host);
  proxies.tail = std::make_shared<HostTailProxy>(ready, host);
  proxies.latency = std::make_shared<HostLatencyProxy>(ready, host);
  return proxies;
}

}  // namespace tesk_clap_adapter::host_proxy
