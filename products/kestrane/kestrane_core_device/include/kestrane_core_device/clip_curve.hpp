// The soft-knee clip curve of the wet path, plain or with first-order antiderivative
// anti-aliasing (ADAA), for 64-bit and 32-bit samples.
//
// The curve is odd and never leaves -1..+1: linear with slope `drive` up to `threshold`,
// then a power-law knee that meets the linear part with equal value and slope and reaches 1
// at |x| = 1, then flat. Each host-rate sample has its own segment; at 4x or 16x one segment
// serves 4 or 16 consecutive samples.
//
//     std::vector<ClipCurveSegment<double>> segs(n, make_clip_curve_segment_f64(6.0, -6.0));
//     double state = 0.0;  // per channel: the previous input sample
//     clip_curve_adaa(samples, {.enabled = true, .adaa_enabled = true, .segments = segs}, 4, state);
//
// Audio-thread safe: no allocation, no lock, no failure.
//
// Non-finite input: the plain curve maps NaN to NaN and +-inf to +-1. Under ADAA such a
// sample gets the plain curve's value and the next sample starts from 0 as its previous
// sample, so one bad sample never spoils the samples after it; a non-finite carried state is
// read as 0 as well.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace kestrane_core_device {

// The curve's parameters for one host-rate sample.
template <class T>
struct ClipCurveSegment {
  T drive = T(1);       // slope c of the linear part, at least 1
  T threshold = T(1);   // knee start t as an amplitude
  T knee_level = T(1);  // curve value e at the knee start: min(c * t, 1)
  T exponent = T(1);    // knee exponent p = (1 - t) * c / (1 - e); not read by the hard knee
};

template <class T>
struct ClipCurveSettings {
  bool enabled = false;       // false: neither the samples nor the state change
  bool adaa_enabled = false;  // first-order antiderivative anti-aliasing
  std::span<const ClipCurveSegment<T>> segments;  // one per host-rate sample
};

// The segment for a drive and knee start given in dB (no limit applied: callers keep
// saturation_db + threshold_db <= 0). The 32-bit form computes in single precision.
ClipCurveSegment<double> make_clip_curve_segment_f64(double saturation_db, double threshold_db) noexcept;
ClipCurveSegment<float> make_clip_curve_segment_f32(float saturation_db, float threshold_db) noexcept;

// True when the segment uses the hard knee (knee level or threshold at least 0.9999 in the
// segment's precision).
bool clip_curve_hard_knee(const ClipCurveSegment<double>& segment) noexcept;
bool clip_curve_hard_knee(const ClipCurveSegment<float>& segment) noexcept;

// g(a) for a = |x| >= 0.
double clip_curve_magnitude(double a, const ClipCurveSegment<double>& segment) noexcept;
float clip_curve_magnitude(float a, const ClipCurveSegment<float>& segment) noexcept;

// The signed output: x itself where g(|x|) equals |x| bit for bit, else sign(x) * g(|x|).
double clip_curve_sample(double x, const ClipCurveSegment<double>& segment) noexcept;
float clip_curve_sample(float x, const ClipCurveSegment<float>& segment) noexcept;

// F(a) = integral of g from 0 to a, for a >= 0. The 32-bit segment is widened to 64 bits
// (the ADAA kernel of 32-bit samples computes F in double precision).
double clip_curve_antiderivative(double a, const ClipCurveSegment<double>& segment) noexcept;
double clip_curve_antiderivative(double a, const ClipCurveSegment<float>& segment) noexcept;

// The curve runs through block kernels for the best instruction set the processor has: the
// 32-bit curve on sixteen single-precision lanes of AVX-512 or eight of AVX2 + FMA, the 64-bit
// curve on AVX2 + FMA; else in scalar form. The 64-bit kernels agree with the scalar form within
// a few units in the last place (they compute the knee's power their own way); the 32-bit ones
// within about 2e-7 (they compute each output as the curve's mean between two points in single
// precision, in a form that keeps its precision for steps of any size). For tests and
// measurements: chooses a level for every later call, capped at what the processor supports;
// returns the level in effect.
enum class ClipCurveSimd { Scalar, Avx2, Avx512 };
ClipCurveSimd clip_curve_simd() noexcept;
ClipCurveSimd set_clip_curve_simd_level(ClipCurveSimd level) noexcept;
// true: the best level; false: the scalar form. Returns whether kernels are in use.
bool set_clip_curve_simd(bool enabled) noexcept;

// Runs the curve in place. samples_per_record (0 taken as 1) consecutive samples share one
// segment; at most ceil(n / samples_per_record) segments are read and samples beyond the
// last one read stay untouched. state is the channel's previous input sample.
void clip_curve_adaa(std::span<double> samples, const ClipCurveSettings<double>& settings,
                     unsigned samples_per_record, double& state) noexcept;
void clip_curve_adaa(std::span<float> samples, const ClipCurveSettings<float>& settings,
                     unsigned samples_per_record, float& state) noexcept;

// Two channels that share their segments, held as the first two values of frames of four (the
// layout of the oversampling filters' data; the other two values of each frame stay as they
// are): the same as clip_curve_adaa on each channel with its own state, in one pass.
void clip_curve_adaa_pair(std::span<float> frames, const ClipCurveSettings<float>& settings,
                          unsigned samples_per_record, std::array<float, 2>& states) noexcept;

}  // namespace kestrane_core_device
