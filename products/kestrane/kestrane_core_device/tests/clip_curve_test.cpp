/*
 * Checks the clip curve and its antiderivative-averaged (ADAA) form against closed-form values,
 * numerical integrals and each other. The first tests evaluate single points of a segment; the
 * later ones push whole blocks in place through clip_curve_adaa, often via run, with one segment
 * record per m samples. The caller owns the state, which is the previous raw input sample: a test
 * sets it before a sequence and passes the same variable on to continue it. The expected ADAA
 * output is (F(|x|) - F(|prev|)) / (x - prev), where F integrates the curve's magnitude from 0.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kestrane_core_device/clip_curve.hpp"

namespace kestrane_core_device {
namespace {

using Seg = ClipCurveSegment<double>;

// The knee is 1 - (1 - e) * (1 - u)^p, with u going from 0 at the threshold to 1 at full scale.
// This p gives the knee a starting slope equal to the drive, so it leaves the straight part
// without a corner: for kSoft, e = 2 * 0.25 = 0.5 and p = 0.75 * 2 / 0.5 = 3. With e = 1 the
// division yields infinity or NaN, so a hard segment's exponent carries no usable value.
Seg segment(double drive, double threshold) {
  const double e = std::min(drive * threshold, 1.0);
  return {drive, threshold, e, (1.0 - threshold) * drive / (1.0 - e)};
}

const Seg kSoft = segment(2.0, 0.25);         // knee from 0.25 (value 0.5) to 1
const Seg kUnity = segment(1.0, 0.5);         // 0 dB saturation: identity up to 1
const Seg kHardLimit = segment(2.0, 0.5);     // c * t = 1: hard knee at 0.5
const Seg kHardThreshold = segment(1.0, 1.0); // threshold at 0 dB
// Set by hand, since 1.5 * 0.5 would give a knee level of 0.75. The stored level alone makes this
// segment hard, while its straight part still follows the drive.
const Seg kNearHard = {1.5, 0.5, 0.99995, 7.5}; // knee level above 0.9999: hard

// Compares bit patterns because == treats -0.0 and 0.0 as equal, and the sign of zero has to
// survive the curve.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(ClipCurve, SignedOutputAndAntiderivativeByRegion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double p = kSoft.exponent;
  struct Case {
    const char* name;
    Seg seg;
    double x;
    double y;        // expected signed output
    double big_f;    // expected F(|x|)
    bool bit_exact;  // output must be exactly y (sign of zero included)
  };
  // The expected F adds up by region. For "soft knee", u = (0.625 - 0.25) / 0.75 = 0.5, so y = 1 -
  // 0.5 * 0.125 = 0.9375. F is 0.0625 for the straight part, plus 0.375 for the width of the knee
  // covered, minus 0.09375 * 0.9375 for the area missing under 1, about 0.3496 in all. Past 1 the
  // curve is flat, so F grows by exactly the distance.
  const Case cases[] = {
      {"linear", kSoft, 0.125, 0.25, 0.015625, true},
      {"linear negative", kSoft, -0.2, -0.4, 0.04, false},
      {"knee start", kSoft, 0.25, 0.5, 0.0625, true},
      {"soft knee", kSoft, 0.625, 1.0 - 0.5 * std::pow(0.5, p),
       0.0625 + 0.375 - 0.5 * 0.75 / (p + 1) * (1 - std::pow(0.5, p + 1)), false},
      {"soft knee end", kSoft, -1.0, -1.0, 0.0625 + 0.75 - 0.5 * 0.75 / (p + 1), false},
      {"above one", kSoft, 3.0, 1.0, 0.0625 + 0.75 - 0.5 * 0.75 / (p + 1) + 2.0, true},
      {"hard knee linear", kHardLimit, 0.4, 0.8, 0.16, false},
      {"hard knee flat", kHardLimit, -0.75, -1.0, 0.25 + 0.25, true},
      {"hard knee above one", kHardLimit, 1.5, 1.0, 0.25 + 0.5 + 0.5, true},
      {"near-hard knee level", kNearHard, 0.75, 1.0, 0.1875 + 0.25, true},
      {"threshold at 0 dB", kHardThreshold, -0.999, -0.999, 0.4990005, true},
      {"unity drive passes input", kUnity, 0.3, 0.3, 0.045, true},
      {"unity drive in the knee", kUnity, 0.8, 0.8, 0.32, false},
      {"negative zero stays", kSoft, -0.0, -0.0, 0.0, true},
      {"negative zero, unity", kUnity, -0.0, -0.0, 0.0, true},
      {"NaN stays NaN", kHardLimit, nan, nan, nan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double y = clip_curve_sample(c.x, c.seg);
    // NaN compares unequal to everything, so this row is settled here and skips the range,
    // antiderivative and float checks below, which it could not pass.
    if (std::isnan(c.y)) {
      EXPECT_TRUE(std::isnan(y));
      continue;
    }
    if (c.bit_exact) {
      EXPECT_TRUE(same_bits(y, c.y)) << y << " vs " << c.y;
    } else {
      EXPECT_NEAR(y, c.y, 1e-12);
    }
    EXPECT_LE(std::fabs(y), 1.0);
    // The curve is odd, so its antiderivative is even and takes the magnitude of x.
    EXPECT_NEAR(clip_curve_antiderivative(std::fabs(c.x), c.seg), c.big_f, 1e-12);
    // The 32-bit curve agrees within single precision.
    const auto narrow = ClipCurveSegment<float>{float(c.seg.drive), float(c.seg.threshold), float(c.seg.knee_level),
                                                float(c.seg.exponent)};
    EXPECT_NEAR(clip_curve_sample(float(c.x), narrow), c.y, 2e-6);
  }
  EXPECT_TRUE(clip_curve_hard_knee(kHardLimit));
  EXPECT_TRUE(clip_curve_hard_knee(kHardThreshold));
  EXPECT_TRUE(clip_curve_hard_knee(kNearHard));
  EXPECT_FALSE(clip_curve_hard_knee(kSoft));
  // The limit is inclusive in float as well: a level of 0.9999f is already hard, 0.9998f is still
  // soft.
  EXPECT_TRUE(clip_curve_hard_knee(ClipCurveSegment<float>{1.5f, 0.5f, 0.9999f, 1.f}));
  EXPECT_FALSE(clip_curve_hard_knee(ClipCurveSegment<float>{1.5f, 0.5f, 0.9998f, 1.f}));
}

// F is the antiderivative of g: its central difference matches g away from the kinks, and
// it is continuous at the knee start and at 1.
TEST(ClipCurve, AntiderivativeDifferentiatesToTheCurveAndIsContinuous) {
  const Seg segs[] = {kSoft, kUnity, kHardLimit, kHardThreshold, make_clip_curve_segment_f64(12.0, -24.0),
                      make_clip_curve_segment_f64(3.0, -9.0)};
  for (const auto& s : segs) {
    SCOPED_TRACE(testing::Message() << "drive " << s.drive << " threshold " << s.threshold);
    const double h = 1e-6;
    for (double a = 0.003; a < 1.6; a += 0.0071) {
      // A difference that straddles a kink mixes the slopes of both sides, so points within 2h of
      // the threshold or of 1 are left out.
      if (std::fabs(a - s.threshold) < 2 * h || std::fabs(a - 1.0) < 2 * h) continue;
      const double slope = (clip_curve_antiderivative(a + h, s) - clip_curve_antiderivative(a - h, s)) / (2 * h);
      EXPECT_NEAR(slope, clip_curve_magnitude(a, s), 2e-6) << a;
    }
    for (double knot : {s.threshold, 1.0}) {
      // The neighbouring doubles on either side of the knot fall into different regions. As the
      // curve is at most 1, F can move by no more than the tiny gap between them, and a larger
      // difference means the region formulas do not join.
      const double below = clip_curve_antiderivative(std::nextafter(knot, 0.0), s);
      const double above = clip_curve_antiderivative(std::nextafter(knot, 2.0), s);
      EXPECT_NEAR(below, above, 1e-14) << knot;
    }
  }
}

// The seed fixes the sequence, so a failure repeats from run to run.
std::vector<double> curve_noise(std::size_t n, double amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-amplitude, amplitude);
  std::vector<double> v(n);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Overwrites xs with the output and moves state on, so callers that need the input afterwards copy
// it first. Each entry of segs covers m samples.
void run(std::vector<double>& xs, const std::vector<Seg>& segs, unsigned m, double& state, bool adaa = true) {
  clip_curve_adaa(xs, ClipCurveSettings<double>{true, adaa, segs}, m, state);
}

TEST(ClipCurveAdaa, OutputIsTheMeanOfTheCurveBetweenInputs) {
  const std::vector<Seg> segs(1, kSoft);
  std::vector<double> xs = {0.1, 0.7, 1.4, -0.9};
  double state = 0.0;
  const auto in = xs;
  // From a state of 0 the first output is F(0.1) / 0.1 = 0.01 / 0.1 = 0.1, the mean of 2x from 0
  // to 0.1, where the plain curve would give 0.2. The last step, from 1.4 to -0.9, crosses zero
  // and so tests magnitudes in F together with a signed difference in the divisor.
  run(xs, segs, 4, state);
  double prev = 0.0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Mean of g over [prev, x] by a fine midpoint rule.
    double sum = 0.0;
    const int steps = 20000;
    for (int k = 0; k < steps; ++k) {
      const double v = prev + (in[i] - prev) * (k + 0.5) / steps;
      sum += clip_curve_sample(v, kSoft);
    }
    EXPECT_NEAR(xs[i], sum / steps, 1e-6) << i;
    prev = in[i];
  }
  // The state keeps the last input, not the last output; the next interval has to start from the
  // input.
  EXPECT_EQ(state, -0.9);
}

TEST(ClipCurveAdaa, IllConditionedStepsUseTheCurveAtTheMidpoint) {
  const std::vector<Seg> segs(8, kSoft);
  // A constant input gives exactly the plain curve.
  for (double v : {0.1, 0.6, -0.95, 2.0}) {
    std::vector<double> xs(8, v);
    // Starting from v makes even the first difference zero, where the quotient would be 0 / 0. The
    // midpoint of v and v is v itself, which is why exact equality can be asked for.
    double state = v;
    run(xs, segs, 1, state);
    for (double y : xs) EXPECT_EQ(y, clip_curve_sample(v, kSoft)) << v;
  }
  // A step of exactly 1e-6 takes the difference quotient; one just below takes the midpoint.
  const double prev = 1.3484731943662143e-06;
  const double x = 2.3484731943662143e-06;
  // Few pairs of doubles subtract to exactly the double 1e-6. This confirms that the pair sits
  // right on the limit and not a rounding error to one side.
  ASSERT_EQ(x - prev, 1e-6);
  const double quotient =
      (clip_curve_antiderivative(x, kSoft) - clip_curve_antiderivative(prev, kSoft)) / (x - prev);
  const double midpoint = clip_curve_sample((prev + x) * 0.5, kSoft);
  // On the straight part both formulas agree mathematically and differ just by rounding. Unless
  // their results differ here, the exact comparison below could not tell which one was taken.
  ASSERT_NE(quotient, midpoint);
  std::vector<double> xs = {x};
  double state = prev;
  run(xs, segs, 1, state);
  EXPECT_EQ(xs[0], quotient);

  const double closer = prev + 0.9e-6;
  xs = {closer};
  // The run above moved the state to x, so it has to be set back before the shorter step.
  state = prev;
  run(xs, segs, 1, state);
  EXPECT_EQ(xs[0], clip_curve_sample((prev + closer) * 0.5, kSoft));
}

// A parameter change starts a new run whose first output re-evaluates F of the previous
// sample with the new parameters.
TEST(ClipCurveAdaa, ParameterChangeReevaluatesThePreviousSample) {
  const std::vector<Seg> segs = {kSoft, kSoft, kHardLimit, kHardLimit};
  std::vector<double> xs = {0.2, 0.4, 0.6, 0.9};
  const auto in = xs;
  double state = 0.0;
  run(xs, segs, 1, state);
  const auto q = [](const Seg& s, double a, double b) {
    return (clip_curve_antiderivative(std::fabs(b), s) - clip_curve_antiderivative(std::fabs(a), s)) / (b - a);
  };
  EXPECT_DOUBLE_EQ(xs[1], q(kSoft, in[0], in[1]));
  EXPECT_DOUBLE_EQ(xs[2], q(kHardLimit, in[1], in[2]));
  // This is the value obtained if F of the previous sample were kept from the old segment. It
  // gives (0.35 - 0.157) / 0.2, about 0.964, against the right (0.35 - 0.16) / 0.2 = 0.95, so the
  // margin below separates the two clearly.
  const double mixed = (clip_curve_antiderivative(0.6, kHardLimit) - clip_curve_antiderivative(0.4, kSoft)) / 0.2;
  EXPECT_GT(std::fabs(xs[2] - mixed), 1e-3);
  EXPECT_DOUBLE_EQ(xs[3], q(kHardLimit, in[2], in[3]));
}

// Splitting a block into several calls gives the same samples bit for bit: the previous
// sample travels in the state.
TEST(ClipCurveAdaa, StateCarriesAcrossCalls) {
  std::vector<Seg> segs;
  // The first 40 records are equal and form one long run, while each later one differs from its
  // neighbour. The splits below therefore cut both inside a run and between changing records.
  for (int i = 0; i < 64; ++i) segs.push_back(i < 40 ? kSoft : make_clip_curve_segment_f64(3.0 + 0.01 * i, -6.0));
  const auto input = curve_noise(256, 1.5, 3);
  for (bool adaa : {false, true}) {
    auto whole = input;
    double whole_state = 0.25;
    run(whole, segs, 4, whole_state, adaa);
    // Each split is a multiple of the 4 samples per record, so split / 4 is the first record of
    // the second call and no record is divided.
    for (std::size_t split : {4u, 60u, 128u, 252u}) {
      auto parts = input;
      double state = 0.25;
      std::span<double> all(parts);
      clip_curve_adaa(all.first(split), ClipCurveSettings<double>{true, adaa, segs}, 4, state);
      clip_curve_adaa(all.subspan(split), ClipCurveSettings<double>{true, adaa, std::span(segs).subspan(split / 4)}, 4,
                      state);
      EXPECT_EQ(parts, whole) << "split " << split << " adaa " << adaa;
      EXPECT_EQ(state, whole_state);
    }
    // This holds with ADAA off too: the plain curve does not need the previous sample, but the
    // state still follows the input.
    EXPECT_EQ(whole_state, input.back());
  }
}

TEST(ClipCurveAdaa, RecordsCoverSamplesPerRecordAndMissingRecordsLeaveSamples) {
  std::vector<Seg> segs = {kSoft, kHardLimit, kUnity, make_clip_curve_segment_f64(12.0, -12.0)};
  const auto input = curve_noise(64, 1.2, 9);
  for (bool adaa : {false, true}) {
    auto xs = input;
    double state = 0.0;
    run(xs, segs, 16, state, adaa);
    // Per record separately, the state chained by hand.
    auto expected = input;
    double chained = 0.0;
    for (std::size_t r = 0; r < 4; ++r) {
      std::vector<Seg> one(1, segs[r]);
      clip_curve_adaa(std::span(expected).subspan(16 * r, 16), ClipCurveSettings<double>{true, adaa, one}, 16,
                      chained);
    }
    EXPECT_EQ(xs, expected);

    // Three records for 64 samples: the last 16 stay as they were; m = 0 reads as 1.
    xs = input;
    state = 0.0;
    run(xs, std::vector<Seg>(segs.begin(), segs.begin() + 3), 16, state, adaa);
    for (std::size_t i = 48; i < 64; ++i) EXPECT_EQ(xs[i], input[i]);
    EXPECT_EQ(state, input[47]);
    xs = input;
    run(xs, segs, 0, state, adaa);
    // Four records of one sample each reach samples 0 to 3, so everything from 4 on must be
    // untouched.
    for (std::size_t i = 4; i < 64; ++i) EXPECT_EQ(xs[i], input[i]);
  }
}

TEST(ClipCurveAdaa, DisabledChangesNothingAndOutputStaysInRange) {
  const std::vector<Seg> segs(16, make_clip_curve_segment_f64(12.0, -12.0));
  auto xs = curve_noise(64, 4.0, 5);
  const auto input = xs;
  double state = 0.5;
  clip_curve_adaa(xs, ClipCurveSettings<double>{false, true, segs}, 4, state);
  EXPECT_EQ(xs, input);
  EXPECT_EQ(state, 0.5);
  run(xs, segs, 4, state);
  // The output is a quotient of differences, so on the flat part of the curve rounding can lift it
  // slightly above 1.
  for (double y : xs) EXPECT_LE(std::fabs(y), 1.0 + 1e-12);
}

// NaN and infinite samples spoil no later output and no later call.
TEST(ClipCurveAdaa, NonFiniteSamplesDoNotSpoilLaterOutput) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Seg> segs(1, kSoft);
  struct Case {
    double bad;
    double expected;
  };
  for (const auto& c : {Case{nan, nan}, Case{inf, 1.0}, Case{-inf, -1.0}}) {
    SCOPED_TRACE(c.bad);
    std::vector<double> xs = {0.3, c.bad, 0.5, 0.6};
    double state = 0.0;
    run(xs, segs, 4, state);
    // An infinite sample gives the curve's limit with its own sign, while NaN stays visible in the
    // output at its own position.
    EXPECT_TRUE(std::isnan(c.expected) ? std::isnan(xs[1]) : xs[1] == c.expected);
    // The sample after it starts from 0 as its previous sample.
    EXPECT_DOUBLE_EQ(xs[2], clip_curve_antiderivative(0.5, kSoft) / 0.5);
    EXPECT_TRUE(std::isfinite(xs[3]));

    // A non-finite sample last in a call: the next call starts from 0.
    std::vector<double> ys = {0.4, c.bad};
    run(ys, segs, 4, state);
    std::vector<double> next = {0.5};
    run(next, segs, 4, state);
    EXPECT_DOUBLE_EQ(next[0], clip_curve_antiderivative(0.5, kSoft) / 0.5);

    std::vector<double> plain = {c.bad, 0.1};
    run(plain, segs, 4, state, false);
    EXPECT_TRUE(std::isnan(c.expected) ? std::isnan(plain[0]) : plain[0] == c.expected);
  }
}

TEST(ClipCurveAdaa, SinglePrecisionAgreesWithDoublePrecision) {
  std::vector<Seg> segs;
  std::vector<ClipCurveSegment<float>> narrow_segs;
  for (int i = 0; i < 256; ++i) {
    const float sat = 12.0f * static_cast<float>(i % 64) / 64.0f;
    // The integer division i / 64 gives four thresholds, -24, -21, -18 and -15 dB, each with 64
    // saturations from 0 to 11.8125 dB.
    const float thr = -24.0f + 12.0f * static_cast<float>(i / 64) / 4.0f;
    const float limited = std::min(sat, -thr);
    narrow_segs.push_back(make_clip_curve_segment_f32(limited, thr));
    const auto& n = narrow_segs.back();
    // The double segments are widened from the float ones, so both runs use identical parameters
    // and differ just in the arithmetic of the curve.
    segs.push_back({n.drive, n.threshold, n.knee_level, n.exponent});
  }
  const auto input = curve_noise(1024, 1.5, 11);
  for (bool adaa : {false, true}) {
    auto wide = input;
    std::vector<float> narrow(input.begin(), input.end());
    // The wide input takes the values already rounded to float. Without this the input rounding
    // would count as an error of the curve, and the states could not match exactly at the end.
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = narrow[i];
    double wide_state = 0.0;
    float narrow_state = 0.0f;
    run(wide, segs, 4, wide_state, adaa);
    clip_curve_adaa(narrow, ClipCurveSettings<float>{true, adaa, narrow_segs}, 4, narrow_state);
    for (std::size_t i = 0; i < wide.size(); ++i) EXPECT_NEAR(narrow[i], wide[i], 2e-5) << i << " adaa " << adaa;
    EXPECT_EQ(double(narrow_state), wide_state);
  }
}

}  // namespace
}  // namespace kestrane_core_device
