// Host lifecycle quirks: which restart and latency requests must not reach a host.
//
// LUNA fails an internal assertion when a plug-in loaded through the VST3 wrapper asks it
// to restart. The device framework therefore passes the host's lifecycle proxy through
// adapt_host_lifecycle when it creates an instance's notification sink, and uses what it
// returns:
//
//     std::shared_ptr<HostLifecycle> lifecycle = adapt_host_lifecycle(context, services.lifecycle);
//     lifecycle->request_restart();   // dropped for a VST3 instance in LUNA (logged once)
//
// Dropped requests stay pending on the plug-in side until the host reactivates it.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "tesk_clap_adapter/host.hpp"
#include "tesk_clap_adapter/host_context.hpp"
#include "tesk_log/log.hpp"

namespace tesk_clap_adapter {

inline constexpr std::string_view host_lifecycle_log_target = "tesk_kalvor_common::host_lifecycle";
inline constexpr std::string_view luna_vst3_suppression_message =
    "Suppressed a LUNA VST3 restart request to avoid a host assertion; latency, port layout, and settings "
    "requiring host reactivation remain pending until reactivation";

// Where the quirk's one line goes: the framework log unless a test puts its own recorder here.
struct QuirkLog {
  bool (*enabled)(tesk_log::Level, std::string_view) noexcept = &tesk_log::log_level_enabled;
  void (*write)(tesk_log::Level, std::string_view, std::string_view) noexcept = &tesk_log::log;
};

// Whether restart requests of this instance must be dropped: the host is LUNA (by family on
// "macos", by the executable file name luna.exe on "windows", never elsewhere) and the
// plug-in runs through the VST3 wrapper. Reads the host through HostContext::host().
bool needs_luna_vst3_lifecycle(const HostContext& context);

// The lifecycle the device side should use: `proxy` itself, or a LunaVst3Lifecycle around it.
std::shared_ptr<HostLifecycle> adapt_host_lifecycle(const HostContext& context, std::shared_ptr<HostLifecycle> proxy,
                                                    QuirkLog log = {});

// Drops restart and latency-change requests (the first one is logged at info, if info is
// let through at that moment; later ones never are); passes process and callback requests
// on. Safe from any thread.
class LunaVst3Lifecycle final : public HostLifecycle {
 public:
  explicit LunaVst3Lifecycle(std::shared_ptr<HostLifecycle> wrapped, QuirkLog log = {});

  void request_restart() noexcept override;
  void request_latency_change(std::uint32_t latency_samples) noexcept override;
  void request_process() noexcept override;
  void request_callback() noexcept override;

 private:
  void suppress() noexcept;

  std::shared_ptr<HostLifecycle> wrapped_;
  std::atomic<bool> logged_{false};
  QuirkLog log_;
};

}  // namespace tesk_clap_adapter
