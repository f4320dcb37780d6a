// The straightforward scalar form of one clipper path, kept for the tests and the benchmark
// as the yardstick of the SIMD path: one-stream half-band stages per channel behind a virtual
// call per stage and block, and the clip curve sample by sample. Not part of the product.
//
// The curve here is written out from its formulas on its own, in double precision throughout
// (each output rounded once to the sample type), and shares no code with the shipped curve, so
// that a fault in the shipped curve's maths shows up as a difference from it. The fade of a
// settings switch is written the same way, from its rule (see `ReferenceOversampler`), not as
// the shipped oversampler's state machine.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kestrane_core_device/clip_curve.hpp"
#include "kestrane_core_device/oversampler.hpp"
#include "marrowick_oversampling/cascade.hpp"
#include "marrowick_oversampling/halfband.hpp"

namespace kestrane_core_device::reference {

// One segment's shape: drive c, knee start t, knee level e, knee exponent p.
struct Shape {
  double c, t, e, p;
  bool hard;  // the knee is a corner: the curve is c * a up to t and 1 after it

  template <class T>
  explicit Shape(const ClipCurveSegment<T>& s) noexcept
      : c(s.drive),
        t(s.threshold),
        e(s.knee_level),
        p(s.exponent),
        // Compared in the segment's own precision.
        hard(s.knee_level >= T(0.9999) || s.threshold >= T(0.9999)) {}
};

// The curve g(a) for a = |x| >= 0: linear up to the knee, then the knee
// 1 - (1 - e) * ((1 - a) / (1 - t))^p, then 1.
inline double curve(double a, const Shape& s) noexcept {
  if (a > 1.0) return 1.0;
  if (a <= s.t) return s.c == 1.0 ? a : std::min(s.c * a, 1.0);
  if (s.hard) return 1.0;
  const double base = 1.0 - (a - s.t) / (1.0 - s.t);
  return std::min(1.0 - (1.0 - s.e) * std::pow(base, s.p), 1.0);
}

// F(a), the integral of g from 0 to a >= 0, piece by piece:
//   up to t:            c a^2 / 2
//   hard knee, to 1:    c t^2 / 2 + (a - t)
//   soft knee, to 1:    c t^2 / 2 + (a - t) - K (1 - ((1 - a) / (1 - t))^(p + 1)),  K = (1 - e)(1 - t) / (p + 1)
//   beyond 1:           F(1) + (a - 1)
inline double antiderivative(double a, const Shape& s) noexcept {
  if (a <= s.t) return s.c * a * a / 2.0;
  const double below_knee = s.c * s.t * s.t / 2.0;
  const double k = s.hard ? 0.0 : (1.0 - s.e) * (1.0 - s.t) / (s.p + 1.0);
  const double x = std::min(a, 1.0);
  double value = below_knee + (x - s.t);
  if (!s.hard) value -= k * (1.0 - std::pow((1.0 - x) / (1.0 - s.t), s.p + 1.0));
  return value + std::max(a - 1.0, 0.0);
}

// The signed output: x itself where g(|x|) is |x| (the identity keeps -0.0), else sign(x) * g.
template <class T>
T sample(T x, const Shape& s) noexcept {
  if (std::isnan(x)) return x;
  const double a = std::fabs(static_cast<double>(x));
  const double g = curve(a, s);
  if (g == a) return x;
  return static_cast<T>(std::copysign(g, static_cast<double>(x)));
}

// The clip curve in place, sample by sample: plain, or with first-order antiderivative
// anti-aliasing, each output the mean of g between the previous input and this one,
// (F(x) - F(x_prev)) / (x - x_prev), or g at their midpoint where they lie closer than 1e-6.
// F(x_prev) is taken with the parameters of the sample that follows. A non-finite sample gets
// the plain curve and the next one starts from 0, as does a non-finite state.
template <class T>
void run_curve(std::span<T> samples, const ClipCurveSettings<T>& settings, unsigned samples_per_record,
               T& state) noexcept {
  if (!settings.enabled) return;
  const std::size_t m = samples_per_record == 0 ? 1 : samples_per_record;
  const std::size_t n = std::min(samples.size(), settings.segments.size() * m);
  if (n == 0) return;
  const T last_input = samples[n - 1];
  double prev = std::isfinite(state) ? static_cast<double>(state) : 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Shape shape(settings.segments[i / m]);
    const T x = samples[i];
    if (!settings.adaa_enabled || !std::isfinite(x)) {
      samples[i] = sample(x, shape);
      prev = 0.0;
      continue;
    }
    const double xd = static_cast<double>(x);
    const double d = xd - prev;
    if (std::fabs(d) < 1e-6) {
      samples[i] = static_cast<T>(sample((prev + xd) / 2.0, shape));
    } else {
      const double mean = (antiderivative(std::fabs(xd), shape) - antiderivative(std::fabs(prev), shape)) / d;
      samples[i] = static_cast<T>(mean);
    }
    prev = xd;
  }
  state = last_input;
}

