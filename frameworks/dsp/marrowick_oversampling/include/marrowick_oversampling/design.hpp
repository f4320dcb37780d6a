// Coefficient design for polyphase allpass half-band filters.
//
// A half-band filter here is the mean of two allpass branches; branch 0 chains the
// second-order sections of the even-indexed coefficients, branch 1 those of the odd-indexed
// ones plus one unit delay. One section at the high rate is (a + z^-2) / (1 + a z^-2).
// The coefficients come from the elliptic (nome series) design for the number of
// coefficients and the transition bandwidth.
//
//     auto coefs = marrowick_oversampling::coefs_transition(8, 0.0343747);
//     double delay = marrowick_oversampling::phase_delay(coefs, 4000.0 / 88200.0);
//
// Both functions run when stages are built (main thread), never while processing. Bad
// arguments are programming errors and stop the process with a message.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace marrowick_oversampling {

// Elliptic parameters derived from a transition bandwidth: the squared selectivity k and
// the nome q.
struct TransitionParameters {
  double k = 0.0;
  double q = 0.0;
};

// transition: width of the transition band as a fraction of the high sample rate, 0 < t < 0.5.
TransitionParameters transition_parameters(double transition);

// n_coefs coefficients, index 0 first (even indices: branch 0, odd indices: branch 1).
std::vector<double> coefs_transition(unsigned n_coefs, double transition);

// Phase delay of the whole half-band filter, in samples of its high rate, at the frequency
// given in cycles per high-rate sample (0 <= frequency < 0.5).
double phase_delay(std::span<const double> coefficients, double frequency);

// The usual integer power of a double by repeated squaring.
double integer_power(double base, std::int32_t exponent);

}  // namespace marrowick_oversampling
