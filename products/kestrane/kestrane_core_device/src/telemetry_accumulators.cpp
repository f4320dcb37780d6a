/*
 * Turns one audio block's level and clip-trace figures into values published through shared
 * atomics. The order per block is reset_block_accumulators, filling the accumulators,
 * close_clip_trace_buckets, then publish_telemetry: the reset sizes the slots and empties the
 * closed lists, closing moves finished buckets into those lists, and publishing writes them to the
 * rings. Buckets are fixed runs of samples on a timeline that continues across blocks, so one that
 * straddles a block edge waits in open_bucket for a later block to complete it. The lists are
 * reserved up front, and the per-block code stays within that capacity.
 */
#include "kestrane_core_device/telemetry_accumulators.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrane_core_device {
namespace {

std::uint64_t saturating_round(double value) {
  const double r = std::round(value);  // halves away from zero
  // The negated test also catches NaN, which becomes 0.
  if (!(r > 0.0)) return 0;
  // As a double this literal is 2^64, the first value the cast below could not represent.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

void clear_slot(ClipTraceBucketSlot& slot) noexcept { slot = ClipTraceBucketSlot{}; }

// One level's smoothing and publication; the mean square is kept in double precision so that
// a loud (even absurd) block cannot overflow it to infinity.
void publish_level(LevelAtomics& level, float peak, double sum_sq, std::uint64_t count, float alpha,
                   std::atomic<bool>& over) noexcept {
  const float peak_db = level_db(peak);
  const double r = count == 0 ? 0.0 : std::sqrt(sum_sq / static_cast<double>(count));
  const float previous = level.rms_db.load(std::memory_order_relaxed);
  // Turns the last published dB value back into a mean square, e.g. -20 dB gives 0.01. The floor
  // stands for silence and restarts the smoothing from zero energy.
  const double m0 = previous <= kTelemetryFloorDb ? 0.0 : std::pow(10.0, static_cast<double>(previous) / 10.0);
  // Moves from the old mean square towards the new one by alpha: 0 keeps the old value, 1 takes
  // the new one outright.
  const double m = (r * r - m0) * static_cast<double>(alpha) + m0;
  const double rms = std::sqrt(m);
  const float rms_db = std::isfinite(rms) ? level_db(static_cast<float>(rms)) : kTelemetryFloorDb;
  // Peaks accumulate over blocks until the reader exchanges them for the floor, so a short peak
  // survives slow polling; the RMS is simply replaced.
  atomic_max(level.peak_db, peak_db);
  level.rms_db.store(rms_db, std::memory_order_relaxed);
  atomic_max(level.max_peak_db, peak_db);
  atomic_max(level.max_rms_db, rms_db);
  if (peak > 1.0F) over.store(true, std::memory_order_relaxed);
}

}  // namespace

TelemetryAccumulators new_telemetry_accumulators(std::uint64_t max_block, double sample_rate) {
  TelemetryAccumulators acc;
  acc.sample_rate = sample_rate;
  // At least one sample per bucket, since bucket_len is a divisor from here on.
  acc.bucket_len = std::max<std::uint64_t>(1, saturating_round(sample_rate / kClipTraceBucketHz));
  const std::uint64_t capacity = max_block / acc.bucket_len;
  // A block rarely starts on a bucket edge, so it touches more buckets than the plain quotient.
  // With 100-sample buckets, 512 samples starting at offset 99 touch 7; the capacity is 5 + 3 = 8.
  acc.slot_capacity = static_cast<std::size_t>(
      capacity > std::numeric_limits<std::uint64_t>::max() - 3 ? std::numeric_limits<std::uint64_t>::max() : capacity + 3);
  for (std::size_t c = 0; c < 2; ++c) {
    acc.slots[c].reserve(acc.slot_capacity);
    acc.closed[c].reserve(acc.slot_capacity);
  }
  return acc;
}

void reset_block_accumulators(TelemetryAccumulators& acc, std::uint64_t block_len) noexcept {
  // Steps the timeline past the previous block, whose length is still in block_len, so this must
  // run before block_len is overwritten. The sum saturates instead of wrapping.
  acc.block_start = acc.block_start > std::numeric_limits<std::uint64_t>::max() - acc.block_len
                        ? std::numeric_limits<std::uint64_t>::max()
                        : acc.block_start + acc.block_len;
  acc.block_len = std::max<std::uint64_t>(block_len, 1);
  // With 100-sample buckets, a block of 200 samples starting at 250 covers buckets 2 to 4, hence
  // three slots.
  acc.first_bucket = acc.block_start / acc.bucket_len;
  const std::uint64_t last = (acc.block_start + (acc.block_len - 1)) / acc.bucket_len;
  acc.input_peak = acc.output_peak = 0.0F;
  acc.input_sum_sq = acc.output_sum_sq = 0.0;
  acc.sample_count = 0;
  acc.input_channels = {};
  acc.output_channels = {};
  acc.processing_state = 1;
  // A block beyond the size the lists were reserved for keeps only the buckets that fit;
  // the lists never grow on the audio thread.
  const std::size_t slots = static_cast<std::size_t>(std::min<std::uint64_t>(last - acc.first_bucket + 1, acc.slot_capacity));
  for (std::size_t c = 0; c < 2; ++c) {
    acc.slots[c].assign(slots, ClipTraceBucketSlot{});
    acc.closed[c].clear();
  }
}

// Drops partly filled buckets but leaves open_bucket_index as it is.
void clear_open_clip_trace_buckets(TelemetryAccumulators& acc) noexcept {
  for (auto& open : acc.open_bucket) clear_slot(open);
}

// Merges the block's slots into the bucket carried over from earlier blocks, and moves buckets
// that end within this block to the closed lists.
void close_clip_trace_buckets(TelemetryAccumulators& acc) noexcept {
  const std::uint64_t end = acc.block_start + acc.block_len;
  for (std::size_t c = 0; c < 2; ++c) {
    auto& open = acc.open_bucket[c];
    for (std::size_t i = 0; i < acc.slots[c].size(); ++i) {
      const std::uint64_t g = acc.first_bucket + i;
      // The timeline has moved past the bucket held open, so its leftover must not leak into this
      // one.
      if (g > acc.open_bucket_index[c]) {
        clear_slot(open);
        acc.open_bucket_index[c] = g;
      }
      const auto& slot = acc.slots[c][i];
      // The slot with the higher peak wins, the later one on a tie; its value, not its peak, is
      // what gets published.
      if (slot.set && (!open.set || slot.peak >= open.peak)) open = slot;
      // For samples 250 to 449 and 100-sample buckets, 2 and 3 end by 450 and close, while 4 stays
      // open.
      if ((g + 1) * acc.bucket_len <= end) {
        // A bucket that received nothing is not listed, so indices may have gaps. The capacity
        // test keeps push_back from allocating.
        if (open.set && acc.closed[c].size() < acc.closed[c].capacity()) {
          acc.closed[c].push_back(ClipTraceBucket{g, level_db(open.value)});
        }
        clear_slot(open);
        acc.open_bucket_index[c] = g + 1;
      }
    }
  }
}

void publish_telemetry(TelemetryAtomics& atomics, const TelemetryAccumulators& acc) noexcept {
  const double dt = static_cast<double>(acc.block_len) / std::max(acc.sample_rate, 1.0);
  // Exponential smoothing with a 0.1 s time constant, independent of block size: 480 samples at 48
  // kHz give dt = 0.01 and alpha of about 0.095.
  float alpha = dt <= 0.0 ? 1.0F : static_cast<float>(1.0 - std::exp(dt / -0.1));
  alpha = std::clamp(alpha, 0.0F, 1.0F);

  publish_level(atomics.input_total, acc.input_peak, acc.input_sum_sq, acc.sample_count, alpha, atomics.input_over);
  publish_level(atomics.output_total, acc.output_peak, acc.output_sum_sq, acc.sample_count, alpha, atomics.output_over);
  // A mono input shows channel 0 on both meters and both rings.
  const std::size_t r = (acc.input_channels[1].count != 0 || acc.input_channels[0].count == 0) ? 1 : 0;
  const std::array<std::size_t, 2> source{0, r};
  for (std::size_t c = 0; c < 2; ++c) {
    const auto& in = acc.input_channels[source[c]];
    const auto& out = acc.output_channels[source[c]];
    publish_level(atomics.input_channels[c], in.peak, in.sum_sq, in.count, alpha, atomics.input_channels[c].over);
    publish_level(atomics.output_channels[c], out.peak, out.sum_sq, out.count, alpha, atomics.output_channels[c].over);
  }
  for (std::size_t c = 0; c < 2; ++c) {
    for (const auto& bucket : acc.closed[source[c]]) atomics.rings[c].write(bucket);
  }
  atomics.saturation_db.store(acc.saturation_db, std::memory_order_relaxed);
  atomics.threshold_db.store(acc.threshold_db, std::memory_order_relaxed);
  atomics.curve_marker_db.store(level_db(acc.input_peak), std::memory_order_relaxed);
  atomics.processing_state.store(acc.processing_state, std::memory_order_relaxed);
  // Comes last: a reader that acquires the new number also sees the relaxed stores made above.
  atomics.frame_seq.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace kestrane_core_device
