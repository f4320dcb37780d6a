// The error of the web-view handles and the builder.
//
// Only `WebView`, `Closed` and `NoRunLoop` come from the handles and the builder; `Io` and
// `PathNotFound` are for callers that serve files through the same type.
//
//     if (auto shown = dispatch.post_set_visible(true); !shown) {
//       TESK_LOG_WARN("my_module", "show failed: {}", shown.error());   // "WebView is closed"
//     }
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace zev {

struct ZevError {
  enum class Kind : std::uint8_t { WebView, Closed, NoRunLoop, Io, PathNotFound };

  Kind kind = Kind::Closed;
  std::string text;      // WebView: the wrapper's error text; PathNotFound: the path
  std::error_code io;    // Io only

  static ZevError web_view(std::string wrapper_text) { return {Kind::WebView, std::move(wrapper_text), {}}; }
  static ZevError closed() { return {Kind::Closed, {}, {}}; }
  static ZevError no_run_loop() { return {Kind::NoRunLoop, {}, {}}; }
  static ZevError io_error(std::error_code code) { return {Kind::Io, {}, code}; }
  static ZevError path_not_found(std::string path) { return {Kind::PathNotFound, std::move(path), {}}; }

  // "WebView error: {}", "WebView is closed", "RunLoop is not initialized on the current
  // thread", "IO error: {}", "Path not found: {}".
  std::string display() const;
  bool operator==(const ZevError&) const = default;
};

}  // namespace zev

template <>
struct fmt::formatter<zev::ZevError> : fmt::formatter<std::string_view> {
  auto format(const zev::ZevError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
