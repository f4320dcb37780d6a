// AVX2 + FMA kernels of the clip curve for 64-bit samples. The headers come before the target
// switch, so that functions they define (and share with other files) stay compiled for the
// baseline; below it, helpers live in the anonymous namespace and use intrinsics and built-ins
// only.
#include <immintrin.h>

#include "clip_curve_kernels.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif

namespace kestrane_core_device::curve_kernels {
namespace {

inline __m256d splat(double v) { return _mm256_set1_pd(v); }

inline __m256d abs_pd(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// u^q for u in [0, 1], q > 0, as exp(q * ln u), accurate to a few units in the last place
// (the error grows with |q ln u| as for any such form, while the value itself falls as
// exp(q ln u), so the absolute error stays below 1e-15). Values below 2^-1022 become 0.
inline __m256d pow_unit(__m256d u, __m256d q) {
  const __m256i bits = _mm256_castpd_si256(u);
  // ln u = e ln 2 + ln m, m in [sqrt(1/2), sqrt(2)).
  const __m256i exponent_bits = _mm256_srli_epi64(bits, 52);
  const __m256d two52 = splat(4503599627370496.0);
  __m256d e = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(exponent_bits, _mm256_castpd_si256(two52))), two52);
  e = _mm256_sub_pd(e, splat(1023.0));
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL)),
                                                  _mm256_set1_epi64x(0x3FF0000000000000LL)));
  const __m256d big = _mm256_cmp_pd(m, splat(1.4142135623730951), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, splat(0.5)), big);
  e = _mm256_add_pd(e, _mm256_and_pd(big, splat(1.0)));
  // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716: the series to s^21.
  const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, splat(1.0)), _mm256_add_pd(m, splat(1.0)));
  const __m256d z = _mm256_mul_pd(s, s);
  __m256d series = splat(1.0 / 21.0);
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 19.0));
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 17.0));
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 15.0));
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 13.0));
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 11.0));
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 9.0));
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 7.0));
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 5.0));
  series = _mm256_fmadd_pd(series, z, splat(1.0 / 3.0));
  const __m256d two_s = _mm256_add_pd(s, s);
  const __m256d ln_m = _mm256_fmadd_pd(_mm256_mul_pd(two_s, z), series, two_s);
  // ln 2 in two parts; e * kLn2Hi is exact.
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  const __m256d ln_u = _mm256_fmadd_pd(e, splat(kLn2Hi), _mm256_fmadd_pd(e, splat(kLn2Lo), ln_m));
  const __m256d y = _mm256_mul_pd(q, ln_u);
  // exp y = 2^n exp r, |r| <= ln 2 / 2: Taylor to r^13.
  const __m256d n = _mm256_round_pd(_mm256_mul_pd(y, splat(1.4426950408889634)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_fnmadd_pd(n, splat(kLn2Hi), y);
  r = _mm256_fnmadd_pd(n, splat(kLn2Lo), r);
  __m256d p = splat(1.0 / 6227020800.0);
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 479001600.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 39916800.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 3628800.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 362880.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 40320.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 5040.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 720.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 120.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 24.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0 / 6.0));
  p = _mm256_fmadd_pd(p, r, splat(0.5));
  p = _mm256_fmadd_pd(p, r, splat(1.0));
  p = _mm256_fmadd_pd(p, r, splat(1.0));
  // 2^n from the bits of n + 1.5 * 2^52 (n in -1022..0 where the result is kept).
  const __m256i n_bits = _mm256_castpd_si256(_mm256_add_pd(n, splat(6755399441055744.0)));
  const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(n_bits, _mm256_set1_epi64x(1023)), 52));
  const __m256d value = _mm256_mul_pd(p, scale);
  const __m256d keep = _mm256_and_pd(_mm256_cmp_pd(u, splat(0.0), _CMP_GT_OQ), _mm256_cmp_pd(y, splat(-708.0), _CMP_GE_OQ));
  return _mm256_and_pd(value, keep);
}

