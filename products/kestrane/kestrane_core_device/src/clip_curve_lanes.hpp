// The 32-bit clip curve over CURVE_LANES double-precision lanes (4: AVX2 + FMA, 8: AVX-512),
// written once with vector extensions. Included by one translation unit per instruction set
// after its target switch, with CURVE_LANES and CURVE_LANES_NS defined; the few operations
// that need the level's own instructions are at the top.
//
// The antiderivative F is computed in double precision with power_fast, whose error (about
// 1e-14 of the knee term) is far below what the 32-bit quotient can show: a difference of F
// divided by a step of at least 1e-6 enlarges it a million times, to about 1e-8, against a
// tolerance of 1e-6. The plain curve (and the midpoint form) is computed in double precision
// from the 32-bit input and rounded once, within a few units in the last place of the
// single-precision scalar form.
//
// Samples come either contiguous (one channel) or as two channels in frames of four values,
// the first two of each frame, as the oversampling filters hold them (the other two are
// stored back unchanged). Lane j then holds channel j % 2 of time step j / 2.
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
typedef float vf2 __attribute__((vector_size(8 * W)));  // two vf: the frames of W / 2 time steps

#if CURVE_LANES == 4
inline vd fma(vd a, vd b, vd c) { return _mm256_fmadd_pd(a, b, c); }
inline bool any(vi m) { return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0; }
inline bool all(vi m) { return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 0xF; }
#else
inline vd fma(vd a, vd b, vd c) { return _mm512_fmadd_pd(a, b, c); }
inline bool any(vi m) { return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m)) != 0; }
inline bool all(vi m) {
  return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m)) == 0xFF;
}
#endif

inline vd splat(double v) { return vd{} + v; }

inline vd abs(vd v) { return reinterpret_cast<vd>(reinterpret_cast<vu>(v) & 0x7FFFFFFFFFFFFFFFULL); }
inline vd min(vd a, vd b) { return a < b ? a : b; }
inline vd max(vd a, vd b) { return a > b ? a : b; }
inline vd sign_of(vd v) { return reinterpret_cast<vd>(reinterpret_cast<vu>(v) & 0x8000000000000000ULL); }
inline vd or_bits(vd a, vd b) { return reinterpret_cast<vd>(reinterpret_cast<vu>(a) | reinterpret_cast<vu>(b)); }
#if CURVE_LANES == 4
inline vd widen(vf v) { return _mm256_cvtps_pd(v); }
inline vf narrow(vd v) { return _mm256_cvtpd_ps(v); }
#else
inline vd widen(vf v) { return __builtin_convertvector(v, vd); }
inline vf narrow(vd v) { return __builtin_convertvector(v, vf); }
#endif

// Lane j of the result is lane j - S of the sequence carry, v (S = 1 or 2 channels): each
// sample's previous sample of the same channel.
template <int S>
inline vd shift_in(vd carry, vd v) {
#if CURVE_LANES == 4
  if constexpr (S == 1) return __builtin_shufflevector(carry, v, 3, 4, 5, 6);
  else return __builtin_shufflevector(carry, v, 2, 3, 4, 5);
#else
  if constexpr (S == 1) return __builtin_shufflevector(carry, v, 7, 8, 9, 10, 11, 12, 13, 14);
  else return __builtin_shufflevector(carry, v, 6, 7, 8, 9, 10, 11, 12, 13);
#endif
}

// The first two values of each of the W / 2 frames, and those values replaced in the frames.
inline vf pick_pairs(vf2 frames) {
#if CURVE_LANES == 4
  return __builtin_shufflevector(frames, frames, 0, 1, 4, 5);
#else
  return __builtin_shufflevector(frames, frames, 0, 1, 4, 5, 8, 9, 12, 13);
#endif
}

inline vf2 put_pairs(vf2 frames, vf v) {
#if CURVE_LANES == 4
  const vf2 wide = __builtin_shufflevector(v, v, 0, 1, 2, 3, 0, 1, 2, 3);
  return __builtin_shufflevector(frames, wide, 8, 9, 2, 3, 10, 11, 6, 7);
#else
  const vf2 wide = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  return __builtin_shufflevector(frames, wide, 16, 17, 2, 3, 18, 19, 6, 7, 20, 21, 10, 11, 22, 23, 14, 15);
#endif
}

