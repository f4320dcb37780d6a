#include "kestrane_core_device/oversampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrane_core_device {

std::uint64_t oversampling_fade_length(double sample_rate) noexcept {
  const double r = std::round(0.01 * sample_rate);
  if (!(r >= 1.0)) return 1;
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

template <class T>
Oversampler<T>::Oversampler(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa,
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
std::expected<void, ClipperError> Oversampler<T>::switch_oversampling(std::uint64_t n, std::uint32_t factor,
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
void Oversampler<T>::reset_channel(std::size_t channel) noexcept {
  for (std::uint32_t order : banks_.orders) {
    for (auto& stage : *banks_.stages_for(order, channel)) stage->reset();
  }
  curve_state_[channel] = T(0);
  reset_pending_[channel] = false;
}

template <class T>
std::expected<void, ClipperError> Oversampler<T>::process_channel(std::size_t channel, std::span<const T> source,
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
std::expected<void, ClipperError> Oversampler<T>::run_piece(std::size_t channel, const Settings& s,
                                                            std::span<const T> source, std::span<T> destination,
                                                            std::span<const T> gains,
                                                            const ClipCurveSettings<T>& curve) noexcept {
  const std::size_t count = std::min(source.size(), destination.size());
  if (count == 0) return {};
  const ClipCurveSettings<T> cs{curve.enabled, s.adaa, curve.segments};
  if (s.factor <= 1) {
    std::copy_n(source.data(), count, destination.data());
    clip_curve_adaa(destination.first(count), cs, 1, curve_state_[channel]);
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
    clip_curve_adaa(marrowick_oversampling::cascade_data_mut(cascade), cs, s.factor, curve_state_[channel]);
  }
  marrowick_oversampling::cascade_downsample(cascade, *list, stages);
  const auto out = marrowick_oversampling::cascade_output(cascade);
  for (std::size_t i = 0; i < count; ++i) destination[i] = out[i] * gains[i];
  return {};
}

template <class T>
double Oversampler<T>::filter_delay() const {
  if (active_factor_ <= 1) return 0.0;
  const std::size_t stages = active_factor_ == 4 ? 2 : 4;
  auto& self = const_cast<Oversampler&>(*this);
  const auto* list = self.banks_.stages_for(active_order_, 0);
  double delay = 0.0;
  for (std::size_t s = 0; s < stages; ++s) delay += (*list)[s]->latency(2U << s);
  return delay;
}

template class Oversampler<float>;
template class Oversampler<double>;

}  // namespace kestrane_core_device
