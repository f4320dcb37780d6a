// The 32-bit clip curve on CURVE_LANES double-precision lanes or twice as many single-precision
// lanes (4 and 8 with AVX2 + FMA, 8 and 16 with AVX-512), written once with vector extensions.
// Included by one translation unit per instruction set after its target switch, with
// CURVE_LANES and CURVE_LANES_NS defined; the few operations that need the level's own
// instructions are at the top of each group.
//
// Every output, plain or ADAA, is the mean of the curve between two points (one point for a
// plain sample), computed in single precision in a form without cancellation wherever both
// points lie in one part of the curve; see Knee for the knee. Only ADAA pairs that span two
// parts (or lie far apart near |x| = 1) take the quotient of F in double precision; F's error
// of about 1e-16 over such a step stays below a few 1e-9. The results stay within about 2e-7
// of the scalar form's.
//
// Samples come either contiguous (one channel) or as two channels in frames of four values,
// the first two of each frame, as the oversampling filters hold them (the other two are
// stored back unchanged). Each vector holds consecutive samples of one channel, so that a
// vector whose samples all lie outside the knee skips the power whatever the other channel
// does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clip_curve_kernels.hpp"

namespace kestrane_core_device::curve_kernels::CURVE_LANES_NS {
namespace {

constexpr int W = CURVE_LANES;

typedef double vd __attribute__((vector_size(8 * W)));
typedef long long vi __attribute__((vector_size(8 * W)));
typedef unsigned long long vu __attribute__((vector_size(8 * W)));
typedef float vf __attribute__((vector_size(4 * W)));

#if CURVE_LANES == 4
inline vd fma(vd a, vd b, vd c) { return _mm256_fmadd_pd(a, b, c); }
inline bool any(vi m) { return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0; }
#else
inline vd fma(vd a, vd b, vd c) { return _mm512_fmadd_pd(a, b, c); }
inline bool any(vi m) { return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m)) != 0; }
#endif

inline vd splat(double v) { return vd{} + v; }

inline vd abs(vd v) { return reinterpret_cast<vd>(reinterpret_cast<vu>(v) & 0x7FFFFFFFFFFFFFFFULL); }
inline vd min(vd a, vd b) { return a < b ? a : b; }
inline vd max(vd a, vd b) { return a > b ? a : b; }
#if CURVE_LANES == 4
inline vd widen(vf v) { return _mm256_cvtps_pd(v); }
inline vf narrow(vd v) { return _mm256_cvtpd_ps(v); }
#else
inline vd widen(vf v) { return __builtin_convertvector(v, vd); }
inline vf narrow(vd v) { return __builtin_convertvector(v, vf); }
#endif

