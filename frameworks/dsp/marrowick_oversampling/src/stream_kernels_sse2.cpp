// Sets STREAM_KERNEL_NS to sse2 ahead of the include, so the header sees it.
#define STREAM_KERNEL_NS sse2
#include "stream_kernels.hpp"
