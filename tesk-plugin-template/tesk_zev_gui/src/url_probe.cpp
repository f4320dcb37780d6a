/*
 * Checks whether a URL's server accepts a TCP connection before a web view is sent there, and
 * builds the page shown when it does not. probe_url parses the URL, turns a literal address or
 * "localhost" into socket addresses and tries them in turn within one shared time budget. Other
 * host names and schemes other than http and https are passed over without a connection. A failure
 * carries the target and the reason, which url_error_page puts into its HTML along with a retry
 * button.
 */
#include "tesk_zev_gui/url_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform_os/unique_fd.hpp"
#include "tesk_zev_gui/session.hpp"

namespace tesk_zev_gui {

namespace {

using Clock = std::chrono::steady_clock;

// For a scheme other than http and https only `scheme` is filled in. An absent `port` means the
// URL named none, and probe_url then picks the scheme's default.
struct ParsedUrl {
  std::string scheme;
  std::string host;  // IPv6 without brackets
  bool ipv6_literal = false;
  std::optional<std::uint16_t> port;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The parts the probe needs of an absolute URL; the reason when it is not one.
std::expected<ParsedUrl, std::string> parse_url(std::string_view url) {
  // A scheme has to start with a letter and be followed by a colon, so "/index.html" and ":80" are
  // both refused as relative.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::unexpected(std::string("relative URL without a base"));
  }
  ParsedUrl parsed;
  parsed.scheme = lower(url.substr(0, colon));
  for (char c : parsed.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::unexpected(std::string("relative URL without a base"));
    }
  }
  if (parsed.scheme != "http" && parsed.scheme != "https") {
    return parsed;  // not probed; its form is not checked here
  }
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
    rest.remove_prefix(1);
  }
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  // Drops user information, so that a colon in it is not taken for the port:
  // "user:pw@localhost:3000" leaves "localhost:3000". The last '@' counts, as a password may hold
  // one itself.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(std::string("invalid IPv6 address"));
    }
    // For "[::1]:3000" the bracket closes at index 4, the host is the three characters "::1", and
    // ":3000" is left over for the port.
    parsed.host = std::string(authority.substr(1, close - 1));
    parsed.ipv6_literal = true;
    in6_addr address{};
    if (::inet_pton(AF_INET6, parsed.host.c_str(), &address) != 1) {
      return std::unexpected(std::string("invalid IPv6 address"));
    }
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::unexpected(std::string("invalid IPv6 address"));
      }
      port_text = after.substr(1);
    }
  } else {
    // Without a colon the position is npos, and the substr below then takes the whole authority as
    // the host.
    const auto port_colon = authority.rfind(':');
    parsed.host = lower(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) {
      port_text = authority.substr(port_colon + 1);
    }
  }
  if (parsed.host.empty()) {
    return std::unexpected(std::string("empty host"));
  }
  if (!port_text.empty()) {
    unsigned value = 0;
    for (char c : port_text) {
      // The range is tested after each digit, so `value` cannot overflow however long the text is:
      // "65536" reaches 6553, then 65536, and is refused.
      if (!std::isdigit(static_cast<unsigned char>(c)) || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
        return std::unexpected(std::string("invalid port number"));
      }
    }
    parsed.port = static_cast<std::uint16_t>(value);
  }
  return parsed;
}

// One address to try. The storage fits either family, so `length` has to carry the size of the one
// actually stored; try_connect passes it to connect and reads the family from the address.
struct Candidate {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;  // "127.0.0.1", "[::1]"
};

Candidate ipv4(const in_addr& address, std::uint16_t port) {
  Candidate candidate;
  auto* in = reinterpret_cast<sockaddr_in*>(&candidate.address);
  in->sin_family = AF_INET;
  // The port goes into the address in network byte order.
  in->sin_port = htons(port);
  in->sin_addr = address;
  candidate.length = sizeof(sockaddr_in);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  candidate.text = text;
  return candidate;
}

Candidate ipv6(const in6_addr& address, std::uint16_t port) {
  Candidate candidate;
  auto* in = reinterpret_cast<sockaddr_in6*>(&candidate.address);
  in->sin6_family = AF_INET6;
  in->sin6_port = htons(port);
  in->sin6_addr = address;
  candidate.length = sizeof(sockaddr_in6);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &address, text, sizeof text);
  candidate.text = fmt::format("[{}]", text);
  return candidate;
}

// Connects within `remaining`; the system's text of the failure.
std::optional<std::string> try_connect(const Candidate& candidate, std::chrono::milliseconds remaining) {
  // The socket is non-blocking, so connect returns at once and the wait can be limited by poll. An
  // empty result means connected; the connection itself is not used for any request.
  const platform_os::UniqueFd connection(
      ::socket(candidate.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!connection) {
    return std::string(std::strerror(errno));
  }
  std::optional<std::string> failure;
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&candidate.address), candidate.length) != 0) {
    // Anything but EINPROGRESS is a final answer, such as a network that cannot be reached.
    if (errno != EINPROGRESS) {
      failure = std::strerror(errno);
    } else {
      // The socket becomes writable when the attempt ends, whether it succeeded or not, so
      // SO_ERROR has to be read to tell a connection from a refusal.
      pollfd waiting{connection.get(), POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(remaining.count()));
      int error = 0;
      socklen_t length = sizeof error;
      if (ready == 0) {
        // poll reports a timeout by returning 0 and sets no errno, so the text is taken from
        // ETIMEDOUT directly.
        failure = std::strerror(ETIMEDOUT);
      } else if (ready < 0 || ::getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        failure = std::strerror(errno);
      } else if (error != 0) {
        failure = std::strerror(error);
      }
    }
  }
  return failure;
}

}  // namespace

