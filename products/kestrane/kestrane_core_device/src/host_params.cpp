/*
 * Holds the table of host parameters and converts their values between the normalized range 0 to 1
 * and the text a user sees or types. Text is trimmed, loses an optional unit and goes through
 * parse_decimal; gains then pass through the decibel law of their parameter, while dry/wet and
 * bypass have rules of their own. Failures come back as HostParamError with a message to show. The
 * oversampling choices and their checks are kept here too, and their numbers have to agree with
 * one another.
 */
#include "kestrane_core_device/host_params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "kalvor_json/utf8.hpp"

namespace kestrane_core_device {
namespace {

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Unicode white space at both ends taken off; a malformed or overlong sequence is no white space.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const auto c = kalvor_json::decode_utf8(text);
    if (c.length == 0 || !is_white_space(c.value)) break;
    text.remove_prefix(c.length);
  }
  while (!text.empty()) {
    // The last sequence starts at most three continuation bytes before the end.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) >> 6) == 0x2 && text.size() - start < 4) --start;
    const auto c = kalvor_json::decode_utf8(text.substr(start));
    // The decoded sequence has to end exactly at the end of the text, otherwise stray continuation
    // bytes follow it and trimming stops. For "5" followed by U+3000 the text has 4 bytes, start
    // moves back from 3 to 1, the length is 3 and those 3 bytes are removed.
    if (c.length != text.size() - start || !is_white_space(c.value)) break;
    text.remove_suffix(c.length);
  }
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole text as a decimal number; nullopt for anything else.
std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is consumed by hand because std::from_chars does not accept a leading plus. It is
  // applied again at the end, so "-0" gives negative zero.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa_start = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  // At least one digit is required on either side of the point: "5." and ".5" pass, "." does not.
  // This also turns away "inf" and "nan", which std::from_chars would accept.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i == text.size() || !is_digit(text[i])) return std::nullopt;
    while (i < text.size() && is_digit(text[i])) {
      // The cap keeps a very long exponent from overflowing; one step from the cap still fits
      // easily in a long long.
      exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0.0;
  const std::string_view unsigned_text = text.substr(mantissa_start);
  const auto result =
      std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value, std::chars_format::general);
  // std::from_chars leaves the value untouched when the result is out of range, so infinity or
  // zero has to be chosen here.
  if (result.ec == std::errc::result_out_of_range) {
    // Decimal exponent of the leading significant digit decides between overflow and underflow.
    const std::string_view mantissa = text.substr(mantissa_start, mantissa_end - mantissa_start);
    long long lead = 0;
    bool found = false;
    // Counts down from the number of integer digits for each leading zero. "1e400" gives position
    // 1 and lead 401, hence infinity; "0.001e-400" gives position -2 and lead -402, hence zero.
    long long position = static_cast<long long>(int_digits);
    for (char c : mantissa) {
      if (c == '.') continue;
      if (c != '0') {
        found = true;
        break;
      }
      --position;
    }
    lead = position + exponent;
    value = found && lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc() || result.ptr != unsigned_text.data() + unsigned_text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The suffix is optional and case-sensitive. Space before it is trimmed as well, so "3 dB", "3dB"
// and "3" all leave "3".
std::string_view strip_suffix(std::string_view text, std::string_view suffix) {
  if (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
    return trim(text.substr(0, text.size() - suffix.size()));
  }
  return text;
}

// The comparison is written so that NaN fails it and becomes 0; std::min or std::clamp alone would
// not guarantee that.
double clamp_unit(double v) { return v > 0.0 ? std::min(v, 1.0) : 0.0; }

HostParamError error(std::string message) { return HostParamError{std::move(message)}; }

}  // namespace

// The default texts are literals, so changing a default constant means changing its text here as
// well. The order of the rows is the order in which KestraneDeviceShared lists the parameters.
std::vector<HostParamInfo> build_parameter_table() {
  return {
      {kInputGainParamId, kInputGainLaw.name, kInputGainDefault, "0.0 dB", {}, kParamKindAutomatable},
      {kOutputGainParamId, kOutputGainLaw.name, kOutputGainDefault, "0.0 dB", {}, kParamKindAutomatable},
      {kBypassParamId, "Bypass", kBypassDefault, "Off", {"Off", "On"}, kParamKindBypass},
      {kDryWetParamId, "Dry/Wet", kDryWetDefault, "100 %", {}, kParamKindAutomatable},
      {kSaturationParamId, kSaturationLaw.name, kSaturationDefault, "0.0 dB", {}, kParamKindAutomatable},
      {kThresholdParamId, kThresholdLaw.name, kThresholdDefault, "-3.0 dB", {}, kParamKindAutomatable},
  };
}

HostParamError unknown_parameter_error(std::uint32_t id) { return error(fmt::format("Unknown parameter id: {}", id)); }

std::expected<std::string, HostParamError> parameter_value_to_text(std::uint32_t id, double value) {
  if (const auto* law = decibel_law(id)) {
    // Correctly rounded to one decimal, ties to even; a negative value keeps its sign at zero.
    return fmt::format("{:.1f} dB", law->to_db(clamp_unit(value)));
  }
  if (id == kDryWetParamId) {
    // Whole percents, with one decimal below 1 %, where a whole number would show a small mix
    // as 0 or 1 %.
    const double percent = 100.0 * clamp_unit(value);
    // A value of 0.004 shows as "0.4 %" and 0.5 as "50 %". Exactly zero takes the whole-number
    // form and shows as "0 %".
    return percent > 0.0 && percent < 1.0 ? fmt::format("{:.1f} %", percent) : fmt::format("{:.0f} %", percent);
  }
  if (id == kBypassParamId) return std::string(value >= 0.5 ? "On" : "Off");
  return std::unexpected(unknown_parameter_error(id));
}

std::expected<double, HostParamError> parameter_text_to_value(std::uint32_t id, std::string_view text) {
  if (const auto* law = decibel_law(id)) {
    const auto db = parse_decibel_text(text, law->name);
    if (!db) return std::unexpected(db.error());
    // A level beyond the range of the law is not an error; it ends at the nearest limit.
    return clamp_unit(law->to_normalized(*db));
  }
  if (id == kDryWetParamId) return parse_percent_text(text, "Dry/Wet");
  if (id == kBypassParamId) return parse_choice_text(text, "Bypass");
  return std::unexpected(unknown_parameter_error(id));
}

// The result is in decibels and is not limited here. parameter_text_to_value does that after
// converting it to the normalized range.
std::expected<double, HostParamError> parse_decibel_text(std::string_view text, std::string_view name) {
  const auto number = parse_decimal(strip_suffix(trim(text), "dB"));
  if (!number) return std::unexpected(error(fmt::format("Invalid {} dB value", name)));
  return *number;
}

// The number is a percentage with or without the sign: "50" and "50 %" both give 0.5, and "150" is
// limited to 1.0.
std::expected<double, HostParamError> parse_percent_text(std::string_view text, std::string_view name) {
  const auto number = parse_decimal(strip_suffix(trim(text), "%"));
  if (!number) return std::unexpected(error(fmt::format("Invalid {} percent value", name)));
  return clamp_unit(*number / 100.0);
}

std::expected<double, HostParamError> parse_choice_text(std::string_view text, std::string_view name) {
  std::string lowered(trim(text));
  // Lowers ASCII letters only, so the outcome does not depend on the locale. The error message
  // quotes the text as it was typed.
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "0" || lowered == "off" || lowered == "false") return 0.0;
  if (lowered == "1" || lowered == "on" || lowered == "true") return 1.0;
  return std::unexpected(error(fmt::format("Invalid {} choice: {}", name, text)));
}

