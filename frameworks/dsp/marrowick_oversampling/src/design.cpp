/*
 * Turns a half-band transition width into all-pass coefficients and measures the phase delay that
 * a coefficient set gives. coefs_transition derives k and q from the width, sums two rapidly
 * shrinking series in q for each coefficient and maps their ratio to the result; phase_delay works
 * separately on finished coefficients. Nothing is kept between calls. A failed check prints its
 * message and aborts the process, so callers have to pass arguments within range.
 */
#include "marrowick_oversampling/design.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace marrowick_oversampling {
namespace {

[[noreturn]] void stop(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

constexpr double kPi = std::numbers::pi;
constexpr double kSeriesEnd = 1e-100;

// Sums sin(h * pi / order) * q^(m * (m - 1)) with alternating signs for h = c, 3c, 5c and so on.
// The exponents run 0, 2, 6, 12, so with q below 1 the terms drop under kSeriesEnd after a few
// rounds. The common factor q^(1/4) is applied once at the end.
double numerator(double q, unsigned order_count, unsigned c) {
  const double order = static_cast<double>(order_count);
  double acc = 0.0;
  double sign = 1.0;
  for (std::int32_t m = 1;; ++m) {
    const auto h = static_cast<unsigned>(2 * m - 1) * c;
    const double term = sign * std::sin(static_cast<double>(h) * kPi / order) * integer_power(q, m * (m - 1));
    acc += term;
    if (std::fabs(term) <= kSeriesEnd) break;
    sign = -sign;
  }
  if (std::isnan(acc)) stop("assertion failed: !acc.is_nan()");
  return acc * std::pow(q, 0.25);
}

// The companion series uses cosines and exponents 1, 4, 9. Its sign starts negative, and the
// constant term 0.5 is added after the loop.
double denominator(double q, unsigned order_count, unsigned c) {
  const double order = static_cast<double>(order_count);
  double acc = 0.0;
  double sign = -1.0;
  for (std::int32_t m = 1;; ++m) {
    const auto u = static_cast<unsigned>(2 * m) * c;
    const double term = sign * std::cos(static_cast<double>(u) * kPi / order) * integer_power(q, m * m);
    acc += term;
    if (std::fabs(term) <= kSeriesEnd) break;
    sign = -sign;
  }
  if (std::isnan(acc)) stop("assertion failed: !acc.is_nan()");
  return acc + 0.5;
}

}  // namespace

// Squares the base once per exponent bit and multiplies in the set bits: exponent 6 (binary 110)
// gives base^2 * base^4. Widening to 64 bits lets the most negative 32-bit exponent be negated
// without overflow.
double integer_power(double base, std::int32_t exponent) {
  auto n = exponent < 0 ? -static_cast<std::int64_t>(exponent) : static_cast<std::int64_t>(exponent);
  double result = 1.0;
  while (true) {
    if (n & 1) result *= base;
    n >>= 1;
    if (n == 0) break;
    base *= base;
  }
  return exponent < 0 ? 1.0 / result : result;
}

TransitionParameters transition_parameters(double transition) {
  // The checks are written as negated comparisons so that NaN fails them too.
  if (!(transition > 0.0)) stop("assertion failed: transition > 0.0");
  if (!(transition < 0.5)) stop("assertion failed: transition < 0.5");
  // A width between 0 and 0.5 puts the angle between 0 and pi/4, so the squared tangent lies
  // between 0 and 1. For 0.25 the tangent is about 0.4142 and k about 0.1716.
  double k = std::tan((1.0 - (transition + transition)) * kPi * 0.25);
  k = k * k;
  if (!(k < 1.0)) stop("assertion failed: k < 1.");
  if (!(k > 0.0)) stop("assertion failed: k > 0.");
  const double kk = std::pow(1.0 - k * k, 0.25);
  const double e = (1.0 - kk) * 0.5 / (kk + 1.0);
  const double e4 = (e * e) * (e * e);
  // Horner form of e + 2e^5 + 15e^9 + 150e^13.
  const double q = (((150.0 * e4 + 15.0) * e4 + 2.0) * e4 + 1.0) * e;
  if (!(q > 0.0)) stop("assertion failed: q > 0.");
  return {k, q};
}

std::vector<double> coefs_transition(unsigned n_coefs, double transition) {
  if (n_coefs == 0) stop("assertion failed: n_coefs > 0");
  const auto [k, q] = transition_parameters(transition);
  const unsigned order = 2 * n_coefs + 1;
  std::vector<double> coefs(n_coefs);
  for (unsigned i = 0; i < n_coefs; ++i) {
    const unsigned c = i + 1;
    const double ratio = numerator(q, order, c) / denominator(q, order, c);
    const double w = ratio * ratio;
    const double x = std::sqrt((1.0 - w / k) * (1.0 - k * w)) / (w + 1.0);
    if (std::isnan(x)) stop("assertion failed: !x.is_nan()");
    // Maps x from (0, 1] to a coefficient in [0, 1): x = 0.5 gives 1/3.
    coefs[i] = (1.0 - x) / (x + 1.0);
  }
  return coefs;
}

double phase_delay(std::span<const double> coefficients, double frequency) {
  if (!(frequency >= 0.0 && frequency < 0.5)) stop("Frequency must be in range [0, 0.5)");
  // Coefficients alternate between two branches, even indices in the first and odd in the second.
  // The second branch starts with one sample of delay of its own.
  double delay[2] = {0.0, 1.0};
  const double w = 2.0 * kPi * frequency;
  if (!coefficients.empty()) {
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
      const double a = coefficients[i];
      if (w > 0.0) {
        const double re = (a + 1.0) * std::cos(w);
        const double im = (a - 1.0) * std::sin(w);
        double phi = std::atan2(-(im * (re * 2.0)), re * re - im * im);
        // atan2 may return a negative angle; adding a full turn keeps the section's delay
        // positive.
        if (phi < 0.0) phi += 2.0 * kPi;
        delay[i % 2] += phi / w;
      } else {
        // This is the limit of phi / w as w goes to 0, where the division is impossible. A
        // coefficient of 1/3 adds exactly one sample.
        delay[i % 2] -= 2.0 * (a - 1.0) / (a + 1.0);
      }
    }
  }
  if (frequency > 0.0) {
    // The output is the mean of both branches, so its phase is that of 1 + e^(j * theta) relative
    // to the first branch. Without coefficients the delays are 0 and 1 and the result is half a
    // sample.
    const double theta = (delay[1] - delay[0]) * w;
    return delay[0] + std::atan2(std::sin(theta), std::cos(theta) + 1.0) / w;
  }
  return (delay[0] + delay[1]) * 0.5;
}

}  // namespace marrowick_oversampling
