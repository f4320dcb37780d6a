// Built for AVX2 without FMA, so that every sample is rounded exactly as in the SSE2 build.
// The headers come before the target switch: functions they define (and share with other
// files) stay compiled for the baseline.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "marrowick_oversampling/stream_cascade.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#define STREAM_KERNEL_NS avx2
#define STREAM_KERNEL_OWN_F32
#include "stream_kernels.hpp"

namespace marrowick_oversampling::avx2 {
namespace {

// 32-bit samples: one register holds both polyphase lanes of the four streams, so each
// all-pass section costs one subtraction, multiplication and addition for both lanes.
// Up filters keep [lane 0 | lane 1]; down filters keep [lane 1 | lane 0], the order in which
// a pair of input frames lies in memory. The layout is set up and taken back at the block's
// ends only.
inline __m256 load_pair(const float* lane0, const float* lane1, bool swap) {
  const __m128 a = _mm_loadu_ps(lane0);
  const __m128 b = _mm_loadu_ps(lane1);
  return swap ? _mm256_set_m128(a, b) : _mm256_set_m128(b, a);
}

inline void store_pair(float* lane0, float* lane1, __m256 v, bool swap) {
  const __m128 lo = _mm256_castps256_ps128(v);
  const __m128 hi = _mm256_extractf128_ps(v, 1);
  _mm_storeu_ps(lane0, swap ? hi : lo);
  _mm_storeu_ps(lane1, swap ? lo : hi);
}

template <std::size_t N, bool Up>
void run_filter_f32(const float* coefs, StreamFilterState<float>& state, const float* in, float* out,
                    std::size_t n) {
  constexpr std::size_t K = N / 2;
  constexpr bool kSwap = !Up;
  constexpr std::size_t S = kStreamCount;
  __m256 x = load_pair(state.values[0].data(), state.values[1].data(), kSwap);
  __m256 y[K], a[K];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < K; ++k) {
    y[k] = load_pair(state.values[2 + 2 * k].data(), state.values[3 + 2 * k].data(), kSwap);
    a[k] = load_pair(coefs + S * (2 * k), coefs + S * (2 * k + 1), kSwap);
  }
  for (std::size_t i = 0; i < n; ++i) {
    __m256 v;
    if constexpr (Up) {
      v = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(in + S * i));
    } else {
      v = _mm256_loadu_ps(in + S * (2 * i));  // [lane 1 input | lane 0 input]
    }
    __m256 p = x;
    x = v;
#pragma GCC unroll 16
    for (std::size_t k = 0; k < K; ++k) {
      const __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v, y[k]), a[k]), p);
      p = y[k];
      y[k] = r;
      v = r;
    }
    if constexpr (Up) {
      _mm256_storeu_ps(out + S * (2 * i), v);
    } else {
      // lane 0 + lane 1, in that order as in the four-lane form (addition commutes exactly).
      const __m128 sum = _mm_add_ps(_mm256_extractf128_ps(v, 1), _mm256_castps256_ps128(v));
      _mm_storeu_ps(out + S * i, _mm_mul_ps(sum, _mm_set1_ps(0.5f)));
    }
  }
  store_pair(state.values[0].data(), state.values[1].data(), x, kSwap);
#pragma GCC unroll 16
  for (std::size_t k = 0; k < K; ++k) {
    store_pair(state.values[2 + 2 * k].data(), state.values[3 + 2 * k].data(), y[k], kSwap);
  }
  keep_finite<float, N + 2>(state);
}

template <bool Up>
void run_f32(std::uint32_t order, const float* c, StreamFilterState<float>& s, const float* in, float* out,
             std::size_t n) {
  switch (order) {
    case 6: return run_filter_f32<6, Up>(c, s, in, out, n);
    case 8: return run_filter_f32<8, Up>(c, s, in, out, n);
    case 10: return run_filter_f32<10, Up>(c, s, in, out, n);
    default: return run_filter_f32<12, Up>(c, s, in, out, n);
  }
}

}  // namespace

void up_f32(std::uint32_t order, const float* c, StreamFilterState<float>& s, const float* in, float* out,
            std::size_t n) {
  run_f32<true>(order, c, s, in, out, n);
}
void down_f32(std::uint32_t order, const float* c, StreamFilterState<float>& s, const float* in, float* out,
              std::size_t n) {
  run_f32<false>(order, c, s, in, out, n);
}

}  // namespace marrowick_oversampling::avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
