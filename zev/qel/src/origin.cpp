/*
 * Turns a URL into its origin, that is the lower-case scheme, host and port, or into an empty
 * string when the text does not plainly have that form. url_origin cuts the URL into scheme,
 * authority, host and port, and the small predicates before it judge those pieces by their
 * characters. The first piece that fails ends the work, so a caller gets a complete origin or
 * nothing.
 */
#include "zev_qel/origin.hpp"

#include <algorithm>

namespace zev_qel {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_alpha(scheme.front())) return false;
  return std::ranges::all_of(scheme, [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

// A byte a browser would drop, read as a separator or encode before it takes the host.
bool is_doubtful(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u >= 0x7F || c == '\\';
}

// A plain name (letters, digits, "-", ".", "_", "~") or a bracketed IPv6 address.
bool is_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) { return is_hex(c) || c == ':' || c == '.'; });
  }
  return std::ranges::all_of(host, [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

bool is_port(std::string_view port) {
  // Five digits at most keep the sum below within 99999, so it cannot overflow; 65535 passes and
  // 65536 does not.
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, is_digit)) return false;
  unsigned value = 0;
  for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= 65535;
}

void append_lower(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

}  // namespace

std::string url_origin(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return {};
  const std::string_view scheme = url.substr(0, separator);
  if (!is_scheme(scheme)) return {};
  const std::string_view rest = url.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::ranges::any_of(authority, is_doubtful)) return {};
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The port follows the last colon that is not inside an IPv6 address's brackets.
  std::string_view host = authority;
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  // In "[::1]" the last colon (index 2) lies before the bracket (4), so there is no port; in
  // "[::1]:80" the colon at 5 starts one.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    if (!is_port(authority.substr(colon + 1))) return {};
  }
  if (!is_host(host)) return {};
  std::string origin;
  origin.reserve(scheme.size() + 3 + authority.size());
  append_lower(origin, scheme);
  origin += "://";
  append_lower(origin, authority);
  return origin;
}

}  // namespace zev_qel
