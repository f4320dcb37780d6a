// The straightforward scalar form of one clipper path, kept for the tests and the benchmark
// as the yardstick of the SIMD path: one-stream half-band stages per channel behind a virtual
// call per stage and block, and the clip curve sample by sample. Not part of the product.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kestrane_core_device/clip_curve.hpp"
#include "kestrane_core_device/oversampler.hpp"
#include "marrowick_oversampling/cascade.hpp"
#include "marrowick_oversampling/halfband.hpp"

namespace kestrane_core_device::reference {

namespace detail {


template <class T>
bool is_hard(const ClipCurveSegment<T>& s) noexcept {
  return s.knee_level >= T(0.9999) || s.threshold >= T(0.9999);
}

template <class T>
T magnitude(T a, const ClipCurveSegment<T>& s) noexcept {
  if (a > T(1)) return T(1);
  const T c = s.drive;
  const T t = s.threshold;
  if (a <= t) return c == T(1) ? a : std::min(c * a, T(1));
  if (is_hard(s)) return T(1);
  const T e = s.knee_level;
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
  if (std::isnan(x)) return x;
  const T a = std::fabs(x);
  const T g = magnitude(a, s);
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
      k = (1.0 - e) * (1.0 - t) / (p + 1.0);
      f1 = (1.0 - t + ct2_half) - k * (1.0 - std::pow(0.0 / one_minus_t, p + 1.0));
    }
  }

  double operator()(double a) const noexcept {
    if (a <= t) return half_c * a * a;
    if (hard) return a <= 1.0 ? ct2_half + (a - t) : (1.0 - t + ct2_half) + (a - 1.0);
    if (a <= 1.0) return ct2_half + (a - t) - k * (1.0 - std::pow(std::max(1.0 - a, 0.0) / one_minus_t, p + 1.0));
    return f1 + (a - 1.0);
  }
};

template <class T>
bool finite(T x) noexcept {
  return x - x == T(0);
}

template <class T>
void run_curve(std::span<T> samples, const ClipCurveSettings<T>& settings, unsigned samples_per_record,
               T& state) noexcept {
  if (!settings.enabled) return;
  const std::size_t m = samples_per_record == 0 ? 1 : samples_per_record;
  const std::size_t n = samples.size();
  const auto& segs = settings.segments;
  const std::size_t records = std::min((n + m - 1) / m, segs.size());
  const std::size_t limit = std::min(n, records * m);
  if (limit == 0) return;
  T* xs = samples.data();
  const T last_input = xs[limit - 1];

  if (!settings.adaa_enabled) {
    for (std::size_t r = 0; r < records; ++r) {
      const auto& seg = segs[r];
      const std::size_t end = std::min(limit, (r + 1) * m);
      for (std::size_t i = r * m; i < end; ++i) xs[i] = signed_output(xs[i], seg);
    }
    state = last_input;
    return;
  }

  double prev = finite(state) ? static_cast<double>(state) : 0.0;
  std::size_t r = 0;
  while (r < records) {
    std::size_t run_end = r + 1;
    while (run_end < records && segs[run_end].drive == segs[r].drive && segs[run_end].threshold == segs[r].threshold) {
      ++run_end;
    }
    const auto& seg = segs[r];
    const Antiderivative big_f(seg);
    double f_prev = big_f(std::fabs(prev));
    const std::size_t end = std::min(limit, run_end * m);
    for (std::size_t i = r * m; i < end; ++i) {
      const T x = xs[i];
      if (!finite(x)) {
        xs[i] = signed_output(x, seg);
        prev = 0.0;
        f_prev = 0.0;
        continue;
      }
      const double xw = static_cast<double>(x);
      const double f_x = big_f(std::fabs(xw));
      const double d = xw - prev;
      if (std::fabs(d) < 1e-6) {
        xs[i] = signed_output(static_cast<T>((static_cast<T>(prev) + x) * T(0.5)), seg);
      } else {
        xs[i] = static_cast<T>((f_x - f_prev) / d);
      }
      prev = xw;
      f_prev = f_x;
    }
    r = run_end;
  }
  state = last_input;
}

}  // namespace detail

// The clip curve, sample by sample.
template <class T>
void run_curve(std::span<T> samples, const ClipCurveSettings<T>& settings, unsigned samples_per_record,
               T& state) noexcept {
  detail::run_curve(samples, settings, samples_per_record, state);
}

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
  FadeState fade_state() const noexcept { return fade_state_; }
  std::uint64_t fade_remaining() const noexcept { return remaining_; }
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

  marrowick_oversampling::HalfbandBankSet<T> banks_;
  std::array<marrowick_oversampling::OversamplingCascade<T>, 2> cascades_;
  std::vector<T> fade_gain_;
  std::uint64_t remaining_ = 0;
  std::uint32_t active_factor_;
  std::uint32_t active_order_;
  std::uint32_t target_factor_;
  std::uint32_t target_order_;
  FadeState fade_state_ = FadeState::Idle;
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
      fade_len_(oversampling_fade_length(sample_rate)) {}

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

  if (factor != target_factor_ || order != target_order_ || adaa != target_adaa_) {
    target_factor_ = factor;
    target_order_ = order;
    target_adaa_ = adaa;
    if (!started_) {
      active_factor_ = factor;
      active_order_ = order;
      active_adaa_ = adaa;
    } else if (fade_state_ == FadeState::Idle) {
      fade_state_ = FadeState::FadingOut;
      remaining_ = fade_len_;
    }
  }

  const double d = static_cast<double>(fade_len_);
  for (std::uint64_t i = 0; i < n; ++i) {
    double g = 1.0;
    const std::uint64_t e = remaining_;
    if (fade_state_ == FadeState::FadingOut) {
      remaining_ = e > 0 ? e - 1 : 0;
      g = static_cast<double>(e) / d;
      if (e <= 1) {
        previous_ = Settings{active_factor_, active_order_, active_adaa_};
        active_factor_ = target_factor_;
        active_order_ = target_order_;
        active_adaa_ = target_adaa_;
        split_ = i + 1;
        split_pending_ = true;
        reset_pending_ = {true, true};
        fade_state_ = FadeState::FadingIn;
        remaining_ = fade_len_;
      }
    } else if (fade_state_ == FadeState::FadingIn) {
      remaining_ = e > 0 ? e - 1 : 0;
      g = std::max(1.0 - static_cast<double>(e) / d, 0.0);
      if (e <= 1) {
        fade_state_ = FadeState::Idle;
        if (target_factor_ != active_factor_ || target_order_ != active_order_ || target_adaa_ != active_adaa_) {
          fade_state_ = FadeState::FadingOut;
          remaining_ = fade_len_;
        }
      }
    }
    fade_gain_[i] = static_cast<T>(std::min(g, 1.0));
  }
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
