// An adapter over a TestDevice with fake host proxies.
#pragma once

#include <memory>

#include "support/test_device.hpp"
#include "tesk_clap_adapter/plugin_entry.hpp"
#include "tesk_core_device/plugin_adapter.hpp"

namespace tesk_core_device::testing {

// Counts flush requests and ignores rescan and clear, so a test cannot observe those two here.
struct FakeHostParams final : tesk_clap_adapter::HostParams {
  int flush_requests = 0;
  void request_flush() noexcept override { ++flush_requests; }
  void rescan(std::uint32_t) noexcept override {}
  void clear(std::uint32_t, std::uint32_t) noexcept override {}
};
struct FakeHostState final : tesk_clap_adapter::HostState {
  int dirty = 0;
  void mark_dirty() noexcept override { ++dirty; }
};
struct FakeHostLifecycle final : tesk_clap_adapter::HostLifecycle {
  int restarts = 0;
  std::uint32_t latency = 0;
  void request_restart() noexcept override { ++restarts; }
  // Keeps the last requested latency rather than a count, so 0 can mean either no request or a
  // request for 0.
  void request_latency_change(std::uint32_t samples) noexcept override { latency = samples; }
  void request_process() noexcept override {}
  void request_callback() noexcept override {}
};

// Builds the adapter with its fake host and keeps shared handles to everything a test wants to
// inspect. The adapter is declared last and so is destroyed first, while the runtime and the fakes
// still exist.
struct Instance {
  std::shared_ptr<FakeHostParams> host_params = std::make_shared<FakeHostParams>();
  std::shared_ptr<FakeHostState> host_state = std::make_shared<FakeHostState>();
  std::shared_ptr<FakeHostLifecycle> host_lifecycle = std::make_shared<FakeHostLifecycle>();
  std::shared_ptr<DeviceValues> values = std::make_shared<DeviceValues>();
  CoreDevicePluginRuntime runtime;
  // Holds an error until the constructor body assigns the result of create; a default-constructed
  // expected would hold a null pointer and look like success.
  std::expected<std::unique_ptr<CoreDevicePluginAdapter>, tesk_clap_adapter::PluginError> adapter =
      std::unexpected(tesk_clap_adapter::PluginError::invalid_state());

  // The order matters: the runtime is created from the host services, and its sinks and hub then
  // go into the adapter's configuration. The device gets the same values object that the test
  // reads.
  explicit Instance(DeviceConfig config) {
    tesk_clap_adapter::PluginHostServices services;
    services.params = host_params;
    services.state = host_state;
    services.lifecycle = host_lifecycle;
    runtime = CoreDevicePluginRuntime::create(services);
    CoreDeviceAdapterConfig adapter_config;
    adapter_config.sink = runtime.sink;
    adapter_config.hub = runtime.hub;
    adapter_config.device_sink = runtime.device_sink;
    adapter = CoreDevicePluginAdapter::create(std::make_unique<TestDevice>(std::move(config), values),
                                              std::move(adapter_config));
  }

  // Goes through the expected and then the unique_ptr, so creation must have succeeded.
  CoreDevicePluginAdapter& core() { return **adapter; }

  // Creates the inactive processor and hands it to activate at 48000 Hz. A failed activation gives
  // null and drops the error, so callers check the pointer.
  std::unique_ptr<tesk_clap_adapter::ActiveProcessor> activate(std::uint32_t max_frames = 4096) {
    auto inactive = core().initialize_processor();
    auto outcome = core().activate({nullptr, 48000.0, 1, max_frames}, std::move(*inactive));
    return outcome ? std::move(outcome->processor) : nullptr;
  }
};

}  // namespace tesk_core_device::testing
