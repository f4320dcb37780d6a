/*
 * Decides which log records pass, using a comma-separated list of target prefixes and levels taken
 * from an environment variable. Parsing yields one directive per prefix, sorted longest first, and
 * the level test uses the first directive whose prefix starts the target. Parsed levels run from 0
 * for off to 5 for trace, and a record passes when its level is not above the directive's.
 */
#include "tesk_log/level_filter.hpp"

#include <algorithm>
#include <cstdlib>

#include "tesk_log/line_format.hpp"

namespace tesk_log {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::uint8_t> parse_level(std::string_view text) {
  static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (std::uint8_t i = 0; i < std::size(names); ++i) {
    if (equals_ignoring_case(text, names[i])) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

LevelFilter LevelFilter::parse(std::optional<std::string_view> spec) {
  LevelFilter filter;
  auto add = [&filter](std::string_view prefix, std::uint8_t level) {
    // A repeated prefix replaces the earlier level: "net=info,net=debug" leaves net at debug.
    auto same = std::ranges::find(filter.directives_, prefix, &Directive::prefix);
    if (same != filter.directives_.end()) {
      same->level = level;
    } else {
      filter.directives_.push_back({std::string(prefix), level});
    }
  };
  constexpr auto trace = static_cast<std::uint8_t>(Level::Trace);
  if (!spec) {
    add("", static_cast<std::uint8_t>(Level::Info));
    return filter;
  }
  std::size_t start = 0;
  while (start <= spec->size()) {
    const auto comma = std::min(spec->find(',', start), spec->size());
    const std::string_view part = trim(spec->substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) {
      continue;
    }
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A lone word is a level for all targets if it names one, otherwise a prefix admitted up to
      // trace.
      if (auto level = parse_level(part)) {
        add("", *level);
      } else {
        add(part, trace);
      }
      continue;
    }
    const std::string_view name = trim(part.substr(0, eq));
    const std::string_view value = trim(part.substr(eq + 1));
    if (value.empty()) {
      add(name, trace);
    } else if (auto level = parse_level(value)) {
      add(name, *level);
    }  // anything else ("a=loud", "a=b=c") is not a directive and is skipped
  }
  // Reached for an empty list or one without a valid directive, such as "a=loud"; only errors pass
  // then.
  if (filter.directives_.empty()) {
    add("", static_cast<std::uint8_t>(Level::Error));
  }
  // Puts the most specific prefix first. With "warn,net=debug,net::io=off", target "net::io::x" is
  // off, "net::tcp" gets debug and "ui" gets warn.
  std::ranges::stable_sort(filter.directives_, std::greater<>{}, [](const Directive& d) { return d.prefix.size(); });
  return filter;
}

LevelFilter LevelFilter::from_environment() {
  const char* value = std::getenv(kLogFilterVariable);
  // Unset or invalid UTF-8 means info, whereas a variable set to an empty text means error.
  if (value == nullptr || !is_valid_utf8(value)) {
    return parse(std::nullopt);
  }
  return parse(std::string_view(value));
}

bool LevelFilter::enabled(Level level, std::string_view target) const noexcept {
  for (const auto& directive : directives_) {
    // Plain text comparison: "net" also matches "network". The empty prefix matches every target.
    if (target.starts_with(directive.prefix)) {
      return static_cast<std::uint8_t>(level) <= directive.level;
    }
  }
  return false;
}

std::uint8_t LevelFilter::max_level() const noexcept {
  std::uint8_t most = 0;
  for (const auto& directive : directives_) {
    most = std::max(most, directive.level);
  }
  return most;
}

bool log_style_wants_colour() {
  const char* value = std::getenv(kLogStyleVariable);
  return value != nullptr && std::string_view(value) == "always";
}

}  // namespace tesk_log
