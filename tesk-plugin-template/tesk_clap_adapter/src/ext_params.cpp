// "clap.params": the host-facing parameter callbacks of one instance.
#include "ext_params.hpp"

#include <clap/ext/params.h>

#include <cmath>
#include <cstring>
#include <string>

#include "adapter_log.hpp"
#include "ext_common.hpp"
#include "kalvor_json/utf8.hpp"
#include "tesk_clap_adapter/boundary.hpp"
#include "tesk_clap_adapter/plugin_extensions.hpp"

namespace tesk_clap_adapter {
namespace {

using detail::file_log;
using detail::ring_log;
using tesk_log::Level;

constexpr std::string_view kParamsTarget = "tesk_clap_adapter::abi::params_extension";
// Ids from this value up, the upper half of the 32-bit range, are refused by params_get_info when
// the plugin runs as VST3.
constexpr std::uint32_t kFirstVst3RefusedId = 0x80000000u;

// The parameter object of an initialised instance, or null.
PluginParamsExtension* params_of(PluginInstanceState& self) noexcept {
  return object_of(self, &ExtensionTable::params);
}

// Answers 0 until the instance is initialised, because params_of yields null before that.
std::uint32_t params_count(const clap_plugin* plugin) noexcept {
  return ffi_boundary<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kParamsTarget, "params.count: missing plugin instance");
      return 0;
    }
    auto* params = params_of(*self);
    if (params == nullptr) {
      ring_log(Level::Warn, kParamsTarget, "params.count: plugin instance is not initialized");
      return 0;
    }
    const std::uint32_t count = params->count();
    ring_log(Level::Debug, kParamsTarget, "params.count: count={}", count);
    return count;
  });
}

// Describes the parameter at a position, not the one with a given id. The output record is written
// only after every check has passed, so a false return leaves it untouched.
bool params_get_info(const clap_plugin* plugin, std::uint32_t index, clap_param_info* out) noexcept {
  return ffi_boundary(false, [&] {
    if (out == nullptr) {
      file_log(Level::Warn, kParamsTarget, "params.get_info: null output pointer index={}", index);
      return false;
    }
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kParamsTarget, "params.get_info: missing plugin instance index={}", index);
      return false;
    }
    auto* params = params_of(*self);
    if (params == nullptr) {
      file_log(Level::Warn, kParamsTarget, "params.get_info: plugin instance is not initialized index={}", index);
      return false;
    }
    const auto info = params->get_info(index);
    if (!info) {
      file_log(Level::Warn, kParamsTarget, "params.get_info: invalid index={}", index);
      return false;
    }
    // Without a host context the format counts as Unknown, and the VST3 id limit below is not
    // applied.
    const PluginFormat format = self->host_context ? self->host_context->plugin_format : PluginFormat::Unknown;
    // CLAP_INVALID_ID is refused in every format because CLAP reserves it to mean no parameter.
    // The second limit depends on the format: id 2147483647 passes under VST3, while 2147483648 is
    // refused there but accepted in the other formats.
    if (info->id == CLAP_INVALID_ID || (info->id >= kFirstVst3RefusedId && format == PluginFormat::Vst3)) {
      file_log(Level::Error, kParamsTarget, "params.get_info: rejecting unsupported parameter id index={} id={} format={}",
               index, info->id, name(format));
      return false;
    }
    const std::uint32_t flags = info->clap_flags();
    file_log(Level::Debug, kParamsTarget, "params.get_info: index={} id={} name={} flags={} thread={}", index, info->id,
             info->name, flags, current_thread_id());
    out->id = info->id;
    out->flags = flags;
    // No cookie is offered to the host, so a parameter has to be found by its id.
    out->cookie = nullptr;
    // The name and module fields are fixed arrays; longer text is cut to leave room for the
    // closing NUL.
    copy_fixed_c_str(out->name, info->name);
    copy_fixed_c_str(out->module, info->module);
    out->min_value = info->min_value;
    out->max_value = info->max_value;
    out->default_value = info->default_value;
    return true;
  });
}

// Looks the value up by parameter id. An unknown id returns false and leaves the output as it was.
bool params_get_value(const clap_plugin* plugin, clap_id param_id, double* out) noexcept {
  return ffi_boundary(false, [&] {
    if (out == nullptr) {
      ring_log(Level::Warn, kParamsTarget, "params.get_value: null output pointer param_id={}", param_id);
      return false;
    }
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      ring_log(Level::Warn, kParamsTarget, "params.get_value: missing plugin instance param_id={}", param_id);
      return false;
    }
    auto* params = params_of(*self);
    if (params == nullptr) {
      ring_log(Level::Warn, kParamsTarget, "params.get_value: plugin instance is not initialized param_id={}", param_id);
      return false;
    }
    const auto value = params->get_value(param_id);
    if (!value) {
      ring_log(Level::Warn, kParamsTarget, "params.get_value: invalid param_id={}", param_id);
      return false;
    }
    ring_log(Level::Debug, kParamsTarget, "params.get_value: param_id={} value={}", param_id, *value);
    *out = *value;
    return true;
  });
}

