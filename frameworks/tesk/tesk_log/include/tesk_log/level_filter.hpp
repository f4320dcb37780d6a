// The level filter of the framework log, read from the environment.
//
// The variable TESK_LOG holds comma-separated directives: a bare level ("debug") sets the
// default, "target_prefix=level" sets the level of every target that starts with the
// prefix (the longest matching prefix wins), a bare target prefix admits everything for
// it. Levels: off, error, warn, info, debug, trace (any case). Unset, or not valid UTF-8:
// info for every target. Set but empty: error only.
//
//     auto filter = tesk_log::LevelFilter::parse("warn,tesk_clap_adapter::abi=trace");
//     filter.enabled(tesk_log::Level::Debug, "tesk_clap_adapter::abi::entry");  // true
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_log/log.hpp"

namespace tesk_log {

inline constexpr const char* kLogFilterVariable = "TESK_LOG";
inline constexpr const char* kLogStyleVariable = "TESK_LOG_STYLE";

class LevelFilter {
 public:
  // nullopt stands for an unset variable.
  static LevelFilter parse(std::optional<std::string_view> spec);
  static LevelFilter from_environment();

  // No lock, no allocation.
  bool enabled(Level level, std::string_view target) const noexcept;
  // The most verbose level any directive admits: 1 (error) to 5 (trace), 0 for none.
  std::uint8_t max_level() const noexcept;

 private:
  struct Directive {
    std::string prefix;
    std::uint8_t level;  // 0 = off
  };
  std::vector<Directive> directives_;  // ordered by prefix length, longest first
};

// Colour codes are written only when TESK_LOG_STYLE is "always".
bool log_style_wants_colour();

}  // namespace tesk_log
