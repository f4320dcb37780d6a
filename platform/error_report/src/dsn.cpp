#include "platform_error_report/dsn.hpp"

#include <algorithm>
#include <charconv>

namespace platform_error_report {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view display(DsnError error) noexcept {
  switch (error) {
    case DsnError::Empty: return "the DSN is empty";
    case DsnError::BadScheme: return "the DSN's scheme is not http or https";
    case DsnError::MissingKey: return "the DSN has no public key";
    case DsnError::MissingHost: return "the DSN has no host";
    case DsnError::BadPort: return "the DSN's port is not a number from 1 to 65535";
    case DsnError::MissingProjectId: return "the DSN has no numeric project id";
  }
  return "the DSN is invalid";
}

std::expected<Dsn, DsnError> parse_dsn(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(DsnError::Empty);
  }
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::unexpected(DsnError::BadScheme);
  }
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "http" && dsn.scheme != "https") {
    return std::unexpected(DsnError::BadScheme);
  }
  std::string_view rest = text.substr(scheme_end + 3);
  const auto at = rest.find('@');
  const auto first_slash = rest.find('/');
  if (at == std::string_view::npos || (first_slash != std::string_view::npos && at > first_slash)) {
    return std::unexpected(DsnError::MissingKey);
  }
  std::string_view user = rest.substr(0, at);
  user = user.substr(0, user.find(':'));  // a secret key, if any, is not used
  if (user.empty()) {
    return std::unexpected(DsnError::MissingKey);
  }
  dsn.public_key = std::string(user);
  rest = rest.substr(at + 1);

  const auto path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(DsnError::MissingHost);
    }
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) {
        return std::unexpected(DsnError::BadPort);
      }
      port = after.substr(1);
      if (port.empty()) {
        return std::unexpected(DsnError::BadPort);
      }
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) {
      return std::unexpected(DsnError::BadPort);
    }
  }
  if (host.empty() || host == "[]") {
    return std::unexpected(DsnError::MissingHost);
  }
  dsn.host = std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    if (!all_digits(port) || port.size() > 5 ||
        std::from_chars(port.data(), port.data() + port.size(), value).ec != std::errc{} || value == 0 ||
        value > 65535) {
      return std::unexpected(DsnError::BadPort);
    }
    dsn.port = static_cast<std::uint16_t>(value);
  }
  // Drop a query or fragment, then a trailing slash; the last segment is the project.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  const auto last_slash = path.rfind('/');
  if (last_slash == std::string_view::npos) {
    return std::unexpected(DsnError::MissingProjectId);
  }
  const std::string_view project = path.substr(last_slash + 1);
  if (!all_digits(project)) {
    return std::unexpected(DsnError::MissingProjectId);
  }
  dsn.project_id = std::string(project);
  dsn.path = std::string(path.substr(0, last_slash));
  return dsn;
}

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (port) {
    url += ':' + std::to_string(*port);
  }
  url += path + "/api/" + project_id + "/envelope/";
  return url;
}

std::string Dsn::auth_header(std::string_view client_name) const {
  std::string header = "Sentry sentry_version=7, sentry_client=";
  header += client_name;
  header += ", sentry_key=" + public_key;
  return header;
}

}  // namespace platform_error_report
