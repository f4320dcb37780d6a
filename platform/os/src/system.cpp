/*
 * Reads the path of the running executable and the system's version, and names the system and
 * architecture as constants. os_version limits how much it reads and passes the text to
 * parse_os_release_version, which trims each line and has unquote decode the value. Failures come
 * back as an empty string or nothing, without a cause.
 */
#include "platform_os/system.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace platform_os {
namespace {

// From the default of 8192, read_link tries 16384, 32768 and so on up to this size, and gives up
// beyond it.
constexpr std::size_t max_link_buffer = std::size_t{1} << 20;
constexpr std::size_t max_os_release_size = 64 * 1024;

// '\r' counts as blank so that lines ending in "\r\n" parse like the others.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Shell-style value of one os-release assignment; nothing when it is malformed.
std::optional<std::string> unquote(std::string_view raw) {
  std::string value;
  if (raw.empty()) {
    return value;
  }
  const char quote = raw.front();
  if (quote == '\'') {
    const auto close = raw.find('\'', 1);
    // The closing quote must be the last character. For '12' it is found at index 3 of 4, and the
    // two characters between are returned. A lone quote finds none and is refused.
    if (close != raw.size() - 1) return std::nullopt;
    return std::string(raw.substr(1, close - 1));
  }
  if (quote == '"') {
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        if (i != raw.size() - 1) return std::nullopt;
        return value;
      }
      // Only four characters can be escaped; before any other the backslash stays in the value.
      // The text "12\" ends in an escaped quote, so it has no closing one and is refused.
      if (c == '\\' && i + 1 < raw.size()) {
        const char next = raw[i + 1];
        if (next == '"' || next == '\\' || next == '$' || next == '`') {
          value.push_back(next);
          ++i;
          continue;
        }
      }
      value.push_back(c);
    }
    return std::nullopt;  // no closing quote
  }
  for (const char c : raw) {
    // A bare value may not hold characters that a shell would treat specially, so 12 beta is
    // refused without quotes.
    if (is_blank(c) || c == '"' || c == '\'' || c == '\\' || c == '$' || c == '`') return std::nullopt;
  }
  return std::string(raw);
}

}  // namespace

std::string read_link(std::string_view link_path, std::size_t initial_capacity) {
  const std::string path(link_path);
  // Doubling 0 would never grow the buffer, so the loop would not end.
  std::size_t capacity = initial_capacity == 0 ? 1 : initial_capacity;
  while (capacity <= max_link_buffer) {
    std::string buffer(capacity, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      return {};
    }
    // readlink truncates silently: a result that fills the buffer may be cut short.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    capacity *= 2;
  }
  return {};
}

std::string executable_path(std::string_view link_path) { return read_link(link_path); }

std::optional<std::string> parse_os_release_version(std::string_view text) {
  constexpr std::string_view key = "VERSION_ID=";
  std::optional<std::string> found;
  bool seen = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // On a last line without a newline `end` is npos: substr then takes all that is left, and the
    // next statement empties the text.
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with(key)) {
      // The last assignment wins, as it would in a shell.
      seen = true;
      // This also replaces a good earlier value with nothing when the later assignment is
      // malformed.
      found = unquote(line.substr(key.size()));
    }
  }
  if (!seen || !found || found->empty()) {
    return std::nullopt;
  }
  return found;
}

std::optional<std::string> os_version(std::string_view os_release_path) {
  std::ifstream file{std::string(os_release_path), std::ios::binary};
  if (!file) {
    return std::nullopt;
  }
  std::string text;
  // One byte more than allowed, so that a file of exactly 64 KiB passes and a longer one is
  // recognized without being read to its end.
  text.resize(max_os_release_size + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end before the buffer is full sets the eof and fail bits, which is the normal
  // case here; only bad() means a read error.
  if (file.bad()) {
    return std::nullopt;
  }
  const auto count = static_cast<std::size_t>(file.gcount());
  if (count > max_os_release_size) {
    return std::nullopt;
  }
  text.resize(count);
  return parse_os_release_version(text);
}

std::string_view os_name() noexcept { return "linux"; }

// Fixed when compiled, so a 32-bit x86 build reports "x86" even on a 64-bit processor.
std::string_view arch_name() noexcept {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

}  // namespace platform_os