// u^q for u in [0, 1] and q >= 1, as 2^(q log2 u). log2 u = e + log2 m with m in
// [sqrt(1/2), sqrt(2)), log2 m from the atanh series of s = (m - 1) / (m + 1) (|s| < 0.1716)
// to s^17, absolute error below 4e-16; 2^r for |r| <= 1/2 by Taylor to r^11, relative error
// below 7e-15. The result's relative error is thus below about 7e-15 + 4e-16 q ln 2 (the
// exponent multiplies the error of the logarithm); results below 2^-1022 are 0 (or, with
// AVX-512, which splits and scales by exponent with its own instructions, subnormal). Both
// polynomials are evaluated in Estrin's form: the loop runs many samples at once, and its
// speed is bounded by the latency of each sample's chain of operations.
inline vd power_fast(vd u, vd q) {
#if CURVE_LANES == 4
  // Integer steps only: the bits less those of (about) sqrt(1/2) carry, above bit 52, the
  // exponent e of the split u = m 2^e with m in [sqrt(1/2), sqrt(2)) (for normal u; the
  // result of any other u is masked below).
  const vu bits = reinterpret_cast<vu>(u);
  const vu shifted_bits = bits - 0x3FE6A09E00000000ULL;
  const vd m = reinterpret_cast<vd>(bits - (shifted_bits & 0xFFF0000000000000ULL));
  // e + 2048 in the top 12 bits.
  const vd e = reinterpret_cast<vd>(((shifted_bits >> 52) ^ 0x800ULL) | 0x4330000000000000ULL) -
               (4503599627370496.0 + 2048.0);
#else
  vd m = _mm512_maskz_getmant_pd(0xFF, u, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero);
  vd e = _mm512_maskz_getexp_pd(0xFF, u);
  const vi big = m > 1.4142135623730951;
  m = big ? m * 0.5 : m;
  e = big ? e + 1.0 : e;
#endif
  const vd s = (m - 1.0) / (m + 1.0);
  const vd z = s * s;
  const vd z2 = z * z;
  const vd z4 = z2 * z2;
  constexpr double k = 2.0 / 0.6931471805599453;  // log2 m = k (s + s^3 / 3 + s^5 / 5 + ...)
  const vd l01 = fma(splat(k / 3.0), z, splat(k));
  const vd l23 = fma(splat(k / 7.0), z, splat(k / 5.0));
  const vd l45 = fma(splat(k / 11.0), z, splat(k / 9.0));
  const vd l67 = fma(splat(k / 15.0), z, splat(k / 13.0));
  const vd l03 = fma(l23, z2, l01);
  const vd l47 = fma(l67, z2, l45);
  const vd series = fma(fma(splat(k / 17.0), z4, l47), z4, l03);
  const vd y = q * fma(s, series, e);
#if CURVE_LANES == 4
  // n = round(y) from the bits of y + 1.5 * 2^52; r = y - n exactly.
  const vd shifted = max(y, splat(-1100.0)) + 6755399441055744.0;
  const vd r = y - (shifted - 6755399441055744.0);
#else
  const vd n = _mm512_maskz_roundscale_pd(0xFF, y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const vd r = y - n;
#endif
  const vd r2 = r * r;
  const vd r4 = r2 * r2;
  constexpr double kLn2 = 0.6931471805599453;
  constexpr double c2 = kLn2 * kLn2 / 2.0, c3 = c2 * kLn2 / 3.0, c4 = c3 * kLn2 / 4.0, c5 = c4 * kLn2 / 5.0;
  constexpr double c6 = c5 * kLn2 / 6.0, c7 = c6 * kLn2 / 7.0, c8 = c7 * kLn2 / 8.0, c9 = c8 * kLn2 / 9.0;
  constexpr double c10 = c9 * kLn2 / 10.0, c11 = c10 * kLn2 / 11.0;
  const vd p01 = fma(splat(kLn2), r, splat(1.0));
  const vd p23 = fma(splat(c3), r, splat(c2));
  const vd p45 = fma(splat(c5), r, splat(c4));
  const vd p67 = fma(splat(c7), r, splat(c6));
  const vd p89 = fma(splat(c9), r, splat(c8));
  const vd p1011 = fma(splat(c11), r, splat(c10));
  const vd p03 = fma(p23, r2, p01);
  const vd p47 = fma(p67, r2, p45);
  const vd p811 = fma(p1011, r2, p89);
  const vd p = fma(fma(p811, r4, p47), r4, p03);
#if CURVE_LANES == 4
  // 2^n for n in -1022..0 (the only results kept).
  const vd scale = reinterpret_cast<vd>((reinterpret_cast<vu>(shifted) + 1023ULL) << 52);
  return ((y >= -1022.0) & (u >= 0x1p-1022)) ? p * scale : splat(0.0);
#else
  return u > 0.0 ? vd(_mm512_maskz_scalef_pd(0xFF, p, n)) : splat(0.0);
#endif
}

// Constants of F for one segment in double precision, for the pairs that the float forms
// below do not take.
struct Segment {
  vd t, q, half_c, ct2_half, k, f1;
  vd inv_one_minus_t;
  bool hard;

  explicit Segment(const ClipCurveSegment<float>& s) {
    const double cc = s.drive, tt = s.threshold, ee = s.knee_level, pp = s.exponent;
    hard = clip_curve_hard_knee(s);
    t = splat(tt);
    inv_one_minus_t = splat(1.0 / (1.0 - tt));
    q = splat(hard ? 2.0 : pp + 1.0);
    half_c = splat(cc / 2.0);
    const double ct2 = cc * tt * tt / 2.0;
    ct2_half = splat(ct2);
    const double kk = hard ? 0.0 : (1.0 - ee) * (1.0 - tt) / (pp + 1.0);
    k = splat(kk);
    f1 = splat((1.0 - tt + ct2) - kk);
  }
};

// F(a) for a = |x| >= 0 (the power only where a lane is in the knee).
inline vd antiderivative(vd a, const Segment& s) {
  const vd lin = s.half_c * a * a;
  vd knee = s.ct2_half + (a - s.t);
  if (!s.hard && any((a > s.t) & ~(a > 1.0))) {
    const vd u = max(min((1.0 - a) * s.inv_one_minus_t, splat(1.0)), splat(0.0));
    knee = knee - s.k * (1.0 - power_fast(u, s.q));
  }
  const vd past = s.f1 + (a - 1.0);
  return a > 1.0 ? past : (a > s.t ? knee : lin);
}

// The float forms: FW single-precision lanes (twice the double lanes).
constexpr int FW = 2 * W;
typedef float vF __attribute__((vector_size(4 * FW)));
typedef int vM __attribute__((vector_size(4 * FW)));  // lane masks of vF comparisons
typedef unsigned vUF __attribute__((vector_size(4 * FW)));

#if CURVE_LANES == 4
inline vF fmaf(vF a, vF b, vF c) { return _mm256_fmadd_ps(a, b, c); }
inline unsigned lane_bits(vM m) { return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(m))); }
// 1 / v to about 2^-22 relative (an estimate and one Newton step).
inline vF reciprocal(vF v) {
  const vF r = _mm256_rcp_ps(v);
  return fmaf(r, fmaf(-v, r, vF{} + 1.0f), r);
}
inline vf low(vF v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline vf high(vF v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
inline vF join(vf a, vf b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }
#else
inline vF fmaf(vF a, vF b, vF c) { return _mm512_fmadd_ps(a, b, c); }
inline unsigned lane_bits(vM m) { return _mm512_test_epi32_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m)); }
// 1 / v to about 2^-23 relative (an estimate and one Newton step).
inline vF reciprocal(vF v) {
  const vF r = _mm512_maskz_rcp14_ps(0xFFFF, v);
  return fmaf(r, fmaf(-v, r, vF{} + 1.0f), r);
}
inline vf low(vF v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
inline vf high(vF v) { return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15); }
inline vF join(vf a, vf b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
#endif

inline bool anyf(vM m) { return lane_bits(m) != 0; }
inline vF splatf(float v) { return vF{} + v; }
inline vF absf(vF v) { return reinterpret_cast<vF>(reinterpret_cast<vUF>(v) & 0x7FFFFFFFU); }
inline vF maxf(vF a, vF b) { return a > b ? a : b; }
inline vUF sign_bits(vF v) { return reinterpret_cast<vUF>(v) & 0x80000000U; }
inline vF with_sign(vF magnitude, vUF sign) { return reinterpret_cast<vF>(reinterpret_cast<vUF>(magnitude) | sign); }

// Lane j of the result is lane j - 1 of the sequence carry, v: each sample's previous one.
inline vF shift_inf(vF carry, vF v) {
#if CURVE_LANES == 4
  return __builtin_shufflevector(carry, v, 7, 8, 9, 10, 11, 12, 13, 14);
#else
  return __builtin_shufflevector(carry, v, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
#endif
}

// Loading and storing the samples of FW time steps: FW contiguous values (S = 1: one vector)
// or the first two values of FW frames of four (S = 2: one vector per channel, in time order;
// the other two values of each frame are neither read into the vectors nor written). A pair
// of floats moves as one 64-bit value.
template <int S>
inline void load_steps(const float* p, vF* v) {
  if constexpr (S == 1) {
    std::memcpy(v, p, sizeof *v);
  } else {
    const double* d = reinterpret_cast<const double*>(p);
#if CURVE_LANES == 4
    // Pairs 0 2 1 3 and 4 6 5 7; then the first and the second values of each.
    const __m256 x = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_loadu_pd(d), _mm256_loadu_pd(d + 4)));
    const __m256 y = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_loadu_pd(d + 8), _mm256_loadu_pd(d + 12)));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    v[0] = reinterpret_cast<vF>(_mm256_permutevar8x32_ps(_mm256_shuffle_ps(x, y, 0x88), order));
    v[1] = reinterpret_cast<vF>(_mm256_permutevar8x32_ps(_mm256_shuffle_ps(x, y, 0xDD), order));
