// The 32-bit clip curve on eight double-precision lanes (AVX-512). The headers come before the
// target switch, so that functions they define (and share with other files) stay compiled for
// the baseline.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clip_curve_kernels.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma"))), \
                             apply_to = function)
#else
#pragma GCC target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma")
#endif

#define CURVE_LANES 8
#define CURVE_LANES_NS lanes8
#include "clip_curve_lanes.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#endif
