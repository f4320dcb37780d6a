// "clap.latency", "clap.tail" and "clap.render" of one instance.
#include <clap/ext/latency.h>
#include <clap/ext/render.h>
#include <clap/ext/tail.h>

#include <atomic>

#include "adapter_log.hpp"
#include "ext_common.hpp"
#include "tesk_clap_adapter/boundary.hpp"
#include "tesk_clap_adapter/plugin_extensions.hpp"

namespace tesk_clap_adapter {
namespace {

using detail::file_log;
using detail::ring_log;
using tesk_log::Level;

constexpr std::string_view kLatencyTarget = "tesk_clap_adapter::abi::latency_extension";
constexpr std::string_view kTailTarget = "tesk_clap_adapter::abi::tail_extension";
constexpr std::string_view kRenderTarget = "tesk_clap_adapter::abi::render_extension";

// Set by the first query of an instance without a latency object, for the whole process.
std::atomic<bool> g_zero_latency_warned{false};

// Reports the plugin's latency in frames, or 0 when there is no instance or no latency object.
std::uint32_t latency_get(const clap_plugin* plugin) noexcept {
  return ffi_boundary<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kLatencyTarget, "latency.get: missing plugin instance");
      return 0;
    }
    auto* latency = object_of(*self, &ExtensionTable::latency);
    // object_of gives null for an instance that is not initialised as well as for one without the
    // object, so both cases answer 0 here and share the single warning.
    if (latency == nullptr) {
      // exchange returns the previous value, so just the first caller sees false and logs, even
      // when several threads or instances arrive together.
      if (!g_zero_latency_warned.exchange(true, std::memory_order_acq_rel)) {
        file_log(Level::Warn, kLatencyTarget,
                 "latency.get: plugin has no latency support; returning zero latency");
      }
      return 0;
    }
    return latency->latency_frames();
  });
}

// Follows the same steps as latency_get, except that a missing tail object is logged on each query
// and not once per process.
std::uint32_t tail_get(const clap_plugin* plugin) noexcept {
  return ffi_boundary<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kTailTarget, "tail.get: missing plugin instance");
      return 0;
    }
    auto* tail = object_of(*self, &ExtensionTable::tail);
    if (tail == nullptr) {
      ring_log(Level::Warn, kTailTarget, "tail.get: plugin has no tail support");
      return 0;
    }
    return tail->tail_frames();
  });
}

// Answers false, meaning no hard realtime requirement, unless an initialised instance has a render
// object that says otherwise.
bool render_has_hard_realtime_requirement(const clap_plugin* plugin) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kRenderTarget, "render.has_hard_realtime_requirement: missing plugin instance");
      return false;
    }
    auto* render = object_of(*self, &ExtensionTable::render);
    if (render == nullptr) {
      ring_log(Level::Warn, kRenderTarget, "render.has_hard_realtime_requirement: plugin has no render support");
      return false;
    }
    return render->has_hard_realtime_requirement();
  });
}

// Returns true only once the plugin's render object has accepted the mode; a missing instance or
// object, an unknown mode and a refusal by the plugin all give false.
bool render_set(const clap_plugin* plugin, clap_plugin_render_mode mode) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kRenderTarget, "render.set: missing plugin instance mode={}", mode);
      return false;
    }
    auto* render = object_of(*self, &ExtensionTable::render);
    if (render == nullptr) {
      file_log(Level::Warn, kRenderTarget, "render.set: plugin has no render support mode={}", mode);
      return false;
    }
    // The mode arrives as a plain integer from the host, so values outside the two known ones are
    // turned away before the conversion below, which would otherwise map them to Realtime.
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) {
      file_log(Level::Warn, kRenderTarget, "render.set: unsupported render mode={}", mode);
      return false;
    }
    const RenderMode wanted = mode == CLAP_RENDER_OFFLINE ? RenderMode::Offline : RenderMode::Realtime;
    auto result = render->set_render_mode(wanted);
    if (!result) {
      file_log(Level::Warn, kRenderTarget, "render.set: plugin rejected render mode {}: {}",
               wanted == RenderMode::Offline ? "Offline" : "Realtime", result.error());
      return false;
    }
    return true;
  });
}

// These records are filled by position, so the functions must stay in the field order of the CLAP
// structs. They hold no instance data: each callback finds its instance through the plugin
// argument.
const clap_plugin_latency kLatency{latency_get};
const clap_plugin_tail kTail{tail_get};
const clap_plugin_render kRender{render_has_hard_realtime_requirement, render_set};

}  // namespace

// The returned pointer refers to a constant with static storage, so it does not depend on the
// lifetime of an instance.
const void* latency_extension_record() noexcept { return &kLatency; }
const void* tail_extension_record() noexcept { return &kTail; }
const void* render_extension_record() noexcept { return &kRender; }

}  // namespace tesk_clap_adapter
