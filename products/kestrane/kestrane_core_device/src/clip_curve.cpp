/*
 * Shapes audio samples in place with a clipping curve that is linear up to a threshold, then bends
 * or jumps to full scale, either point by point or with antiderivative anti-aliasing (ADAA). The
 * public functions for sample blocks all lead to run_curve, which joins neighbouring records with
 * matching segments into runs, gives the start of each run to a vector kernel and finishes it with
 * the scalar form. The scalar functions at the top thus define the result that the kernels must
 * match. Calls share the chosen instruction level; the caller's state carries the last input from
 * one block to the next.
 */
#include "kestrane_core_device/clip_curve.hpp"

#include "clip_curve_kernels.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kestrane_core_device {
namespace {

template <class T>
bool is_hard(const ClipCurveSegment<T>& s) noexcept {
  // Near 1 the knee has no room left: 1 - threshold and 1 - knee_level become tiny divisors here
  // and in the exponent. Such segments jump straight to 1 above the threshold instead.
  return s.knee_level >= T(0.9999) || s.threshold >= T(0.9999);
}

template <class T>
T magnitude(T a, const ClipCurveSegment<T>& s) noexcept {
  // Past 1 the base of the power below would be negative.
  if (a > T(1)) return T(1);
  const T c = s.drive;
  const T t = s.threshold;
  if (a <= t) return c == T(1) ? a : std::min(c * a, T(1));
  if (is_hard(s)) return T(1);
  const T e = s.knee_level;
  // With drive 2, threshold 0.25, knee level 0.5 and exponent 3, a = 0.625 gives 1 - 0.5 * 0.5^3 =
  // 0.9375. At a = threshold the power is 1, so the knee starts at knee_level.
  return std::min(T(1) - (T(1) - e) * std::pow(T(1) - (a - t) / (T(1) - t), s.exponent), T(1));
}

template <class T>
bool same_bits(T a, T b) noexcept {
  if constexpr (sizeof(T) == 8) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  }
}

template <class T>
T signed_output(T x, const ClipCurveSegment<T>& s) noexcept {
  // NaN fails both comparisons in magnitude, so a hard segment would turn it into 1.
  if (std::isnan(x)) return x;
  const T a = std::fabs(x);
  const T g = magnitude(a, s);
  // Where the curve leaves the magnitude alone, the sample goes back bit for bit, without the
  // multiplication.
  if (same_bits(g, a)) return x;
  return std::copysign(T(1), x) * g;
}

// Constants of F for one run of equal segments, in double precision.
struct Antiderivative {
  double c, t, e, p;
  bool hard;
  double half_c, ct2_half, one_minus_t, k, f1;

  template <class T>
  explicit Antiderivative(const ClipCurveSegment<T>& s) noexcept
      : c(s.drive), t(s.threshold), e(s.knee_level), p(s.exponent), hard(is_hard(s)) {
    half_c = c / 2.0;
    ct2_half = c * t * t / 2.0;
    one_minus_t = 1.0 - t;
    if (hard) {
      k = 0.0;
      f1 = 1.0 - t + ct2_half;
    } else {
      // Integrating (1 - e) * u^p over the knee, with u = (1 - a) / (1 - t), brings out this
      // factor. For c = 2, t = 0.25, e = 0.5, p = 3 it is 0.5 * 0.75 / 4 = 0.09375, and f1 = F(1)
      // = 0.8125 - 0.09375 = 0.71875.
      k = (1.0 - e) * (1.0 - t) / (p + 1.0);
      f1 = (1.0 - t + ct2_half) - k * (1.0 - std::pow(0.0 / one_minus_t, p + 1.0));
    }
  }

  // Expects a >= 0, so callers pass |x|. Beyond 1 the curve is flat at 1, hence F grows there with
  // slope 1.
  double operator()(double a) const noexcept {
    if (a <= t) return half_c * a * a;
    if (hard) return a <= 1.0 ? ct2_half + (a - t) : (1.0 - t + ct2_half) + (a - 1.0);
    if (a <= 1.0) return ct2_half + (a - t) - k * (1.0 - std::pow(std::max(1.0 - a, 0.0) / one_minus_t, p + 1.0));
    return f1 + (a - 1.0);
  }
};

}  // namespace

