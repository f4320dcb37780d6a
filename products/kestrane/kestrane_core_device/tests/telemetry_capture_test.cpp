/*
 * Checks the capture side of the telemetry: samples go into per-block accumulators, closed clip
 * trace buckets go into one ring per channel, and the levels are published as atomics for another
 * thread. Most capture tests use run_block, which keeps the needed order of reset, samples, close
 * and publish, and then look at the atomics and rings. Accumulators carry the sample position, the
 * open bucket and the smoothed RMS from block to block, so the results depend on the sequence of
 * blocks. The ring tests work on ClipTraceRing directly, including a reader racing a writer.
 */
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrane_core_device/telemetry_accumulators.hpp"

namespace kestrane_core_device {
namespace {

// Runs one block through the accumulators the way the processor does: meters on the given
// channels, clip trace with the same values, then close and publish.
void run_block(TelemetryAtomics& atomics, TelemetryAccumulators& acc, const std::vector<std::vector<float>>& channels) {
  // The first channel sets the block length for all of them, so the other vectors must be at least
  // as long. No channels at all gives a block of length 0.
  const std::size_t n = channels.empty() ? 0 : channels[0].size();
  reset_block_accumulators(acc, n);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      acc.add_input(c, channels[c][i]);
      acc.add_output(c, channels[c][i]);
      record_clip_trace(acc, c, i, channels[c][i]);
    }
  }
  close_clip_trace_buckets(acc);
  publish_telemetry(atomics, acc);
}

TEST(TelemetryCapture, BucketLengthAndSlotCapacityFollowTheSampleRate) {
  struct Case {
    double rate;
    std::uint64_t max_block;
    std::uint64_t bucket_len;
    std::size_t capacity;
  };
  // The expected lengths fit rate / 120 rounded, with a minimum of 1: 44100 gives 367.5, so 368,
  // while 50 and 0 both end at 1. The capacities fit max_block / bucket_len in whole numbers plus
  // 3: 512 / 184 is 2, so 5.
  for (const Case& c : {Case{44100, 512, 368, 4}, Case{48000, 512, 400, 4}, Case{22050, 512, 184, 5},
                        Case{50, 16, 1, 19}, Case{0, 8, 1, 11}}) {
    auto acc = new_telemetry_accumulators(c.max_block, c.rate);
    EXPECT_EQ(acc.bucket_len, c.bucket_len) << c.rate;
    EXPECT_EQ(acc.slots[0].capacity(), c.capacity) << c.rate;
  }
  // A full 512-sample block at 48 kHz touches at most three buckets.
  auto acc = new_telemetry_accumulators(512, 48000);
  // Two resets in a row move the start of the second block to sample 300. It covers samples
  // 300..811 and so touches buckets 0 (up to 399), 1 (400..799) and 2 (from 800). Started at 0 the
  // same block would touch two.
  reset_block_accumulators(acc, 300);
  reset_block_accumulators(acc, 512);
  EXPECT_EQ(acc.slots[0].size(), 3U);
}

TEST(TelemetryCapture, BucketsStraddlingBlocksCloseOnceWithTheLargerHalf) {
  TelemetryAtomics atomics;
  auto acc = new_telemetry_accumulators(8, 480);  // 4 samples per bucket
  ASSERT_EQ(acc.bucket_len, 4U);
  // Bucket 0 = samples 0..3, bucket 1 = 4..7, bucket 2 = 8..11.
  run_block(atomics, acc, {{0.1F, 0.2F, 0.5F}});          // bucket 0 open (max 0.5)
  // Samples 0..2 leave bucket 0 one sample short, so nothing may reach the ring yet.
  EXPECT_TRUE(atomics.rings[0].read().empty());
  run_block(atomics, acc, {{0.25F, -0.9F, 0.1F, 0.3F}});  // closes 0 (0.5), bucket 1 open (0.9)
  run_block(atomics, acc, {{0.05F, 0.7F, 0.01F}});        // closes 1 with the larger half (0.9)
  const auto buckets = atomics.rings[0].read();
  ASSERT_EQ(buckets.size(), 2U);
  EXPECT_EQ(buckets[0].bucket_index, 0U);
  EXPECT_FLOAT_EQ(buckets[0].original_db, level_db(0.5F));
  EXPECT_EQ(buckets[1].bucket_index, 1U);
  // The trace keeps magnitudes: the -0.9 in the second block counts as 0.9 and beats the 0.05 that
  // completes the bucket in the third.
  EXPECT_FLOAT_EQ(buckets[1].original_db, level_db(0.9F));

  // Clearing the open buckets (capture off or a new session) drops the half-filled bucket 2.
  clear_open_clip_trace_buckets(acc);
  run_block(atomics, acc, {{0.0F, 0.0F, 0.0F, 0.0F}});  // samples 10..13: bucket 2 ends with 0 only
  const auto after = atomics.rings[0].read();
  // Sample 11 completes bucket 2, and samples 12 and 13 leave bucket 3 open, hence one entry. Had
  // the 0.7 from sample 8 survived the clearing, the level would not be at the floor.
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after[0].bucket_index, 2U);
  EXPECT_FLOAT_EQ(after[0].original_db, kTelemetryFloorDb);
}

