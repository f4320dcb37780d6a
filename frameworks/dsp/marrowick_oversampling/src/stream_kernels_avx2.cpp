// Built for AVX2 without FMA, so that every sample is rounded exactly as in the SSE2 build.
#include <cstddef>
#include <cstring>

#include "marrowick_oversampling/stream_cascade.hpp"

#pragma GCC target("avx2")
#define STREAM_KERNEL_NS avx2
#include "stream_kernels.hpp"
