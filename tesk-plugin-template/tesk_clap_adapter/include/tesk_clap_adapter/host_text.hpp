// Text helpers for what the host and the system hand us: host names and executable paths
// arrive as raw bytes, are made valid UTF-8, and are compared with only the ASCII letters
// A to Z folded (no locale, no Unicode case mapping).
#pragma once

#include <string>
#include <string_view>

namespace tesk_clap_adapter {

// The bytes as UTF-8, each maximal invalid subsequence replaced by one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_ascii_lower(std::string_view text);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) noexcept;
bool contains_ignore_ascii_case(std::string_view text, std::string_view pattern) noexcept;

}  // namespace tesk_clap_adapter
