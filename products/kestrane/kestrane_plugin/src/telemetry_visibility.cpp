/*
 * Asks the device to show or hide its telemetry and reports a failure both in the log and as text
 * for the caller. There are two routes: normally the request is posted to the run loop and the
 * caller blocks until the reply or the timeout, but inside a wait already running on the loop's
 * thread it is spawned as a task and the call returns at once. An empty result therefore means
 * that no failure is known yet, not that the switch has happened.
 */
#include "kestrane_plugin/telemetry_visibility.hpp"

#include <fmt/format.h>

#include "kestrane_core_device/device_requests.hpp"
#include "tesk_log/log.hpp"
#include "zev_run_loop/blocking_variable.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace kestrane_plugin {

namespace {

namespace kcd = kestrane_core_device;
using zev_run_loop::Task;

// Covers the device's own answer; a wait that ended without an answer goes through failed_wait, so
// the two kinds of failure have different texts.
std::optional<std::string> failed_switch(const Result<kcd::EmptyResponse>& outcome) {
  if (outcome) return std::nullopt;
  auto line = fmt::format("Failed to set telemetry visibility: {}", outcome.error().display());
  TESK_LOG_ERROR(kRuntimeLogTarget, "{}", line);
  return line;
}

std::optional<std::string> failed_wait(zev_run_loop::WaitError error) {
  auto line = fmt::format("Failed to wait for telemetry visibility: {}", zev_run_loop::display(error));
  TESK_LOG_ERROR(kRuntimeLogTarget, "{}", line);
  return line;
}

// The controller is taken by value so that the coroutine holds its own share of it while
// suspended, whatever the caller does with its pointer.
Task<Result<kcd::EmptyResponse>> switch_request(std::shared_ptr<DeviceEditController> controller, bool visible) {
  auto pending = send_device_request<kcd::SetTelemetryVisible>(std::move(controller), kcd::SetTelemetryVisible::Request{visible});
  co_return co_await std::move(pending);
}

// Inside another wait's slice: the request goes on as a task of that wait, logged when done.
Task<void> switch_in_background(std::shared_ptr<DeviceEditController> controller, bool visible) {
  auto pending = switch_request(std::move(controller), visible);
  auto outcome = co_await std::move(pending);
  // The returned text is dropped because the caller has long since returned; the call is made for
  // the log line.
  failed_switch(outcome);
}

}  // namespace

std::optional<std::string> set_telemetry_visibility(const std::shared_ptr<DeviceEditController>& controller, bool hidden,
                                                    zev_run_loop::Duration timeout) {
  const bool visible = !hidden;
  // Without a controller there is nothing to switch, and that is not reported as a failure.
  if (!controller) return std::nullopt;
  try {
    // Both conditions must hold for the spawned route. On another thread, or on the loop's thread
    // with no wait running, the call blocks below.
    if (zev_run_loop::RunLoop::is_run_loop_thread() && zev_run_loop::RunLoop::in_block_on()) {
      auto local = zev_run_loop::RunLoop::current_local();
      if (!local) return failed_wait(zev_run_loop::to_wait_error(local.error()));
      TESK_LOG_DEBUG(kRuntimeLogTarget, "telemetry visibility {} is switched inside another wait", visible);
      (*local)->spawn(switch_in_background(controller, visible));
      // Only says that the request was started; the timeout plays no part on this route.
      return std::nullopt;
    }
    auto waited = zev_run_loop::post_and_block_on_run_loop(switch_request(controller, visible), timeout);
    // Two results are nested here: the outer one tells whether the wait finished, the inner one
    // what the device answered.
    if (!waited) return failed_wait(waited.error());
    return failed_switch(*waited);
  } catch (const std::exception& error) {
    // What escaped the device's task: logged like a refused request, never the caller's.
    auto line = fmt::format("Failed to set telemetry visibility: {}", error.what());
    TESK_LOG_ERROR(kRuntimeLogTarget, "{}", line);
    return line;
  }
}

}  // namespace kestrane_plugin
