// The 32-bit curve kernels of every instruction set this processor has (four lanes of AVX2,
// eight of AVX-512): their power against the C library over the whole range the curve feeds
// it, and the curve itself (one channel, and two channels in the filters' frames of four)
// against the straightforward scalar form, including the cases hardest for the ADAA quotient.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "clip_curve_kernels.hpp"
#include "kestrane_core_device/clip_curve.hpp"
#include "kestrane_core_device/clipper_processor.hpp"
#include "support/reference_clip_path.hpp"

namespace kestrane_core_device {
namespace {

struct Level {
  const char* name;
  ClipCurveSimd level;
  const curve_kernels::Kernels32* kernels;
  bool available;
};

std::vector<Level> levels() {
  return {
      {"avx2", ClipCurveSimd::Avx2, &curve_kernels::lanes4::kernels32, curve_kernels::avx2_available()},
      {"avx512", ClipCurveSimd::Avx512, &curve_kernels::lanes8::kernels32, curve_kernels::avx512_available()},
  };
}

// Restores the default level after a test.
struct LevelScope {
  ClipCurveSimd saved = clip_curve_simd();
  ~LevelScope() { set_clip_curve_simd_level(saved); }
};

// u^q with u in [0, 1] (the knee's base; 0 at |x| = 1, 1 at the knee's start) and q from 1 to
// beyond the largest exponent a segment can have (p + 1 up to about 4e4 when the knee level
// nears the hard-knee limit). The error allowed: a few 1e-15 relative, plus the rounding of
// q log2 u (which grows with the size of the exponent of the result, while the result itself
// shrinks), plus the logarithm's error enlarged q times. Results below 2^-1022 may be 0.
TEST(ClipCurveLanes, PowerMatchesStdPowOverTheWholeRange) {
  std::mt19937_64 gen(17);
  std::vector<double> u, q;
  const double edges_u[] = {0.0,
                            1.0,
                            std::nextafter(1.0, 0.0),
                            0.5,
                            0.7071067811865475,
                            0.7071067811865476,
                            std::nextafter(0.7071067811865476, 1.0),
                            1.4142135623730951 / 2.0,
                            0x1p-1022,
                            0x1p-1074,
                            1e-300,
                            1e-16,
                            0.25 + 1e-12};
  const double edges_q[] = {1.0, std::nextafter(1.0, 2.0), 2.0, 4.0, 7.25, 150.0, 4e4};
  for (const double eu : edges_u) {
    for (const double eq : edges_q) {
      u.push_back(eu);
      q.push_back(eq);
    }
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0), log_q(0.0, std::log(4e4)), log_u(-745.0, 0.0);
  for (int i = 0; i < 60000; ++i) {
    const int kind = i % 3;
    u.push_back(kind == 0 ? unit(gen) : kind == 1 ? std::exp(log_u(gen)) : 1.0 - std::exp(log_u(gen) / 30.0));
    q.push_back(std::exp(log_q(gen)));
  }
  while (u.size() % 8 != 0) {
    u.push_back(0.5);
    q.push_back(3.0);
  }
  for (const Level& level : levels()) {
    if (!level.available) continue;
    SCOPED_TRACE(level.name);
    std::vector<double> got(u.size(), -1.0);
    ASSERT_EQ(level.kernels->power(u.data(), q.data(), got.data(), u.size()), u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
      const double want = std::pow(u[i], q[i]);
      if (want < 0x1p-1020) {
        ASSERT_TRUE(got[i] >= 0.0 && got[i] <= 0x1p-1020) << u[i] << "^" << q[i] << " gave " << got[i];
        continue;
      }
      const double bound = want * (8e-15 + 4e-16 * std::abs(std::log2(want)) + 5e-16 * q[i]);
      ASSERT_LE(std::abs(got[i] - want), bound) << u[i] << "^" << q[i] << " gave " << got[i] << " want " << want;
    }
  }
}

// The knee's mean of u^p between two points, u = (1 - a) / (1 - t) over the knee (t, 1], in
// single precision, against the long double mean (u1^(p+1) - u0^(p+1)) / ((p + 1) (u1 - u0))
// (u^p at a single point), over segments from the gentlest knee to exponents in the tens of
// thousands near the hard-knee limit, and pairs from one point and neighbouring floats to steps
// of a third of the knee, spread over the knee and crowded at its start and at |x| = 1. The
// error counts as it reaches the curve's output, times 1 - e. The single points' form of the
// plain curve is held to the same over the same points. A single point always takes the float
// form (the plain curve has no other), and so does every pair with z = p h / m up to 1/4.
TEST(ClipCurveLanes, KneeMeanMatchesTheLongDoubleMeanOverTheWholeKnee) {
  std::mt19937_64 gen(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0), log_unit(std::log(1e-9), 0.0);
  const double steps[] = {0.0, 1e-7, -1e-7, 1e-6, -1e-6, 3e-5, 1e-3, -1e-3, 0.02, -0.3};
  std::size_t segments = 0, checked = 0;
  for (const float thr_db : {-24.0f, -18.0f, -12.0f, -6.0f, -1.0f, -0.01f}) {
    for (const float share : {0.0f, 0.3f, 0.9f, 0.999f, 0.99999f}) {
      const ClipCurveSegment<float> seg = make_clip_curve_segment_f32(-thr_db * share, thr_db);
      if (clip_curve_hard_knee(seg)) continue;
      ++segments;
      const long double t = seg.threshold, p = seg.exponent, one_minus_e = 1.0L - seg.knee_level;
      const float lowest = std::nextafter(seg.threshold, 2.0f);
      std::vector<float> a0, a1;
      auto add = [&](float x, float y) {
        a0.push_back(std::clamp(x, lowest, 1.0f));
        a1.push_back(std::clamp(y, lowest, 1.0f));
      };
      for (const float edge : {lowest, 1.0f, std::nextafter(1.0f, 0.0f), 0.999999f, std::nextafter(lowest, 2.0f)}) {
        add(edge, edge);
        add(edge, std::nextafter(edge, 2.0f));
        add(edge, std::nextafter(edge, 0.0f));
      }
      for (int i = 0; i < 3000; ++i) {
        const double d = unit(gen), span = 1.0 - static_cast<double>(seg.threshold);
        const double a = i % 3 == 0 ? static_cast<double>(seg.threshold) + span * d
                         : i % 3 == 1 ? 1.0 - span * std::exp(log_unit(gen))
                                      : static_cast<double>(seg.threshold) + span * std::exp(log_unit(gen));
        const float x = static_cast<float>(a);
        add(x, i % 11 == 0 ? std::nextafter(x, 2.0f) : static_cast<float>(a + steps[i % std::size(steps)]));
      }
      while (a0.size() % 16 != 0) add(0.5f, 0.5f);
      for (const Level& level : levels()) {
        if (!level.available) continue;
        SCOPED_TRACE(testing::Message() << level.name << " threshold " << seg.threshold << " exponent " << seg.exponent);
        // Pairs, then the single points a0 alone (the plain curve's form).
        for (const std::vector<float>* second : {&a1, &a0}) {
        std::vector<float> mean(a0.size(), -1.0f);
        std::vector<int> fits(a0.size(), 0);
        ASSERT_EQ(level.kernels->knee_mean(a0.data(), second->data(), a0.size(), seg, mean.data(), fits.data()),
                  a0.size());
        for (std::size_t i = 0; i < a0.size(); ++i) {
          const long double u0 = (1.0L - a0[i]) / (1.0L - t), u1 = (1.0L - (*second)[i]) / (1.0L - t);
          const long double want = u0 == u1 ? std::pow(u0, p)
                                            : (std::pow(u1, p + 1) - std::pow(u0, p + 1)) / ((p + 1) * (u1 - u0));
          const long double mid = (u0 + u1) / 2, z = mid > 0 ? p * std::abs(u1 - u0) / 2 / mid : 1.0L;
          if (u0 == u1 || z <= 0.25L) {
            ASSERT_NE(fits[i], 0) << a0[i] << " " << (*second)[i];
          }
          if (fits[i] == 0) continue;
          ++checked;
          ASSERT_LE(static_cast<double>(one_minus_e * std::abs(mean[i] - want)), 2e-7)
              << "a0 " << a0[i] << " a1 " << (*second)[i] << " got " << mean[i] << " want "
              << static_cast<double>(want);
        }
        }
      }
    }
  }
  EXPECT_GE(segments, 20U);
  EXPECT_GE(checked, 100000U);
}

std::vector<float> slow_sine(double amplitude, double w, double offset, std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(offset + amplitude * std::sin(w * static_cast<double>(i)));
  return x;
}

// Signals for the curve: the quotient's hardest cases (neighbours a few 1e-6 apart through
// the knee, constant input, steps around the 1e-6 limit), loud noise and sines past 1, and
// non-finite samples.
std::vector<std::pair<const char*, std::vector<float>>> signals() {
  std::vector<std::pair<const char*, std::vector<float>>> out;
  out.emplace_back("slow sine through the knee", slow_sine(1.1, 1e-5, 0.0, 4096));
  out.emplace_back("slow sine around the knee start", slow_sine(0.05, 2e-4, 0.5, 4096));
  out.emplace_back("constant in the knee", std::vector<float>(2048, 0.8f));
  std::vector<float> steps(2048);
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<float>(0.6 + static_cast<double>(i % 7) * 4e-7);
  out.emplace_back("steps near the limit", steps);
  out.emplace_back("oversampled loud sine", slow_sine(1.3, 0.021 / 16, 0.0, 4096));
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> loud(-3.0f, 3.0f);
  std::vector<float> noise(2050);
  for (auto& v : noise) v = loud(gen);
  noise[17] = std::numeric_limits<float>::quiet_NaN();
  noise[300] = std::numeric_limits<float>::infinity();
  noise[301] = -std::numeric_limits<float>::infinity();
  noise[2049] = std::numeric_limits<float>::quiet_NaN();
  out.emplace_back("noise with non-finite samples", noise);
  return out;
}

void expect_close(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      ASSERT_TRUE(std::isnan(got[i])) << what << " sample " << i;
      continue;
    }
    ASSERT_LE(std::abs(static_cast<double>(got[i]) - static_cast<double>(want[i])), 1e-6)
        << what << " sample " << i << " got " << got[i] << " want " << want[i];
  }
}

