/*
 * Holds the four-stream cascade to four one-stream cascades given the same input. Both sides load,
 * upsample, optionally change samples in place, downsample and output, and each result must be
 * equal bit for bit. Filter state persists across blocks on both sides, so an error in one block
 * can also surface later. Separate tests cover non-finite input, rejected orders and access to
 * single state values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "marrowick_oversampling/cascade.hpp"
#include "marrowick_oversampling/stream_cascade.hpp"

namespace marrowick_oversampling {
namespace {

template <class T>
class StreamCascadeTest : public testing::Test {};
using SampleTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(StreamCascadeTest, SampleTypes);

// AVX2 is added just where the processor reports it, since executing its instructions elsewhere
// would crash the test.
std::vector<SimdLevel> levels() {
  std::vector<SimdLevel> result = {SimdLevel::Sse2};
  if (detected_simd_level() == SimdLevel::Avx2) result.push_back(SimdLevel::Avx2);
  return result;
}

// Four streams at once give the same samples, bit for bit, as four one-stream cascades,
// over random orders, factors, block sizes (1..4096) and order switches; a step between up
// and down changes two of the streams in place, as the curve does on the wet path.
TYPED_TEST(StreamCascadeTest, MatchesFourOneStreamCascades) {
  using T = TypeParam;
  constexpr std::size_t kMaxBlock = 4096;
  for (const auto level : levels()) {
    SCOPED_TRACE(level == SimdLevel::Avx2 ? "avx2" : "sse2");
    // Seeded inside the level loop, so each SIMD level meets the same sequence and a failure can
    // be repeated.
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> sample(-1.5, 1.5);
    HalfbandStreamCascade<T> fast(kMaxBlock, 16, level);
    std::vector<OversamplingCascade<T>> reference;
    for (std::size_t s = 0; s < kStreamCount; ++s) reference.push_back(cascade_new<T>(kMaxBlock, 16));
    std::vector<StageList<T>> stages(kStreamCount);
    std::uint32_t order = 0;
    for (int block = 0; block < 40; ++block) {
      if (block % 10 == 0) {
        order = kSupportedOrders[static_cast<std::size_t>(gen() % 4)];
        ASSERT_TRUE(fast.set_order(order));
        // New lists start from zero state, so results agree after a switch only if set_order
        // clears the four-stream filters too.
        for (auto& list : stages) list = *build_halfband_stages<T>(order, 4);
      }
      // Blocks 3, 10, 17, 24, 31 and 38 fill the whole capacity; the others have 1 to 700 samples,
      // including lengths that are no multiple of a vector width.
      const std::size_t n = block % 7 == 3 ? kMaxBlock : 1 + gen() % 700;
      // Two or four stages, factor 4 or 16. With two, the later stages must keep their state until
      // a block uses them again.
      const std::size_t count = (gen() % 2) ? 4 : 2;
      std::vector<std::vector<T>> inputs(kStreamCount, std::vector<T>(n));
      for (auto& input : inputs)
        for (auto& x : input) x = static_cast<T>(sample(gen));
      for (std::size_t s = 0; s < kStreamCount; ++s) {
        fast.load(s, inputs[s]);
        cascade_load(reference[s], std::span<const T>(inputs[s]));
        cascade_upsample(reference[s], stages[s], count);
      }
      fast.upsample(count);
      ASSERT_EQ(fast.len(), n << count);
      std::vector<T> high(fast.len());
      // Streams 2 and 3 stay unmodified, which shows that storing one stream does not disturb its
      // neighbours.
      for (std::size_t s = 0; s < 2; ++s) {
        fast.copy_stream(s, high);
        // The same expression in T as on the reference side, so both round alike and exact
        // comparison stays possible.
        for (auto& x : high) x = x * T(0.5) + T(0.125);
        fast.store_stream(s, high);
        for (auto& x : cascade_data_mut(reference[s])) x = x * T(0.5) + T(0.125);
      }
      fast.downsample(count);
      std::vector<T> out(n);
      for (std::size_t s = 0; s < kStreamCount; ++s) {
        cascade_downsample(reference[s], stages[s], count);
        fast.output(s, out);
        const auto expected = cascade_output(reference[s]);
        ASSERT_EQ(expected.size(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], expected[i]) << "block " << block << " stream " << s << " sample " << i;
      }
    }
    // The state reads back in the one-stream layout.
    for (std::size_t stage = 0; stage < 4; ++stage)
      for (std::size_t j = 0; j < stages[1][stage]->state_len(); ++j)
        EXPECT_EQ(fast.get_state(stage, 1, j), stages[1][stage]->get_state(j));
  }
}

TYPED_TEST(StreamCascadeTest, NonFiniteInputSpoilsNoStreamAndNoLaterBlock) {
  using T = TypeParam;
  HalfbandStreamCascade<T> fast(64, 16);
  ASSERT_TRUE(fast.set_order(10));
  std::vector<T> good(64, T(0.5)), bad(64, T(0.5));
  bad[5] = std::numeric_limits<T>::quiet_NaN();
  bad[9] = std::numeric_limits<T>::infinity();
  std::vector<T> huge(64, std::numeric_limits<T>::max());
  for (int block = 0; block < 2; ++block) {
    fast.load(0, block == 0 ? bad : good);
    fast.load(1, good);
    // The largest finite values pass as valid input but can overflow inside the filters.
    fast.load(2, block == 0 ? huge : good);
    fast.load(3, good);
    fast.upsample(4);
    fast.downsample(4);
    std::vector<T> out(64);
    for (std::size_t s = 0; s < kStreamCount; ++s) {
      fast.output(s, out);
      // In block 0 stream 2 is exempt because its huge samples may overflow. Stream 0 must be
      // finite even in the block that carries NaN and infinity, and in block 1 all four must be.
      if (block == 1 || s % 2 == 1 || s == 0) {
        for (T y : out) EXPECT_TRUE(std::isfinite(y)) << "block " << block << " stream " << s;
      }
    }
  }
}

TEST(StreamCascade, RefusesUnknownOrdersAndKeepsTheOld) {
  HalfbandStreamCascade<double> fast(16, 4);
  EXPECT_EQ(fast.order(), 8u);
  EXPECT_FALSE(fast.set_order(7));
  EXPECT_EQ(fast.order(), 8u);
  // Stage 2, stream 3, value 11. With order 8 a filter has 10 values, so index 11 lies in the down
  // filter's part.
  fast.set_state(2, 3, 11, 0.75);
  EXPECT_EQ(fast.get_state(2, 3, 11), 0.75);
  fast.reset();
  EXPECT_EQ(fast.get_state(2, 3, 11), 0.0);
}

}  // namespace
}  // namespace marrowick_oversampling
