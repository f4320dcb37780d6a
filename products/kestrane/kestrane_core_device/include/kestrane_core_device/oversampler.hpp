// One path of the clipper at 1x, 4x or 16x, with the switch between settings.
//
// An `Oversampler` raises the rate of each channel through cascaded 2x half-band stages,
// runs the clip curve at the raised rate and comes back down. A change of factor, IIR order
// or ADAA is hidden behind a fade-out, a reset of every filter and curve state, and a
// fade-in. Per processed segment of n host samples:
//
//     Oversampler<double> os(max_block, 4, 8, false, 48000.0);   // activation: allocates
//     os.switch_oversampling(n, factor, order, adaa);             // audio thread from here on
//     os.process_channel(0, left_in, left_out, curve_settings);
//     os.process_channel(1, right_in, right_out, curve_settings);
//
// A segment in which a fade-out ends is processed in two pieces per channel: up to and
// including the last fade-out sample with the old settings and states, the rest with the
// new settings from reset filters. The curve runs with the oversampler's own ADAA flag of
// each piece. Nothing here allocates, locks or makes a system call after construction.
//
// The filters are four-stream SIMD half-band cascades. The processor's wet and dry
// oversamplers share one (wet channels on streams 0 and 1, dry on 2 and 3), so that
// process_paths runs all four signals together:
//
//     auto filters = std::make_unique<Oversampler<double>::Filters>(max_block, 16);
//     Oversampler<double> wet(max_block, 4, 8, true, 48000.0, *filters, 0);
//     Oversampler<double> dry(max_block, 4, 8, false, 48000.0, *filters, 2);
//     wet.switch_oversampling(n, ...); dry.switch_oversampling(n, ...);
//     Oversampler<double>::process_paths(wet, dry, wet_jobs, dry_jobs, wet_curve_settings);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kestrane_core_device/clip_curve.hpp"
#include "marrowick_oversampling/stream_cascade.hpp"

namespace kestrane_core_device {

// The failure of a block: a fixed message text.
struct ClipperError {
  std::string_view message;
  std::string_view display() const noexcept { return message; }
  friend bool operator==(const ClipperError&, const ClipperError&) = default;
};

inline constexpr std::string_view kBlockTooLong = "oversampling block exceeds the preallocated maximum size";
inline constexpr std::string_view kCurveTooShort = "clip curve settings are shorter than the audio block";
inline constexpr std::string_view kUnsupportedFactor = "unsupported oversampling factor";
inline constexpr std::string_view kUnsupportedOrder = "unsupported oversampling filter order";
inline constexpr std::string_view kUnsupportedChannels = "unsupported channel count";

enum class FadeState : std::uint8_t { Idle = 0, FadingOut = 1, FadingIn = 2 };

// Mode 0 -> 1x, mode 2 -> 16x, any other -> 4x.
constexpr std::uint32_t oversampling_factor_for_mode(std::uint32_t mode) noexcept {
  return mode == 0 ? 1 : mode == 2 ? 16 : 4;
}
constexpr bool oversampling_factor_accepted(std::uint32_t factor) noexcept {
  return factor <= 16 && ((0x10012U >> factor) & 1U) != 0;
}
constexpr bool oversampling_order_accepted(std::uint32_t order) noexcept {
  return order == 6 || order == 8 || order == 10 || order == 12;
}
// Samples of a 10 ms fade (at least 1), rounding halves away from zero.
std::uint64_t oversampling_fade_length(double sample_rate) noexcept;

template <class T>
class Oversampler {
 public:
  static constexpr std::size_t kStageCount = 4;
  static constexpr std::size_t kMaxFactor = 16;
  using Filters = marrowick_oversampling::HalfbandStreamCascade<T>;

  // Owns its filters.
  Oversampler(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa, double sample_rate);
  // Runs its channels 0 and 1 on streams first_stream and first_stream + 1 of shared filters
  // (built for at least max_block and a factor of 16), which must outlive it.
  Oversampler(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa, double sample_rate,
              Filters& shared, std::size_t first_stream);
  Oversampler(const Oversampler&) = delete;
  Oversampler& operator=(const Oversampler&) = delete;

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
  // Clears the filters and curve memory of both channels and completes a pending switch at
  // once, as if the oversampler had just been built with the requested settings.
  void reset() noexcept;
  std::uint64_t fade_remaining() const noexcept { return remaining_; }
  std::uint64_t fade_length() const noexcept { return fade_len_; }
  bool started() const noexcept { return started_; }
  std::span<const T> fade_gains() const noexcept { return fade_gain_; }
  T curve_state(std::size_t channel) const noexcept { return curve_state_[channel]; }
  // Sum of the active stages' delays in base-rate samples (measured at 4 kHz of 44.1 kHz).
  double filter_delay() const;