// Each level, one channel and two channels in frames of four, plain and ADAA, 1x, 4x and 16x,
// steady and ramped segments, against the scalar form within 1e-6 of full scale; the frames'
// other two values stay untouched and each channel keeps its own state.
TEST(ClipCurveLanes, EveryLevelMatchesTheScalarFormAloneAndInPairs) {
  const LevelScope scope;
  const auto cases = signals();
  for (const Level& level : levels()) {
    if (!level.available) continue;
    ASSERT_EQ(set_clip_curve_simd_level(level.level), level.level);
    for (const auto& [sat, thr] : {std::pair{0.5, 0.5}, std::pair{0.9, 0.2}, std::pair{0.2, 0.9}, std::pair{0.0, 0.5},
                                   std::pair{1.0, 0.5}}) {
      for (const unsigned m : {1U, 4U, 16U}) {
        for (const bool ramp : {false, true}) {
          for (const bool adaa : {false, true}) {
            for (const auto& [name, x] : cases) {
              SCOPED_TRACE(testing::Message() << level.name << " " << name << " saturation " << sat << " threshold "
                                              << thr << " m " << m << " ramp " << ramp << " adaa " << adaa);
              const std::size_t records = (x.size() + m - 1) / m;
              std::vector<ClipCurveSegment<float>> segs(records);
              for (std::size_t r = 0; r < records; ++r) {
                const double f = ramp ? static_cast<double>(r / 3) / static_cast<double>(records) : 0.0;
                segs[r] = curve_segment_f32(std::min(sat + 0.5 * f, 1.0), std::max(thr - 0.5 * f, 0.0));
              }
              const ClipCurveSettings<float> settings{true, adaa, segs};
              // Channel 1 runs the signal reversed and negated.
              std::vector<float> other(x.rbegin(), x.rend());
              for (auto& v : other) v = -v;
              std::vector<float> want0 = x, want1 = other;
              float ref_state0 = 0.6f, ref_state1 = -0.2f;
              reference::run_curve(std::span<float>(want0), settings, m, ref_state0);
              reference::run_curve(std::span<float>(want1), settings, m, ref_state1);

              std::vector<float> alone = x;
              float state = 0.6f;
              clip_curve_adaa(std::span<float>(alone), settings, m, state);
              expect_close(alone, want0, "alone");
              EXPECT_EQ(std::bit_cast<std::uint32_t>(state), std::bit_cast<std::uint32_t>(ref_state0));

              std::vector<float> frames(4 * x.size());
              for (std::size_t i = 0; i < x.size(); ++i) {
                frames[4 * i] = x[i];
                frames[4 * i + 1] = other[i];
                frames[4 * i + 2] = static_cast<float>(i);
                frames[4 * i + 3] = -static_cast<float>(i);
              }
              std::array<float, 2> states{0.6f, -0.2f};
              clip_curve_adaa_pair(frames, settings, m, states);
              std::vector<float> got0(x.size()), got1(x.size());
              for (std::size_t i = 0; i < x.size(); ++i) {
                got0[i] = frames[4 * i];
                got1[i] = frames[4 * i + 1];
                ASSERT_EQ(frames[4 * i + 2], static_cast<float>(i));
                ASSERT_EQ(frames[4 * i + 3], -static_cast<float>(i));
              }
              expect_close(got0, want0, "pair channel 0");
              expect_close(got1, want1, "pair channel 1");
              EXPECT_EQ(std::bit_cast<std::uint32_t>(states[0]), std::bit_cast<std::uint32_t>(ref_state0));
              EXPECT_EQ(std::bit_cast<std::uint32_t>(states[1]), std::bit_cast<std::uint32_t>(ref_state1));
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
}

// A constant input under ADAA (each step a pair of two equal points) gives the plain curve of
// the same level bit for bit, alone and in pairs, in every part of the curve.
TEST(ClipCurveLanes, ConstantAdaaInputIsThePlainCurveExactly) {
  const LevelScope scope;
  for (const Level& level : levels()) {
    if (!level.available) continue;
    ASSERT_EQ(set_clip_curve_simd_level(level.level), level.level);
    for (const auto& [sat, thr] : {std::pair{0.5, 0.5}, std::pair{0.9, 0.2}, std::pair{1.0, 0.5}}) {
      const std::vector<ClipCurveSegment<float>> segs(16, curve_segment_f32(sat, thr));
      for (const float v : {0.0f, 0.1f, 0.3f, 0.6f, -0.95f, 0.99999f, 1.0f, -1.5f}) {
        SCOPED_TRACE(testing::Message() << level.name << " saturation " << sat << " threshold " << thr << " x " << v);
        std::vector<float> plain(64, v), adaa(64, v), frames(4 * 64, v);
        float plain_state = v, adaa_state = v;
        std::array<float, 2> pair_states{v, v};
        clip_curve_adaa(std::span<float>(plain), ClipCurveSettings<float>{true, false, segs}, 4, plain_state);
        clip_curve_adaa(std::span<float>(adaa), ClipCurveSettings<float>{true, true, segs}, 4, adaa_state);
        clip_curve_adaa_pair(frames, ClipCurveSettings<float>{true, true, segs}, 4, pair_states);
        for (std::size_t i = 0; i < plain.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(adaa[i]), std::bit_cast<std::uint32_t>(plain[i])) << i;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(frames[4 * i]), std::bit_cast<std::uint32_t>(plain[i])) << i;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(frames[4 * i + 1]), std::bit_cast<std::uint32_t>(plain[i])) << i;
        }
      }
    }
  }
}

// The pair form with the scalar form chosen is the scalar form of each channel, bit for bit.
TEST(ClipCurveLanes, PairWithoutKernelsIsTheScalarFormExactly) {
  const LevelScope scope;
  set_clip_curve_simd_level(ClipCurveSimd::Scalar);
  const auto x = slow_sine(1.3, 0.01, 0.0, 999);
  const std::vector<ClipCurveSegment<float>> segs(250, curve_segment_f32(0.7, 0.4));
  for (const bool adaa : {false, true}) {
    std::vector<float> frames(4 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) frames[4 * i] = frames[4 * i + 1] = x[i];
    std::array<float, 2> states{0.1f, 0.1f};
    clip_curve_adaa_pair(frames, ClipCurveSettings<float>{true, adaa, segs}, 4, states);
    std::vector<float> want = x;
    float state = 0.1f;
    clip_curve_adaa(std::span<float>(want), ClipCurveSettings<float>{true, adaa, segs}, 4, state);
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(frames[4 * i], want[i]) << i;
      ASSERT_EQ(frames[4 * i + 1], want[i]) << i;
    }
  }
}

}  // namespace
}  // namespace kestrane_core_device