// One path through the half-band stages and the curve, and the switch between settings:
//
// A change of factor, order or ADAA once a block has run is hidden behind a fade of d =
// round(10 ms) samples out and d samples in. Counting k from the fade-out's first sample, the
// gain is (d - k) / d while k < d (1 down to 1/d), then (k - d) / d while k < 2d (0 up to
// (d - 1) / d), then 1. The newest requested settings take over after sample k = d - 1, from
// reset filters and curve states. A request while the fade runs only changes what the switch
// takes over; one that is still not taken over when the fade-in ends starts the next fade-out
// with the sample after it. Before the first non-empty block a request applies at once.
template <class T>
class ReferenceOversampler {
 public:
  static constexpr std::size_t kStageCount = 4;
  static constexpr std::size_t kMaxFactor = 16;

  ReferenceOversampler(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa, double sample_rate);

  std::expected<void, ClipperError> switch_oversampling(std::uint64_t n, std::uint32_t factor, std::uint32_t order,
                                                        bool adaa) noexcept;
  std::expected<void, ClipperError> process_channel(std::size_t channel, std::span<const T> source,
                                                    std::span<T> destination,
                                                    const ClipCurveSettings<T>& settings) noexcept;

  std::uint32_t active_factor() const noexcept { return active_factor_; }
  std::uint32_t active_order() const noexcept { return active_order_; }
  bool active_adaa() const noexcept { return active_adaa_; }
  std::uint32_t target_factor() const noexcept { return target_factor_; }
  std::uint32_t target_order() const noexcept { return target_order_; }
  bool target_adaa() const noexcept { return target_adaa_; }
  // Where the next sample stands in the fade.
  FadeState fade_state() const noexcept {
    if (!fading_at(clock_)) return FadeState::Idle;
    return clock_ - *fade_start_ < fade_len_ ? FadeState::FadingOut : FadeState::FadingIn;
  }
  std::uint64_t fade_length() const noexcept { return fade_len_; }
  bool started() const noexcept { return started_; }
  std::span<const T> fade_gains() const noexcept { return fade_gain_; }
  T curve_state(std::size_t channel) const noexcept { return curve_state_[channel]; }
  // Sum of the active stages' delays in base-rate samples (measured at 4 kHz of 44.1 kHz).
  double filter_delay() const;

 private:
  struct Settings {
    std::uint32_t factor;
    std::uint32_t order;
    bool adaa;
  };
  std::expected<void, ClipperError> run_piece(std::size_t channel, const Settings& settings, std::span<const T> source,
                                              std::span<T> destination, std::span<const T> gains,
                                              const ClipCurveSettings<T>& curve) noexcept;
  void reset_channel(std::size_t channel) noexcept;
  // Whether sample `t` (counted from the first block) lies in a fade.
  bool fading_at(std::uint64_t t) const noexcept {
    return fade_start_ && t >= *fade_start_ && t - *fade_start_ < 2 * fade_len_;
  }
  // The gain k samples into a fade.
  double fade_gain(std::uint64_t k) const noexcept {
    const double d = static_cast<double>(fade_len_);
    if (k < fade_len_) return static_cast<double>(fade_len_ - k) / d;
    if (k < 2 * fade_len_) return static_cast<double>(k - fade_len_) / d;
    return 1.0;
  }
  static std::uint64_t fade_length_for(double sample_rate) noexcept {
    const double samples = std::round(sample_rate / 100.0);
    return samples >= 1.0 ? static_cast<std::uint64_t>(samples) : 1;
  }

