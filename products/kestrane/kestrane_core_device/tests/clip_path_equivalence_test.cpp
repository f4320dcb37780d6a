// The SIMD clip path (wet and dry of both channels through shared four-stream filters, the
// block-wise curve) against the straightforward scalar form, over random settings, switches,
// curve ramps and block sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kestrane_core_device/clipper_processor.hpp"
#include "kestrane_core_device/oversampler.hpp"
#include "support/reference_clip_path.hpp"

namespace kestrane_core_device {
namespace {

template <class T>
class ClipPathEquivalence : public testing::Test {};
using SampleTypes = testing::Types<float, double>;
// Each test body below is compiled and run once for float and once for double.
TYPED_TEST_SUITE(ClipPathEquivalence, SampleTypes);

// Relative to full scale: outputs are audio samples of order 1.
template <class T>
constexpr double kTolerance = sizeof(T) == 4 ? 1e-6 : 1e-12;

// Takes normalized settings from 0 to 1 and picks the builder by sample size, so the reference
// gets the very same segments as the fast path.
template <class T>
ClipCurveSegment<T> segment_for(double saturation, double threshold) {
  if constexpr (sizeof(T) == 4) {
    return curve_segment_f32(saturation, threshold);
  } else {
    return curve_segment_f64(saturation, threshold);
  }
}

// Random signals: noise, loud sines reaching far into the knee and past 1, near-silence, and
// the odd non-finite sample.
template <class T>
std::vector<T> random_signal(std::mt19937& gen, std::size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double amp = std::array{0.05, 0.6, 1.2, 3.0}[gen() % 4];
  const double w = 0.001 + 0.3 * std::abs(u(gen));
  const bool noise = gen() % 2 == 0;
  std::vector<T> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<T>(amp * (noise ? u(gen) : std::sin(w * static_cast<double>(i))));
  }
  // About one signal in eight gets a NaN at a random place; blocks of up to three samples stay
  // finite.
  if (n > 3 && gen() % 8 == 0) x[gen() % n] = std::numeric_limits<T>::quiet_NaN();
  return x;
}

// Errors are measured against the larger of 1 and the reference value, so the tolerance is
// absolute for ordinary samples and relative for large ones. A NaN on either side fails, because
// no comparison with it holds. The assertion leaves just this helper, so the caller has to check
// for a fatal failure itself.
template <class T>
void expect_close(std::span<const T> fast, std::span<const T> ref, const char* what, int step) {
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const double scale = std::max(1.0, std::abs(static_cast<double>(ref[i])));
    ASSERT_LE(std::abs(static_cast<double>(fast[i]) - static_cast<double>(ref[i])), kTolerance<T> * scale)
        << what << " step " << step << " sample " << i << " fast " << fast[i] << " reference " << ref[i];
  }
}