// An unparsable URL fails without any connection. Otherwise the first address that connects ends
// the probe, and it fails only when none does. An HTTP error status does not matter, since nothing
// is sent.
UrlProbe probe_url(std::string_view url, std::chrono::milliseconds budget) {
  auto parsed = parse_url(url);
  if (!parsed) {
    return {true, std::string(url), fmt::format("URL parse failed: {}", parsed.error())};
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return {};
  }
  const std::uint16_t port = parsed->port.value_or(parsed->scheme == "http" ? 80 : 443);
  std::vector<Candidate> candidates;
  in_addr v4{};
  in6_addr v6{};
  if (parsed->host == "localhost") {
    ::inet_pton(AF_INET, "127.0.0.1", &v4);
    ::inet_pton(AF_INET6, "::1", &v6);
    // A local server may listen on only one of the two loopback addresses, so both are tried, IPv4
    // first.
    candidates = {ipv4(v4, port), ipv6(v6, port)};
  } else if (parsed->ipv6_literal && ::inet_pton(AF_INET6, parsed->host.c_str(), &v6) == 1) {
    // parse_url has already accepted this literal; the call in the condition is what fills `v6`.
    candidates = {ipv6(v6, port)};
  } else if (!parsed->ipv6_literal && ::inet_pton(AF_INET, parsed->host.c_str(), &v4) == 1) {
    candidates = {ipv4(v4, port)};
  } else {
    return {};  // a host name: loaded as given, without a name lookup
  }
  const std::string host_text =
      parsed->host == "localhost" ? parsed->host : (candidates.front().text);
  UrlProbe probe{false, fmt::format("{}:{}", host_text, port), {}};
  std::vector<std::string> records;
  const auto start = Clock::now();
  for (const auto& candidate : candidates) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The budget covers the candidates together. With 300 ms and 120 ms spent, the next one gets
    // 180 ms. Stopping at zero also keeps a negative timeout from poll, which would wait without
    // limit.
    if (spent >= budget) {
      records.push_back(fmt::format("{}: probe timeout elapsed", candidate.text));
      break;
    }
    auto failure = try_connect(candidate, budget - spent);
    if (!failure) {
      return probe;
    }
    records.push_back(fmt::format("{}: {}", candidate.text, *failure));
  }
  probe.failed = true;
  probe.error = fmt::format("{}", fmt::join(records, "; "));
  return probe;
}

std::string url_error_page(std::string_view url, std::string_view target, std::string_view error) {
  // A format string, so the braces of the CSS and script are doubled and only {0} to {4} are
  // filled in. The URL goes in twice, HTML-escaped as visible text and script-escaped as the
  // literal that the retry uses. The retry fetches with "no-cors", which succeeds on any response
  // whatever its status, and then replaces the page with the URL. kUrlProbeBudget is both the
  // timeout shown and the limit on that fetch.
  return fmt::format(R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Failed to load URL</title>
<style>
  :root {{ color-scheme: dark; }}
  body {{ margin: 0; background: #111; color: #eee; font-family: system-ui, sans-serif; }}
  main {{ width: min(680px, 100vw); margin: 0 auto; padding: 24px; box-sizing: border-box; }}
  h1 {{ font-size: 20px; font-weight: 650; margin: 0 0 18px; }}
  dl {{ margin: 0; }}
  dt {{ font-size: 12px; font-weight: bold; text-transform: uppercase; color: #aaa; margin: 14px 0 5px; }}
  dd {{ margin: 0; }}
  code, pre {{ font-family: ui-monospace, monospace; font-size: 12px; overflow-wrap: anywhere; }}
  pre {{ white-space: pre-wrap; padding: 10px; border: 1px solid #3a3a3a; background: #181818; margin: 0; }}
  button {{ height: 32px; margin-top: 20px; padding: 0 14px; border: 1px solid #666; border-radius: 4px;
           background: #2b2b2b; color: #fff; cursor: pointer; }}
  button:hover {{ background: #383838; }}
  button:disabled {{ cursor: default; opacity: 0.65; }}
</style>
</head>
<body>
<main>
<h1>Failed to load URL</h1>
<dl>
<dt>URL</dt><dd><code>{0}</code></dd>
<dt>Probe target</dt><dd><code>{1}</code></dd>
<dt>Timeout</dt><dd><code>{2} ms</code></dd>
<dt>Error</dt><dd><pre id="error">{3}</pre></dd>
</dl>
<button id="retry">Retry</button>
</main>
<script>
const url = "{4}";
const timeoutMs = {2};
const button = document.getElementById("retry");
button.addEventListener("click", async () => {{
  button.disabled = true;
  button.textContent = "Retrying...";
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {{
    await fetch(url, {{ method: "GET", mode: "no-cors", cache: "no-store", signal: controller.signal }});
    clearTimeout(timer);
    location.replace(url);
  }} catch (error) {{
    clearTimeout(timer);
    document.getElementById("error").textContent = "Retry failed: " + (error && error.message ? error.message : String(error));
    button.disabled = false;
    button.textContent = "Retry";
  }}
}});
</script>
</body>
</html>
)page",
                     escape_html(url), escape_html(target), kUrlProbeBudget.count(), escape_html(error),
                     escape_js_string(url));
}

}  // namespace tesk_zev_gui