// The mode numbers must match those returned by parse_oversampling_mode and the upper limit in
// store_oversampling_settings. The filter orders must match validate_filter_order.
OversamplingOptions oversampling_options() {
  return OversamplingOptions{
      .modes = {{{0, "off", "OFF (1x)", 1}, {1, "balanced", "BALANCED (4x)", 4}, {2, "quality", "QUALITY (16x)", 16}}},
      .filter_orders = {6, 8, 10, 12},
      .default_mode = kDefaultOversamplingModeKey,
      .default_factor = kDefaultOversamplingFactor,
      .default_filter_order = kDefaultFilterOrder,
      .default_adaa_enabled = kDefaultAdaaEnabled,
  };
}

std::expected<std::uint32_t, HostParamError> parse_oversampling_mode(std::string_view key) {
  // "eco" is accepted as a second key for mode 0, though the options above offer only "off".
  if (key == "off" || key == "eco") return 0u;
  if (key == "balanced") return 1u;
  if (key == "quality") return 2u;
  return std::unexpected(error(fmt::format("Unknown oversampling mode: {}", key)));
}

std::expected<std::uint32_t, HostParamError> validate_filter_order(std::uint32_t order) {
  if (order == 6 || order == 8 || order == 10 || order == 12) return order;
  return std::unexpected(error(fmt::format("Unknown IIR filter order: {}", order)));
}

}  // namespace kestrane_core_device
