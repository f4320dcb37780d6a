// The tests' own clip curve (the yardstick of the shipped one) against values worked out by
// hand, so that the yardstick itself is known to be right.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/reference_clip_path.hpp"

namespace kestrane_core_device::reference_curve_test {

namespace reference = kestrane_core_device::reference;

// Drive 2, knee from 0.25: knee level 0.5, exponent (1 - 0.25) * 2 / (1 - 0.5) = 3, so in the
// knee g(a) = 1 - 0.5 * ((1 - a) / 0.75)^3 and K = 0.5 * 0.75 / 4 = 3/32.
constexpr ClipCurveSegment<double> kSoft{2.0, 0.25, 0.5, 3.0};
// Drive 4, knee from 0.25: knee level 1, the hard knee (the exponent is never read).
constexpr ClipCurveSegment<double> kHard{4.0, 0.25, 1.0, std::numeric_limits<double>::infinity()};
// Drive 1, knee from 0.5: exponent 1, the identity up to 1.
constexpr ClipCurveSegment<double> kIdentity{1.0, 0.5, 0.5, 1.0};

constexpr double kExact = 1e-15;

TEST(ReferenceClipCurve, CurveAndAntiderivativeAtHandWorkedPoints) {
  struct Point {
    const char* name;
    ClipCurveSegment<double> segment;
    double a, g, f;
  };
  const Point points[] = {
      {"soft, linear part", kSoft, 0.1, 0.2, 0.01},
      {"soft, knee start", kSoft, 0.25, 0.5, 1.0 / 16.0},
      // 1 - 0.5 * (2/3)^3 = 23/27; 1/16 + 1/4 - 3/32 * (1 - (2/3)^4) = 205/864.
      {"soft, inside the knee", kSoft, 0.5, 23.0 / 27.0, 205.0 / 864.0},
      // 1/16 + 3/4 - 3/32 = 23/32.
      {"soft, at 1", kSoft, 1.0, 1.0, 23.0 / 32.0},
      {"soft, beyond 1", kSoft, 2.0, 1.0, 55.0 / 32.0},
      {"hard, linear part", kHard, 0.2, 0.8, 0.08},
      {"hard, after the corner", kHard, 0.5, 1.0, 0.375},
      {"hard, beyond 1", kHard, 2.0, 1.0, 1.875},
      {"identity, inside the knee", kIdentity, 0.75, 0.75, 9.0 / 32.0},
      {"identity, beyond 1", kIdentity, 1.5, 1.0, 1.0},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    const reference::Shape shape(p.segment);
    EXPECT_NEAR(reference::curve(p.a, shape), p.g, kExact);
    EXPECT_NEAR(reference::antiderivative(p.a, shape), p.f, kExact);
  }
}

TEST(ReferenceClipCurve, PlainAndAntiAliasedOutputsAtHandWorkedPoints) {
  // Plain: the signed curve, -0.0 kept.
  std::vector<double> plain{0.1, -0.5, 2.0, -0.0};
  double state = 0.0;
  const std::vector<ClipCurveSegment<double>> soft(plain.size(), kSoft);
  reference::run_curve(std::span<double>(plain), ClipCurveSettings<double>{true, false, soft}, 1, state);
  EXPECT_NEAR(plain[0], 0.2, kExact);
  EXPECT_NEAR(plain[1], -23.0 / 27.0, kExact);
  EXPECT_EQ(plain[2], 1.0);
  EXPECT_TRUE(plain[3] == 0.0 && std::signbit(plain[3]));
  EXPECT_EQ(state, -0.0);

  // Anti-aliased, from 0: the curve's means between neighbours, and at a step under 1e-6 the
  // curve at the midpoint, whose slope in the knee is 0.5 * 3 * (2/3)^2 / 0.75 = 8/9 at 0.5.
  std::vector<double> adaa{1.0, 0.25, 0.5, 0.5 + 4e-7};
  state = 0.0;
  reference::run_curve(std::span<double>(adaa), ClipCurveSettings<double>{true, true, soft}, 1, state);
  EXPECT_NEAR(adaa[0], 23.0 / 32.0, kExact);                        // (F(1) - F(0)) / 1
  EXPECT_NEAR(adaa[1], 7.0 / 8.0, kExact);                          // (1/16 - 23/32) / -0.75
  EXPECT_NEAR(adaa[2], 151.0 / 216.0, kExact);                      // (205/864 - 1/16) / 0.25
  EXPECT_NEAR(adaa[3], 23.0 / 27.0 + 8.0 / 9.0 * 2e-7, 1e-12);      // g(0.5 + 2e-7)
  EXPECT_EQ(state, 0.5 + 4e-7);

  // A change of segment takes the previous sample's antiderivative with the new parameters:
  // (F_hard(0.1) - F_hard(0.5)) / (0.1 - 0.5) = (0.02 - 0.375) / -0.4, not F_soft(0.5).
  std::vector<double> change{0.5, 0.1};
  state = 0.0;
  const std::vector<ClipCurveSegment<double>> soft_then_hard{kSoft, kHard};
  reference::run_curve(std::span<double>(change), ClipCurveSettings<double>{true, true, soft_then_hard}, 1, state);
  EXPECT_NEAR(change[0], 205.0 / 432.0, kExact);
  EXPECT_NEAR(change[1], 0.8875, kExact);
}

}  // namespace kestrane_core_device::reference_curve_test
