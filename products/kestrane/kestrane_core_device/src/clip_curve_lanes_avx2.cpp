// The 32-bit clip curve on four double-precision lanes (AVX2 + FMA). The headers come before
// the target switch, so that functions they define (and share with other files) stay compiled
// for the baseline.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clip_curve_kernels.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif

#define CURVE_LANES 4
#define CURVE_LANES_NS lanes4
#include "clip_curve_lanes.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#endif