#else
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512 x = _mm512_castpd_ps(_mm512_permutex2var_pd(_mm512_loadu_pd(d), even, _mm512_loadu_pd(d + 8)));
    const __m512 y =
        _mm512_castpd_ps(_mm512_permutex2var_pd(_mm512_loadu_pd(d + 16), even, _mm512_loadu_pd(d + 24)));
    v[0] = reinterpret_cast<vF>(
        _mm512_permutex2var_ps(x, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), y));
    v[1] = reinterpret_cast<vF>(
        _mm512_permutex2var_ps(x, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), y));
#endif
  }
}

template <int S>
inline void store_steps(float* p, const vF* v) {
  if constexpr (S == 1) {
    std::memcpy(p, v, sizeof *v);
  } else {
    double* d = reinterpret_cast<double*>(p);
#if CURVE_LANES == 4
    // Pairs 0 1 4 5 and 2 3 6 7.
    const __m256d lo = _mm256_castps_pd(_mm256_unpacklo_ps(reinterpret_cast<__m256>(v[0]), reinterpret_cast<__m256>(v[1])));
    const __m256d hi = _mm256_castps_pd(_mm256_unpackhi_ps(reinterpret_cast<__m256>(v[0]), reinterpret_cast<__m256>(v[1])));
    const __m128d p01 = _mm256_castpd256_pd128(lo), p45 = _mm256_extractf128_pd(lo, 1);
    const __m128d p23 = _mm256_castpd256_pd128(hi), p67 = _mm256_extractf128_pd(hi, 1);
    _mm_storel_pd(d, p01);
    _mm_storeh_pd(d + 2, p01);
    _mm_storel_pd(d + 4, p23);
    _mm_storeh_pd(d + 6, p23);
    _mm_storel_pd(d + 8, p45);
    _mm_storeh_pd(d + 10, p45);
    _mm_storel_pd(d + 12, p67);
    _mm_storeh_pd(d + 14, p67);
#else
    const __m512 a = reinterpret_cast<__m512>(v[0]), b = reinterpret_cast<__m512>(v[1]);
    const __m512d first = _mm512_castps_pd(
        _mm512_permutex2var_ps(a, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), b));
    const __m512d second = _mm512_castps_pd(
        _mm512_permutex2var_ps(a, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), b));
    const __m512i low = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3), high = _mm512_setr_epi64(4, 4, 5, 5, 6, 6, 7, 7);
    _mm512_mask_storeu_pd(d, 0x55, _mm512_maskz_permutexvar_pd(0xFF, low, first));
    _mm512_mask_storeu_pd(d + 8, 0x55, _mm512_maskz_permutexvar_pd(0xFF, high, first));
    _mm512_mask_storeu_pd(d + 16, 0x55, _mm512_maskz_permutexvar_pd(0xFF, low, second));
    _mm512_mask_storeu_pd(d + 24, 0x55, _mm512_maskz_permutexvar_pd(0xFF, high, second));
