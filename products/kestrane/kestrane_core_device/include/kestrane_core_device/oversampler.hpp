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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "kestrane_core_device/clip_curve.hpp"
#include "marrowick_oversampling/cascade.hpp"
#include "marrowick_oversampling/halfband.hpp"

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

  Oversampler(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa, double sample_rate);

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

  template <class D, class S>
  friend void copy_oversampler_state(Oversampler<D>& destination, const Oversampler<S>& source) noexcept;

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
  for (std::size_t c = 0; c < 2; ++c) destination.curve_state_[c] = static_cast<D>(source.curve_state_[c]);
  marrowick_oversampling::copy_bank_states(destination.banks_, source.banks_);
}

extern template class Oversampler<float>;
extern template class Oversampler<double>;

}  // namespace kestrane_core_device