TEST(TelemetryCapture, OverFlagAndPeakFromTheBlockPeak) {
  struct Case {
    float peak;
    bool over;
  };
  // Full scale itself is not an over: the flag needs a magnitude strictly above 1.0, whichever the
  // sign.
  for (const Case& c : {Case{1.0F, false}, Case{1.0001F, true}, Case{-1.0001F, true}, Case{0.5F, false}}) {
    TelemetryAtomics atomics;
    auto acc = new_telemetry_accumulators(64, 48000);
    // The peak sits on channel 0 alone, so the total must pick up the louder channel while the
    // silent channel 1 keeps its own flag clear.
    run_block(atomics, acc, {{0.0F, c.peak}, {0.0F, 0.0F}});
    EXPECT_EQ(atomics.input_over.load(), c.over) << c.peak;
    EXPECT_EQ(atomics.output_channels[0].over.load(), c.over) << c.peak;
    EXPECT_FALSE(atomics.input_channels[1].over.load());
    EXPECT_FLOAT_EQ(atomics.input_total.peak_db.load(), level_db(std::fabs(c.peak)));
  }
}

TEST(TelemetryCapture, MonoInputMirrorsChannelZeroOnBothSides) {
  TelemetryAtomics atomics;
  auto acc = new_telemetry_accumulators(8, 480);
  run_block(atomics, acc, {{0.5F, 0.25F, 0.125F, 0.75F}});
  EXPECT_FLOAT_EQ(atomics.input_channels[1].peak_db.load(), atomics.input_channels[0].peak_db.load());
  EXPECT_FLOAT_EQ(atomics.output_channels[1].rms_db.load(), atomics.output_channels[0].rms_db.load());
  EXPECT_FLOAT_EQ(atomics.input_channels[0].peak_db.load(), level_db(0.75F));
  // The four samples fill exactly one bucket at this rate, so the comparison covers a real entry
  // and not two empty reads.
  EXPECT_EQ(atomics.rings[1].read(), atomics.rings[0].read());
}

TEST(TelemetryCapture, SilenceAndEmptyBlocksDecayToTheFloor) {
  TelemetryAtomics atomics;
  auto acc = new_telemetry_accumulators(512, 48000);
  run_block(atomics, acc, {std::vector<float>(512, 0.5F)});
  const float loud = atomics.input_total.rms_db.load();
  EXPECT_GT(loud, -20.0F);
  run_block(atomics, acc, {});  // counts as one sample
  // The empty block starts right after the 512 loud samples. The reset moves the start on by the
  // length of the block before it, so an empty block still advances past its predecessor.
  EXPECT_EQ(acc.block_start, 512U);
  EXPECT_LT(atomics.input_total.rms_db.load(), loud);
  // The RMS is smoothed across blocks, so a single silent block would not bring it down to the
  // floor.
  for (int i = 0; i < 2000; ++i) run_block(atomics, acc, {std::vector<float>(512, 0.0F)});
  EXPECT_EQ(atomics.input_total.rms_db.load(), kTelemetryFloorDb);
  EXPECT_EQ(atomics.curve_marker_db.load(), kTelemetryFloorDb);
  // The counter starts at 1 and each publish adds one, the empty block included: 1 loud, 1 empty
  // and 2000 silent blocks make 2002.
  EXPECT_EQ(atomics.frame_seq.load(), 1U + 2002U);
}