#endif
  }
}

// The mean of the curve's knee between two points a0, a1 in (t, 1] (or at one point, a0 = a1)
// in single precision, without the cancellation of F(a1) - F(a0). With u = (1 - a)/(1 - t),
// g = 1 - (1 - e) u^p, so the mean of g is 1 - (1 - e) times the mean of u^p over [u1, u0].
// Around the midpoint m = 1 - s of that interval, with half-width h and z = p h / m:
//   mean of u^p = m^p * (1 + sum over even k >= 2 of C(p, k) / ((k + 1) p^k) * z^k),
// whose terms fall quickly for |z| <= 1/2 (they are below 3e-9 from k = 10 on, for every
// p >= 1); pairs with a larger z, which only occur with steps large against the distance to
// |x| = 1, take F in double precision instead.
//
// m^p = 2^(p log2 m) in single precision: s = ((a0 - t) + (a1 - t)) / (2 (1 - t)) keeps its
// relative precision down to the knee's start, where p can be in the thousands; 1 - s is
// rounded, and its rounding error goes back into the logarithm as a first-order term, so that
// p log2 m is accurate relative to itself. What remains is the absolute error of s, a few
// units in its last place, which m^p passes on at most p m^(p-1) s <= 1 times: the knee's
// mean reaches the output within about 1e-7 (the accuracy test holds it to 2e-7).
struct Knee {
  vF t, half_c, kk, pkk, one_minus_e, p, b2, b4, b6, b8;
  bool hard;

