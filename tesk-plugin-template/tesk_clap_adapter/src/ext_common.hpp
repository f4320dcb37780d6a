// Pieces shared by the extension callbacks: the C records they hand out, the text and
// stream copies between C buffers and the core's records, and the depth and processor
// guards.
#pragma once

#include <clap/stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "instance.hpp"

namespace tesk_clap_adapter {

// ---- the C records, one per extension, shared by every instance
const void* params_extension_record() noexcept;
const void* state_extension_record() noexcept;
const void* audio_ports_extension_record() noexcept;
const void* note_ports_extension_record() noexcept;
const void* configurable_audio_ports_extension_record() noexcept;
const void* latency_extension_record() noexcept;
const void* tail_extension_record() noexcept;
const void* render_extension_record() noexcept;
const void* au_host_identifier_extension_record() noexcept;
const void* plugin_info_as_vst3_extension_record() noexcept;
const void* timer_support_extension_record() noexcept;
const void* posix_fd_support_extension_record() noexcept;

inline constexpr char kPluginInfoAsVst3Id[] = "clap.plugin-info-as-vst3/0";

// ---- copies across the C boundary (target "tesk_clap_adapter::abi::ffi")

// Copies at most capacity - 1 bytes of the text and a NUL; false (with a warning) for a
// null buffer or a capacity of 0. Truncation is byte-wise.
bool write_c_str_buffer(char* buffer, std::uint32_t capacity, std::string_view text) noexcept;

// Zero-fills a fixed buffer and copies at most its size - 1 bytes of the text.
void copy_fixed_c_str(std::span<char> buffer, std::string_view text) noexcept;

inline constexpr std::size_t kStateReadLimit = 64u * 1024u * 1024u;
inline constexpr std::size_t kStreamChunk = 4096;

// Reads the host's stream to its end in chunks of 4096 bytes; none (after a warning) when
// the stream has no read callback, a read fails, or the bytes exceed max_len.
std::optional<std::vector<std::uint8_t>> read_stream_to_end(const clap_istream* stream, std::size_t max_len);

// Offers all remaining bytes to the host's stream until it has taken them; false (after a
// warning) when the stream has no write callback or a write takes nothing.
bool write_stream(const clap_ostream* stream, std::span<const std::uint8_t> bytes) noexcept;

// ---- the instance's extension objects

// The extension object of an initialised instance, or null.
template <class T>
T* object_of(PluginInstanceState& self, std::shared_ptr<T> ExtensionTable::*member) noexcept {
  return self.is_initialised() ? (self.extensions.*member).get() : nullptr;
}

// ---- guards

// Raises a depth record (count and the thread that raised it from 0) for its lifetime.
class RtDepthGuard {
 public:
  RtDepthGuard(std::atomic<std::uint32_t>& depth, std::atomic<std::uint64_t>& thread) noexcept;
  ~RtDepthGuard();
  RtDepthGuard(const RtDepthGuard&) = delete;
  RtDepthGuard& operator=(const RtDepthGuard&) = delete;

 private:
  std::atomic<std::uint32_t>& depth_;
  std::atomic<std::uint64_t>& thread_;
};

// True when the calling thread is inside the instance's process or params.flush.
bool inside_realtime_callback(const PluginInstanceState& self) noexcept;

// Holds the processor lock taken by try_processor; releasing logs the end of contention.
class ProcessorBusyGuard {
 public:
  explicit ProcessorBusyGuard(PluginInstanceState& self) noexcept : self_(&self) {}
  ~ProcessorBusyGuard() { release(); }
  ProcessorBusyGuard(const ProcessorBusyGuard&) = delete;
  ProcessorBusyGuard& operator=(const ProcessorBusyGuard&) = delete;
  void release() noexcept {
    if (self_ != nullptr) {
      std::exchange(self_, nullptr)->release_processor();
    }
  }

 private:
  PluginInstanceState* self_;
};

}  // namespace tesk_clap_adapter
