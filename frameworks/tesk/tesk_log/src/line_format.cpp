/*
 * Turns a log record into one line of text in a fmt buffer: UTC time, padded level, optional
 * target, then the escaped message. append_log_line sets the order of the parts and hands target
 * and message to append_escaped. That function and is_valid_utf8 both step through text with
 * decode_utf8, so one routine decides what counts as valid. Output is appended behind whatever the
 * buffer already holds, and no state is kept between calls.
 */
#include "tesk_log/line_format.hpp"

#include <ctime>
#include <iterator>

namespace tesk_log {
namespace {

// Length of the valid UTF-8 sequence at the start of text and its code point; 0 when the
// first byte does not start one.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) noexcept {
  // Reads text[0] unchecked, so text must not be empty; both callers loop only while bytes are
  // left.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  // These bounds apply to the second byte only. 0xA0 after E0 and 0x90 after F0 refuse overlong
  // forms, 0x9F after ED keeps out surrogates, and 0x8F after F4 stops at U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return length;
}

void append_level(fmt::memory_buffer& out, Level level, bool colour) {
  const std::string_view name = level_name(level);
  std::string_view colour_code;
  if (colour) {
    switch (level) {
      case Level::Error: colour_code = "\x1b[31m"; break;
      case Level::Warn: colour_code = "\x1b[33m"; break;
      case Level::Info: colour_code = "\x1b[32m"; break;
      case Level::Debug: colour_code = "\x1b[34m"; break;
      default: colour_code = "\x1b[36m"; break;
    }
    out.append(colour_code);
  }
  // The colour codes are appended separately, so the width of five counts only the name: WARN gets
  // one trailing space.
  fmt::format_to(std::back_inserter(out), "{:<5}", name);
  if (colour) {
    out.append(std::string_view("\x1b[0m"));
  }
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Trace: return "TRACE";
    default: return "DEBUG";
  }
}

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text, code_point);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

void append_escaped(fmt::memory_buffer& out, std::string_view text, bool continuation_lines) {
  auto it = std::back_inserter(out);
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(text, cp);
    // Only the one bad byte is consumed, so decoding picks up again at the very next byte: FF 41
    // becomes \xff followed by A.
    if (length == 0) {
      fmt::format_to(it, "\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    // The indent marks the text after a newline as part of the same record. The two
    // continuation_lines cases must precede the plain newline and tab cases, which would otherwise
    // catch them.
    if (cp == U'\n' && continuation_lines) {
      out.append(std::string_view("\n    "));
    } else if (cp == U'\t' && continuation_lines) {
      out.push_back('\t');
    } else if (cp == U'\n') {
      out.append(std::string_view("\\n"));
    } else if (cp == U'\r') {
      out.append(std::string_view("\\r"));
    } else if (cp == U'\t') {
      out.append(std::string_view("\\t"));
    } else if (cp < 0x20 || cp == 0x7F) {
      fmt::format_to(it, "\\x{:02x}", static_cast<unsigned>(cp));
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      fmt::format_to(it, "\\u{{{:x}}}", static_cast<unsigned>(cp));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

void append_log_line(fmt::memory_buffer& out, std::chrono::system_clock::time_point when, Level level,
                     std::string_view target, std::string_view message, bool colour) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  auto it = std::back_inserter(out);
  // gmtime_r returns null when the year does not fit its field; the raw seconds are then printed
  // instead.
  if (gmtime_r(&seconds, &utc) != nullptr) {
    fmt::format_to(it, "[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                   utc.tm_hour, utc.tm_min, utc.tm_sec);
  } else {
    fmt::format_to(it, "[{} ", static_cast<long long>(seconds));
  }
  append_level(out, level, colour);
  if (!target.empty()) {
    out.push_back(' ');
    append_escaped(out, target, false);
  }
  out.append(std::string_view("] "));
  append_escaped(out, message, true);
  out.push_back('\n');
}

}  // namespace tesk_log
