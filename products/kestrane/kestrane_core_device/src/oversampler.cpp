/*
 * Runs audio channels through optional halfband up- and downsampling with a clip curve in between,
 * and changes factor, filter order or ADAA under a fade. For each block switch_oversampling comes
 * first: it advances the fade, prepares the gains and records the sample at which the settings
 * change. process_channel or process_paths then checks the jobs and hands them to run_segment,
 * which cuts them at that sample and passes the pieces to run_piece. Several oversamplers can
 * share one filter bank, so that their jobs go through the filters together.
 */
#include "kestrane_core_device/oversampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

#include "marrowick_oversampling/halfband.hpp"

namespace kestrane_core_device {

// Samples in one fade direction, 10 ms of audio: 48000 Hz gives 480. The result is at least 1
// because switch_oversampling divides by it.
std::uint64_t oversampling_fade_length(double sample_rate) noexcept {
  const double r = std::round(0.01 * sample_rate);
  // The negated comparison also catches NaN, along with zero, negative and very low rates.
  if (!(r >= 1.0)) return 1;
  // As a double this literal is 2^64, the first value that does not fit; casting it or infinity
  // would be undefined.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

template <class T>
Oversampler<T>::Oversampler(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa,
                            double sample_rate)
    : Oversampler(std::make_unique<Filters>(static_cast<std::size_t>(max_block), kMaxFactor), nullptr, 0, max_block,
                  factor, order, adaa, sample_rate) {}

template <class T>
Oversampler<T>::Oversampler(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa,
                            double sample_rate, Filters& shared, std::size_t first_stream)
    : Oversampler(nullptr, &shared, first_stream, max_block, factor, order, adaa, sample_rate) {}

// The other two constructors end here, with either owned or shared set. filters_ is initialised
// from owned_filters_, so owned_filters_ must be declared before it in the class. A shared bank is
// held by plain pointer and has to outlive this object.
template <class T>
Oversampler<T>::Oversampler(std::unique_ptr<Filters> owned, Filters* shared, std::size_t first_stream,
                            std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa,
                            double sample_rate)
    : owned_filters_(std::move(owned)),
      filters_(owned_filters_ ? owned_filters_.get() : shared),
      first_stream_(first_stream),
      scratch_(static_cast<std::size_t>(max_block) * kMaxFactor, T(0)),
      fade_gain_(max_block, T(1)),
      active_factor_(oversampling_factor_accepted(factor) ? factor : 4),
      active_order_(oversampling_order_accepted(order) ? order : 8),
      target_factor_(active_factor_),
      target_order_(active_order_),
      active_adaa_(adaa),
      target_adaa_(adaa),
      max_block_(max_block),
      fade_len_(oversampling_fade_length(sample_rate)) {
  if (first_stream + 2 > marrowick_oversampling::kStreamCount) {
    marrowick_oversampling::contract_failure("oversampler streams out of bounds");
  }
  for (std::size_t c = 0; c < 2; ++c) filters_->set_stream_order(stream(c), active_order_);
}

// Call once per block, before the block is processed. Requests are compared with the target
// settings, so repeating one does not restart a fade. The targets stay fixed while the loop runs,
// so a block holds at most one switch and a single split_ is enough. After kBlockTooLong nothing
// has changed.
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
  // split_ counts samples of the previous block and means nothing in this one.
  split_pending_ = false;

  if (factor != target_factor_ || order != target_order_ || adaa != target_adaa_) {
    target_factor_ = factor;
    target_order_ = order;
    target_adaa_ = adaa;
    // Before the first sample has run there is nothing to fade, so the settings apply at once. A
    // block with n = 0 does not count as a start.
    if (!started_) {
      active_factor_ = factor;
      active_order_ = order;
      active_adaa_ = adaa;
    } else if (fade_state_ == FadeState::Idle) {
      // Only an idle fade starts here. A request during a fade-out is picked up when that fade
      // reaches its switch; one during a fade-in leads to another fade-out at its end.
      fade_state_ = FadeState::FadingOut;
      remaining_ = fade_len_;
    }
  }

  // No fade under way: the state cannot leave Idle within this block.
  unity_gain_ = fade_state_ == FadeState::Idle;
  if (unity_gain_) {
    std::fill_n(fade_gain_.begin(), n, T(1));
    if (n > 0) started_ = true;
    return {};
  }
  const double d = static_cast<double>(fade_len_);
  for (std::uint64_t i = 0; i < n; ++i) {
    double g = 1.0;
    const std::uint64_t e = remaining_;
    if (fade_state_ == FadeState::FadingOut) {
      remaining_ = e > 0 ? e - 1 : 0;
      // Falls from 1 to 1/d: with a fade of 480 the first sample gets 480/480 and the last 1/480.
      g = static_cast<double>(e) / d;
      // The switch takes effect after this sample. With i = 99, split_ becomes 100: samples 0 to
      // 99 still belong to previous_, and sample 100 starts the new settings at gain 0.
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
      // Rises from 0 to 479/480 for a fade of 480. The next sample is at 1 whether the fade goes
      // idle or starts falling again.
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

// Jumps to the latest requested settings without finishing a fade. They are copied before the loop
// because reset_channel reads active_order_.
template <class T>
void Oversampler<T>::reset() noexcept {
  active_factor_ = target_factor_;
  active_order_ = target_order_;
  active_adaa_ = target_adaa_;
  fade_state_ = FadeState::Idle;
  remaining_ = 0;
  split_pending_ = false;
  for (std::size_t c = 0; c < 2; ++c) reset_channel(c);
}

template <class T>
void Oversampler<T>::reset_channel(std::size_t channel) noexcept {
  filters_->set_stream_order(stream(channel), active_order_);
  curve_state_[channel] = T(0);
  reset_pending_[channel] = false;
}

template <class T>
std::expected<void, ClipperError> Oversampler<T>::check_job(std::size_t channel, std::size_t count,
                                                            const ClipCurveSettings<T>& settings) const noexcept {
  if (channel >= 2) return std::unexpected(ClipperError{kUnsupportedChannels});
  if (count > max_block_) return std::unexpected(ClipperError{kBlockTooLong});
  // An empty job passes before the curve is looked at, so it needs no segments.
  if (count == 0) return {};
  // The curve needs one segment per input sample, not per oversampled one.
  if (settings.enabled && settings.segments.size() < count) return std::unexpected(ClipperError{kCurveTooShort});
  const Settings active{active_factor_, active_order_, active_adaa_};
  // A block cut by a switch runs with both settings, so both are checked. run_piece takes a factor
  // above 1 other than 4 for 16, so 2 or 8 must be stopped here.
  for (const Settings& check : {split_for(channel) ? previous_ : active, active}) {
    if (check.factor > 1 && check.factor != 4 && check.factor != 16) return std::unexpected(ClipperError{kUnsupportedFactor});
    if (check.factor > 1 && !oversampling_order_accepted(check.order)) {
      return std::unexpected(ClipperError{kUnsupportedOrder});
    }
  }
  return {};
}

template <class T>
std::expected<void, ClipperError> Oversampler<T>::process_channel(std::size_t channel, std::span<const T> source,
                                                                  std::span<T> destination,
                                                                  const ClipCurveSettings<T>& settings) noexcept {
  const std::size_t count = std::min(source.size(), destination.size());
  if (auto r = check_job(channel, count, settings); !r) return r;
  if (count == 0) return {};
  SegmentJob job{this, channel, source.data(), destination.data(), count, settings};
  run_segment(std::span<SegmentJob>(&job, 1));
  return {};
}

// Checks each job before run_segment starts, so an error leaves the destinations unwritten. Dry
// jobs have their curve disabled but still take the up- and downsampling of their own oversampler.
template <class T>
std::expected<void, ClipperError> Oversampler<T>::process_paths(Oversampler& wet, Oversampler& dry,
                                                                std::span<const ChannelJob> wet_jobs,
                                                                std::span<const ChannelJob> dry_jobs,
                                                                const ClipCurveSettings<T>& wet_curve) noexcept {
  constexpr ClipCurveSettings<T> kDryCurve{false, false, {}};
  std::array<SegmentJob, 4> jobs{};
  std::size_t count = 0;
  for (const auto& [os, list, curve] : {std::tuple{&wet, wet_jobs, wet_curve}, std::tuple{&dry, dry_jobs, kDryCurve}}) {
    for (const ChannelJob& job : list) {
      const std::size_t n = std::min(job.source.size(), job.destination.size());
      if (auto r = os->check_job(job.channel, n, curve); !r) return r;
      if (n == 0) continue;
      // Empty jobs take no slot; a fifth non-empty one is refused.
      if (count == jobs.size()) return std::unexpected(ClipperError{kUnsupportedChannels});
      jobs[count++] = SegmentJob{os, job.channel, job.source.data(), job.destination.data(), n, curve};
    }
  }
  run_segment(std::span<SegmentJob>(jobs.data(), count));
  return {};
}

// Jobs run together when they share filters, length and the pieces of their segment (the
// switch sample and the settings before and after it). Each job's segment is one piece, or
// two around a switch with a reset of its channel between them.
template <class T>
void Oversampler<T>::run_segment(std::span<SegmentJob> jobs) noexcept {
  // ADAA is not part of the plan because it travels in each job's curve, so jobs that differ only
  // in ADAA still share a filter pass. A split of 0 means one piece.
  struct Plan {
    Filters* filters;
    std::size_t count, split;
    std::uint32_t factor0, order0, factor1, order1;
    bool operator==(const Plan&) const = default;
  };
  auto plan_of = [](const SegmentJob& j) {
    const Oversampler& os = *j.owner;
    const bool split = os.split_for(j.channel);
    // The switch can lie past the end of a short job: with split_ = 100 and 64 samples k is 64,
    // the second piece is empty, and the channel is still reset.
    const std::size_t k = split ? static_cast<std::size_t>(std::min<std::uint64_t>(os.split_, j.count)) : 0;
    const Settings& first = split ? os.previous_ : Settings{os.active_factor_, os.active_order_, os.active_adaa_};
    return Plan{os.filters_, j.count, k, first.factor, first.order, os.active_factor_, os.active_order_};
  };
  std::array<bool, 4> done{};
  for (std::size_t lead = 0; lead < jobs.size(); ++lead) {
    if (done[lead]) continue;
    const Plan plan = plan_of(jobs[lead]);
    std::array<SegmentJob, 4> group{};
    std::size_t size = 0;
    for (std::size_t j = lead; j < jobs.size(); ++j) {
      if (done[j] || !(plan_of(jobs[j]) == plan)) continue;
      done[j] = true;
      group[size++] = jobs[j];
    }
    const std::span<SegmentJob> members(group.data(), size);
    if (plan.split > 0) {
      // First piece with the settings before the switch (ADAA of each owner's previous settings).
      for (auto& m : members) m.curve.adaa_enabled = m.owner->previous_.adaa;
      run_piece(Settings{plan.factor0, plan.order0, false}, members, 0, plan.split);
      for (auto& m : members) {
        m.owner->reset_channel(m.channel);
        m.curve.adaa_enabled = m.owner->active_adaa_;
      }
      run_piece(Settings{plan.factor1, plan.order1, false}, members, plan.split, plan.count);
    } else {
      for (auto& m : members) m.curve.adaa_enabled = m.owner->active_adaa_;
      run_piece(Settings{plan.factor1, plan.order1, false}, members, 0, plan.count);
    }
  }
}

namespace {

// Segments are compared by address and length, not by content, so two equal copies count as
// different.
template <class T>
bool same_curve(const ClipCurveSettings<T>& a, const ClipCurveSettings<T>& b) noexcept {
  return a.enabled == b.enabled && a.adaa_enabled == b.adaa_enabled && a.segments.data() == b.segments.data() &&
         a.segments.size() == b.segments.size();
}

}  // namespace

template <class T>
void Oversampler<T>::run_piece(const Settings& settings, std::span<SegmentJob> jobs, std::size_t begin,
                               std::size_t end) noexcept {
  const std::size_t count = end - begin;
  if (count == 0 || jobs.empty()) return;
  auto curve_of = [&](const SegmentJob& j) {
    ClipCurveSettings<T> cs = j.curve;
    // Segment 0 must belong to sample begin. The size test keeps subspan in bounds for a disabled
    // curve without segments.
    if (cs.segments.size() >= begin) cs.segments = cs.segments.subspan(begin);
    return cs;
  };
  auto apply_gains = [&](const SegmentJob& j) {
    if (j.owner->unity_gain_) return;
    const auto& gains = j.owner->fade_gain_;
    const std::size_t n = begin < gains.size() ? std::min(count, gains.size() - begin) : 0;
    T* dst = j.destination + begin;
    const T* g = gains.data() + begin;
    for (std::size_t i = 0; i < n; ++i) {
      if (g[i] != T(1)) dst[i] *= g[i];
    }
  };
  if (settings.factor <= 1) {
    for (const SegmentJob& j : jobs) {
      T* dst = j.destination + begin;
      std::copy_n(j.source + begin, count, dst);
      clip_curve_adaa(std::span<T>(dst, count), curve_of(j), 1, j.owner->curve_state_[j.channel]);
      // The state carried to the next piece is the last source sample; NaN or infinity is replaced
      // by 0 so that it does not spread into later samples.
      const T last = j.source[end - 1];
      j.owner->curve_state_[j.channel] = std::isfinite(last) ? last : T(0);
      apply_gains(j);
    }
    return;
  }
  Filters& filters = *jobs[0].owner->filters_;
  // Each stage doubles the rate: two stages give 4, four give 16.
  const std::size_t stages = settings.factor == 4 ? 2 : 4;
  unsigned mask = 0;
  for (const SegmentJob& j : jobs) {
    const std::size_t s = j.owner->stream(j.channel);
    if (filters.stream_order(s) != settings.order) filters.set_stream_order(s, settings.order);
    filters.load(s, std::span<const T>(j.source + begin, count));
    // One bit per stream: streams 0 and 1 give a mask of 3. upsample and downsample must get the
    // same mask.
    mask |= 1U << s;
  }
  filters.upsample(stages, mask);
  std::array<bool, 4> curved{};
  if constexpr (std::is_same_v<T, float>) {
    // Both channels of one owner on its streams 0 and 1 with one curve: in place, in one pass.
    for (std::size_t a = 0; a < jobs.size(); ++a) {
      for (std::size_t b = 0; b < jobs.size(); ++b) {
        const SegmentJob& j0 = jobs[a];
        const SegmentJob& j1 = jobs[b];
        if (curved[a] || curved[b] || !j0.curve.enabled || j0.channel != 0 || j1.channel != 1 || j0.owner != j1.owner ||
            j0.owner->first_stream_ != 0 || !same_curve(j0.curve, j1.curve)) {
          continue;
        }
        clip_curve_adaa_pair(filters.frames(), curve_of(j0), settings.factor, j0.owner->curve_state_);
        curved[a] = curved[b] = true;
      }
    }
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const SegmentJob& j = jobs[i];
    if (!j.curve.enabled || curved[i]) continue;
    // The jobs of one owner use its scratch_ in turn, so each result is stored back before the
    // next job overwrites it.
    const std::span<T> high(j.owner->scratch_.data(), filters.len());
    const std::size_t s = j.owner->stream(j.channel);
    filters.copy_stream(s, high);
    clip_curve_adaa(high, curve_of(j), settings.factor, j.owner->curve_state_[j.channel]);
    filters.store_stream(s, high);
  }
  filters.downsample(stages, mask);
  for (const SegmentJob& j : jobs) {
    filters.output(j.owner->stream(j.channel), std::span<T>(j.destination + begin, count));
    // The fade is applied after downsampling because fade_gain_ holds one gain per sample at the
    // base rate.
    apply_gains(j);
  }
}

// Follows the active settings, so during a fade-out it still gives the delay of the old ones.
template <class T>
double Oversampler<T>::filter_delay() const {
  if (active_factor_ <= 1) return 0.0;
  const std::size_t stages = active_factor_ == 4 ? 2 : 4;
  const auto stage = marrowick_oversampling::make_halfband_pair<T>(active_order_);
  double delay = 0.0;
  // The arguments are 2 and 4 for factor 4, and 2, 4, 8 and 16 for factor 16.
  for (std::size_t s = 0; s < stages; ++s) delay += stage->latency(2U << s);
  return delay;
}

// The member definitions are in this source file, so a further sample type needs its own
// instantiation here to link.
template class Oversampler<float>;
template class Oversampler<double>;

}  // namespace kestrane_core_device