// The plugin object formats the value and write_c_str_buffer copies the text out, so a null buffer
// or zero capacity is detected only there, after the formatting. Text that is too long is cut and
// still counts as success.
bool params_value_to_text(const clap_plugin* plugin, clap_id param_id, double value, char* buffer,
                          std::uint32_t capacity) noexcept {
  return ffi_boundary(false, [&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kParamsTarget, "params.value_to_text: missing plugin instance param_id={}", param_id);
      return false;
    }
    auto* params = params_of(*self);
    if (params == nullptr) {
      file_log(Level::Warn, kParamsTarget, "params.value_to_text: plugin instance is not initialized param_id={}",
               param_id);
      return false;
    }
    const auto text = params->value_to_text(param_id, value);
    if (!text) {
      file_log(Level::Warn, kParamsTarget, "params.value_to_text: invalid param_id={} value={}", param_id, value);
      return false;
    }
    file_log(Level::Debug, kParamsTarget, "params.value_to_text: param_id={} value={} text={} thread={}", param_id, value,
             *text, current_thread_id());
    return write_c_str_buffer(buffer, capacity, *text);
  });
}

// Parses host text through the plugin object. The text must be NUL-terminated, since its length is
// found by scanning for the NUL.
bool params_text_to_value(const clap_plugin* plugin, clap_id param_id, const char* text, double* out) noexcept {
  return ffi_boundary(false, [&] {
    if (text == nullptr || out == nullptr) {
      file_log(Level::Warn, kParamsTarget, "params.text_to_value: null pointer param_id={}", param_id);
      return false;
    }
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kParamsTarget, "params.text_to_value: missing plugin instance param_id={}", param_id);
      return false;
    }
    const std::string_view view(text);
    // Checked before the text reaches the plugin object or a log line, so both get valid UTF-8
    // only.
    if (!kalvor_json::is_valid_utf8(view)) {
      file_log(Level::Warn, kParamsTarget, "params.text_to_value: invalid utf8 param_id={}", param_id);
      return false;
    }
    auto* params = params_of(*self);
    if (params == nullptr) {
      file_log(Level::Warn, kParamsTarget, "params.text_to_value: plugin instance is not initialized param_id={}",
               param_id);
      return false;
    }
    const auto value = params->text_to_value(param_id, view);
    if (!value) {
      file_log(Level::Warn, kParamsTarget, "params.text_to_value: invalid param_id={} text={}", param_id, view);
      return false;
    }
    file_log(Level::Debug, kParamsTarget, "params.text_to_value: param_id={} text={} value={} thread={}", param_id, view,
             *value, current_thread_id());
    *out = *value;
    return true;
  });
}

// ---- flush

enum class FlushOutcome { Done, Busy, Failed };

// The error is set exactly when the outcome is Failed; report_flush relies on this when it
// dereferences it.
struct FlushResult {
  FlushOutcome outcome = FlushOutcome::Done;
  std::optional<PluginError> error;
};

// Shared body of the active and inactive flush. It tries the processor lock without waiting,
// filters the input events and hands them to the processor in the slot. The slot is read only
// while the lock is held.
template <class Slot>
FlushResult flush_slot(PluginInstanceState& self, Slot& slot, std::string_view empty_line,
                       const clap_input_events* in, const clap_output_events* out) noexcept {
  if (!self.try_processor()) {
    return {FlushOutcome::Busy, std::nullopt};
  }
  // Declared before the event filter and the result, so it is destroyed after them and the lock
  // covers the whole use of the processor on every return path.
  ProcessorBusyGuard hold(self);
  // An empty slot is logged here and returned as Done, so report_flush adds no second message.
  if (!slot) {
    ring_log(Level::Warn, kParamsTarget, "{}", empty_line);
    return {};
  }
  // The wrapper lives on this stack frame, so the processor may use the list only during the
  // flush_params call.
  const FiniteParamEvents finite(in);
  auto result = slot->flush_params(finite.list(), out);
  if (!result) {
    return {FlushOutcome::Failed, std::move(result.error())};
  }
  return {};
}

