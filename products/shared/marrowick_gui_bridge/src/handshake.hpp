// The server side of the WebSocket opening handshake: a strict reader of the request head
// and the answer to it (101 with the accept key, or a refusal with its status and body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowick_gui_bridge {

inline constexpr std::size_t kMaxHandshakeHeadBytes = 16 * 1024;

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> fields;  // in order, repeats kept

  // Every value of the field (names compared without regard to case).
  std::vector<std::string_view> values(std::string_view name) const;
};

// A request head up to and including its blank line. Lines end in CRLF; no folded lines,
// no control characters, header names are tokens.
std::expected<RequestHead, std::string> parse_request_head(std::string_view head);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64 of the SHA-1 of the key and the
// protocol's fixed GUID.
std::string websocket_accept_key(std::string_view key);

struct HandshakeAnswer {
  std::string response;  // the bytes to send
  bool upgraded = false;
  std::string refusal;   // why it was refused, for the log
};

// The answer to a browser's request: token, Host and Origin first (403 with the refusal's
// text), then the WebSocket upgrade itself (400, or 426 for another protocol version).
// A repeated Host, Origin or WebSocket field is refused like a wrong one.
HandshakeAnswer answer_handshake(const RequestHead& request, std::string_view expected_query, std::uint16_t port);

}  // namespace marrowick_gui_bridge
