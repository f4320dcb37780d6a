// One block's meters and clip-trace buckets, collected on the audio thread.
//
// The processor owns one `TelemetryAccumulators`; per block it calls
//
//     reset_block_accumulators(acc, n);
//     acc.add_input(c, x); acc.add_output(c, y);          // per sample and channel
//     record_clip_trace(acc, c, i, gained);               // only while the editor is shown
//     close_clip_trace_buckets(acc);
//     publish_telemetry(atomics, acc);
//
// Everything is reserved at construction; nothing here allocates, locks or blocks.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrane_core_device/telemetry_atomics.hpp"

namespace kestrane_core_device {

struct ClipTraceBucketSlot {
  float value = 0.0F;
  float peak = 0.0F;
  bool set = false;
};

struct ChannelMeterSums {
  double sum_sq = 0.0;
  std::uint64_t count = 0;
  float peak = 0.0F;
};

struct TelemetryAccumulators {
  double sample_rate = 0.0;
  std::uint64_t bucket_len = 1;
  std::uint64_t block_start = 0;
  std::uint64_t block_len = 0;
  std::uint64_t first_bucket = 0;
  std::uint8_t processing_state = 1;  // 1 active, 2 bypassed
  float saturation_db = 0.0F;
  float threshold_db = -3.0F;

  float input_peak = 0.0F;
  float output_peak = 0.0F;
  double input_sum_sq = 0.0;
  double output_sum_sq = 0.0;
  std::uint64_t sample_count = 0;
  std::array<ChannelMeterSums, 2> input_channels;
  std::array<ChannelMeterSums, 2> output_channels;

  std::size_t slot_capacity = 0;
  std::array<std::vector<ClipTraceBucketSlot>, 2> slots;
  std::array<ClipTraceBucketSlot, 2> open_bucket;
  std::array<std::uint64_t, 2> open_bucket_index{0, 0};
  std::array<std::vector<ClipTraceBucket>, 2> closed;

  // Meter input: a sample that is not finite counts as silence so the meters stay finite.
  void add_input(std::size_t channel, float x) noexcept {
    add(input_peak, input_sum_sq, input_channels[channel], x);
    sample_count += 1;
  }
  void add_output(std::size_t channel, float y) noexcept { add(output_peak, output_sum_sq, output_channels[channel], y); }

 private:
  static void add(float& total_peak, double& total_sum_sq, ChannelMeterSums& channel, float x) noexcept {
    const float a = std::isfinite(x) ? std::fabs(x) : 0.0F;
    const double sq = static_cast<double>(a) * static_cast<double>(a);
    if (!(total_peak >= a)) total_peak = a;
    if (!(channel.peak >= a)) channel.peak = a;
    total_sum_sq += sq;
    channel.sum_sq += sq;
    channel.count += 1;
  }
};

TelemetryAccumulators new_telemetry_accumulators(std::uint64_t max_block, double sample_rate);
void reset_block_accumulators(TelemetryAccumulators& acc, std::uint64_t block_len) noexcept;
void clear_open_clip_trace_buckets(TelemetryAccumulators& acc) noexcept;

inline void record_clip_trace(TelemetryAccumulators& acc, std::size_t channel, std::uint64_t position,
                              float value) noexcept {
  if (channel > 1) return;
  const std::uint64_t index = ((acc.block_start % acc.bucket_len) + position) / acc.bucket_len;
  auto& list = acc.slots[channel];
  if (index >= list.size()) return;
  auto& slot = list[index];
  const float v = std::fabs(value);
  if (!slot.set || v >= slot.peak) {
    slot.value = v;
    slot.peak = v;
    slot.set = true;
  }
}

void close_clip_trace_buckets(TelemetryAccumulators& acc) noexcept;
void publish_telemetry(TelemetryAtomics& atomics, const TelemetryAccumulators& acc) noexcept;

}  // namespace kestrane_core_device