  marrowick_oversampling::HalfbandBankSet<T> banks_;
  std::array<marrowick_oversampling::OversamplingCascade<T>, 2> cascades_;
  std::vector<T> fade_gain_;
  std::uint64_t clock_ = 0;                    // samples switched so far
  std::optional<std::uint64_t> fade_start_;   // the latest fade-out's first sample
  std::uint32_t active_factor_;
  std::uint32_t active_order_;
  std::uint32_t target_factor_;
  std::uint32_t target_order_;
  bool started_ = false;
  bool active_adaa_;
  bool target_adaa_;
  std::uint64_t max_block_;
  std::uint64_t fade_len_;
  std::array<T, 2> curve_state_{T(0), T(0)};
  // The switch inside the current segment: samples before split_ use previous_.
  std::uint64_t split_ = 0;
  bool split_pending_ = false;
  Settings previous_{};
  std::array<bool, 2> reset_pending_{false, false};
};

template <class T>
ReferenceOversampler<T>::ReferenceOversampler(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa,
                            double sample_rate)
    : banks_(marrowick_oversampling::HalfbandBankSet<T>::build(kStageCount)),
      cascades_{marrowick_oversampling::cascade_new<T>(max_block, kMaxFactor),
                marrowick_oversampling::cascade_new<T>(max_block, kMaxFactor)},
      fade_gain_(max_block, T(1)),
      active_factor_(oversampling_factor_accepted(factor) ? factor : 4),
      active_order_(oversampling_order_accepted(order) ? order : 8),
      target_factor_(active_factor_),
      target_order_(active_order_),
      active_adaa_(adaa),
      target_adaa_(adaa),
      max_block_(max_block),
      fade_len_(fade_length_for(sample_rate)) {}

template <class T>
inline std::expected<void, ClipperError> ReferenceOversampler<T>::switch_oversampling(std::uint64_t n, std::uint32_t factor,
                                                                      std::uint32_t order, bool adaa) noexcept {
  if (n > max_block_) return std::unexpected(ClipperError{kBlockTooLong});
  if (!oversampling_factor_accepted(factor)) factor = 4;
  if (!oversampling_order_accepted(order)) order = 8;
  // A switch of the previous segment reaches channels that segment did not process here.
  for (std::size_t c = 0; c < 2; ++c) {
    if (reset_pending_[c]) reset_channel(c);
  }
  split_pending_ = false;

  const auto target_is_active = [&] {
    return target_factor_ == active_factor_ && target_order_ == active_order_ && target_adaa_ == active_adaa_;
  };
  if (factor != target_factor_ || order != target_order_ || adaa != target_adaa_) {
    target_factor_ = factor;
    target_order_ = order;
    target_adaa_ = adaa;
    if (!started_) {
      active_factor_ = factor;
      active_order_ = order;
      active_adaa_ = adaa;
    } else if (!fading_at(clock_)) {
      fade_start_ = clock_;
    }
  }

  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t t = clock_ + i;
    double gain = 1.0;
    if (fading_at(t)) {
      const std::uint64_t k = t - *fade_start_;
      gain = fade_gain(k);
      if (k == fade_len_ - 1) {
        previous_ = Settings{active_factor_, active_order_, active_adaa_};
        active_factor_ = target_factor_;
        active_order_ = target_order_;
        active_adaa_ = target_adaa_;
        split_ = i + 1;
        split_pending_ = true;
        reset_pending_ = {true, true};
      }
      if (k == 2 * fade_len_ - 1 && !target_is_active()) fade_start_ = t + 1;
    }
    fade_gain_[i] = static_cast<T>(gain);
  }
  clock_ += n;
  if (n > 0) started_ = true;
  return {};
}