FlushResult active_flush(PluginInstanceState& self, const clap_input_events* in,
                         const clap_output_events* out) noexcept {
  return flush_slot(self, self.active, "params.flush: active processor state is inconsistent", in, out);
}

FlushResult inactive_flush(PluginInstanceState& self, const clap_input_events* in,
                           const clap_output_events* out) noexcept {
  return flush_slot(self, self.inactive, "params.flush: no active or inactive processor is available", in, out);
}

// Turns a result into log lines. It runs after flush_slot has returned, when the processor lock is
// already free again. For a busy active processor it also logs both depth counters, which show
// whether process or another flush was under way.
void report_flush(PluginInstanceState& self, const FlushResult& result, bool active) noexcept {
  switch (result.outcome) {
    case FlushOutcome::Done:
      return;
    case FlushOutcome::Busy:
      if (active) {
        ring_log(Level::Debug, kParamsTarget, "params.flush active busy pd={} fd={}",
                 self.process_depth.load(std::memory_order_acquire), self.flush_depth.load(std::memory_order_acquire));
        ring_log(Level::Warn, kParamsTarget, "params.flush: active processor is busy");
      } else {
        ring_log(Level::Warn, kParamsTarget, "params.flush: inactive processor is busy");
      }
      return;
    case FlushOutcome::Failed:
      ring_log(Level::Warn, kParamsTarget, "params.flush: processor failed: {}", result.error->display());
      return;
  }
}

// Chooses between the active and the inactive processor without waiting for a lock. When the
// lifecycle or processor lock is taken, the flush is logged and skipped, and its events are not
// passed on.
void params_flush(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out) noexcept {
  ffi_boundary_void([&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      return;
    }
    // Raised before any processor code runs, so inside_realtime_callback is true on this thread
    // for the rest of the flush.
    RtDepthGuard depth(self->flush_depth, self->flush_thread);
    if (const auto pd = self->process_depth.load(std::memory_order_acquire); pd != 0) {
      ring_log(Level::Debug, kParamsTarget, "params.flush enter pd={}", pd);
    }
    if (self->active_flag.load(std::memory_order_acquire)) {
      report_flush(*self, active_flush(*self, in, out), true);
      return;
    }
    auto lifecycle = self->try_lifecycle();
    if (!lifecycle) {
      ring_log(Level::Warn, kParamsTarget, "params.flush: lifecycle is busy");
      return;
    }
    // The flag may have changed between the first read and taking the lifecycle lock, so it is
    // read again. If the instance has become active meanwhile, the lock is given back first and
    // the active path runs without it, as it does above.
    if (self->active_flag.load(std::memory_order_acquire)) {
      lifecycle.reset();
      report_flush(*self, active_flush(*self, in, out), true);
      return;
    }
    // The lifecycle lock stays held until the inactive flush and its report are finished.
    report_flush(*self, inactive_flush(*self, in, out), false);
  });
}

// Filled by position, so the order must match the fields of clap_plugin_params.
const clap_plugin_params kParams{params_count,         params_get_info,      params_get_value,
                                 params_value_to_text, params_text_to_value, params_flush};

}  // namespace

const void* params_extension_record() noexcept { return &kParams; }

// ---- copies across the C boundary

bool write_c_str_buffer(char* buffer, std::uint32_t capacity, std::string_view text) noexcept {
  // The zero test also protects the subtraction below: capacity is unsigned, and 0 - 1 would wrap
  // to a huge length.
  if (capacity == 0 || buffer == nullptr) {
    file_log(Level::Warn, kFfiTarget, "ffi.write_c_str_buffer: invalid output buffer capacity={} text_len={}",
             capacity, text.size());
    return false;
  }
  // With capacity 4 and the text "Gain", n is 3 and the buffer receives "Gai" and a NUL.
  const std::size_t n = std::min<std::size_t>(capacity - 1, text.size());
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return true;
}

void copy_fixed_c_str(std::span<char> buffer, std::string_view text) noexcept {
  if (buffer.empty()) {
    return;
  }
  // Clearing the whole buffer first supplies the closing NUL, as the copy stops at least one byte
  // short of the end, and leaves no old bytes behind the text.
  std::memset(buffer.data(), 0, buffer.size());
  std::memcpy(buffer.data(), text.data(), std::min(buffer.size() - 1, text.size()));
}

// ---- depth records

RtDepthGuard::RtDepthGuard(std::atomic<std::uint32_t>& depth, std::atomic<std::uint64_t>& thread) noexcept
    : depth_(depth), thread_(thread) {
  // fetch_add returns the count before the increment, so only the step from 0 to 1 records the
  // thread; a nested raise leaves the id alone.
  if (depth_.fetch_add(1, std::memory_order_acq_rel) == 0) {
    thread_.store(current_thread_id(), std::memory_order_release);
  }
}