// Loading and storing the samples of one vector: W contiguous values (S = 1) or the first two
// values of W / 2 frames of four (S = 2; the store keeps the other two values of each frame).
template <int S>
inline vf load(const float* p) {
  if constexpr (S == 1) {
    vf v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    vf2 frames;
    std::memcpy(&frames, p, sizeof frames);
    return pick_pairs(frames);
  }
}

template <int S>
inline void store(float* p, vf v) {
  if constexpr (S == 1) {
    std::memcpy(p, &v, sizeof v);
  } else {
    vf2 frames;
    std::memcpy(&frames, p, sizeof frames);
    frames = put_pairs(frames, v);
    std::memcpy(p, &frames, sizeof frames);
  }
}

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
  return (y >= -1022.0) & (u >= 0x1p-1022) ? p * scale : splat(0.0);
#else
  return u > 0.0 ? vd(_mm512_maskz_scalef_pd(0xFF, p, n)) : splat(0.0);
#endif
}

// Constants of one segment in double precision.
struct Segment {
  vd t, c, p, q, half_c, ct2_half, k, f1;
  vd one_minus_e, inv_one_minus_t;  // of the plain curve: 1 - e and 1 - t in single precision
  vd inv_one_minus_t_f;               // of F: 1 - t in double precision
  bool unit_drive, hard;

  explicit Segment(const ClipCurveSegment<float>& s) {
    const double cc = s.drive, tt = s.threshold, ee = s.knee_level, pp = s.exponent;
    hard = clip_curve_hard_knee(s);
    unit_drive = s.drive == 1.0f;
    t = splat(tt);
    c = splat(cc);
    one_minus_e = splat(static_cast<double>(1.0f - s.knee_level));
    inv_one_minus_t = splat(1.0 / static_cast<double>(1.0f - s.threshold));
    inv_one_minus_t_f = splat(1.0 / (1.0 - tt));
    p = splat(pp);
    q = splat(pp + 1.0);
    half_c = splat(cc / 2.0);
    const double ct2 = cc * tt * tt / 2.0;
    ct2_half = splat(ct2);
    const double kk = hard ? 0.0 : (1.0 - ee) * (1.0 - tt) / (pp + 1.0);
    k = splat(kk);
    f1 = splat((1.0 - tt + ct2) - kk);
  }
};

// The kernels run in chunks of kChunk vectors, in three passes over each chunk: the inputs,
// the powers, the results. The power's chain of dependent operations is long; in a pass of its
// own, with no branches, the processor overlaps the chains of many vectors.
constexpr std::size_t kChunk = 8;

// The knee's base of the plain curve for a = |x|, and whether any lane is in the knee (only
// such vectors compute the power).
inline vd plain_base(vd a, const Segment& s, bool& knee) {
  knee = !s.hard && any((a > s.t) & ~(a > 1.0));
  return max(min((1.0 - a) * s.inv_one_minus_t, splat(1.0)), splat(0.0));
}

// The signed plain curve of 32-bit samples, computed in double precision and rounded once;
// pw is base^p where the knee applies.
inline vf plain_out(vf xf, vd pw, const Segment& s) {
  const vd x = widen(xf);
  const vd a = abs(x);
  const vd lin = s.unit_drive ? a : min(s.c * a, splat(1.0));
  const vd knee = s.hard ? splat(1.0) : min(1.0 - s.one_minus_e * pw, splat(1.0));
  const vd g = a > 1.0 ? splat(1.0) : (a > s.t ? knee : lin);
  const vf out = narrow(or_bits(g, sign_of(x)));
  return xf == xf ? out : xf;
}

inline vf plain(vf xf, const Segment& s) {
  bool knee;
  const vd base = plain_base(abs(widen(xf)), s, knee);
  return plain_out(xf, knee ? power_fast(base, s.p) : splat(0.0), s);
}

// The argument u of the knee's power in F for a = |x|, and whether any lane is in the knee.
inline vd antiderivative_base(vd a, const Segment& s, bool& knee) {
  knee = !s.hard && any((a > s.t) & ~(a > 1.0));
  return max(min((1.0 - a) * s.inv_one_minus_t_f, splat(1.0)), splat(0.0));
}

// F(a) for a = |x| >= 0; pw is u^q where the knee applies.
inline vd antiderivative(vd a, vd pw, const Segment& s) {
  const vd lin = s.half_c * a * a;
  const vd knee = (s.ct2_half + (a - s.t)) - s.k * (1.0 - pw);
  const vd past = s.f1 + (a - 1.0);
  return a > 1.0 ? past : (a > s.t ? knee : lin);
}