  template <class D, class S>
  friend void copy_oversampler_state(Oversampler<D>& destination, const Oversampler<S>& source) noexcept;

  // One channel of one path for process_paths.
  struct ChannelJob {
    std::size_t channel;
    std::span<const T> source;
    std::span<T> destination;
  };
  // The wet and dry paths of one segment together: the same as process_channel on wet for
  // every wet job (with wet_curve) and on dry for every dry job (curve off), with all four
  // streams in one pass when both share filters and settings. Errors as process_channel;
  // every job is checked before any runs.
  static std::expected<void, ClipperError> process_paths(Oversampler& wet, Oversampler& dry,
                                                         std::span<const ChannelJob> wet_jobs,
                                                         std::span<const ChannelJob> dry_jobs,
                                                         const ClipCurveSettings<T>& wet_curve) noexcept;

 private:
  struct Settings {
    std::uint32_t factor;
    std::uint32_t order;
    bool adaa;
  };
  // One channel of one path within a segment.
  struct SegmentJob {
    Oversampler* owner;
    std::size_t channel;
    const T* source;
    T* destination;
    std::size_t count;
    ClipCurveSettings<T> curve;
  };
  Oversampler(std::unique_ptr<Filters> owned, Filters* shared, std::size_t first_stream, std::uint64_t max_block,
              std::uint32_t factor, std::uint32_t order, bool adaa, double sample_rate);
  static void run_segment(std::span<SegmentJob> jobs) noexcept;
  static void run_piece(const Settings& settings, std::span<SegmentJob> jobs, std::size_t begin,
                        std::size_t end) noexcept;
  std::expected<void, ClipperError> check_job(std::size_t channel, std::size_t count,
                                              const ClipCurveSettings<T>& settings) const noexcept;
  bool split_for(std::size_t channel) const noexcept { return split_pending_ && reset_pending_[channel]; }
  std::size_t stream(std::size_t channel) const noexcept { return first_stream_ + channel; }
  void reset_channel(std::size_t channel) noexcept;

  std::unique_ptr<Filters> owned_filters_;
  Filters* filters_;
  std::size_t first_stream_;
  std::vector<T> scratch_;  // one stream at the raised rate, for the curve
  std::vector<T> fade_gain_;
  bool unity_gain_ = true;  // every fade gain of the current block is 1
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

template <class D, class S>
void copy_oversampler_state(Oversampler<D>& destination, const Oversampler<S>& source) noexcept {
  destination.fade_state_ = source.fade_state_;
  destination.started_ = source.started_;
  destination.remaining_ = source.remaining_;
  destination.target_factor_ = source.target_factor_;
  destination.target_order_ = source.target_order_;
  destination.active_factor_ = source.active_factor_;
  destination.active_order_ = source.active_order_;
  destination.target_adaa_ = source.target_adaa_;
  destination.active_adaa_ = source.active_adaa_;
  destination.reset_pending_ = source.reset_pending_;
  for (std::size_t c = 0; c < 2; ++c) {
    destination.curve_state_[c] = static_cast<D>(source.curve_state_[c]);
    const std::size_t from = source.stream(c);
    const std::size_t to = destination.stream(c);
    destination.filters_->set_stream_order(to, source.filters_->stream_order(from));
    const std::size_t len = 2 * (source.filters_->stream_order(from) + 2);
    for (std::size_t stage = 0; stage < marrowick_oversampling::kMaxStreamStages; ++stage) {
      for (std::size_t j = 0; j < len; ++j) {
        destination.filters_->set_state(stage, to, j, source.filters_->get_state(stage, from, j));
      }
    }
  }
}

extern template class Oversampler<float>;
extern template class Oversampler<double>;

}  // namespace kestrane_core_device
