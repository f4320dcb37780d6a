// The host-visible parameters, their value texts and the oversampling vocabulary.
//
// Every parameter is normalized 0..1 at the host; the display laws turn that into dB,
// percent or Off/On. Texts typed by a user are read back with the same laws.
//
//     auto text = parameter_value_to_text(kThresholdParamId, 0.875);   // "-3.0 dB"
//     auto value = parameter_text_to_value(kDryWetParamId, " 50 % ");  // 0.5
//
// Main-thread code; failures are values whose display() is the message shown to users.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kestrane_core_device/parameter_table.hpp"

namespace kestrane_core_device {

// Kind values of the device framework's parameter records.
inline constexpr std::uint8_t kParamKindAutomatable = 2;
inline constexpr std::uint8_t kParamKindBypass = 4;

// One host parameter as the device hands it to the device framework.
struct HostParamInfo {
  std::uint32_t id = 0;
  std::string_view name;
  double default_value = 0.0;  // normalized
  std::string_view default_text;
  std::vector<std::string_view> choice_labels;
  std::uint8_t kind = kParamKindAutomatable;
};

struct HostParamError {
  std::string message;
  const std::string& display() const noexcept { return message; }
  bool operator==(const HostParamError&) const = default;
};

// Input Gain, Output Gain, Bypass, Dry/Wet, Saturation, Threshold: the order the host sees.
std::vector<HostParamInfo> build_parameter_table();

std::expected<std::string, HostParamError> parameter_value_to_text(std::uint32_t id, double value);
std::expected<double, HostParamError> parameter_text_to_value(std::uint32_t id, std::string_view text);

// A decimal number (optional sign, digits with an optional point, optional exponent) between
// optional white space, with an optional unit. Infinity, NaN and hexadecimal forms are
// refused; numbers beyond the double range read as +-infinity or 0 and are clamped by the
// callers.
std::expected<double, HostParamError> parse_decibel_text(std::string_view text, std::string_view name);
// Result divided by 100 and clamped to 0..1.
std::expected<double, HostParamError> parse_percent_text(std::string_view text, std::string_view name);
// "0", "off", "false" give 0.0; "1", "on", "true" give 1.0 (any ASCII case).
std::expected<double, HostParamError> parse_choice_text(std::string_view text, std::string_view name);

HostParamError unknown_parameter_error(std::uint32_t id);

struct OversamplingModeOption {
  std::uint32_t value = 0;
  std::string_view key;
  std::string_view label;
  std::uint32_t factor = 1;
};

struct OversamplingOptions {
  std::array<OversamplingModeOption, 3> modes;
  std::array<std::uint32_t, 4> filter_orders;
  std::string_view default_mode = kDefaultOversamplingModeKey;
  std::uint32_t default_factor = kDefaultOversamplingFactor;
  std::uint32_t default_filter_order = kDefaultFilterOrder;
  bool default_adaa_enabled = kDefaultAdaaEnabled;
};

OversamplingOptions oversampling_options();
// "off" and "eco" give 0, "balanced" 1, "quality" 2 (exact, case-sensitive).
std::expected<std::uint32_t, HostParamError> parse_oversampling_mode(std::string_view key);
std::expected<std::uint32_t, HostParamError> validate_filter_order(std::uint32_t order);

}  // namespace kestrane_core_device

template <>
struct fmt::formatter<kestrane_core_device::HostParamError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kestrane_core_device::HostParamError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