// Here, not with the kernels: this runs on every processor.
bool curve_kernels::avx2_available() noexcept {
  // Fills in the processor data that __builtin_cpu_supports reads; best_level() already asks
  // during static initialisation.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool curve_kernels::avx512_available() noexcept {
  __builtin_cpu_init();
  // AVX2 and FMA are required as well because 64-bit samples use the AVX2 kernels at this level
  // too.
  return curve_kernels::avx2_available() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw");
}

namespace {

ClipCurveSimd best_level() noexcept {
  if (curve_kernels::avx512_available()) return ClipCurveSimd::Avx512;
  if (curve_kernels::avx2_available()) return ClipCurveSimd::Avx2;
  return ClipCurveSimd::Scalar;
}

// Set when the library loads, so that the audio thread never runs a first-use initialisation.
std::atomic<ClipCurveSimd> simd_level{best_level()};

template <class T>
bool same_segment(const ClipCurveSegment<T>& a, const ClipCurveSegment<T>& b) noexcept {
  // Exact comparison, so joining records cannot change the plain result. A NaN field equals
  // nothing, which leaves its segment in a run of its own.
  return a.drive == b.drive && a.threshold == b.threshold && a.knee_level == b.knee_level &&
         a.exponent == b.exponent;
}

const curve_kernels::Kernels32& kernels32(ClipCurveSimd level) noexcept {
  return level == ClipCurveSimd::Avx512 ? curve_kernels::lanes8::kernels32 : curve_kernels::lanes4::kernels32;
}

// The leading samples of a run of one segment through the block kernels; returns how many
// time steps they did. C channels: one contiguous, or two in frames of four.
template <int C>
std::size_t plain_block(float* xs, std::size_t n, const ClipCurveSegment<float>& s, ClipCurveSimd level) noexcept {
  const auto& k = kernels32(level);
  return C == 1 ? k.plain(xs, n, s) : k.plain_pair(xs, n, s);
}
template <int C>
std::size_t plain_block(double* xs, std::size_t n, const ClipCurveSegment<double>& s, ClipCurveSimd) noexcept {
  static_assert(C == 1);
  return curve_kernels::plain_f64_avx2(xs, n, s);
}

// Both leave prev (and f_prev) as the last time step's.
template <int C>
std::size_t adaa_block(float* xs, std::size_t n, const ClipCurveSegment<float>& s, double* prev, double* f_prev,
                       const Antiderivative& big_f, ClipCurveSimd level) noexcept {
  const auto& k = kernels32(level);
  const std::size_t done = C == 1 ? k.adaa(xs, n, s, prev) : k.adaa_pair(xs, n, s, prev);
  // The 32-bit kernels hand back only prev, so the scalar tail needs F recomputed. With nothing
  // done the old f_prev still holds, and with everything done the next run computes its own.
  if (done != 0 && done != n) {
    for (int c = 0; c < C; ++c) f_prev[c] = big_f(std::fabs(prev[c]));
  }
  return done;
}
template <int C>
std::size_t adaa_block(double* xs, std::size_t n, const ClipCurveSegment<double>& s, double* prev, double* f_prev,
                       const Antiderivative&, ClipCurveSimd) noexcept {
  static_assert(C == 1);
  return curve_kernels::adaa_f64_avx2(xs, n, s, prev[0], f_prev[0]);
}

template <class T>
bool finite(T x) noexcept {
  // Infinity minus itself and NaN minus itself are both NaN, which never equals 0.
  return x - x == T(0);
}

// The curve over n time steps of C channels: channel c of step i at xs[i * stride + c].
template <class T, int C>
void run_curve(T* xs, std::size_t stride, std::size_t n, const ClipCurveSettings<T>& settings,
               unsigned samples_per_record, T* states) noexcept {
  if (!settings.enabled) return;
  const std::size_t m = samples_per_record == 0 ? 1 : samples_per_record;
  const auto& segs = settings.segments;
  // Rounds up to cover a partial last record, but stops at the available segments. With n = 10, m
  // = 4 and two segments, limit is 8 and the last two steps stay as they are.
  const std::size_t records = std::min((n + m - 1) / m, segs.size());
  const std::size_t limit = std::min(n, records * m);
  if (limit == 0) return;
  T last_input[C];
  // Taken before the loops overwrite xs, since the next call needs the input, not the shaped
  // output.
  for (int c = 0; c < C; ++c) last_input[c] = xs[(limit - 1) * stride + c];

  // Read once, so a level change from another thread cannot take effect halfway through a block.
  const ClipCurveSimd level = simd_level.load(std::memory_order_relaxed);
  const bool simd = level != ClipCurveSimd::Scalar;
  if (!settings.adaa_enabled) {
    std::size_t r = 0;
    while (r < records) {
      std::size_t run_end = r + 1;
      while (run_end < records && same_segment(segs[run_end], segs[r])) ++run_end;
      const auto& seg = segs[r];
      const std::size_t end = std::min(limit, run_end * m);
      std::size_t i = r * m;
      if (simd) i += plain_block<C>(xs + i * stride, end - i, seg, level);
      for (; i < end; ++i) {
        for (int c = 0; c < C; ++c) xs[i * stride + c] = signed_output(xs[i * stride + c], seg);
      }
      r = run_end;
    }
    // Kept up to date without ADAA too, so that switching it on later starts from the true
    // previous sample.
    for (int c = 0; c < C; ++c) states[c] = last_input[c];
    return;
  }

  double prev[C], f_prev[C];
  for (int c = 0; c < C; ++c) prev[c] = finite(states[c]) ? static_cast<double>(states[c]) : 0.0;
  std::size_t r = 0;
  while (r < records) {
    std::size_t run_end = r + 1;
    // Drive and threshold suffice for segments from the make functions, which derive the other two
    // fields from them. The whole run uses the first segment's knee_level and exponent.
    while (run_end < records && segs[run_end].drive == segs[r].drive && segs[run_end].threshold == segs[r].threshold) {
      ++run_end;
    }
    const auto& seg = segs[r];
    const Antiderivative big_f(seg);
    // F belongs to one segment, so the previous sample is evaluated again with this run's
    // constants; otherwise the first difference would mix two functions.
    for (int c = 0; c < C; ++c) f_prev[c] = big_f(std::fabs(prev[c]));
    const std::size_t end = std::min(limit, run_end * m);
    std::size_t i = r * m;
    if (simd) i += adaa_block<C>(xs + i * stride, end - i, seg, prev, f_prev, big_f, level);
    for (; i < end; ++i) {
      for (int c = 0; c < C; ++c) {
        T& slot = xs[i * stride + c];
        const T x = slot;
        // NaN passes through and an infinity becomes +-1. The next sample then sees a previous
        // input of 0, where F is 0, so the bad value does not spread.
        if (!finite(x)) {
          slot = signed_output(x, seg);
          prev[c] = 0.0;
          f_prev[c] = 0.0;
          continue;
        }
        const double xw = static_cast<double>(x);
        const double f_x = big_f(std::fabs(xw));
        const double d = xw - prev[c];
        // For nearly equal inputs the quotient would magnify the rounding of F, or be 0 / 0, so
        // the curve is taken at the midpoint.
        if (std::fabs(d) < 1e-6) {
          slot = signed_output(static_cast<T>((static_cast<T>(prev[c]) + x) * T(0.5)), seg);
        } else {
          // The mean of the curve between the two inputs. With drive 2 and threshold 0.25, going
          // from 0.1 to 0.2 gives (0.04 - 0.01) / 0.1 = 0.3; from -0.1 to -0.2 the negative d
          // turns it into -0.3.
          slot = static_cast<T>((f_x - f_prev[c]) / d);
        }
        prev[c] = xw;
        f_prev[c] = f_x;
      }
    }
    r = run_end;
  }
  for (int c = 0; c < C; ++c) states[c] = last_input[c];
}

}  // namespace

