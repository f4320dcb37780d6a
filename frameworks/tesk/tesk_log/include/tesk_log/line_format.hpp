// How one record of the framework log becomes one line of text:
//
//     [2024-05-01T09:30:12Z INFO  kestrane_core_device::settings] loaded 12 presets
//
// The time is UTC with whole seconds; the level is left-aligned in five characters; an
// empty target is left out with its space. A line break in the message starts an indented
// continuation line; every other control character, in message and target alike, is
// written escaped ("\r", "\x1b", "\u{85}"), so that text from outside can never forge a
// line of its own.
#pragma once

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "tesk_log/log.hpp"

namespace tesk_log {

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"; anything else reads as "DEBUG".
std::string_view level_name(Level level) noexcept;

void append_log_line(fmt::memory_buffer& out, std::chrono::system_clock::time_point when, Level level,
                     std::string_view target, std::string_view message, bool colour = false);

// Appends text with control characters, line separators and invalid UTF-8 bytes escaped.
// With continuation_lines, a line feed becomes a line break followed by four spaces.
void append_escaped(fmt::memory_buffer& out, std::string_view text, bool continuation_lines);

bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace tesk_log
