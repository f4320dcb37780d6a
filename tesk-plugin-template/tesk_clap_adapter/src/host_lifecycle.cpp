/*
 * Decides from the host context whether lifecycle requests need special handling for LUNA with
 * VST3. Other cases get their proxy back unchanged. The wrapper drops restart and latency
 * requests, passes process and callback requests on, and tries to log the dropping once per
 * wrapper.
 */
#include "tesk_clap_adapter/host_lifecycle.hpp"

#include "tesk_clap_adapter/host_text.hpp"

namespace tesk_clap_adapter {

bool needs_luna_vst3_lifecycle(const HostContext& context) {
  const DetectedHost host = context.host();
  bool luna = false;
  if (context.system.os == "macos") {
    luna = host.family == HostFamily::Luna;
  } else if (context.system.os == "windows") {
    // Here the whole process name decides, not the detected family.
    luna = equals_ignore_ascii_case(host.process_name, "luna.exe");
  }
  return luna && context.plugin_format == PluginFormat::Vst3;
}

std::shared_ptr<HostLifecycle> adapt_host_lifecycle(const HostContext& context, std::shared_ptr<HostLifecycle> proxy,
                                                    QuirkLog log) {
  if (!needs_luna_vst3_lifecycle(context)) {
    return proxy;
  }
  return std::make_shared<LunaVst3Lifecycle>(std::move(proxy), log);
}

LunaVst3Lifecycle::LunaVst3Lifecycle(std::shared_ptr<HostLifecycle> wrapped, QuirkLog log)
    : wrapped_(std::move(wrapped)), log_(log) {}

void LunaVst3Lifecycle::request_restart() noexcept { suppress(); }

// Neither the host-latency-change extension nor a restart: the change waits for the host's
// next reactivation.
void LunaVst3Lifecycle::request_latency_change(std::uint32_t) noexcept { suppress(); }

void LunaVst3Lifecycle::request_process() noexcept {
  if (wrapped_) wrapped_->request_process();
}

void LunaVst3Lifecycle::request_callback() noexcept {
  if (wrapped_) wrapped_->request_callback();
}

void LunaVst3Lifecycle::suppress() noexcept {
  // The first request consumes the flag whether or not the line passes the filter.
  if (logged_.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  // Both function pointers are tested first, so an empty log simply writes nothing.
  if (log_.enabled != nullptr && log_.write != nullptr &&
      log_.enabled(tesk_log::Level::Info, host_lifecycle_log_target)) {
    log_.write(tesk_log::Level::Info, host_lifecycle_log_target, luna_vst3_suppression_message);
  }
}

}  // namespace tesk_clap_adapter