ClipCurveSimd clip_curve_simd() noexcept { return simd_level.load(std::memory_order_relaxed); }

ClipCurveSimd set_clip_curve_simd_level(ClipCurveSimd level) noexcept {
  const ClipCurveSimd best = best_level();
  // Clamps the request to what the processor supports, which relies on the enumerators rising from
  // Scalar to Avx512. The caller gets back the level actually set.
  const ClipCurveSimd on = static_cast<int>(level) < static_cast<int>(best) ? level : best;
  simd_level.store(on, std::memory_order_relaxed);
  return on;
}

bool set_clip_curve_simd(bool enabled) noexcept {
  return set_clip_curve_simd_level(enabled ? ClipCurveSimd::Avx512 : ClipCurveSimd::Scalar) != ClipCurveSimd::Scalar;
}

ClipCurveSegment<double> make_clip_curve_segment_f64(double saturation_db, double threshold_db) noexcept {
  ClipCurveSegment<double> s;
  s.drive = ::exp10(saturation_db / 20.0);
  s.threshold = ::exp10(threshold_db / 20.0);
  s.knee_level = std::min(s.threshold * s.drive, 1.0);
  // Makes the knee leave the threshold with slope drive: drive 2 and threshold 0.25 give 0.75 * 2
  // / 0.5 = 3. If knee_level is 1 the division has no finite result, but is_hard then keeps the
  // curve from using it.
  s.exponent = (1.0 - s.threshold) * s.drive / (1.0 - s.knee_level);
  return s;
}