template <class T>
inline void ReferenceOversampler<T>::reset_channel(std::size_t channel) noexcept {
  for (std::uint32_t order : banks_.orders) {
    for (auto& stage : *banks_.stages_for(order, channel)) stage->reset();
  }
  curve_state_[channel] = T(0);
  reset_pending_[channel] = false;
}

template <class T>
inline std::expected<void, ClipperError> ReferenceOversampler<T>::process_channel(std::size_t channel, std::span<const T> source,
                                                                  std::span<T> destination,
                                                                  const ClipCurveSettings<T>& settings) noexcept {
  if (channel >= 2) return std::unexpected(ClipperError{kUnsupportedChannels});
  const std::size_t count = std::min(source.size(), destination.size());
  if (count > max_block_) return std::unexpected(ClipperError{kBlockTooLong});
  if (count == 0) return {};
  if (settings.enabled && settings.segments.size() < count) return std::unexpected(ClipperError{kCurveTooShort});
  const bool split = split_pending_ && reset_pending_[channel];
  const Settings active{active_factor_, active_order_, active_adaa_};
  for (const Settings& check : {split ? previous_ : active, active}) {
    if (check.factor > 1 && check.factor != 4 && check.factor != 16) return std::unexpected(ClipperError{kUnsupportedFactor});
    if (check.factor > 1 && banks_.stages_for(check.order, channel) == nullptr) {
      return std::unexpected(ClipperError{kUnsupportedOrder});
    }
  }
  const std::span<const T> gains(fade_gain_.data(), fade_gain_.size());
  if (!split) return run_piece(channel, active, source.first(count), destination.first(count), gains, settings);

  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(split_, count));
  if (auto r = run_piece(channel, previous_, source.first(k), destination.first(k), gains, settings); !r) return r;
  reset_channel(channel);
  ClipCurveSettings<T> rest = settings;
  if (settings.segments.size() >= k) rest.segments = settings.segments.subspan(k);
  return run_piece(channel, active, source.subspan(k, count - k), destination.subspan(k, count - k),
                   gains.subspan(std::min(k, gains.size())), rest);
}

template <class T>
inline std::expected<void, ClipperError> ReferenceOversampler<T>::run_piece(std::size_t channel, const Settings& s,
                                                            std::span<const T> source, std::span<T> destination,
                                                            std::span<const T> gains,
                                                            const ClipCurveSettings<T>& curve) noexcept {
  const std::size_t count = std::min(source.size(), destination.size());
  if (count == 0) return {};
  const ClipCurveSettings<T> cs{curve.enabled, s.adaa, curve.segments};
  if (s.factor <= 1) {
    std::copy_n(source.data(), count, destination.data());
    run_curve(destination.first(count), cs, 1, curve_state_[channel]);
    const T last = source[count - 1];
    curve_state_[channel] = std::isfinite(last) ? last : T(0);
    const std::size_t n = std::min(count, gains.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (gains[i] != T(1)) destination[i] *= gains[i];
    }
    return {};
  }
  const std::size_t stages = s.factor == 4 ? 2 : 4;
  auto* list = banks_.stages_for(s.order, channel);
  auto& cascade = cascades_[channel];
  marrowick_oversampling::cascade_load(cascade, source.first(count));
  marrowick_oversampling::cascade_upsample(cascade, *list, stages);
  if (curve.enabled) {
    run_curve(marrowick_oversampling::cascade_data_mut(cascade), cs, s.factor, curve_state_[channel]);
  }
  marrowick_oversampling::cascade_downsample(cascade, *list, stages);
  const auto out = marrowick_oversampling::cascade_output(cascade);
  for (std::size_t i = 0; i < count; ++i) destination[i] = out[i] * gains[i];
  return {};
}

template <class T>
inline double ReferenceOversampler<T>::filter_delay() const {
  if (active_factor_ <= 1) return 0.0;
  const std::size_t stages = active_factor_ == 4 ? 2 : 4;
  auto& self = const_cast<ReferenceOversampler&>(*this);
  const auto* list = self.banks_.stages_for(active_order_, 0);
  double delay = 0.0;
  for (std::size_t s = 0; s < stages; ++s) delay += (*list)[s]->latency(2U << s);
  return delay;
}

}  // namespace kestrane_core_device::reference
