// Four-stream half-band kernels. Included by one translation unit per instruction set with
// STREAM_KERNEL_NS naming the namespace, so that each build keeps its own symbols; a build
// that defines STREAM_KERNEL_OWN_F32 brings its own up_f32 and down_f32.
#include <cstddef>
#include <cstring>

#include "marrowick_oversampling/stream_cascade.hpp"

namespace marrowick_oversampling::STREAM_KERNEL_NS {

// One value per stream.
template <class T>
struct VecOf;
template <>
struct VecOf<float> {
  typedef float type __attribute__((vector_size(4 * kStreamCount)));
};
template <>
struct VecOf<double> {
  typedef double type __attribute__((vector_size(8 * kStreamCount)));
};
template <class T>
using Vec = typename VecOf<T>::type;

// By reference: 32-byte vectors are not passed by value between functions of the SSE2 build.
template <class T>
inline void load4(Vec<T>& v, const T* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class T>
inline void store4(T* p, const Vec<T>& v) {
  std::memcpy(p, &v, sizeof v);
}

// Clears the streams whose state holds a non-finite value.
template <class T, std::size_t L>
inline void keep_finite(StreamFilterState<T>& state) {
  Vec<T> probe{};
  for (std::size_t j = 0; j < L; ++j) {
    Vec<T> v;
    load4(v, state.values[j].data());
    probe += v * T(0);
  }
  for (std::size_t s = 0; s < kStreamCount; ++s) {
    if (probe[s] != T(0)) {
      for (std::size_t j = 0; j < L; ++j) state.values[j][s] = T(0);
    }
  }
}

// coefs: coefficient j of stream s at [j * kStreamCount + s].
template <class T, std::size_t N, bool Up>
void run_filter(const T* coefs, StreamFilterState<T>& state, const T* in, T* out, std::size_t n) {
  constexpr std::size_t K = N / 2;
  Vec<T> x0, x1;
  load4(x0, state.values[0].data());
  load4(x1, state.values[1].data());
  Vec<T> y0[K], y1[K], a0[K], a1[K];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < K; ++k) {
    load4(y0[k], state.values[2 + 2 * k].data());
    load4(y1[k], state.values[3 + 2 * k].data());
    load4(a0[k], coefs + kStreamCount * (2 * k));
    load4(a1[k], coefs + kStreamCount * (2 * k + 1));
  }
  for (std::size_t i = 0; i < n; ++i) {
    Vec<T> v0, v1;
    if constexpr (Up) {
      load4(v0, in + kStreamCount * i);
      v1 = v0;
    } else {
      load4(v0, in + kStreamCount * (2 * i + 1));
      load4(v1, in + kStreamCount * (2 * i));
    }
    Vec<T> p0 = x0, p1 = x1;
    x0 = v0;
    x1 = v1;
#pragma GCC unroll 16
    for (std::size_t k = 0; k < K; ++k) {
      const Vec<T> r0 = (v0 - y0[k]) * a0[k] + p0;
      const Vec<T> r1 = (v1 - y1[k]) * a1[k] + p1;
      p0 = y0[k];
      p1 = y1[k];
      y0[k] = r0;
      y1[k] = r1;
      v0 = r0;
      v1 = r1;
    }
    if constexpr (Up) {
      store4(out + kStreamCount * (2 * i), v0);
      store4(out + kStreamCount * (2 * i + 1), v1);
    } else {
      const Vec<T> mean = (v0 + v1) * T(0.5);
      store4(out + kStreamCount * i, mean);
    }
  }
  store4(state.values[0].data(), x0);
  store4(state.values[1].data(), x1);
#pragma GCC unroll 16
  for (std::size_t k = 0; k < K; ++k) {
    store4(state.values[2 + 2 * k].data(), y0[k]);
    store4(state.values[3 + 2 * k].data(), y1[k]);
  }
  keep_finite<T, N + 2>(state);
}

template <class T, bool Up>
void run_filter_order(std::uint32_t order, const T* coefs, StreamFilterState<T>& state, const T* in, T* out,
                      std::size_t n) {
  switch (order) {
    case 6: return run_filter<T, 6, Up>(coefs, state, in, out, n);
    case 8: return run_filter<T, 8, Up>(coefs, state, in, out, n);
    case 10: return run_filter<T, 10, Up>(coefs, state, in, out, n);
    default: return run_filter<T, 12, Up>(coefs, state, in, out, n);
  }
}

#ifndef STREAM_KERNEL_OWN_F32  // a build with its own 32-bit kernels defines it
void up_f32(std::uint32_t order, const float* c, StreamFilterState<float>& s, const float* in, float* out, std::size_t n) {
  run_filter_order<float, true>(order, c, s, in, out, n);
}
void down_f32(std::uint32_t order, const float* c, StreamFilterState<float>& s, const float* in, float* out,
              std::size_t n) {
  run_filter_order<float, false>(order, c, s, in, out, n);
}
#endif
void up_f64(std::uint32_t order, const double* c, StreamFilterState<double>& s, const double* in, double* out,
            std::size_t n) {
  run_filter_order<double, true>(order, c, s, in, out, n);
}
void down_f64(std::uint32_t order, const double* c, StreamFilterState<double>& s, const double* in, double* out,
              std::size_t n) {
  run_filter_order<double, false>(order, c, s, in, out, n);
}

}  // namespace marrowick_oversampling::STREAM_KERNEL_NS