TEST(TelemetryCapture, NonFiniteSamplesLeaveTheMetersFinite) {
  TelemetryAtomics atomics;
  auto acc = new_telemetry_accumulators(8, 480);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 3.0e38 is itself a finite float, but its square overflows one, so the RMS path is stressed
  // even where the sample passes a finiteness check.
  run_block(atomics, acc, {{inf, nan, -inf, 3.0e38F}, {nan, nan, nan, nan}});
  // A normal block afterwards shows whether a NaN or infinity has stayed behind in the smoothing
  // state, where it would spoil later levels.
  run_block(atomics, acc, {{0.5F, 0.5F, 0.5F, 0.5F}, {0.5F, 0.5F, 0.5F, 0.5F}});
  const std::vector<const LevelAtomics*> levels{&atomics.input_total, &atomics.output_total, &atomics.input_channels[0],
                                                &atomics.input_channels[1], &atomics.output_channels[1]};
  for (const LevelAtomics* level : levels) {
    EXPECT_TRUE(std::isfinite(level->peak_db.load()));
    EXPECT_TRUE(std::isfinite(level->rms_db.load()));
    EXPECT_TRUE(std::isfinite(level->max_peak_db.load()));
    EXPECT_TRUE(std::isfinite(level->max_rms_db.load()));
  }
}

TEST(ClipTraceRing, ReaderGetsExactlyTheNewestWhenFarBehind) {
  ClipTraceRing ring;
  for (std::uint64_t i = 0; i < 5000; ++i) ring.write({i, static_cast<float>(i % 100)});
  const auto buckets = ring.read();
  ASSERT_EQ(buckets.size(), kClipTraceRingCapacity);
  // The reader loses the oldest entries and keeps the order: the result starts at 5000 minus the
  // capacity and ends at the last index written.
  EXPECT_EQ(buckets.front().bucket_index, 5000U - kClipTraceRingCapacity);
  EXPECT_EQ(buckets.back().bucket_index, 4999U);
  // A read moves the cursor to the end, so the same buckets are not handed out twice.
  EXPECT_TRUE(ring.read().empty());
  ring.write({7, 1.0F});
  ring.skip_to_end();
  EXPECT_TRUE(ring.read().empty());
}

// A reader racing a writer that laps it must never pair a slot's fields from two writes.
TEST(ClipTraceRing, ConcurrentReaderNeverSeesATornSlot) {
  // With 8 slots and 200000 writes the writer can easily overtake the reader, which is the case
  // under test.
  ClipTraceRing ring(8);
  constexpr std::uint64_t kWrites = 200000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The level is derived from the index, and whole numbers below 1000 are exact in a float, so a
    // slot mixing two writes shows up as a mismatch between its fields.
    for (std::uint64_t i = 0; i < kWrites; ++i) ring.write({i, static_cast<float>(i % 1000)});
    done.store(true);
  });
  std::uint64_t last = 0;
  bool any = false;
  std::size_t seen = 0;
  // After the writer is done the loop goes on until the cursor has caught up, otherwise the final
  // buckets could be left unread and the check on the last index would fail.
  while (!done.load() || ring.read_cursor() != ring.write_seq()) {
    for (const auto& b : ring.read()) {
      ASSERT_EQ(b.original_db, static_cast<float>(b.bucket_index % 1000)) << b.bucket_index;
      // The first bucket has no predecessor. Comparing it with the initial 0 would wrongly reject
      // index 0.
      if (any) {
        ASSERT_GT(b.bucket_index, last);
      }
      last = b.bucket_index;
      any = true;
      ++seen;
    }
  }
  writer.join();
  EXPECT_GT(seen, 0U);
  // Buckets may be skipped on the way, but no later write can replace the last one, so it must
  // arrive.
  EXPECT_EQ(last, kWrites - 1);
}

TEST(TelemetryAtomicMax, KeepsTheLargerValueAndReplacesNaN) {
  std::atomic<float> v{-10.0F};
  atomic_max(v, -20.0F);
  EXPECT_EQ(v.load(), -10.0F);
  atomic_max(v, -3.0F);
  EXPECT_EQ(v.load(), -3.0F);
  // Comparisons with NaN are false, so a plain "larger than" test would keep a NaN for good.
  v.store(std::numeric_limits<float>::quiet_NaN());
  atomic_max(v, -50.0F);
  EXPECT_EQ(v.load(), -50.0F);
}

}  // namespace
}  // namespace kestrane_core_device
