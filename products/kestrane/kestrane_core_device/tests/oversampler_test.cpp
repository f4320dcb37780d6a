/*
 * Checks the oversampler's switching, fades, error order and filter delay with the clip curve off,
 * so that the output depends on nothing but filters and fade gains. For each block,
 * switch_oversampling comes first with the block's length; it plans the fade and any change of
 * settings, and process_channel then applies that plan to the samples. Expected audio comes from
 * other instances that never switch, and expected delay from filter_delay().
 */
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "kestrane_core_device/oversampler.hpp"

namespace kestrane_core_device {
namespace {

const ClipCurveSettings<double> kNoCurve{false, false, {}};

// A 32-bit generator whose wrap-around is intended: the top 24 bits are scaled to [-0.4, 0.4). The
// same seed gives the same samples, so a failure repeats.
std::vector<double> noise(std::size_t n, unsigned seed) {
  std::vector<double> v(n);
  unsigned s = seed;
  for (auto& x : v) {
    s = s * 1664525U + 1013904223U;
    x = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * 0.8;
  }
  return v;
}

TEST(Oversampler, RequestsMapUnsupportedSettingsAndApplyAtOnceBeforeTheFirstBlock) {
  struct Case {
    std::uint32_t factor, order, want_factor, want_order;
  };
  // Unsupported requests fall back to 4x and order 8, each on its own merits, so {2, 7} becomes
  // {4, 8}.
  for (const Case& c : {Case{2, 7, 4, 8}, Case{8, 14, 4, 8}, Case{0, 0, 4, 8}, Case{16, 12, 16, 12}, Case{1, 6, 1, 6}}) {
    Oversampler<double> os(64, 4, 8, false, 48000);
    // A block of length 0 does not count as the first block, so the change takes effect without a
    // fade.
    ASSERT_TRUE(os.switch_oversampling(0, c.factor, c.order, true));
    EXPECT_EQ(os.active_factor(), c.want_factor);
    EXPECT_EQ(os.active_order(), c.want_order);
    EXPECT_TRUE(os.active_adaa());
    EXPECT_EQ(os.fade_state(), FadeState::Idle) << "no fade before the first non-empty block";
  }
  // The constructor maps unsupported settings in the same way.
  Oversampler<float> mapped(64, 3, 9, false, 48000);
  EXPECT_EQ(mapped.active_factor(), 4U);
  EXPECT_EQ(mapped.active_order(), 8U);
}

// The documented example: 512 samples at 44.1 kHz with a switch requested at their start.
TEST(Oversampler, SwitchFadesOutSwitchesOnTheLastFadeSampleAndFadesIn) {
  const auto input = noise(1024, 7);
  Oversampler<double> os(512, 4, 8, false, 44100);
  // old_only keeps the old settings and gives the samples expected under the fade-out; fresh
  // starts with the new ones and gives those expected under the fade-in.
  Oversampler<double> old_only(512, 4, 8, false, 44100);
  Oversampler<double> fresh(512, 16, 12, false, 44100);
  std::vector<double> out(512), ref(512);
  // This first block puts the instance in use. Without it the switch below would apply at once,
  // with no fade to test.
  ASSERT_TRUE(os.switch_oversampling(512, 4, 8, false));
  ASSERT_TRUE(old_only.switch_oversampling(512, 4, 8, false));
  ASSERT_TRUE(os.process_channel(0, std::span(input).first(512), out, kNoCurve));
  ASSERT_TRUE(old_only.process_channel(0, std::span(input).first(512), ref, kNoCurve));

  ASSERT_TRUE(os.switch_oversampling(512, 16, 12, false));
  ASSERT_TRUE(old_only.switch_oversampling(512, 4, 8, false));
  const auto gains = os.fade_gains();
  // The fade lasts 10 ms, 441 samples. Sample i has gain (441 - i) / 441 up to 440, where the
  // switch happens; the fade-in then starts from 0 and reaches (511 - 441) / 441 at the block's
  // end.
  EXPECT_DOUBLE_EQ(gains[0], 1.0);
  EXPECT_DOUBLE_EQ(gains[440], 1.0 / 441.0);
  EXPECT_DOUBLE_EQ(gains[441], 0.0);
  EXPECT_DOUBLE_EQ(gains[511], 70.0 / 441.0);
  EXPECT_EQ(os.active_factor(), 16U);
  EXPECT_EQ(os.fade_state(), FadeState::FadingIn);

  ASSERT_TRUE(os.process_channel(0, std::span(input).subspan(512, 512), out, kNoCurve));
  ASSERT_TRUE(old_only.process_channel(0, std::span(input).subspan(512, 512), ref, kNoCurve));
  // 71 samples remain after the fade-out, 512 - 441. A new instance matches them only if the
  // switched filters start from a cleared state.
  ASSERT_TRUE(fresh.switch_oversampling(71, 16, 12, false));
  std::vector<double> fresh_out(71);
  ASSERT_TRUE(fresh.process_channel(0, std::span(input).subspan(512 + 441, 71), fresh_out, kNoCurve));
  for (std::size_t i = 0; i <= 440; ++i) ASSERT_DOUBLE_EQ(out[i], ref[i] * gains[i]) << i;
  for (std::size_t i = 441; i < 512; ++i) ASSERT_DOUBLE_EQ(out[i], fresh_out[i - 441] * gains[i]) << i;
}

TEST(Oversampler, RetargetingDuringFades) {
  Oversampler<double> os(1024, 4, 8, false, 48000);
  ASSERT_EQ(os.fade_length(), 480U);
  ASSERT_TRUE(os.switch_oversampling(16, 4, 8, false));  // started
  // Two requests during one fade-out: only the last one is applied.
  ASSERT_TRUE(os.switch_oversampling(100, 16, 8, false));
  // Replaces the 16x target while the fade-out goes on; its 480 samples are spread over blocks of
  // 100, 100 and 280.
  ASSERT_TRUE(os.switch_oversampling(100, 1, 10, true));
  EXPECT_EQ(os.active_factor(), 4U);
  ASSERT_TRUE(os.switch_oversampling(280, 1, 10, true));
  EXPECT_DOUBLE_EQ(os.fade_gains()[279], 1.0 / 480.0);
  EXPECT_EQ(os.active_factor(), 1U);
  EXPECT_EQ(os.active_order(), 10U);
  EXPECT_EQ(os.fade_state(), FadeState::FadingIn);
  // A request equal to the target changes nothing; a new one waits for the fade-in's end.
  ASSERT_TRUE(os.switch_oversampling(10, 1, 10, true));
  // The ten samples advanced the fade-in from 480 to 470 left; a restarted fade would show 480.
  EXPECT_EQ(os.fade_remaining(), 470U);
  // This block uses up the fade-in exactly, so the waiting request starts its fade-out with the
  // old factor still active.
  ASSERT_TRUE(os.switch_oversampling(470, 16, 12, false));
  EXPECT_EQ(os.fade_state(), FadeState::FadingOut) << "the fade-in ended, a fade-out follows";
  EXPECT_EQ(os.active_factor(), 1U);
  ASSERT_TRUE(os.switch_oversampling(480, 16, 12, false));
  EXPECT_EQ(os.active_factor(), 16U);
  EXPECT_DOUBLE_EQ(os.fade_gains()[0], 1.0);
}

// Each call breaks a chosen set of rules to show which is reported first: a channel index of 2
// wins over a block of 65 samples when the limit is 64.
TEST(Oversampler, ErrorsComeInOrderAndChangeNothing) {
  Oversampler<double> os(64, 4, 8, false, 48000);
  std::vector<double> a(65), b(65);
  std::vector<ClipCurveSegment<double>> segs(10);
  EXPECT_EQ(os.switch_oversampling(65, 16, 12, false).error().message, kBlockTooLong);
  EXPECT_EQ(os.target_factor(), 4U);
  EXPECT_EQ(os.process_channel(2, a, b, kNoCurve).error().message, kUnsupportedChannels);
  EXPECT_EQ(os.process_channel(0, a, b, kNoCurve).error().message, kBlockTooLong);
  // An enabled curve needs a segment for each sample, and 10 are too few for 11. With the curve
  // off, the same block passes.
  const ClipCurveSettings<double> short_curve{true, false, segs};
  EXPECT_EQ(os.process_channel(0, std::span(a).first(11), std::span(b).first(11), short_curve).error().message,
            kCurveTooShort);
  EXPECT_TRUE(os.process_channel(0, std::span(a).first(11), std::span(b).first(11), kNoCurve));
}

// Phase delay of a steady sine through the filters (curve off), in base-rate samples.
double measured_delay(std::uint32_t factor, std::uint32_t order, double freq, double rate, double expect) {
  const std::size_t n = static_cast<std::size_t>(rate);  // one second: whole periods of any integer Hz
  Oversampler<double> os(4096, factor, order, false, rate);
  const double w = 2.0 * std::numbers::pi * freq / rate;
  std::vector<double> in(4096), out(4096);
  double i_sum = 0.0, q_sum = 0.0;
  // The first block is left out so that the filters settle. Blocks are whole, so the sums stop
  // inside the last one after exactly n samples; a partial period would bias them.
  for (std::size_t pos = 0, settle = 4096; pos < n + settle; pos += 4096) {
    for (std::size_t k = 0; k < 4096; ++k) in[k] = std::sin(w * static_cast<double>(pos + k));
    EXPECT_TRUE(os.switch_oversampling(4096, factor, order, false));
    EXPECT_TRUE(os.process_channel(0, in, out, kNoCurve));
    for (std::size_t k = 0; k < 4096 && pos >= settle; ++k) {
      if (pos + k >= n + settle) break;
      i_sum += out[k] * std::sin(w * static_cast<double>(pos + k));
      q_sum += out[k] * std::cos(w * static_cast<double>(pos + k));
    }
  }
  // A sine delayed by phase p gives sums proportional to cos p and -sin p, so this angle is p, and
  // dividing by w turns it into samples.
  double d = std::atan2(-q_sum, i_sum) / w;
  // Phase repeats each period, 11.025 samples at 4 kHz and 44.1 kHz, so the result is moved to
  // within half a period of expect, which must itself be that close.
  const double period = rate / freq;
  while (d < expect - period / 2) d += period;
  while (d > expect + period / 2) d -= period;
  return d;
}

TEST(Oversampler, MeasuredDelayMatchesTheStageDesign) {
  for (std::uint32_t factor : {4U, 16U}) {
    for (std::uint32_t order : {6U, 8U, 10U, 12U}) {
      Oversampler<double> os(64, factor, order, false, 44100);
      const double design = os.filter_delay();
      const double at_4k = measured_delay(factor, order, 4000.0, 44100.0, design);
      EXPECT_NEAR(at_4k, design, 2e-3) << factor << "x order " << order;
      const double low = measured_delay(factor, order, 950.0, 48000.0, design);
      const double high = measured_delay(factor, order, 1050.0, 48000.0, design);
      const double w_low = 2.0 * std::numbers::pi * 950.0 / 48000.0;
      const double w_high = 2.0 * std::numbers::pi * 1050.0 / 48000.0;
      // Group delay is the slope of phase over frequency. Delay times w restores each phase, and
      // the difference across 950 to 1050 Hz estimates the slope near 1 kHz.
      const double group = (high * w_high - low * w_low) / (w_high - w_low);
      std::printf("delay %2ux order %2u: phase delay at 4 kHz/44.1 kHz %.4f, group delay at 1 kHz/48 kHz %.4f samples\n",
                  factor, order, at_4k, group);
      // The group delay is printed for reading; the test requires only that it is positive.
      EXPECT_GT(group, 0.0);
    }
  }
}

}  // namespace
}  // namespace kestrane_core_device