ClipCurveSegment<float> make_clip_curve_segment_f32(float saturation_db, float threshold_db) noexcept {
  ClipCurveSegment<float> s;
  s.drive = ::exp10f(saturation_db / 20.0f);
  s.threshold = ::exp10f(threshold_db / 20.0f);
  s.knee_level = std::min(s.threshold * s.drive, 1.0f);
  s.exponent = (1.0f - s.threshold) * s.drive / (1.0f - s.knee_level);
  return s;
}

// The kernels call this too, so they choose between hard and soft exactly as the scalar form does.
bool clip_curve_hard_knee(const ClipCurveSegment<double>& segment) noexcept { return is_hard(segment); }
bool clip_curve_hard_knee(const ClipCurveSegment<float>& segment) noexcept { return is_hard(segment); }

double clip_curve_magnitude(double a, const ClipCurveSegment<double>& segment) noexcept { return magnitude(a, segment); }
float clip_curve_magnitude(float a, const ClipCurveSegment<float>& segment) noexcept { return magnitude(a, segment); }

double clip_curve_sample(double x, const ClipCurveSegment<double>& segment) noexcept { return signed_output(x, segment); }
float clip_curve_sample(float x, const ClipCurveSegment<float>& segment) noexcept { return signed_output(x, segment); }

double clip_curve_antiderivative(double a, const ClipCurveSegment<double>& segment) noexcept {
  // Builds the constants on every call, which suits single points; run_curve builds them once per
  // run.
  return Antiderivative(segment)(a);
}
double clip_curve_antiderivative(double a, const ClipCurveSegment<float>& segment) noexcept {
  return Antiderivative(segment)(a);
}

void clip_curve_adaa(std::span<double> samples, const ClipCurveSettings<double>& settings, unsigned samples_per_record,
                     double& state) noexcept {
  run_curve<double, 1>(samples.data(), 1, samples.size(), settings, samples_per_record, &state);
}
void clip_curve_adaa(std::span<float> samples, const ClipCurveSettings<float>& settings, unsigned samples_per_record,
                     float& state) noexcept {
  run_curve<float, 1>(samples.data(), 1, samples.size(), settings, samples_per_record, &state);
}
void clip_curve_adaa_pair(std::span<float> frames, const ClipCurveSettings<float>& settings,
                          unsigned samples_per_record, std::array<float, 2>& states) noexcept {
  // Counts whole frames of four and shapes the first two values of each; the other two, and any
  // incomplete last frame, stay unchanged.
  run_curve<float, 2>(frames.data(), 4, frames.size() / 4, settings, samples_per_record, states.data());
}

}  // namespace kestrane_core_device
