// The server side of the WebSocket opening handshake: a strict reader of the request head
// and the answer to it (101 with the accept key, or a refusal with its status and body).
// Every refused request gets an HTTP answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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
  bool operator==(const RequestHead&) const = default;
};

// A request head up to and including its blank line. Lines end in CRLF; no folded lines,
// no control characters, header names are tokens.
std::expected<RequestHead, std::string> parse_request_head(std::string_view head);

// An HTTP refusal: the status, its reason phrase and a short text for the body (and the log).
struct HttpRefusal {
  unsigned status = 400;
  std::string reason;
  std::string text;
  bool operator==(const HttpRefusal&) const = default;
};
// A refusal with the status's own reason phrase.
HttpRefusal http_refusal(unsigned status, std::string text);
// The whole response for a refusal (plain text, "Connection: close"), with extra header lines.
std::string refusal_response(const HttpRefusal& refusal, std::string_view extra_fields = {});

// Collects a request head from a connection's reads, however they are split: every byte is
// looked at once, in order, and the first of these decides:
//   a line end other than CRLF, or a control character  -> refused, 400
//   the blank line that ends the head                    -> the head is read (400 when it is
//                                                           not a valid request head)
//   more than kMaxHandshakeHeadBytes without its end     -> refused, 431
// Bytes after the head (frames the browser sent right behind it) are kept.
//
//     RequestHeadReader reader;
//     reader.feed(bytes);     // again with every read while reader.state() == Reading
class RequestHeadReader {
 public:
  enum class State { Reading, Read, Refused };

  State feed(std::string_view bytes);
  State state() const noexcept { return state_; }
  // How many more bytes can still change the outcome (a read need not ask for more).
  std::size_t wanted() const noexcept;
  bool empty() const noexcept { return input_.empty(); }
  // Read: the request and what followed it.
  const RequestHead& request() const noexcept { return request_; }
  std::string_view rest() const noexcept { return std::string_view(input_).substr(head_size_); }
  // Refused: why.
  const HttpRefusal& refusal() const noexcept { return refusal_; }

 private:
  void refuse(unsigned status, std::string text);

  State state_ = State::Reading;
  std::string input_;
  std::size_t scanned_ = 0;
  std::size_t head_size_ = 0;
  RequestHead request_;
  HttpRefusal refusal_;
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64 of the SHA-1 of the key and the
// protocol's fixed GUID.
std::string websocket_accept_key(std::string_view key);

// Whether the handshake's Host, Origin, path and query are acceptable: 403 for another Host
// ("Invalid Host"), an Origin that is not a loopback one or the embedded page's own ("Origin
// not allowed"), or a wrong token ("Invalid GUI token"); 404 for any path but "/".
std::expected<void, HttpRefusal> check_gui_handshake(std::string_view target, std::string_view expected_query,
                                                     std::string_view host, std::optional<std::string_view> origin,
                                                     std::uint16_t port);

struct HandshakeAnswer {
  std::string response;  // the bytes to send
  bool upgraded = false;
  std::string refusal;   // why it was refused, for the log
};

// The answer to a browser's request: Host, Origin, path and token first, then the WebSocket
// upgrade itself (400, or 426 for another protocol version). A repeated Host, Origin or
// WebSocket field is refused like a wrong one.
HandshakeAnswer answer_handshake(const RequestHead& request, std::string_view expected_query, std::uint16_t port);

}  // namespace marrowick_gui_bridge
