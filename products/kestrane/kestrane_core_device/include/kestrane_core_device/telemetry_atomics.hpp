// What one plug-in instance's audio thread publishes for the editor, without locks.
//
// The processor publishes meters, curve parameters and closed clip-trace buckets into a
// shared `TelemetryAtomics` at the end of every block; the GUI side reads them under the
// history lock (telemetry_history.hpp). The device marks activation and deactivation:
//
//     auto atomics = new_telemetry_atomics();
//     mark_telemetry_active(*atomics, 48000.0);   // host activated the plug-in
//     ...                                           // processor publishes per block
//     mark_telemetry_inactive(*atomics);           // host deactivated it
//
// The clip-trace rings are single-writer sequence locks per slot: the audio thread never
// waits for a reader, and a reader drops a slot that was overwritten while it read it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kalvor_sync/poisonable_mutex.hpp"
#include "kestrane_core_device/telemetry_frame.hpp"

namespace kestrane_core_device {

inline constexpr std::size_t kClipTraceRingCapacity = 4096;
inline constexpr std::uint64_t kClipTraceSlotWriting = std::numeric_limits<std::uint64_t>::max();

// dB relative to full scale with a floor of -120 dB (values at or below 1e-6, or NaN).
float level_db(float linear) noexcept;

struct ClipTraceSlot {
  std::atomic<std::uint64_t> seq{kClipTraceSlotWriting};
  std::atomic<std::uint64_t> bucket_index{0};
  std::atomic<float> db{kTelemetryFloorDb};
};

class ClipTraceRing {
 public:
  explicit ClipTraceRing(std::size_t capacity = kClipTraceRingCapacity);

  // Audio thread only (single writer).
  void write(const ClipTraceBucket& bucket) noexcept;
  // Reader side; the caller serialises readers (the history lock).
  std::vector<ClipTraceBucket> read();
  // Skips everything written so far.
  void skip_to_end() noexcept;

  std::size_t capacity() const noexcept { return slots_.size(); }
  std::uint64_t write_seq() const noexcept { return write_seq_.load(std::memory_order_acquire); }
  std::uint64_t read_cursor() const noexcept { return read_cursor_.load(std::memory_order_acquire); }

 private:
  std::vector<ClipTraceSlot> slots_;
  std::atomic<std::uint64_t> write_seq_{0};
  std::atomic<std::uint64_t> read_cursor_{0};
};

inline ClipTraceRing new_clip_trace_ring(std::size_t capacity) { return ClipTraceRing(capacity); }
inline std::vector<ClipTraceBucket> read_clip_trace_ring(ClipTraceRing& ring) { return ring.read(); }

struct LevelAtomics {
  std::atomic<float> peak_db{kTelemetryFloorDb};
  std::atomic<float> rms_db{kTelemetryFloorDb};
  std::atomic<float> max_peak_db{kTelemetryFloorDb};
  std::atomic<float> max_rms_db{kTelemetryFloorDb};
};

struct ChannelLevelAtomics : LevelAtomics {
  std::atomic<bool> over{false};
};

struct TelemetryAtomics {
  std::array<ClipTraceRing, 2> rings;
  std::atomic<std::uint64_t> frame_seq{1};
  kalvor_sync::PoisonableMutex<TelemetryHistory> history{"telemetry history mutex"};
  std::atomic<double> sample_rate{0.0};
  std::array<ChannelLevelAtomics, 2> input_channels;
  std::array<ChannelLevelAtomics, 2> output_channels;
  LevelAtomics input_total;
  LevelAtomics output_total;
  std::atomic<bool> input_over{false};
  std::atomic<bool> output_over{false};
  std::atomic<float> saturation_db{0.0F};
  std::atomic<float> threshold_db{-3.0F};
  std::atomic<std::uint64_t> session_id{0};
  std::atomic<float> curve_marker_db{kTelemetryFloorDb};
  std::atomic<std::uint32_t> processing_state{0};  // 0 inactive, 1 active, 2 bypassed
  std::atomic<bool> visible{false};
};

std::shared_ptr<TelemetryAtomics> new_telemetry_atomics();

// Main thread, while no processing runs.
void mark_telemetry_active(TelemetryAtomics& atomics, double sample_rate) noexcept;
void mark_telemetry_inactive(TelemetryAtomics& atomics) noexcept;

// Audio thread, at each block start.
inline bool is_telemetry_visible(const TelemetryAtomics& atomics) noexcept {
  return atomics.visible.load(std::memory_order_seq_cst);
}
inline std::uint64_t telemetry_session_id(const TelemetryAtomics& atomics) noexcept {
  return atomics.session_id.load(std::memory_order_acquire);
}

// Raises a dB value; a NaN held value counts as smaller. Never loses a larger value written
// concurrently.
void atomic_max(std::atomic<float>& target, float value) noexcept;

}  // namespace kestrane_core_device
