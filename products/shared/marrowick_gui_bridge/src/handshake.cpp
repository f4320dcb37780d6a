/*
 * Turns the bytes of an HTTP upgrade request into the response to send back, without touching a
 * socket itself. RequestHeadReader::feed() collects and scans the bytes, hands the finished head
 * to parse_request_head(), and its request() then goes to answer_handshake(). That runs
 * check_gui_handshake() before looking at the WebSocket fields, and ends in a 101 response or,
 * through refuse(), in an HTTP error plus a log text. A refusal made by the reader is an
 * HttpRefusal, which refusal_response() turns into bytes. The random token is made here as well.
 */
#include "handshake.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "kalvor_digest/base64.hpp"
#include "kalvor_digest/sha1.hpp"
#include "marrowick_gui_bridge/browser.hpp"

namespace marrowick_gui_bridge {

namespace {

// ASCII letters only and independent of the locale, which is all that header names, host names and
// these tokens need.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Goes through all the bytes even after a mismatch, so the time taken does not tell how many
// leading characters of a guess were right. Different lengths return early.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) noexcept {
  // An empty name is no token, which is how a header line starting with its colon gets refused.
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a comma-separated field value lists `token` (without regard to case).
bool lists_token(std::string_view value, std::string_view token) noexcept {
  // Takes one element per turn. For "keep-alive, Upgrade" and "upgrade" the first turn compares
  // "keep-alive", the second "Upgrade" without its space, which matches. Without a comma,
  // substr(0, npos) is the whole remainder.
  while (true) {
    const auto comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

// A key is the base64 form of 16 bytes.
bool valid_websocket_key(std::string_view key) {
  const auto bytes = kalvor_digest::base64_decode(key);
  return bytes && bytes->size() == 16;
}

std::string_view reason_phrase(unsigned status) noexcept {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Builds both sides of a refusal: the response for the browser and the line for the log.
// `upgraded` keeps its default of false.
HandshakeAnswer refuse(const HttpRefusal& refused, std::string_view extra = {}) {
  HandshakeAnswer answer;
  answer.response = refusal_response(refused, extra);
  answer.refusal = fmt::format("refused with {} \"{}\"", refused.status, refused.text);
  return answer;
}

// A port of a URL: 1 to 5 digits, 1 to 65535.
bool valid_port(std::string_view digits) noexcept {
  // At most five digits keeps the sum below 100000, so it cannot overflow; 99999 gets this far and
  // fails the range test. Leading zeros pass: "00080" is 80.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value >= 1 && value <= 65535;
}

}  // namespace

std::string new_bridge_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom() may return fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on until all 16 are filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No kernel random source at all: refuse to run with a guessable token.
      throw std::runtime_error(fmt::format("getrandom failed: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  // Sets the version 4 and variant bits of a random UUID: a byte 6 of 0xAB becomes 0x4B, a byte 8
  // of 0xFF becomes 0xBF. 122 random bits remain.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits, 36 characters
  // in all.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

HttpRefusal http_refusal(unsigned status, std::string text) {
  return HttpRefusal{status, std::string(reason_phrase(status)), std::move(text)};
}

// The extra fields are inserted as they are between two header lines, so each of them must bring
// its own CRLF.
std::string refusal_response(const HttpRefusal& refusal, std::string_view extra_fields) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n{}Content-Length: {}\r\n\r\n{}",
      refusal.status, refusal.reason, extra_fields, refusal.text.size(), refusal.text);
}

std::expected<void, HttpRefusal> check_gui_handshake(std::string_view target, std::string_view expected_query,
                                                     std::string_view host, std::optional<std::string_view> origin,
                                                     std::uint16_t port) {
  const std::string port_text = fmt::format(":{}", port);
  // The port is required: for 8080, "localhost:8080" passes and plain "localhost" does not.
  // ends_with() comes first, so the subtraction in substr() cannot wrap on a short Host.
  const bool host_ok = host.ends_with(port_text) &&
                       (host.substr(0, host.size() - port_text.size()) == "127.0.0.1" ||
                        iequals(host.substr(0, host.size() - port_text.size()), "localhost"));
  if (!host_ok) {
    return std::unexpected(http_refusal(403, "Invalid Host"));
  }
  // A request without an Origin skips this check and still has to pass path and token.
  if (origin) {
    bool origin_ok = *origin == "zev-plugin://localhost";
    for (std::string_view scheme : {"http://", "https://"}) {
      if (!origin_ok && origin->starts_with(scheme)) {
        std::string_view rest = origin->substr(scheme.size());
        std::string_view name = rest;
        if (rest.starts_with("[::1]")) {
          name = "[::1]";
          rest.remove_prefix(5);
        } else {
          const auto colon = rest.find(':');
          name = rest.substr(0, colon);
          rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        }
        const bool loopback = name == "127.0.0.1" || name == "[::1]" || iequals(name, "localhost");
        // Any valid port will do, not just the bridge's own, so a page served from another local
        // port can connect. Other text behind the name is refused.
        const bool port_ok = rest.empty() || (rest[0] == ':' && valid_port(rest.substr(1)));
        origin_ok = loopback && port_ok;
      }
    }
    if (!origin_ok) {
      return std::unexpected(http_refusal(403, "Origin not allowed"));
    }
  }
  const auto mark = target.find('?');
  if (target.substr(0, mark) != "/") {
    return std::unexpected(http_refusal(404, "Not Found"));
  }
  // The whole query has to match, so an additional parameter is refused too. Testing for npos
  // first keeps `mark + 1` from wrapping to 0.
  if (mark == std::string_view::npos || !constant_time_equal(target.substr(mark + 1), expected_query)) {
    return std::unexpected(http_refusal(403, std::string(kInvalidTokenBody)));
  }
  return {};
}

// The views point into this object's fields, so they last only while it stays alive and unchanged.
std::vector<std::string_view> RequestHead::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [field, value] : fields) {
    if (iequals(field, name)) found.push_back(value);
  }
  return found;
}

std::expected<RequestHead, std::string> parse_request_head(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return std::unexpected(std::string("request head not complete"));
  // Relies on the ending checked above: the loop below stops at the first empty line, so a CRLF is
  // still there at each call and `end` is never npos.
  const auto next_line = [&head]() -> std::string_view {
    const auto end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    return line;
  };
  const auto has_control = [](std::string_view text) {
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) return true;
    }
    return false;
  };
  RequestHead request;
  const std::string_view line = next_line();
  if (has_control(line)) return std::unexpected(std::string("control character in the request head"));
  const auto first = line.find(' ');
  // Exactly two spaces are allowed. In "GET /?a HTTP/1.1" they are at 3 and 7, so the target is
  // the three characters from 4. Without a first space `second` is npos as well, and one test
  // covers both.
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return std::unexpected(std::string("bad request line"));
  }
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  request.version = line.substr(second + 1);
  if (!is_token(request.method) || request.target.empty() || !request.version.starts_with("HTTP/")) {
    return std::unexpected(std::string("bad request line"));
  }
  while (true) {
    const std::string_view field = next_line();
    if (field.empty()) break;
    if (has_control(field)) return std::unexpected(std::string("control character in the request head"));
    if (field.front() == ' ' || field.front() == '\t') return std::unexpected(std::string("folded header line"));
    // Splits at the first colon, so "Host: localhost:8080" keeps its port in the value. A space
    // before the colon ends up in the name and fails the token test.
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return std::unexpected(std::string("header field without a colon"));
    if (!is_token(field.substr(0, colon))) return std::unexpected(std::string("bad header field name"));
    request.fields.emplace_back(field.substr(0, colon), trim(field.substr(colon + 1)));
  }
  if (!head.empty()) return std::unexpected(std::string("bytes after the request head"));
  return request;
}