RtDepthGuard::~RtDepthGuard() {
  // The thread id is cleared while the count is still 1. Clearing it after the decrement could
  // wipe the id of a thread that had just raised the count from 0 again.
  if (depth_.load(std::memory_order_acquire) == 1) {
    thread_.store(0, std::memory_order_release);
  }
  depth_.fetch_sub(1, std::memory_order_acq_rel);
}

// Process and flush keep separate records because they may run on different threads. Each pair
// needs both a non-zero depth and a matching thread id, so a callback running on another thread
// does not count.
bool inside_realtime_callback(const PluginInstanceState& self) noexcept {
  const std::uint64_t me = current_thread_id();
  return (self.process_depth.load(std::memory_order_acquire) != 0 &&
          self.process_thread.load(std::memory_order_acquire) == me) ||
         (self.flush_depth.load(std::memory_order_acquire) != 0 &&
          self.flush_thread.load(std::memory_order_acquire) == me);
}

// ---- non-finite parameter values

bool is_non_finite_param_event(const clap_event_header* header) noexcept {
  // Event type numbers have a meaning only within their space, so events from other spaces are
  // never treated as parameter events.
  if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID) {
    return false;
  }
  // The size is compared before the cast so that a record shorter than its type claims is not read
  // past its end. Such an event is reported as not non-finite and therefore stays in the list.
  if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof(clap_event_param_value)) {
    return !std::isfinite(reinterpret_cast<const clap_event_param_value*>(header)->value);
  }
  if (header->type == CLAP_EVENT_PARAM_MOD && header->size >= sizeof(clap_event_param_mod)) {
    return !std::isfinite(reinterpret_cast<const clap_event_param_mod*>(header)->amount);
  }
  return false;
}

std::uint32_t FiniteParamEvents::size(const clap_input_events* list) noexcept {
  const auto* self = static_cast<const FiniteParamEvents*>(list->ctx);
  return self->kept_;
}

// Returns the event at a position counted over the kept events only. The cursor remembers where
// the last call stopped, so reading indices in ascending order walks the source once instead of
// restarting each time.
const clap_event_header* FiniteParamEvents::get(const clap_input_events* list, std::uint32_t index) noexcept {
  const auto* self = static_cast<const FiniteParamEvents*>(list->ctx);
  if (index >= self->kept_) {
    return nullptr;
  }
  // The cursor moves only forward, so asking for an index already passed restarts the walk from
  // the beginning of the source.
  if (index < self->cursor_kept_) {
    self->cursor_kept_ = 0;
    self->cursor_source_ = 0;
  }
  while (self->cursor_source_ < self->source_len_) {
    const auto* header = self->source_event(self->cursor_source_++);
    if (is_non_finite_param_event(header)) {
      continue;
    }
    // For a source of A, a NaN event and B, kept_ is 2. Index 0 returns A and leaves both cursors
    // at 1; index 1 then skips the NaN event and returns B, leaving the cursors at 2 kept and 3
    // read.
    if (self->cursor_kept_++ == index) {
      return header;
    }
  }
  return nullptr;
}

const clap_event_header* FiniteParamEvents::source_event(std::uint32_t index) const noexcept {
  return source_->get(source_, index);
}

// Counts the kept and dropped events up front, so that size can answer at once. The record points
// back to this object through ctx, so the object must stay at its address while the list is in
// use.
FiniteParamEvents::FiniteParamEvents(const clap_input_events* source) noexcept : source_(source) {
  record_.ctx = this;
  record_.size = &FiniteParamEvents::size;
  record_.get = &FiniteParamEvents::get;
  // With no list or a missing callback the source is never called, and the wrapper is left without
  // events to walk.
  if (source == nullptr || source->size == nullptr || source->get == nullptr) {
    return;
  }
  // The length is read once and reused by get, so the source list must not change while this
  // wrapper is in use.
  source_len_ = source->size(source);
  for (std::uint32_t i = 0; i < source_len_; ++i) {
    const auto* header = source_event(i);
    if (is_non_finite_param_event(header)) {
      ++dropped_;
      // Both records start with the header and the parameter id.
      const auto param_id = reinterpret_cast<const clap_event_param_value*>(header)->param_id;
      ring_log(Level::Warn, kParamsTarget, "params.flush: dropped parameter event with a non-finite value param_id={}",
               param_id);
    } else {
      ++kept_;
    }
  }
}

}  // namespace tesk_clap_adapter
