// The clipper's parameters in one place: host ids, normalized defaults, the dB laws and the
// oversampling defaults. The processor, the device and the host texts all read these.
//
//     double db = kThresholdLaw.to_db(kThresholdDefault);   // -3.0
//     double gain = input_gain_factor(0.25);                // 1.0 (0 dB)
//
// Free of allocation and locks; safe on the audio thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace kestrane_core_device {

inline constexpr std::uint32_t kInputGainParamId = 1;
inline constexpr std::uint32_t kOutputGainParamId = 2;
inline constexpr std::uint32_t kSaturationParamId = 4;
inline constexpr std::uint32_t kThresholdParamId = 5;
inline constexpr std::uint32_t kDryWetParamId = 7;
inline constexpr std::uint32_t kBypassParamId = 9;

// Normalized 0..1 values a new instance starts with.
inline constexpr double kInputGainDefault = 0.25;
inline constexpr double kOutputGainDefault = 0.75;
inline constexpr double kSaturationDefault = 0.0;
inline constexpr double kThresholdDefault = 0.875;
inline constexpr double kDryWetDefault = 1.0;
inline constexpr double kBypassDefault = 0.0;  // 0.0 or 1.0

constexpr double default_param_value(std::uint32_t id) noexcept {
  switch (id) {
    case kInputGainParamId: return kInputGainDefault;
    case kOutputGainParamId: return kOutputGainDefault;
    case kSaturationParamId: return kSaturationDefault;
    case kThresholdParamId: return kThresholdDefault;
    case kDryWetParamId: return kDryWetDefault;
    case kBypassParamId: return kBypassDefault;
    default: return 0.0;
  }
}

// A parameter shown in dB: normalized v is span * v + offset dB.
struct DecibelLaw {
  std::uint32_t id = 0;
  std::string_view name;
  double span = 0.0;
  double offset = 0.0;

  constexpr double to_db(double v) const noexcept { return span * v + offset; }
  constexpr double to_normalized(double db) const noexcept { return (db - offset) / span; }
};

inline constexpr DecibelLaw kInputGainLaw{kInputGainParamId, "Input Gain", 48.0, -12.0};
inline constexpr DecibelLaw kOutputGainLaw{kOutputGainParamId, "Output Gain", 48.0, -36.0};
inline constexpr DecibelLaw kSaturationLaw{kSaturationParamId, "Saturation", 12.0, 0.0};
inline constexpr DecibelLaw kThresholdLaw{kThresholdParamId, "Threshold", 24.0, -24.0};

// The law of a dB parameter; nullptr for Dry/Wet, Bypass and unknown ids.
constexpr const DecibelLaw* decibel_law(std::uint32_t id) noexcept {
  switch (id) {
    case kInputGainParamId: return &kInputGainLaw;
    case kOutputGainParamId: return &kOutputGainLaw;
    case kSaturationParamId: return &kSaturationLaw;
    case kThresholdParamId: return &kThresholdLaw;
    default: return nullptr;
  }
}

// Linear gain of normalized Input Gain and Output Gain.
inline double input_gain_factor(double v) noexcept { return std::pow(10.0, kInputGainLaw.to_db(v) / 20.0); }
inline double output_gain_factor(double v) noexcept { return std::pow(10.0, kOutputGainLaw.to_db(v) / 20.0); }

// Oversampling a new instance starts with: balanced (4x), filter order 8, ADAA off.
inline constexpr std::uint32_t kDefaultOversamplingMode = 1;  // 0 off, 1 balanced, 2 quality
inline constexpr std::string_view kDefaultOversamplingModeKey = "balanced";
inline constexpr std::uint32_t kDefaultOversamplingFactor = 4;
inline constexpr std::uint32_t kDefaultFilterOrder = 8;
inline constexpr bool kDefaultAdaaEnabled = false;

// Unity gain, and the threshold that "-3.0 dB" shows, at the defaults.
static_assert(kInputGainLaw.to_db(kInputGainDefault) == 0.0);
static_assert(kOutputGainLaw.to_db(kOutputGainDefault) == 0.0);
static_assert(kSaturationLaw.to_db(kSaturationDefault) == 0.0);
static_assert(kThresholdLaw.to_db(kThresholdDefault) == -3.0);

}  // namespace kestrane_core_device
