// Measurement helpers for tests and benchmark programs: a radix-2 FFT and windowed
// magnitude spectra. Not used on the audio thread.
//
//     auto mags = marrowick_oversampling::magnitude_spectrum(signal_of_4096_samples, true);
#pragma once

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

namespace marrowick_oversampling {

// In-place FFT; the size must be a power of two.
inline void fft_in_place(std::vector<std::complex<double>>& data) {
  const std::size_t n = data.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    for (std::size_t start = 0; start < n; start += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const auto u = data[start + k];
        const auto v = data[start + k + len / 2] * w;
        data[start + k] = u + v;
        data[start + k + len / 2] = u - v;
      }
    }
  }
}

// |X[k]| for k = 0 .. n/2, optionally after a Blackman-Harris window (4 terms), scaled so that
// a full-scale sine on a bin centre reads about 1.
template <class T>
std::vector<double> magnitude_spectrum(std::span<const T> signal, bool window) {
  const std::size_t n = signal.size();
  std::vector<std::complex<double>> data(n);
  double gain = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double w = 1.0;
    if (window) {
      const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
      w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    gain += w;
    data[i] = static_cast<double>(signal[i]) * w;
  }
  fft_in_place(data);
  std::vector<double> mags(n / 2 + 1);
  for (std::size_t k = 0; k < mags.size(); ++k) mags[k] = std::abs(data[k]) * 2.0 / gain;
  return mags;
}

inline double to_db(double magnitude) { return 20.0 * std::log10(std::max(magnitude, 1e-30)); }

}  // namespace marrowick_oversampling
