/*
 * Checks the half-band design maths against tabulated decimal references. One table-driven test
 * takes an order through its transition width, the k and q derived from it, the coefficients and
 * the phase delay, and compares each to the precision its reference text is written with. The
 * remaining tests cover the empty coefficient list, frequencies close to 0 and 0.5, integer
 * powers, and the assertion texts for arguments outside the range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marrowick_oversampling/design.hpp"
#include "marrowick_oversampling/halfband.hpp"

namespace marrowick_oversampling {
namespace {

// Expects actual to equal the decimal reference to the digits the reference is written with
// (within half a unit of its last place).
void expect_to_digits(double actual, const std::string& reference, const std::string& what) {
  const auto dot = reference.find('.');
  // For "0.8561953152" the dot is at index 1 and the size is 12, so decimals is 10 and the
  // tolerance about 0.5e-10. Trailing zeros count, so they must stay in the table.
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(reference.size() - dot - 1);
  const double tolerance = 0.5 * std::pow(10.0, -decimals) * 1.0001;
  EXPECT_NEAR(actual, std::stod(reference), tolerance) << what << " reference " << reference;
}

// References are kept as text because a double would lose the number of written digits, from which
// the tolerance comes.
struct DesignCase {
  unsigned order;
  double transition;
  std::string k;
  std::string q;
  std::vector<std::string> coefs;
  std::string delay_at_zero;
  std::string delay_at_4000;
};

const std::vector<DesignCase>& design_cases() {
  static const std::vector<DesignCase> cases = {
      {6, 0.0246851, "0.8561953152", "0.08181356825",
       {"0.0869289102", "0.2950582476", "0.5248939655", "0.7137336980", "0.8508013776", "0.9533344851"},
       "2.467491059", "2.500000547"},
      {8, 0.0343747, "0.80541014", "0.06501182341",
       {"0.0440761226", "0.1620956475", "0.3205769485", "0.4852684136", "0.6340202543", "0.7590287185", "0.8629929425",
        "0.9547836731"},
       "3.455284014", "3.4999996"},
      {10, 0.0416368, "0.7692333002", "0.05575585525",
       {"0.0262802687", "0.0999945312", "0.2078541987", "0.3333407289", "0.4616699442", "0.5827345247", "0.6917229402",
        "0.7882892672", "0.8753285741", "0.9580617437"},
       "4.443242686", "4.500001177"},
      {12, 0.0472053, "0.742529379", "0.0499281733",
       {"0.0173479210", "0.0671505023", "0.1433074271", "0.2374513857", "0.3408555868", "0.4460112094", "0.5475312262",
        "0.6423860073", "0.7296893692", "0.8102996592", "0.8864451917", "0.9615060668"},
       "5.431289468", "5.499999126"},
  };
  return cases;
}

TEST(HalfbandDesign, MatchesReferenceValuesForEveryOfferedOrder) {
  for (const auto& c : design_cases()) {
    SCOPED_TRACE(testing::Message() << "order " << c.order);
    // Compared exactly, since the other values in the row hold for this very transition width.
    EXPECT_EQ(transition_for_order(c.order), c.transition);
    const auto params = transition_parameters(c.transition);
    expect_to_digits(params.k, c.k, "k");
    expect_to_digits(params.q, c.q, "q");

    const auto coefs = coefs_transition(c.order, c.transition);
    // Stops the test on a length mismatch, before the loop can index past the reference list.
    ASSERT_EQ(coefs.size(), c.coefs.size());
    for (std::size_t i = 0; i < coefs.size(); ++i) {
      expect_to_digits(coefs[i], c.coefs[i], "coefficient " + std::to_string(i));
      EXPECT_GT(coefs[i], 0.0);
      EXPECT_LT(coefs[i], 1.0);
      // The order carries meaning: even and odd indices belong to different filter branches, so a
      // reordered list could put a coefficient in the wrong one.
      if (i > 0) {
        EXPECT_GT(coefs[i], coefs[i - 1]);
      }
    }
    expect_to_digits(phase_delay(coefs, 0.0), c.delay_at_zero, "phase delay at 0");
    expect_to_digits(phase_delay(coefs, 4000.0 / 88200.0), c.delay_at_4000, "phase delay at 4000/88200");
  }
}

TEST(HalfbandDesign, PhaseDelayOfTheEmptyListAndAtTheEdges) {
  // nextafter gives the largest double below 0.5, the last frequency inside the half-open range;
  // 0.5 itself is refused.
  for (double f : {0.0, 0.1, 0.25, std::nextafter(0.5, 0.0)}) {
    EXPECT_DOUBLE_EQ(phase_delay({}, f), 0.5) << f;
  }
  const auto coefs = coefs_transition(6, 0.0246851);
  // Close to zero the delay approaches the zero-frequency limit.
  EXPECT_NEAR(phase_delay(coefs, 1e-9), phase_delay(coefs, 0.0), 1e-6);
  EXPECT_TRUE(std::isfinite(phase_delay(coefs, std::nextafter(0.5, 0.0))));
}

TEST(HalfbandDesign, IntegerPowerBySquaring) {
  EXPECT_EQ(integer_power(0.5, 0), 1.0);
  EXPECT_EQ(integer_power(0.5, 3), 0.125);
  EXPECT_EQ(integer_power(2.0, -2), 0.25);
  // The powers of 0.5 and 2 above are exact in binary, while 0.08 is rounded along the way and
  // needs the few-ulp tolerance of EXPECT_DOUBLE_EQ.
  EXPECT_DOUBLE_EQ(integer_power(0.08, 11), std::pow(0.08, 11));
}

using HalfbandDesignDeathTest = testing::Test;

TEST_F(HalfbandDesignDeathTest, RefusesArgumentsOutsideTheDesignRange) {
  // The threadsafe style runs the test binary again for each death statement, so threads alive in
  // the parent process cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(coefs_transition(0, 0.02), "assertion failed: n_coefs > 0");
  EXPECT_DEATH(coefs_transition(6, 0.0), "assertion failed: transition > 0.0");
  // NaN compares false with everything, so it already fails the lower bound check and reports that
  // text.
  EXPECT_DEATH(coefs_transition(6, std::nan("")), "assertion failed: transition > 0.0");
  EXPECT_DEATH(coefs_transition(6, 0.5), "assertion failed: transition < 0.5");
  // The expected text is a regular expression, hence the escaped bracket and parenthesis.
  EXPECT_DEATH(phase_delay({}, 0.5), "Frequency must be in range \\[0, 0.5\\)");
  EXPECT_DEATH(phase_delay({}, -0.1), "Frequency must be in range");
  EXPECT_DEATH(phase_delay({}, std::nan("")), "Frequency must be in range");
}

}  // namespace
}  // namespace marrowick_oversampling