  explicit Knee(const ClipCurveSegment<float>& s) {
    hard = clip_curve_hard_knee(s);
    const double tt = s.threshold, pp = hard ? 1.0 : static_cast<double>(s.exponent);
    t = splatf(s.threshold);
    half_c = splatf(s.drive * 0.5f);
    kk = splatf(static_cast<float>(0.5 / (1.0 - tt)));
    pkk = splatf(static_cast<float>(pp * 0.5 / (1.0 - tt)));
    one_minus_e = splatf(static_cast<float>(1.0 - static_cast<double>(s.knee_level)));
    p = splatf(static_cast<float>(pp));
    // C(p, k) / ((k + 1) p^k) for k = 2, 4, 6, 8.
    double c = 1.0;
    double b[9] = {};
    for (int k = 1; k <= 8; ++k) {
      c *= (pp - (k - 1)) / (k * pp);
      b[k] = c / (k + 1);
    }
    b2 = splatf(static_cast<float>(b[2]));
    b4 = splatf(static_cast<float>(b[4]));
    b6 = splatf(static_cast<float>(b[6]));
    b8 = splatf(static_cast<float>(b[8]));
  }
};

// What the knee's mean needs of a pair: m = 1 - s (at least 0), the rounding error of m
// over m (as m less 1 - s), and z.
struct KneeArgs {
  vF m, err_over_m, z;
};

// Pair false: single points (a0 = a1, z = 0). A pair of two equal points gives the same
// bits either way, so that a constant ADAA input yields the plain curve exactly.
template <bool Pair>
inline KneeArgs knee_args(vF a0, vF a1, const Knee& k) {
  const vF s = ((a0 - k.t) + (a1 - k.t)) * k.kk;
  const vF m = maxf(1.0f - s, splatf(0.0f));
  const vF err = (m - 1.0f) + s;  // m - (1 - s), exact while m > 0
  const vF inv = reciprocal(maxf(m, splatf(0x1p-126f)));
  return {m, err * inv, Pair ? (a1 - a0) * k.pkk * inv : vF{}};
}

// Lanes whose pair lies in the knee (in_knee) and whose z allows the float form.
inline vM knee_fits(vM in_knee, const KneeArgs& in) { return in_knee & (absf(in.z) <= 0.5f); }

// The mean of u^p over the pair (see Knee); m^p at a single point.
template <bool Pair>
inline vF knee_mean(const KneeArgs& in, const Knee& k) {
  // log2 m = e + log2 f, f in [sqrt(1/2), sqrt(2)); log2 f = 2/ln 2 atanh((f - 1) / (f + 1)) by
  // its series to the seventh power (relative error below 1e-7). m = 0 gives e = -127, f = 1.
  const vUF bits = reinterpret_cast<vUF>(in.m);
  const vUF shifted = bits - 0x3F3504F3U;
  const vF f = reinterpret_cast<vF>(bits - (shifted & 0xFF800000U));
  const vF e = __builtin_convertvector(reinterpret_cast<vM>(shifted) >> 23, vF);
  const vF r = (f - 1.0f) / (f + 1.0f);
  const vF r2 = r * r;
  const vF r4 = r2 * r2;
  constexpr float kLog2e = 1.44269504088896341f;
  const vF series_lo = fmaf(splatf(2.0f * kLog2e / 3.0f), r2, splatf(2.0f * kLog2e));
  const vF series_hi = fmaf(splatf(2.0f * kLog2e / 7.0f), r2, splatf(2.0f * kLog2e / 5.0f));
  const vF log2m = fmaf(r, fmaf(series_hi, r4, series_lo), fmaf(in.err_over_m, splatf(-kLog2e), e));
  // 2^y = 2^n 2^x, n = round(y), |x| <= 1/2, by a polynomial of degree 6 (relative error below
  // 2e-8); y is held at -127 or above, where the scale 2^n of n = -127 comes out as 0.
  const vF y = maxf(k.p * log2m, splatf(-127.0f));
  const vF big = y + 12582912.0f;
  const vF x = y - (big - 12582912.0f);
  const vF x2 = x * x;
  const vF x4 = x2 * x2;
  const vF lo = fmaf(fmaf(splatf(0.0555032715f), x, splatf(0.240226507f)), x2, fmaf(splatf(0.693147182f), x, splatf(1.0f)));
  const vF hi = fmaf(splatf(0.000154614449f), x2, fmaf(splatf(0.00134004280f), x, splatf(0.00961805694f)));
  const vF scale = reinterpret_cast<vF>((reinterpret_cast<vUF>(big) + 127U) << 23);
  const vF power = fmaf(hi, x4, lo) * scale;
  if constexpr (!Pair) return power;
  // The series in z^2.
  const vF w = in.z * in.z;
  const vF w2 = w * w;
  const vF sum = fmaf(fmaf(k.b8, w, k.b6), w2, fmaf(k.b4, w, k.b2));
  return fmaf(power * w, sum, power);
}