struct Knee64 {
  __m256d c, t, one, one_minus_t, one_minus_e, p;
  bool unit_drive, hard;
};

Knee64 knee64(const ClipCurveSegment<double>& s) {
  Knee64 k;
  k.c = splat(s.drive);
  k.t = splat(s.threshold);
  k.one = splat(1.0);
  k.one_minus_t = splat(1.0 - s.threshold);
  k.one_minus_e = splat(1.0 - s.knee_level);
  k.p = splat(s.exponent);
  k.unit_drive = s.drive == 1.0;
  k.hard = clip_curve_hard_knee(s);
  return k;
}

inline __m256d plain4(__m256d x, const Knee64& k) {
  const __m256d a = abs_pd(x);
  const __m256d lin = k.unit_drive ? a : _mm256_min_pd(_mm256_mul_pd(k.c, a), k.one);
  const __m256d above = _mm256_cmp_pd(a, k.t, _CMP_GT_OQ);
  const __m256d over = _mm256_cmp_pd(a, k.one, _CMP_GT_OQ);
  __m256d knee = k.one;
  if (!k.hard && _mm256_movemask_pd(_mm256_andnot_pd(over, above)) != 0) {
    __m256d base = _mm256_sub_pd(k.one, _mm256_div_pd(_mm256_sub_pd(a, k.t), k.one_minus_t));
    base = _mm256_max_pd(base, _mm256_setzero_pd());
    const __m256d pw = pow_unit(base, k.p);
    knee = _mm256_min_pd(_mm256_sub_pd(k.one, _mm256_mul_pd(k.one_minus_e, pw)), k.one);
  }
  __m256d g = _mm256_blendv_pd(lin, knee, above);
  g = _mm256_blendv_pd(g, k.one, over);
  const __m256d out = _mm256_or_pd(g, _mm256_and_pd(x, splat(-0.0)));
  return _mm256_blendv_pd(out, x, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
}

// F, the antiderivative of the curve, for a = |x| >= 0, with the scalar form's constants and
// order of operations, and the power from the C library one lane at a time, which makes F the
// scalar form's bit for bit.
struct Antiderivative4 {
  __m256d t, half_c, ct2_half, one_minus_t, k, base_above_one;
  double q;
  bool hard;

  explicit Antiderivative4(const ClipCurveSegment<double>& s) {
    const double c = s.drive, tt = s.threshold, e = s.knee_level, p = s.exponent;
    hard = clip_curve_hard_knee(s);
    q = p + 1.0;
    const double ct2 = c * tt * tt / 2.0;
    const double kk = hard ? 0.0 : (1.0 - e) * (1.0 - tt) / (p + 1.0);
    t = splat(tt);
    half_c = splat(c / 2.0);
    ct2_half = splat(ct2);
    one_minus_t = splat(1.0 - tt);
    k = splat(kk);
    base_above_one = splat((1.0 - tt + ct2) - kk);  // F(1)
  }

  __m256d at(__m256d a) const {
    const __m256d one = splat(1.0);
    const __m256d lin = _mm256_mul_pd(_mm256_mul_pd(half_c, a), a);
    const __m256d above = _mm256_cmp_pd(a, t, _CMP_GT_OQ);
    const __m256d over = _mm256_cmp_pd(a, one, _CMP_GT_OQ);
    __m256d knee = _mm256_add_pd(ct2_half, _mm256_sub_pd(a, t));
    const int mask = _mm256_movemask_pd(_mm256_andnot_pd(over, above));
    if (!hard && mask != 0) {
      const __m256d u = _mm256_div_pd(_mm256_max_pd(_mm256_sub_pd(one, a), _mm256_setzero_pd()), one_minus_t);
      alignas(32) double lanes[4];
      _mm256_store_pd(lanes, u);
      for (int l = 0; l < 4; ++l) lanes[l] = (mask >> l & 1) != 0 ? __builtin_pow(lanes[l], q) : 0.0;
      const __m256d pw = _mm256_load_pd(lanes);
      knee = _mm256_sub_pd(knee, _mm256_mul_pd(k, _mm256_sub_pd(one, pw)));
    }
    const __m256d past = _mm256_add_pd(base_above_one, _mm256_sub_pd(a, one));
    const __m256d f = _mm256_blendv_pd(lin, knee, above);
    return _mm256_blendv_pd(f, past, over);
  }
};

// Lane 0 from `carry` (its lane 3), lanes 1..3 from lanes 0..2 of v.
inline __m256d shift_in(__m256d v, __m256d carry) {
  return _mm256_blend_pd(_mm256_permute4x64_pd(v, 0x90), carry, 0x1);
}

// The ADAA loop of 64-bit samples, four at a time. The midpoint form and the non-finite
// samples use the plain curve.
std::size_t adaa_loop(double* xs, std::size_t n, const Knee64& knee, const Antiderivative4& big_f, double& prev,
                      double& f_prev) {
  const std::size_t end = n - n % 4;
  __m256d prev_carry = splat(prev);
  __m256d f_carry = splat(f_prev);
  for (std::size_t i = 0; i < end; i += 4) {
    const __m256d xd = _mm256_loadu_pd(xs + i);
    const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(xd, xd), _mm256_setzero_pd(), _CMP_EQ_OQ);
    // A non-finite sample is the next sample's previous one as 0, whose F is 0.
    const __m256d x = _mm256_and_pd(xd, finite);
    const __m256d f = big_f.at(abs_pd(x));
    const __m256d prev4 = shift_in(x, prev_carry);
    const __m256d f_prev4 = shift_in(f, f_carry);
    const __m256d d = _mm256_sub_pd(x, prev4);
    __m256d out = _mm256_div_pd(_mm256_sub_pd(f, f_prev4), d);
    const __m256d near = _mm256_and_pd(_mm256_cmp_pd(abs_pd(d), splat(1e-6), _CMP_LT_OQ), finite);
    if (_mm256_movemask_pd(near) != 0) {
      const __m256d mid = _mm256_mul_pd(_mm256_add_pd(prev4, xd), splat(0.5));
      out = _mm256_blendv_pd(out, plain4(mid, knee), near);
    }
    if (_mm256_movemask_pd(finite) != 0xF) out = _mm256_blendv_pd(plain4(xd, knee), out, finite);
    _mm256_storeu_pd(xs + i, out);
    prev_carry = _mm256_permute4x64_pd(x, 0xFF);
    f_carry = _mm256_permute4x64_pd(f, 0xFF);
  }
  prev = _mm256_cvtsd_f64(prev_carry);
  f_prev = _mm256_cvtsd_f64(f_carry);
  return end;
}

}  // namespace

std::size_t plain_f64_avx2(double* xs, std::size_t n, const ClipCurveSegment<double>& segment) noexcept {
  const Knee64 k = knee64(segment);
  const std::size_t end = n - n % 4;
  for (std::size_t i = 0; i < end; i += 4) _mm256_storeu_pd(xs + i, plain4(_mm256_loadu_pd(xs + i), k));
  return end;
}

std::size_t adaa_f64_avx2(double* xs, std::size_t n, const ClipCurveSegment<double>& s, double& prev,
                          double& f_prev) noexcept {
  return adaa_loop(xs, n, knee64(s), Antiderivative4(s), prev, f_prev);
}

void pow_unit_avx2(const double* u, const double* q, double* out, std::size_t n) noexcept {
  const std::size_t end = n - n % 4;
  for (std::size_t i = 0; i < end; i += 4) {
    _mm256_storeu_pd(out + i, pow_unit(_mm256_loadu_pd(u + i), _mm256_loadu_pd(q + i)));
  }
}

}  // namespace kestrane_core_device::curve_kernels

#if defined(__clang__)
#pragma clang attribute pop
#endif