std::size_t RequestHeadReader::wanted() const noexcept {
  if (state_ != State::Reading) return 0;
  // One more than the limit, because it is the first byte beyond it that brings the 431. With
  // 16000 bytes collected this gives 385, with 16384 it gives 1, so a reading connection never
  // asks for 0.
  return kMaxHandshakeHeadBytes + 1 - std::min(input_.size(), kMaxHandshakeHeadBytes);
}

void RequestHeadReader::refuse(unsigned status, std::string text) {
  state_ = State::Refused;
  refusal_ = http_refusal(status, std::move(text));
}

RequestHeadReader::State RequestHeadReader::feed(std::string_view bytes) {
  // A refusal is final and later bytes are dropped. After a finished head they are still appended,
  // since rest() has to return them, but not scanned: frames are binary and would fail the checks
  // below.
  if (state_ == State::Refused) return state_;
  input_.append(bytes);
  if (state_ == State::Read) return state_;
  for (; scanned_ < input_.size(); ++scanned_) {
    const auto c = static_cast<unsigned char>(input_[scanned_]);
    // Indexes start at 0, so a head of exactly 16384 bytes is accepted and the byte after that is
    // refused.
    if (scanned_ >= kMaxHandshakeHeadBytes) {
      refuse(431, fmt::format("Request head above {} bytes", kMaxHandshakeHeadBytes));
      return state_;
    }
    const bool after_cr = scanned_ > 0 && input_[scanned_ - 1] == '\r';
    // Both or neither must hold: this is a line feed, and the byte before it was a carriage
    // return. The previous byte comes from input_, so a CRLF split between two reads works, and a
    // carriage return at the end waits for the next read.
    if ((c == '\n') != after_cr) {
      // A line feed without its carriage return, or a carriage return without its line feed.
      refuse(400, "Bad request: a line does not end in CRLF");
      return state_;
    }
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
      refuse(400, "Bad request: control character in the request head");
      return state_;
    }
    // Compares the last four bytes. "GET / HTTP/1.1" with its two line ends is 18 bytes: the match
    // comes at index 17 and head_size_ becomes 18.
    if (c == '\n' && scanned_ >= 3 && input_.compare(scanned_ - 3, 4, "\r\n\r\n") == 0) {
      head_size_ = scanned_ + 1;
      auto parsed = parse_request_head(std::string_view(input_).substr(0, head_size_));
      if (!parsed) {
        refuse(400, fmt::format("Bad request: {}", parsed.error()));
        return state_;
      }
      request_ = std::move(*parsed);
      state_ = State::Read;
      return state_;
    }
  }
  return state_;
}

