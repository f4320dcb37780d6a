// The AVX2 block kernels of the clip curve: the power they compute in place of std::pow, and
// the inputs that are hardest for the ADAA quotient.
#include <gtest/gtest.h>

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

// Relative error of exp(q ln u) grows with |q ln u|; values below 1e-300 may flush to 0.
TEST(ClipCurveKernels, PowerMatchesStdPow) {
  if (!curve_kernels::avx2_available()) GTEST_SKIP() << "no AVX2 and FMA on this processor";
  std::mt19937_64 gen(7);
  std::vector<double> u, q;
  for (const double edge : {0.0, 1.0, 0.5, std::nextafter(1.0, 0.0), 1e-16, 0x1p-1022, 0.7071067811865476,
                            1.4142135623730951 / 2.0, 0.7071067811865475}) {
    for (const double e : {1.0000001, 1.5, 2.0, 7.25, 150.0}) {
      u.push_back(edge);
      q.push_back(e);
    }
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0), log_q(-3.0, 12.0), log_u(-40.0, 0.0);
  for (int i = 0; i < 20000; ++i) {
    u.push_back(i % 2 ? unit(gen) : std::exp(log_u(gen)));
    q.push_back(std::exp(log_q(gen)));
  }
  while (u.size() % 4 != 0) {
    u.push_back(0.25);
    q.push_back(2.0);
  }
  std::vector<double> got(u.size());
  curve_kernels::pow_unit_avx2(u.data(), q.data(), got.data(), u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double want = std::pow(u[i], q[i]);
    if (want < 1e-300) {
      EXPECT_TRUE(got[i] >= 0.0 && got[i] <= 1e-300) << u[i] << "^" << q[i] << " gave " << got[i];
      continue;
    }
    const double bound = 4e-16 * want * (4.0 + std::abs(std::log(want)));
    ASSERT_LE(std::abs(got[i] - want), bound) << u[i] << "^" << q[i];
  }
}

template <class T>
std::vector<T> slow_sine(double amplitude, double w, double offset, std::size_t n) {
  std::vector<T> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<T>(offset + amplitude * std::sin(w * static_cast<double>(i)));
  return x;
}

template <class T>
class ClipCurveKernelsAdaa : public testing::Test {};
using SampleTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(ClipCurveKernelsAdaa, SampleTypes);

// Neighbouring samples a few 1e-6 apart in the knee: the quotient divides the difference of two
// close antiderivatives by that distance, so any error of F shows up enlarged here (in 64-bit
// beyond the tolerance unless F rounds exactly as the scalar form). Also constant input in
// the knee (every sample takes the midpoint form) and steps around the 1e-6 limit between the
// two forms.
TYPED_TEST(ClipCurveKernelsAdaa, MatchesTheScalarFormWhereTheQuotientIsIllConditioned) {
  using T = TypeParam;
  const double tolerance = sizeof(T) == 4 ? 1e-6 : 1e-12;
  struct Case {
    const char* name;
    std::vector<T> x;
  };
  std::vector<T> steps(4096);
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<T>(0.6 + static_cast<double>(i % 7) * 4e-7);
  const Case cases[] = {
      {"slow sine through the knee", slow_sine<T>(1.1, 1e-5, 0.0, 8192)},
      {"slow sine around the knee start", slow_sine<T>(0.05, 2e-4, 0.5, 8192)},
      {"constant in the knee", std::vector<T>(4096, T(0.8))},
      {"steps near the limit", steps},
  };
  for (const auto& [sat, thr] : {std::pair{0.5, 0.5}, std::pair{0.9, 0.2}, std::pair{0.2, 0.9}}) {
    std::vector<ClipCurveSegment<T>> segs(512);
    for (auto& seg : segs) {
      if constexpr (sizeof(T) == 4) {
        seg = curve_segment_f32(sat, thr);
      } else {
        seg = curve_segment_f64(sat, thr);
      }
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<T> got = c.x, want = c.x;
      T state = T(0.6), state_want = T(0.6);
      clip_curve_adaa(std::span<T>(got), ClipCurveSettings<T>{true, true, segs}, 16, state);
      reference::run_curve(std::span<T>(want), ClipCurveSettings<T>{true, true, segs}, 16, state_want);
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], tolerance) << "sample " << i << " saturation " << sat << " threshold " << thr;
      }
    }
  }
}

// The shipped curve one sample at a time through its per-sample functions, with one segment
// for all samples: what its block form without kernels gives bit for bit.
std::vector<float> sample_by_sample(std::vector<float> x, const ClipCurveSegment<float>& seg, bool adaa, float state) {
  double prev = state;
  for (float& v : x) {
    const float in = v;
    const double d = static_cast<double>(in) - prev;
    if (!adaa) {
      v = clip_curve_sample(in, seg);
    } else if (std::abs(d) < 1e-6) {
      v = clip_curve_sample((static_cast<float>(prev) + in) * 0.5f, seg);
    } else {
      v = static_cast<float>((clip_curve_antiderivative(std::abs(static_cast<double>(in)), seg) -
                              clip_curve_antiderivative(std::abs(prev), seg)) /
                             d);
    }
    prev = in;
  }
  return x;
}

// With the kernels switched off the curve is the scalar form, bit for bit, and that form is the
// reference's curve within the rounding of single precision.
TEST(ClipCurveKernels, ScalarSwitchGivesTheScalarFormExactly) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  std::vector<float> x(1000);
  for (auto& v : x) v = u(gen);
  const std::vector<ClipCurveSegment<float>> segs(250, curve_segment_f32(0.7, 0.4));
  for (const bool adaa : {false, true}) {
    std::vector<float> got = x, reference = x;
    float state = 0.0f, state_reference = 0.0f;
    set_clip_curve_simd(false);
    clip_curve_adaa(std::span<float>(got), ClipCurveSettings<float>{true, adaa, segs}, 4, state);
    set_clip_curve_simd(true);
    EXPECT_EQ(got, sample_by_sample(x, segs[0], adaa, 0.0f)) << "adaa " << adaa;
    reference::run_curve(std::span<float>(reference), ClipCurveSettings<float>{true, adaa, segs}, 4, state_reference);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], reference[i], 1e-6) << "adaa " << adaa << " sample " << i;
    }
  }
}

}  // namespace
}  // namespace kestrane_core_device
