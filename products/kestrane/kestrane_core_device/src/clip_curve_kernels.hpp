// Block kernels of the clip curve, used by clip_curve.cpp for runs of samples that share one
// segment. Each kernel handles the leading whole vectors of its run and returns how many
// samples it handled; the caller finishes the rest with the scalar form.
//
// 64-bit samples (clip_curve_avx2.cpp, AVX2 + FMA): results agree with the scalar form to a
// few units in the last place of the curve's power term (computed as exp(q * log(u)) in double
// precision), except where noted. The file is compiled without contraction of multiply-add
// pairs, so that everything but the power rounds as in the scalar form.
#pragma once

#include <cstddef>

#include "kestrane_core_device/clip_curve.hpp"

namespace kestrane_core_device::curve_kernels {

// True when the processor and the system support AVX2 and FMA.
bool avx2_available() noexcept;

// The plain curve of 64-bit samples in place.
std::size_t plain_f64_avx2(double* xs, std::size_t n, const ClipCurveSegment<double>& segment) noexcept;

// The ADAA curve of 64-bit samples in place, with the C library's power: F is the scalar
// form's bit for bit, as the quotient of two close values of F leaves no room for another
// power at this precision. prev and f_prev carry the previous input sample and F(|prev|) of
// this segment.
std::size_t adaa_f64_avx2(double* xs, std::size_t n, const ClipCurveSegment<double>& segment, double& prev,
                          double& f_prev) noexcept;

// The kernels of 32-bit samples (clip_curve_lanes.hpp), one table per instruction set. Each
// handles the leading whole vectors of a run of n time steps and returns how many steps it
// did. The pair forms take two channels as the first two values of frames of four; prev holds
// the previous input sample of each channel (in double precision, as the scalar form keeps it).
struct Kernels32 {
  std::size_t (*adaa)(float* xs, std::size_t n, const ClipCurveSegment<float>& segment, double* prev);
  std::size_t (*adaa_pair)(float* frames, std::size_t n, const ClipCurveSegment<float>& segment, double* prev);
  std::size_t (*plain)(float* xs, std::size_t n, const ClipCurveSegment<float>& segment);
  std::size_t (*plain_pair)(float* frames, std::size_t n, const ClipCurveSegment<float>& segment);
  // The mean of u^p, u = (1 - a) / (1 - t), between a0[i] and a1[i] in the knee (t, 1] of a soft
  // knee, as the 32-bit kernels compute it in single precision; fits[i] is nonzero where they
  // use it (elsewhere they take F in double precision). With a1 == a0 (the same array) the
  // form of single points (the plain curve) at each a0[i]. Exposed for its accuracy test;
  // handles the leading multiple of the vector width.
  std::size_t (*knee_mean)(const float* a0, const float* a1, std::size_t n, const ClipCurveSegment<float>& segment,
                           float* mean, int* fits);
  // u^q for u in [0, 1] and q >= 1 as the 32-bit kernels compute F where they need it in double
  // precision (exposed for its accuracy test); handles the leading multiple of the vector width.
  std::size_t (*power)(const double* u, const double* q, double* out, std::size_t n);
};

// True when the processor and the system support the AVX-512 level (F, DQ, VL, BW).
bool avx512_available() noexcept;

namespace lanes4 {
extern const Kernels32 kernels32;  // AVX2 + FMA, four lanes
}
namespace lanes8 {
extern const Kernels32 kernels32;  // AVX-512, eight lanes
}

// u^q for u in [0, 1] and q > 0, four values at a time; exposed for its accuracy test.
void pow_unit_avx2(const double* u, const double* q, double* out, std::size_t n) noexcept;

}  // namespace kestrane_core_device::curve_kernels