// Both paths of a stereo (or mono) segment, step by step, with random requests (factor,
// order, ADAA; unsupported ones included), curve ramps and block sizes 1..4096.
TYPED_TEST(ClipPathEquivalence, WetAndDryPathsMatchTheScalarForm) {
  using T = TypeParam;
  using Job = typename Oversampler<T>::ChannelJob;
  constexpr std::size_t kMax = 4096;
  for (unsigned seed : {1U, 2U, 3U, 4U}) {
    SCOPED_TRACE(seed);
    std::mt19937 gen(seed);
    const double rate = std::array{44100.0, 48000.0, 96000.0}[seed % 3];
    // Both fast oversamplers are built on this one filter object, told apart by their last
    // argument, 0 for wet and 2 for dry. It is declared before them and is therefore destroyed
    // after them. The references take no shared filters.
    auto filters = std::make_unique<typename Oversampler<T>::Filters>(kMax, 16);
    Oversampler<T> wet(kMax, 16, 12, true, rate, *filters, 0);
    Oversampler<T> dry(kMax, 16, 12, false, rate, *filters, 2);
    reference::ReferenceOversampler<T> wet_ref(kMax, 16, 12, true, rate);
    reference::ReferenceOversampler<T> dry_ref(kMax, 16, 12, false, rate);
    std::uint32_t factor = 16, order = 12;
    bool adaa = true;
    double sat = 0.5, thr = 0.5;
    for (int step = 0; step < 40; ++step) {
      // About one step in three asks for a new factor and order; the others repeat the last
      // request, so fades can also run on undisturbed.
      if (gen() % 3 == 0) {
        factor = std::array{1U, 4U, 16U, 2U}[gen() % 4];
        order = std::array{6U, 8U, 10U, 12U, 7U}[gen() % 5];
      }
      if (gen() % 4 == 0) adaa = !adaa;
      // Steps 4, 13, 22 and 31 use the full 4096 frames. The others take 1 to 16 or 1 to 900, so
      // blocks can end in the middle of a fade or a SIMD group.
      const std::size_t n = step % 9 == 4 ? kMax : 1 + gen() % (gen() % 2 ? 16 : 900);
      // In a mono step channel 1 is left out of all four paths, and its filters must resume
      // correctly in the next stereo step.
      const std::size_t channels = gen() % 6 == 0 ? 1 : 2;
      // Saturation and Threshold ramp from their last values to new ones, or hold.
      const double sat_to = gen() % 2 ? std::uniform_real_distribution<double>(0, 1)(gen) : sat;
      const double thr_to = gen() % 2 ? std::uniform_real_distribution<double>(0, 1)(gen) : thr;
      std::vector<ClipCurveSegment<T>> segs(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Counting from i + 1 puts the last sample exactly on the new value: with n = 4 the
        // fractions are 0.25, 0.5, 0.75 and 1. The next step then starts from there without a
        // jump.
        const double f = static_cast<double>(i + 1) / static_cast<double>(n);
        segs[i] = segment_for<T>(sat + (sat_to - sat) * f, thr + (thr_to - thr) * f);
      }
      sat = sat_to;
      thr = thr_to;
      const ClipCurveSettings<T> curve{true, adaa, segs};
      // The dry path has its curve disabled and no segments, so it carries just the filters and
      // fades.
      const ClipCurveSettings<T> no_curve{false, false, {}};

      // All four get the same request before any of them processes the block, so their fades start
      // at the same sample. ADAA stays off for dry, which has no curve to average.
      ASSERT_TRUE(wet.switch_oversampling(n, factor, order, adaa));
      ASSERT_TRUE(dry.switch_oversampling(n, factor, order, false));
      ASSERT_TRUE(wet_ref.switch_oversampling(n, factor, order, adaa));
      ASSERT_TRUE(dry_ref.switch_oversampling(n, factor, order, false));

      // The outer vectors are sized before the jobs are made. Growing them later could leave the
      // jobs pointing at freed memory.
      std::vector<std::vector<T>> in(channels), wet_out(channels, std::vector<T>(n)), dry_out = wet_out;
      std::vector<Job> wet_jobs, dry_jobs;
      for (std::size_t c = 0; c < channels; ++c) {
        in[c] = random_signal<T>(gen, n);
        for (auto& x : in[c]) x = std::isfinite(x) ? x : T(0);  // the processor's rule
        wet_jobs.push_back(Job{c, in[c], wet_out[c]});
        dry_jobs.push_back(Job{c, in[c], dry_out[c]});
      }
      ASSERT_TRUE(Oversampler<T>::process_paths(wet, dry, wet_jobs, dry_jobs, curve));
      for (std::size_t c = 0; c < channels; ++c) {
        std::vector<T> wet_want(n), dry_want(n);
        ASSERT_TRUE(wet_ref.process_channel(c, std::span<const T>(in[c]), wet_want, curve));
        ASSERT_TRUE(dry_ref.process_channel(c, std::span<const T>(in[c]), dry_want, no_curve));
        expect_close<T>(wet_out[c], wet_want, "wet", step);
        expect_close<T>(dry_out[c], dry_want, "dry", step);
        // An assertion that fails inside expect_close ends just that call, so the test stops here
        // instead of reporting each later step too.
        if (this->HasFatalFailure()) return;
      }
      EXPECT_EQ(wet.active_factor(), wet_ref.active_factor());
      // The fade must stand at the same point in both forms, or a later block would differ even
      // though this one matched.
      EXPECT_EQ(wet.fade_state(), wet_ref.fade_state());
    }
  }
}

// The curve alone, in place at 1x, 4x and 16x, plain and ADAA, over random signals
// (non-finite samples included) and random ramps that split runs of equal segments.
TYPED_TEST(ClipPathEquivalence, CurveMatchesTheScalarForm) {
  using T = TypeParam;
  std::mt19937 gen(11);
  for (int round = 0; round < 60; ++round) {
    const unsigned m = std::array{1U, 4U, 16U}[round % 3];
    // Rounds cycle through three factors and two modes, so each of the six combinations comes up
    // ten times.
    const bool adaa = round % 2 == 0;
    const std::size_t records = 1 + gen() % 300;
    std::vector<ClipCurveSegment<T>> segs(records);
    const double sat = std::uniform_real_distribution<double>(0, 1)(gen);
    const double thr = std::uniform_real_distribution<double>(0, 1)(gen);
    const bool ramp = gen() % 2 == 0;
    for (std::size_t r = 0; r < records; ++r) {
      // The integer division holds each segment for 7 records before the next step, so a ramp is
      // made of short runs of equal segments. With 100 records the last offset is 14 / 100 = 0.14.
      const double f = ramp ? static_cast<double>(r / 7) / static_cast<double>(records) : 0.0;
      segs[r] = segment_for<T>(std::min(sat + f, 1.0), std::max(thr - f, 0.0));
    }
    // Up to m - 1 samples are cut from the end, so the last record may cover a partial group.
    auto x = random_signal<T>(gen, records * m - gen() % m);
    if (gen() % 10 == 0) x[x.size() / 2] = std::numeric_limits<T>::infinity();
    auto want = x;
    T state = static_cast<T>(0.3), state_want = state;
    clip_curve_adaa(std::span<T>(x), ClipCurveSettings<T>{true, adaa, segs}, m, state);
    reference::run_curve(std::span<T>(want), ClipCurveSettings<T>{true, adaa, segs}, m, state_want);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // A NaN in the reference must be a NaN in the fast form as well; it is handled apart since
      // the tolerance check could not pass.
      if (std::isnan(want[i])) {
        ASSERT_TRUE(std::isnan(x[i])) << i;
        continue;
      }
      ASSERT_LE(std::abs(static_cast<double>(x[i]) - static_cast<double>(want[i])),
                kTolerance<T> * std::max(1.0, std::abs(static_cast<double>(want[i]))))
          << "round " << round << " sample " << i << " m " << m << " adaa " << adaa;
    }
    // The state is a copied input sample or a reset value, not a computed result, so it has to
    // match exactly.
    EXPECT_EQ(state, state_want);
  }
}

}  // namespace
}  // namespace kestrane_core_device