// The ADAA curve for the leading whole vectors of n time steps; prev and f_prev hold one value
// per channel. Returns the time steps done.
template <int S>
std::size_t adaa(float* xs, std::size_t n, const ClipCurveSegment<float>& segment, double* prev, double* f_prev) {
  constexpr std::size_t kSteps = W / S;  // time steps per vector
  constexpr std::size_t kStride = S == 1 ? 1 : 4;
  const std::size_t end = n - n % kSteps;
  if (end == 0) return 0;
  const Segment s(segment);
  vd prev_carry{}, f_carry{};
  prev_carry[W - 1] = prev[S - 1];
  f_carry[W - 1] = f_prev[S - 1];
  if constexpr (S == 2) {
    prev_carry[W - 2] = prev[0];
    f_carry[W - 2] = f_prev[0];
  }
  vf xf[kChunk];
  vd xv[kChunk], pw[kChunk];
  bool knee[kChunk];
  for (std::size_t i = 0; i < end;) {
    const std::size_t count = std::min(kChunk, (end - i) / kSteps);
    for (std::size_t v = 0; v < count; ++v) {
      xf[v] = load<S>(xs + (i + v * kSteps) * kStride);
      const vd xd = widen(xf[v]);
      // A non-finite sample is the next sample's previous one as 0, whose F is 0.
      xv[v] = (xd - xd) == 0.0 ? xd : splat(0.0);
      pw[v] = antiderivative_base(abs(xv[v]), s, knee[v]);
    }
    for (std::size_t v = 0; v < count; ++v) {
      if (knee[v]) pw[v] = power_fast(pw[v], s.q);
    }
    for (std::size_t v = 0; v < count; ++v) {
      const vd x = xv[v];
      const vd f = antiderivative(abs(x), pw[v], s);
      const vd prev_v = shift_in<S>(prev_carry, x);
      const vd d = x - prev_v;
      vf out = narrow((f - shift_in<S>(f_carry, f)) / d);
      const vd xd = widen(xf[v]);
      const vi finite = (xd - xd) == 0.0;
      const vi near = (abs(d) < 1e-6) & finite;
      if (any(near)) {
        // Too close for the quotient: the plain curve at the midpoint, in single precision.
        const vf mid = (narrow(prev_v) + xf[v]) * 0.5f;
        out = __builtin_convertvector(near, vf) != 0.0f ? plain(mid, s) : out;
      }
      if (!all(finite)) out = __builtin_convertvector(finite, vf) != 0.0f ? out : plain(xf[v], s);
      store<S>(xs + (i + v * kSteps) * kStride, out);
      prev_carry = x;
      f_carry = f;
    }
    i += count * kSteps;
  }
  for (int c = 0; c < S; ++c) {
    prev[c] = prev_carry[W - S + c];
    f_prev[c] = f_carry[W - S + c];
  }
  return end;
}

template <int S>
std::size_t plain_run(float* xs, std::size_t n, const ClipCurveSegment<float>& segment) {
  constexpr std::size_t kSteps = W / S;
  constexpr std::size_t kStride = S == 1 ? 1 : 4;
  const std::size_t end = n - n % kSteps;
  if (end == 0) return 0;
  const Segment s(segment);
  vf xf[kChunk];
  vd pw[kChunk];
  bool knee[kChunk];
  for (std::size_t i = 0; i < end;) {
    const std::size_t count = std::min(kChunk, (end - i) / kSteps);
    for (std::size_t v = 0; v < count; ++v) {
      xf[v] = load<S>(xs + (i + v * kSteps) * kStride);
      pw[v] = plain_base(abs(widen(xf[v])), s, knee[v]);
    }
    for (std::size_t v = 0; v < count; ++v) {
      if (knee[v]) pw[v] = power_fast(pw[v], s.p);
    }
    for (std::size_t v = 0; v < count; ++v) {
      store<S>(xs + (i + v * kSteps) * kStride, plain_out(xf[v], pw[v], s));
    }
    i += count * kSteps;
  }
  return end;
}

}  // namespace

extern const Kernels32 kernels32{
    .adaa = adaa<1>,
    .adaa_pair = adaa<2>,
    .plain = plain_run<1>,
    .plain_pair = plain_run<2>,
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
