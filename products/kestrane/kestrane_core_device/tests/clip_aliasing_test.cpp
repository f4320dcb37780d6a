#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kestrane_core_device/clip_curve.hpp"
#include "marrowick_oversampling/cascade.hpp"
#include "marrowick_oversampling/spectrum.hpp"

namespace kestrane_core_device {
namespace {

namespace mo = marrowick_oversampling;

// A sine driven into the curve through the half-band cascade, block by block, like the wet
// path does.
template <class T>
std::vector<T> clip_through_cascade(const std::vector<T>& input, unsigned factor, std::uint32_t order, bool adaa,
                                    const ClipCurveSegment<T>& segment) {
  const std::size_t block = 512;
  auto cascade = mo::cascade_new<T>(block, 16);
  auto stages = *mo::build_halfband_stages<T>(order, 4);
  const std::vector<ClipCurveSegment<T>> segs(block, segment);
  const unsigned count = factor == 16 ? 4 : factor == 4 ? 2 : 0;
  T state = 0;
  std::vector<T> out(input.size());
  for (std::size_t pos = 0; pos < input.size(); pos += block) {
    const std::size_t n = std::min(block, input.size() - pos);
    mo::cascade_load(cascade, std::span<const T>(input.data() + pos, n));
    mo::cascade_upsample(cascade, stages, count);
    clip_curve_adaa(mo::cascade_data_mut(cascade), ClipCurveSettings<T>{true, adaa, segs}, factor, state);
    mo::cascade_downsample(cascade, stages, count);
    const auto data = mo::cascade_output(cascade);
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return out;
}

// Energy outside the harmonics, relative to the fundamental, in dB. The sine sits on bin k of an N-point window so that the settled output is periodic in the
// window: harmonics and their aliases fall on exact bins and need no window.
template <class T>
double aliasing_db(unsigned factor, std::uint32_t order, bool adaa, const ClipCurveSegment<T>& segment) {
  const std::size_t n = 8192, k = 743, settle = 8192;
  std::vector<T> input(settle + n);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<T>(0.9 * std::sin(2.0 * std::numbers::pi * static_cast<double>(k * i) / static_cast<double>(n)));
  }
  const auto out = clip_through_cascade<T>(input, factor, order, adaa, segment);
  const auto mags = mo::magnitude_spectrum<T>(std::span<const T>(out).subspan(settle), false);
  std::vector<bool> harmonic(mags.size(), false);
  harmonic[0] = true;
  for (std::size_t h = k; h < mags.size(); h += k) harmonic[h] = true;
  double alias = 0.0;
  for (std::size_t b = 0; b < mags.size(); ++b) {
    if (!harmonic[b]) alias += mags[b] * mags[b];
  }
  return 10.0 * std::log10(std::max(alias, 1e-40) / (mags[k] * mags[k]));
}

// Margins below come from measurement (hard knee / soft knee, order 6 / 12, in dB):
//   1x off -22/-34, on -31/-42;  4x off -49/-74, on -68..-97;  16x off -70..-111, on -73..-146.
// Order 6 at 16x is held up by its stopband, so only order 12 has to gain from ADAA there.
TEST(ClipAliasing, FallsWithOversamplingAndWithAdaa) {
  struct Drive {
    const char* name;
    ClipCurveSegment<double> segment;
  };
  const Drive drives[] = {{"hard knee", make_clip_curve_segment_f64(12.0, -12.0)},
                          {"soft knee", make_clip_curve_segment_f64(9.0, -18.0)}};
  for (const auto& drive : drives) {
    for (std::uint32_t order : {6u, 8u, 10u, 12u}) {
      SCOPED_TRACE(testing::Message() << drive.name << ", order " << order);
      double db[3][2];  // [1x, 4x, 16x][ADAA off, on]
      const unsigned factors[3] = {1, 4, 16};
      for (int f = 0; f < 3; ++f) {
        for (int adaa = 0; adaa < 2; ++adaa) db[f][adaa] = aliasing_db<double>(factors[f], order, adaa == 1, drive.segment);
      }
      EXPECT_LT(db[1][0], db[0][0] - 20.0);  // 4x well below 1x
      EXPECT_LT(db[2][0], db[1][0] - 5.0);   // 16x below 4x
      EXPECT_LT(db[0][1], db[0][0] - 6.0);   // ADAA at 1x
      EXPECT_LT(db[1][1], db[1][0] - 10.0);  // ADAA at 4x
      EXPECT_LT(db[1][1], db[0][1] - 20.0);
      if (order == 12) {
        EXPECT_LT(db[2][1], db[2][0] - 20.0);  // ADAA at 16x
        EXPECT_LT(db[2][1], db[1][1] - 20.0);
      }
    }
  }
}

// Through the same cascade, 32-bit and 64-bit processing agree.
TEST(ClipAliasing, SingleAndDoublePrecisionPathsAgree) {
  const std::size_t n = 4096;
  std::vector<double> wide(n);
  for (std::size_t i = 0; i < n; ++i) wide[i] = 0.8 * std::sin(0.0713 * static_cast<double>(i)) + 0.3 * std::sin(1.9 * static_cast<double>(i));
  std::vector<float> narrow(wide.begin(), wide.end());
  const auto narrow_seg = make_clip_curve_segment_f32(6.0f, -9.0f);
  const ClipCurveSegment<double> wide_seg{narrow_seg.drive, narrow_seg.threshold, narrow_seg.knee_level, narrow_seg.exponent};
  for (std::uint32_t order : {6u, 12u}) {
    for (unsigned factor : {1u, 4u, 16u}) {
      for (bool adaa : {false, true}) {
        const auto a = clip_through_cascade<double>(wide, factor, order, adaa, wide_seg);
        const auto b = clip_through_cascade<float>(narrow, factor, order, adaa, narrow_seg);
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
        EXPECT_LT(worst, 2e-5) << "order " << order << " factor " << factor << " adaa " << adaa;
      }
    }
  }
}

}  // namespace
}  // namespace kestrane_core_device
