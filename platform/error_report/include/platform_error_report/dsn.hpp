// The address of an error-reporting project: a DSN of the form
//
//     {scheme}://{public_key}[:{secret}]@{host}[:{port}]/[{path}/]{project_id}
//
//     auto dsn = platform_error_report::parse_dsn(text);
//     if (!dsn) { log(dsn.error().display()); }   // the DSN text itself is never logged
//     dsn->envelope_url();                         // "https://host/api/42/envelope/"
//
// The DSN holds the project's public key: callers must not write it to logs or files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform_error_report {

enum class DsnError : std::uint8_t { Empty, BadScheme, MissingKey, MissingHost, BadPort, MissingProjectId };

// A short description that never quotes the DSN.
std::string_view display(DsnError error) noexcept;

struct Dsn {
  std::string scheme;       // "http" or "https"
  std::string public_key;
  std::string host;         // as written, IPv6 addresses with their brackets
  std::optional<std::uint16_t> port;
  std::string path;         // "" or "/prefix" (no trailing slash)
  std::string project_id;   // decimal digits

  // {scheme}://{host}[:{port}]{path}/api/{project_id}/envelope/
  std::string envelope_url() const;
  // The X-Sentry-Auth header value (without the header name).
  std::string auth_header(std::string_view client_name) const;

  friend bool operator==(const Dsn&, const Dsn&) = default;
};

std::expected<Dsn, DsnError> parse_dsn(std::string_view text);

}  // namespace platform_error_report
