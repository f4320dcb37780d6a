/*
 * Exercises single half-band stages, the lists and banks made of them, and the one-stream cascade
 * that runs such a list. Filter quality is judged from output signals: an impulse yields
 * coefficient products and a spectrum, a sine yields gain and delay. The other tests pin down the
 * state contract: a stage carries its state from call to call, up and down filters keep separate
 * parts of it, and it can be read, written, copied to the other precision and reset. Results
 * therefore depend on the order of the calls made on a stage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "marrowick_oversampling/cascade.hpp"
#include "marrowick_oversampling/halfband.hpp"
#include "marrowick_oversampling/spectrum.hpp"

namespace marrowick_oversampling {
namespace {

template <class T>
std::vector<double> design_of(std::uint32_t order) {
  return coefs_transition(order, transition_for_order(order));
}

template <class T>
class HalfbandStageTest : public testing::Test {};
using SampleTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(HalfbandStageTest, SampleTypes);

TYPED_TEST(HalfbandStageTest, ImpulseGivesTheCoefficientProductsOfBothBranches) {
  using T = TypeParam;
  // The float bound leaves room for coefficients and products rounded to 32 bits.
  const double tolerance = std::is_same_v<T, float> ? 1e-6 : 1e-15;
  for (auto order : kSupportedOrders) {
    SCOPED_TRACE(order);
    const auto coefs = design_of<T>(order);
    double even = 1.0, odd = 1.0;
    // From cleared state each section's first output is its coefficient times its input, so a
    // branch starts with the product of its coefficients. For order 6 the even branch gives
    // 0.0869289102 * 0.5248939655 * 0.8508013776 = 0.0388207569.
    for (std::size_t i = 0; i < coefs.size(); ++i) (i % 2 == 0 ? even : odd) *= coefs[i];

    auto stage = make_halfband_pair<T>(order);
    ASSERT_NE(stage, nullptr);
    // The up and the down filter hold order + 2 values each, so order 6 has 16.
    EXPECT_EQ(stage->state_len(), 2 * (order + 2));
    const T impulse[1] = {T(1)};
    T up[2] = {};
    stage->process_up(impulse, up);
    EXPECT_NEAR(up[0], even, tolerance);
    EXPECT_NEAR(up[1], odd, tolerance);

    // On the way down the even branch takes the second sample of a pair, whereas on the way up it
    // produces the first. The 0.5 averages the two branches. The result also shows that process_up
    // left the down filter's state at zero.
    const T pair[2] = {T(0), T(1)};
    T down[1] = {};
    stage->process_down(pair, down);
    EXPECT_NEAR(down[0], 0.5 * even, tolerance);
    if (order == 6) {
      // 5e-11 is half a unit in the tenth decimal of the reference, added to the arithmetic
      // tolerance.
      EXPECT_NEAR(up[0], 0.0388207569, 5e-11 + tolerance);
      EXPECT_NEAR(up[1], 0.2007655828, 5e-11 + tolerance);
    }
  }
}

// A 4 kHz sine at 44.1 kHz up and down through one stage comes out with unit gain, delayed by
// the stage's latency figure.
TYPED_TEST(HalfbandStageTest, SineThroughUpAndDownKeepsUnitGainAndTheLatencyDelay) {
  using T = TypeParam;
  for (auto order : kSupportedOrders) {
    SCOPED_TRACE(order);
    auto stage = make_halfband_pair<T>(order);
    // Phase step per sample at the low rate, so the delay below comes out in low-rate samples.
    const double w = 2.0 * std::numbers::pi * 4000.0 / 44100.0;
    const std::size_t n = 4410;
    std::vector<T> in(n), high(2 * n), out(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<T>(std::sin(w * static_cast<double>(i)));
    stage->process_up(in, high);
    stage->process_down(high, out);
    // Correlate the settled part against sine and cosine (441 samples = 40 whole periods).
    double s = 0.0, c = 0.0;
    // Uses the last 1764 samples, which are 160 whole periods. Over whole periods the sine-cosine
    // cross terms cancel, leaving s and c as the two clean components of the output.
    for (std::size_t i = n - 441 * 4; i < n; ++i) {
      s += out[i] * std::sin(w * static_cast<double>(i));
      c += out[i] * std::cos(w * static_cast<double>(i));
    }
    // A sine of amplitude A correlated over N samples sums to A * N / 2, hence the factor 2.
    const double amplitude = 2.0 * std::hypot(s, c) / (441 * 4);
    // For an output sin(w * (i - d)), s is proportional to cos(w * d) and c to -sin(w * d), so
    // atan2(-c, s) is w * d. The angle is unambiguous up to pi, which is 44100 / 8000 = 5.5125
    // samples; the order 12 delay of about 5 still fits.
    const double delay = std::atan2(-c, s) / w;
    EXPECT_NEAR(amplitude, 1.0, 0.001);
    EXPECT_NEAR(delay, stage->latency(2), 0.001);
    if (order == 6) {
      EXPECT_NEAR(delay, 2.0, 0.001);
    }
  }
}

// Stopband and passband of each design, measured from the up filter's impulse response
// (normalized to its DC gain). Floors chosen from measurement: 64.6, 94.9, 125.6 and 156.7 dB
// in 64-bit; 32-bit coefficients and arithmetic hold order 12 near 138 dB.
TYPED_TEST(HalfbandStageTest, StopbandAttenuationAndPassbandFlatnessOfEachOrder) {
  using T = TypeParam;
  struct Case {
    std::uint32_t order;
    double stopband_db;
  };
  const bool narrow = std::is_same_v<T, float>;
  // The float floors for orders 10 and 12 are lower because 32-bit rounding, not the design,
  // limits the attenuation there.
  const Case cases[] = {{6, 64.0}, {8, 94.0}, {10, narrow ? 124.0 : 125.0}, {12, narrow ? 135.0 : 155.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    auto stage = make_halfband_pair<T>(c.order);
    const std::size_t n = 8192;
    // A unit impulse at the low rate gives the up filter's response at the high rate, twice as
    // long, so bin k stands for k / n cycles per high-rate sample.
    std::vector<T> impulse(n / 2, T(0)), response(n);
    impulse[0] = T(1);
    stage->process_up(impulse, response);
    const auto mags = magnitude_spectrum<T>(response, false);
    const double t = transition_for_order(c.order);
    double stop = 0.0, pass_lo = 1e9, pass_hi = 0.0;
    for (std::size_t k = 0; k < mags.size(); ++k) {
      const double f = static_cast<double>(k) / static_cast<double>(n);
      const double m = mags[k] / mags[0];
      // The transition band lies symmetrically around a quarter of the high rate. For order 6, t =
      // 0.0246851: bins up to 0.2253149 count as passband, bins from 0.2746851 as stopband, and
      // those between are not judged.
      if (f >= 0.25 + t) stop = std::max(stop, m);
      if (f <= 0.25 - t) {
        pass_lo = std::min(pass_lo, m);
        pass_hi = std::max(pass_hi, m);
      }
    }
    EXPECT_LT(to_db(stop), -c.stopband_db);
    EXPECT_LT(std::fabs(to_db(pass_lo)), 1e-5);
    EXPECT_LT(std::fabs(to_db(pass_hi)), 1e-5);

    // The down filter rejects what would alias: a high-rate sine in the stopband leaves at
    // most the stopband level.
    stage->reset();
    // A little beyond the stopband edge. For order 6 this is 0.2846851, which halving the rate
    // would fold to 1 - 2 * 0.2846851 = 0.4306298 of the low rate.
    const double f_high = 0.25 + t + 0.01;
    std::vector<T> high(2 * n), low(n);
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<T>(std::sin(2.0 * std::numbers::pi * f_high * static_cast<double>(i)));
    stage->process_down(high, low);
    double peak = 0.0;
    // The first half is skipped because it contains the filter's start-up transient.
    for (std::size_t i = n / 2; i < n; ++i) peak = std::max(peak, std::fabs(static_cast<double>(low[i])));
    // 32-bit rounding noise of the time signal sits near -125 dB.
    EXPECT_LT(to_db(peak), narrow ? -std::min(c.stopband_db, 115.0) : -c.stopband_db + 1.0);
  }
}

TEST(HalfbandStage, LatencyOfTheOrderSixPairAtTwiceTheRate) {
  // Agrees with the order 6 phase delay reference at 4000/88200: 2.500000547 less half a sample is
  // 2.000000547, within 5e-8 of this figure.
  EXPECT_NEAR(make_halfband_pair_f64(6)->latency(2), 2.0000005, 5e-8);
  EXPECT_NEAR(make_halfband_pair_f32(6)->latency(2), 2.0000005, 5e-8);
}

TEST(HalfbandStage, UnsupportedOrdersBuildNothing) {
  // Zero, one even order below and one above the supported range, and an odd one inside it.
  // Factories answer with null and the list builder with an empty optional, so callers have to
  // check before use.
  for (std::uint32_t order : {0u, 4u, 7u, 14u}) {
    EXPECT_EQ(make_halfband_pair_f32(order), nullptr) << order;
    EXPECT_EQ(make_halfband_pair_f64(order), nullptr) << order;
    EXPECT_FALSE(build_halfband_stages<double>(order, 4).has_value()) << order;
  }
}

std::vector<double> states_of(const HalfbandStage<double>& stage) {
  std::vector<double> values(stage.state_len());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = stage.get_state(i);
  return values;
}

// Only whole samples that fit are processed; the rest of the input stays unread.
TEST(HalfbandStage, ProcessesOnlyWhatBothSlicesAllow) {
  struct Case {
    const char* name;
    bool up;
    std::size_t input;
    std::size_t output;
    std::size_t processed;  // input samples (up) or output samples (down) consumed
  };
  // Going up, one input needs two output slots: 8 inputs with room for 5 consume 2 and leave the
  // fifth slot alone. Going down, one output needs two inputs: 7 inputs make 3 outputs and the
  // last input is left over.
  const Case cases[] = {
      {"up with short output", true, 8, 5, 2},
      {"up exact", true, 4, 8, 4},
      {"up empty input", true, 0, 8, 0},
      {"down odd input", false, 7, 8, 3},
      {"down short output", false, 8, 2, 2},
      {"down empty output", false, 8, 0, 0},
  };
  std::vector<double> ramp(16);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.1 * static_cast<double>(i + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto partial = make_halfband_pair_f64(8);
    auto reference = make_halfband_pair_f64(8);
    // -7.0 marks slots the stage must not write; the ramp is positive and small, so a written slot
    // stands out.
    std::vector<double> out(c.output, -7.0), ref_out(16);
    const auto before = states_of(*partial);
    if (c.up) {
      partial->process_up(std::span(ramp).first(c.input), out);
      reference->process_up(std::span(ramp).first(c.processed), ref_out);
      for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < 2 * c.processed ? ref_out[i] : -7.0) << i;
    } else {
      partial->process_down(std::span(ramp).first(c.input), out);
      reference->process_down(std::span(ramp).first(2 * c.processed), ref_out);
      for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < c.processed ? ref_out[i] : -7.0) << i;
    }
    // The reference stage saw exactly the consumed samples, so equal states prove that no surplus
    // input entered the filter.
    EXPECT_EQ(states_of(*partial), states_of(*reference));
    if (c.processed == 0) {
      EXPECT_EQ(states_of(*partial), before);
    }
  }
}

TEST(HalfbandStage, StateAddressingResetAndCopyBetweenPrecisions) {
  auto wide = make_halfband_pair_f64(10);
  auto narrow = make_halfband_pair_f32(10);
  std::vector<double> noise(256);
  unsigned seed = 7;
  // A small deterministic generator: unsigned arithmetic wraps modulo 2^32, the shift keeps 24
  // bits, and the division and subtraction map them to [-0.5, 0.5).
  for (auto& x : noise) x = ((seed = seed * 1103515245u + 12345u) >> 8) / double(1 << 24) - 0.5;
  std::vector<double> high(512), low(256);
  wide->process_up(noise, high);
  wide->process_down(high, low);

  StageList<double> wide_list;
  wide_list.push_back(std::move(wide));
  StageList<float> narrow_list;
  narrow_list.push_back(std::move(narrow));
  const auto original = states_of(*wide_list[0]);
  // The destination comes first. Both lists hold the same order, so value i means the same in
  // either precision.
  copy_stage_states(narrow_list, wide_list);
  StageList<double> back;
  back.push_back(make_halfband_pair_f64(10));
  copy_stage_states(back, narrow_list);
  const auto round_trip = states_of(*back[0]);
  for (std::size_t i = 0; i < original.size(); ++i) {
    // Narrowing to float is the one lossy step; widening back is exact, so the expected value is a
    // single float rounding.
    EXPECT_EQ(round_trip[i], static_cast<double>(static_cast<float>(original[i]))) << i;
  }

  // Index N + 2 is the first value of the down filter's state.
  back[0]->reset();
  back[0]->set_state(12, 0.25);
  const double pair[2] = {0.0, 0.0};
  double out[1];
  back[0]->process_down(pair, out);  // X lane 0 is section 0's previous input
  const auto coefs = design_of<double>(10);
  // The stored previous input passes section 0 unscaled, so coefs[0] is absent. The later
  // even-indexed sections each multiply by their coefficient, and the branch average adds the 0.5.
  EXPECT_DOUBLE_EQ(out[0], 0.25 * coefs[2] * coefs[4] * coefs[6] * coefs[8] * 0.5);
  back[0]->reset();
  for (double v : states_of(*back[0])) EXPECT_EQ(v, 0.0);
}

// A NaN or infinite sample that reaches a filter spoils at most the block it arrives in.
TEST(HalfbandStage, NonFiniteInputDoesNotPoisonLaterBlocks) {
  // 1e308 is finite but near the double limit of about 1.8e308, so sums inside a filter can
  // overflow.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e308}) {
    SCOPED_TRACE(bad);
    auto stage = make_halfband_pair_f64(12);
    std::vector<double> in(32, 0.5), high(64), low(32);
    in[3] = bad;
    stage->process_up(in, high);
    stage->process_down(high, low);
    // The state must already be finite when the spoiled block ends. The outputs of that block are
    // deliberately left unchecked.
    for (std::size_t i = 0; i < stage->state_len(); ++i) EXPECT_TRUE(std::isfinite(stage->get_state(i))) << i;
    std::fill(in.begin(), in.end(), 0.5);
    stage->process_up(in, high);
    stage->process_down(high, low);
    for (double y : low) EXPECT_TRUE(std::isfinite(y));
  }
}

TEST(HalfbandBankSet, FindsStagesByOrderAndResetsEveryStage) {
  auto set = HalfbandBankSet<double>::build(4);
  for (std::size_t b = 0; b < 4; ++b) {
    EXPECT_EQ(set.banks[b].order, kSupportedOrders[b]);
    for (auto& list : set.banks[b].channels) EXPECT_EQ(list.size(), 4u);
  }
  // Compares addresses: the lookup hands out the bank's own list, so work done through the pointer
  // changes the set itself. Order 10 is the third supported order, index 2.
  EXPECT_EQ(set.stages_for(10, 1), &set.banks[2].channels[1]);
  EXPECT_EQ(set.stages_for(7, 0), nullptr);

  auto& stages = *set.stages_for(12, 0);
  std::vector<double> in(8, 1.0), high(16);
  stages[3]->process_up(in, high);
  EXPECT_NE(stages[3]->get_state(0), 0.0);
  auto narrow = HalfbandBankSet<float>::build(4);
  copy_bank_states(narrow, set);
  // The first state value is section 0's last input, here 1.0, which float holds exactly. Checking
  // order 12, channel 0, stage 3 shows that the copy keeps bank, channel and stage positions.
  EXPECT_EQ(narrow.stages_for(12, 0)->at(3)->get_state(0), 1.0);
  set.reset_all_stages();
  for (auto& bank : set.banks)
    for (auto& list : bank.channels)
      for (auto& stage : list) EXPECT_EQ(states_of(*stage), std::vector<double>(stage->state_len(), 0.0));
}

TEST(OversamplingCascade, RunsLengthsUpAndBackDown) {
  // Capacity is block size times factor, 512 * 16 = 8192, which the four doublings below fill
  // completely.
  auto cascade = cascade_new<double>(512, 16);
  EXPECT_EQ(cascade.capacity(), 8192u);
  auto stages = *build_halfband_stages<double>(8, 4);
  std::vector<double> in(512, 0.25);
  cascade_load(cascade, std::span<const double>(in));
  EXPECT_EQ(cascade_data_mut(cascade).size(), 512u);
  cascade_upsample(cascade, stages, 4);
  EXPECT_EQ(cascade_data_mut(cascade).size(), 8192u);
  cascade_downsample(cascade, stages, 4);
  ASSERT_EQ(cascade_output(cascade).size(), 512u);
  EXPECT_NEAR(cascade_output(cascade).back(), 0.25, 1e-9);  // settled DC passes with unit gain
  // Zero stages is a valid request, the factor 1 case, and leaves the length as it was.
  cascade_upsample(cascade, stages, 0);
  EXPECT_EQ(cascade_output(cascade).size(), 512u);
  // The factor has to be a power of two, and 1 is one; the block size may be any length, such as
  // 3.
  EXPECT_EQ(cascade_new<float>(3, 1).capacity(), 3u);
}

TEST(OversamplingCascade, LoadReadsNonFiniteSamplesAsSilence) {
  auto cascade = cascade_new<float>(4, 2);
  const float in[4] = {0.5f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -0.0f};
  cascade_load(cascade, std::span<const float>(in));
  const auto data = cascade_output(cascade);
  EXPECT_EQ(data[0], 0.5f);
  EXPECT_EQ(data[1], 0.0f);
  EXPECT_EQ(data[2], 0.0f);
  // -0.0f equals 0.0f in a comparison, so the sign bit is what shows that finite input passes
  // unchanged.
  EXPECT_TRUE(std::signbit(data[3]));
}

using OversamplingCascadeDeathTest = testing::Test;
TEST_F(OversamplingCascadeDeathTest, RefusesFactorsThatAreNotPowersOfTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(cascade_new<double>(512, 12), "assertion failed: max_factor.is_power_of_two\\(\\)");
  EXPECT_DEATH(cascade_new<double>(512, 0), "assertion failed: max_factor.is_power_of_two\\(\\)");
  // (2^63 - 1) * 4 does not fit a 64-bit size, so this must end in the assertion and not in a
  // small wrapped capacity.
  EXPECT_DEATH(cascade_new<double>(std::numeric_limits<std::size_t>::max() / 2, 4), "oversampling capacity overflow");
  // Unlike make_halfband_pair_f64, which returns null for order 7, the bank builder treats an
  // unsupported order as a fatal error.
  EXPECT_DEATH(build_halfband_bank_f64(7, 4), "supported IIR order");
}

}  // namespace
}  // namespace marrowick_oversampling