// The ADAA quotient (F(|x1|) - F(|x0|)) / (x1 - x0) with F in double precision, in the lanes
// of `wanted` (pairs that span parts of the curve); the other lanes keep `out`. Only a half
// with such a lane computes F.
inline vF quotient_double(vF x0, vF x1, vM wanted, vF out, const Segment& s) {
  const unsigned bits = lane_bits(wanted);
  vf half[2] = {low(out), high(out)};
  for (int h = 0; h < 2; ++h) {
    if ((bits >> (h * W) & ((1U << W) - 1)) == 0) continue;
    const vd a = widen(h == 0 ? low(x1) : high(x1));
    const vd b = widen(h == 0 ? low(x0) : high(x0));
    half[h] = narrow((antiderivative(abs(a), s) - antiderivative(abs(b), s)) / (a - b));
  }
  const vF quotient = join(half[0], half[1]);
  return wanted ? quotient : out;
}

// The kernels run in chunks of kChunk vectors, in three passes over each chunk: inputs, knee
// powers, results. The power's chain of dependent operations is long; in a pass of its own,
// with no branches, the processor overlaps the chains of many vectors.
constexpr std::size_t kChunk = 16;

// The curve over the leading whole vectors of n time steps of one segment, plain (each sample
// its own point) or ADAA; prev holds one previous input per channel. Every output is the mean
// of the curve between two points x0, x1 (equal for a plain sample and a non-finite one):
//   both in the linear part: c (x0 + x1) / 2, both past the knee on one side: +-1, both in the
//   knee on one side: the knee's mean (see Knee); any other pair: F's quotient in double
//   precision.
// None of the float forms loses precision as the step shrinks, so steps under 1e-6 need not
// take the curve at the midpoint: the mean over such a step differs from the midpoint's value
// by far less than the rounding of the result. Nor does the quotient, for the pairs that take
// it: each spans two parts of the curve, so its step is at least the distance between two
// neighbouring floats, and F's error of about 1e-16 grows to at most a few 1e-9.
// Returns the time steps done.
template <int S, bool Adaa>
std::size_t run(float* xs, std::size_t n, const ClipCurveSegment<float>& segment, double* prev) {
  constexpr std::size_t kStride = S == 1 ? 1 : 4;
  constexpr std::size_t kGroups = kChunk / S;  // groups of FW time steps (S vectors) per chunk
  const std::size_t end = n - n % FW;
  if (end == 0) return 0;
  const Knee k(segment);
  const Segment wide(segment);
  vF carry[S] = {};
  if constexpr (Adaa) {
    for (int c = 0; c < S; ++c) carry[c][FW - 1] = static_cast<float>(prev[c]);
  }
  vF raw[kChunk], x0[kChunk], mean[kChunk];
  vM lin[kChunk], done[kChunk], in_knee[kChunk], fits[kChunk];
  bool knee[kChunk], general[kChunk];
  std::size_t knee_list[kChunk];
  for (std::size_t i = 0; i < end;) {
    const std::size_t count = std::min(kGroups, (end - i) / FW) * S;
    std::size_t knees = 0;
    for (std::size_t v = 0; v < count; ++v) {
      if (v % S == 0) load_steps<S>(xs + (i + v / S * FW) * kStride, raw + v);
      const vF x1 = raw[v];
      const vM finite = (x1 - x1) == 0.0f;
      if constexpr (Adaa) {
        // A non-finite sample is the next sample's previous one as 0.
        const vF clean = finite ? x1 : splatf(0.0f);
        x0[v] = finite ? shift_inf(carry[v % S], clean) : x1;
        carry[v % S] = clean;
      } else {
        x0[v] = x1;
      }
      const vF a0 = absf(x0[v]), a1 = absf(x1);
      const vF lo = a0 < a1 ? a0 : a1;
      const vF hi = a0 < a1 ? a1 : a0;
      const vM same_side = x0[v] * x1 > 0.0f;  // both beyond t > 0 where it is used
      lin[v] = hi <= k.t;
      done[v] = lin[v] | (same_side & (lo > (k.hard ? k.t : splatf(1.0f))));
      // A vector whose pairs all lie in the linear part or past the knee is finished here.
      general[v] = lane_bits(done[v]) != (1U << FW) - 1;
      if (!general[v]) {
        raw[v] = lin[v] ? (x0[v] + x1) * k.half_c : with_sign(splatf(1.0f), sign_bits(x1));
        knee[v] = false;
        continue;
      }
      done[v] |= ~finite;
      in_knee[v] = (lo > k.t) & (hi <= 1.0f) & same_side;
      knee[v] = !k.hard && anyf(in_knee[v]);
      if (knee[v]) knee_list[knees++] = v;
    }
    for (std::size_t j = 0; j < knees; ++j) {
      const std::size_t v = knee_list[j];
      const KneeArgs args = knee_args<Adaa>(absf(x0[v]), absf(raw[v]), k);
      fits[v] = Adaa ? knee_fits(in_knee[v], args) : in_knee[v];
      mean[v] = knee_mean<Adaa>(args, k);
    }
    for (std::size_t v = 0; v < count; ++v) {
      if (!general[v]) {
        if (v % S == S - 1) store_steps<S>(xs + (i + v / S * FW) * kStride, raw + v - (S - 1));
        continue;
      }
      const vF x1 = raw[v];
      const vUF sign = sign_bits(x1);
      vF out = lin[v] ? (x0[v] + x1) * k.half_c : with_sign(splatf(1.0f), sign);
      vM ok = done[v];
      if (knee[v]) {
        out = fits[v] ? with_sign(1.0f - k.one_minus_e * mean[v], sign) : out;
        ok |= fits[v];
      }
      if constexpr (Adaa) {
        if (anyf(~ok)) out = quotient_double(x0[v], x1, ~ok, out, wide);
      }
      raw[v] = x1 == x1 ? out : x1;
      if (v % S == S - 1) store_steps<S>(xs + (i + v / S * FW) * kStride, raw + v - (S - 1));
    }
    i += count / S * FW;
  }
  if constexpr (Adaa) {
    for (int c = 0; c < S; ++c) prev[c] = static_cast<double>(carry[c][FW - 1]);
  }
  return end;
}

}  // namespace

