// Tells the device whether the editor is visible, so that it captures telemetry only while
// somebody looks at it. The editor runtime calls it on creation and show (visible) and on
// hide and release (hidden):
//
//     set_telemetry_visibility(requests, /*hidden=*/false);
//
// The host's GUI thread waits for the device's answer, but never without a bound: on the
// run-loop thread the request runs in a bounded nested wait of the run loop; inside another
// such wait (where a second one is refused) it runs as a task of that wait; elsewhere it is
// posted to the run-loop thread and awaited with the same bound. A failure or a timeout is
// logged and leaves the editor as it was; the caller's result never depends on it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrane_plugin/device_commands.hpp"
#include "zev_run_loop/platform.hpp"

namespace kestrane_plugin {

inline constexpr std::string_view kRuntimeLogTarget = "kestrane_plugin::gui::runtime";
// The device answers this request without a file or a job; a second is generous.
inline constexpr zev_run_loop::Duration kTelemetrySwitchTimeout = std::chrono::seconds(1);

// Returns the failure line it logged, if any (for tests).
std::optional<std::string> set_telemetry_visibility(const std::shared_ptr<DeviceEditController>& controller, bool hidden,
                                                    zev_run_loop::Duration timeout = kTelemetrySwitchTimeout);

}  // namespace kestrane_plugin
