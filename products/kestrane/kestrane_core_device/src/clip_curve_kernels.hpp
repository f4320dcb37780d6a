// Block kernels of the clip curve for processors with AVX2 and FMA, used by clip_curve.cpp
// for runs of samples that share one segment. Each kernel handles the leading multiple of four
// samples of its run and returns how many it handled; the caller finishes the rest with the
// scalar form. Results agree with the scalar form to a few units in the last place of the
// curve's power term (the kernels compute the power as exp(q * log(u)) in double precision),
// except where noted. The file is compiled without contraction of multiply-add pairs, so that
// everything but the power rounds as in the scalar form.
#pragma once

#include <cstddef>

#include "kestrane_core_device/clip_curve.hpp"

namespace kestrane_core_device::curve_kernels {

// True when the processor and the system support AVX2 and FMA.
bool avx2_available() noexcept;

// The plain curve in place.
std::size_t plain_f32_avx2(float* xs, std::size_t n, const ClipCurveSegment<float>& segment) noexcept;
std::size_t plain_f64_avx2(double* xs, std::size_t n, const ClipCurveSegment<double>& segment) noexcept;

// The ADAA curve of 32-bit samples in place (F, difference and quotient in double precision).
// prev and f_prev carry the previous input sample and F(|prev|) of this segment.
std::size_t adaa_f32_avx2(float* xs, std::size_t n, const ClipCurveSegment<float>& segment, double& prev,
                          double& f_prev) noexcept;

// The same for 64-bit samples, with the C library's power: F is the scalar form's bit for bit,
// as the quotient of two close values of F leaves no room for another power at this precision.
std::size_t adaa_f64_avx2(double* xs, std::size_t n, const ClipCurveSegment<double>& segment, double& prev,
                          double& f_prev) noexcept;

// u^q for u in [0, 1] and q > 0, four values at a time; exposed for its accuracy test.
void pow_unit_avx2(const double* u, const double* q, double* out, std::size_t n) noexcept;

}  // namespace kestrane_core_device::curve_kernels
