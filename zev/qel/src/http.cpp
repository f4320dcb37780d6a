/*
 * Holds the checks and lookups for HTTP messages: validation of methods, URIs and headers, header
 * search without regard to case, and uniform access to a response body. The validators only answer
 * yes or no and change nothing, while the lookups return views instead of copies.
 */
#include "zev_qel/http.hpp"

#include <algorithm>
#include <cctype>

namespace zev_qel {

namespace {

bool is_token_char(unsigned char c) noexcept {
  // The parameter is unsigned char because std::isalnum is undefined for negative values other
  // than EOF, which a plain char may hold.
  if (std::isalnum(c)) {
    return true;
  }
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  // Sizes are compared first, since std::equal with three iterators would read past the end of a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string_view display(HttpVersion version) noexcept {
  switch (version) {
    case HttpVersion::Http09:
      return "HTTP/0.9";
    case HttpVersion::Http10:
      return "HTTP/1.0";
    case HttpVersion::Http11:
      return "HTTP/1.1";
    case HttpVersion::Http20:
      return "HTTP/2.0";
    case HttpVersion::Http30:
      return "HTTP/3.0";
  }
  return "HTTP/1.1";
}

// The first matching header wins if a name is repeated. The result is a view, usable only while
// the text it refers to lives.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

bool is_valid_method(std::string_view method) noexcept {
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool is_valid_uri(std::string_view uri) noexcept {
  const auto colon = uri.find(':');
  // A scheme of at least one character must come before the first colon, so "app:x" goes on to the
  // next checks while ":x" and "app" fail.
  if (uri.empty() || colon == std::string_view::npos || colon == 0) {
    return false;
  }
  if (!std::isalpha(static_cast<unsigned char>(uri[0]))) {
    return false;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(uri[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  // Spaces, control characters and DEL are refused anywhere in the URI; bytes from 0x80 up pass.
  return std::none_of(uri.begin(), uri.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

bool is_valid_header_name(std::string_view name) noexcept { return is_valid_method(name); }

bool is_valid_header_value(std::string_view value) noexcept {
  // An empty value passes. Tab is the one control character let through, so CR and LF cannot split
  // a header.
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

// The span owns nothing, whichever alternative the body holds, so it must not outlive the bytes
// behind it.
std::span<const std::uint8_t> HttpResponse::body_bytes() const noexcept {
  if (const auto* borrowed = std::get_if<std::span<const std::uint8_t>>(&body)) {
    return *borrowed;
  }
  const auto& owned = std::get<std::vector<std::uint8_t>>(body);
  return {owned.data(), owned.size()};
}

}  // namespace zev_qel