extern const Kernels32 kernels32{
    .adaa = run<1, true>,
    .adaa_pair = run<2, true>,
    .plain = [](float* xs, std::size_t n, const ClipCurveSegment<float>& s) { return run<1, false>(xs, n, s, nullptr); },
    .plain_pair = [](float* xs, std::size_t n, const ClipCurveSegment<float>& s) {
      return run<2, false>(xs, n, s, nullptr);
    },
    .knee_mean =
        [](const float* a0, const float* a1, std::size_t n, const ClipCurveSegment<float>& segment, float* mean,
           int* fits) {
          const Knee k(segment);
          const std::size_t end = n - n % FW;
          for (std::size_t i = 0; i < end; i += FW) {
            vF x0, x1;
            std::memcpy(&x0, a0 + i, sizeof x0);
            std::memcpy(&x1, a1 + i, sizeof x1);
            const vF lo = x0 < x1 ? x0 : x1;
            const vF hi = x0 < x1 ? x1 : x0;
            const vM in_knee = (lo > k.t) & (hi <= 1.0f);
            vF m;
            vM ok;
            if (a0 == a1) {
              const KneeArgs args = knee_args<false>(x0, x1, k);
              m = knee_mean<false>(args, k);
              ok = in_knee;
            } else {
              const KneeArgs args = knee_args<true>(x0, x1, k);
              m = knee_mean<true>(args, k);
              ok = knee_fits(in_knee, args);
            }
            std::memcpy(mean + i, &m, sizeof m);
            std::memcpy(fits + i, &ok, sizeof ok);
          }
          return end;
        },
    .power = [](const double* u, const double* q, double* out, std::size_t n) {
      const std::size_t end = n - n % W;
      for (std::size_t i = 0; i < end; i += W) {
        vd uv, qv;
        std::memcpy(&uv, u + i, sizeof uv);
        std::memcpy(&qv, q + i, sizeof qv);
        const vd r = power_fast(uv, qv);
        std::memcpy(out + i, &r, sizeof r);
      }
      return end;
    },
};

}  // namespace kestrane_core_device::curve_kernels::CURVE_LANES_NS