// Hashes the key's text as it was sent, not its decoded bytes. The 20-byte digest becomes 28
// base64 characters.
std::string websocket_accept_key(std::string_view key) {
  const auto digest = kalvor_digest::sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  return kalvor_digest::base64(digest.data(), digest.size());
}

HandshakeAnswer answer_handshake(const RequestHead& request, std::string_view expected_query, std::uint16_t port) {
  // Only the first copy of a field would be checked if repeats were let through.
  const auto hosts = request.values("Host");
  const auto origins = request.values("Origin");
  if (hosts.size() != 1) return refuse(http_refusal(403, "Invalid Host"));
  if (origins.size() > 1) return refuse(http_refusal(403, "Origin not allowed"));
  auto checked = check_gui_handshake(request.target, expected_query, hosts[0],
                                     origins.empty() ? std::nullopt : std::optional<std::string_view>(origins[0]), port);
  if (!checked) return refuse(checked.error());

  // Looked at after the token, so a request without the right one gets its 403 and learns nothing
  // about the upgrade.
  const auto upgrade = request.values("Upgrade");
  const auto keys = request.values("Sec-WebSocket-Key");
  const auto versions = request.values("Sec-WebSocket-Version");
  bool connection_upgrade = false;
  // Connection may be repeated or hold a list such as "keep-alive, Upgrade", so one mention in any
  // copy is enough.
  for (auto value : request.values("Connection")) connection_upgrade = connection_upgrade || lists_token(value, "upgrade");
  if (request.method != "GET" || request.version != "HTTP/1.1" || upgrade.size() != 1 ||
      !lists_token(upgrade[0], "websocket") || !connection_upgrade) {
    return refuse(http_refusal(400, "Not a WebSocket handshake"));
  }
  if (versions.size() != 1 || versions[0] != "13") {
    // The extra field tells the client which version to retry with.
    return refuse(http_refusal(426, "Unsupported WebSocket version"), "Sec-WebSocket-Version: 13\r\n");
  }
  if (keys.size() != 1 || !valid_websocket_key(keys[0])) {
    return refuse(http_refusal(400, "Invalid Sec-WebSocket-Key"));
  }
  HandshakeAnswer answer;
  answer.upgraded = true;
  // Names no subprotocol or extension, so none is agreed and frames come uncompressed.
  answer.response = fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {}\r\n\r\n",
      websocket_accept_key(keys[0]));
  return answer;
}

}  // namespace marrowick_gui_bridge
