/*
 * Builds masked WebSocket frames and drives a loopback TCP socket with them, byte for byte.
 * Received bytes collect in one buffer: fill appends to it, and the readers take complete heads or
 * frames from its front, leaving any surplus for the next call. A connection therefore starts with
 * connect, then handshake, then frames, and bytes that arrive together with the response head are
 * not lost. Waits for sending and receiving are computed from the caller's deadline, and failures
 * come back as text that some callers compare.
 */
#include "support/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace marrowick_gui_bridge_test {

namespace {

// A fixed key makes equal payloads give equal frames, so a flood can repeat one prepared frame.
constexpr unsigned char kMask[4] = {0x37, 0xfa, 0x21, 0x3d};

// A deadline already past gives 0, since a negative timeout would make poll wait without limit.
// The upper bound of one minute keeps the value well inside an int.
int remaining_ms(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace

std::string masked_frame(Opcode opcode, std::string_view payload, bool fin) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0x00) | static_cast<unsigned>(opcode));
  // Three length forms exist, each with the mask bit 0x80 set in the second byte. A payload of 5
  // bytes gives 0x85; one of 200 gives 0xFE, 0x00, 0xC8; above 65535 the length takes eight bytes,
  // highest first.
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  frame.append(reinterpret_cast<const char*>(kMask), 4);
  // The key repeats every four payload bytes, counted from the start of the payload rather than of
  // the frame.
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ kMask[i % 4]);
  return frame;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string payload;
  // High byte first: code 1000 is 0x03E8 and becomes 0x03, 0xE8.
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  payload += reason;
  return payload;
}

// In the "fragments" kind the first frame opens a text message without the final bit, and the
// repeated continuation frames never set it either, so the message grows without ending. The other
// kinds need no opening frame.
std::vector<FloodKind> flood_kinds() {
  return {
      {"pong", {}, masked_frame(Opcode::Pong, "")},
      {"ping", {}, masked_frame(Opcode::Ping, "p")},
      {"binary", {}, masked_frame(Opcode::Binary, "0123456789")},
      {"empty binary", {}, masked_frame(Opcode::Binary, "")},
      {"fragments", masked_frame(Opcode::Text, "[", false), masked_frame(Opcode::Continuation, " ", false)},
  };
}

// Only whole frames are added, so chunks can be sent back to back. An empty pong takes 6 bytes (2
// of header, 4 of mask), which gives 10922 frames or 65532 bytes. The kind's frame must not be
// empty, or the loop would not end.
std::string flood_chunk(const FloodKind& kind) {
  std::string chunk;
  while (chunk.size() + kind.frame.size() <= 64 * 1024) chunk += kind.frame;
  return chunk;
}

// `extra_headers` must be complete lines, each ending in CRLF, because the blank line that closes
// the head follows directly.
std::string upgrade_request(std::uint16_t port, std::string_view target, std::string_view extra_headers) {
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n{}\r\n",
      target, port, extra_headers);
}

std::uint16_t ServerFrame::close_code() const {
  if (opcode != Opcode::Close || payload.size() < 2) return 0;
  // The casts stop a byte such as 0xE8 from being sign-extended where char is signed, which would
  // overwrite the high byte.
  return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]));
}

RawClient RawClient::connect(std::uint16_t port, int receive_buffer) {
  RawClient client;
  client.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client.fd_ < 0) throw std::runtime_error(fmt::format("socket: {}", std::strerror(errno)));
  // The size is set before connecting because TCP agrees on window scaling during its handshake.
  if (receive_buffer > 0) {
    ::setsockopt(client.fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Throwing here does not leak the socket: `client` already owns it and closes it on unwinding.
    throw std::runtime_error(fmt::format("connect: {}", std::strerror(errno)));
  }
  // Without Nagle's delay small frames leave at once, even while earlier data is unacknowledged.
  const int one = 1;
  ::setsockopt(client.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return client;
}

// The source is left with -1, so its destructor does not close the socket that moved here.
RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

RawClient& RawClient::operator=(RawClient&& other) noexcept {
  // Without this check a self-move would close the very socket it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::reset() {
  if (fd_ < 0) return;
  // Lingering switched on with a time of zero makes close drop unsent data and send a reset
  // instead of an orderly end.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

bool RawClient::send(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. MSG_DONTWAIT returns when the send buffer is full, so the
    // deadline can be checked.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      // The deadline counts only while the socket accepts nothing; bytes the kernel takes at once
      // are sent even after it. Each wait lasts at most 50 ms before sending is tried again.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      ::poll(&p, 1, std::min(remaining_ms(deadline), 50));
      continue;
    }
    return false;
  }
  return true;
}

std::expected<void, std::string> RawClient::fill(std::size_t count, Deadline deadline) {
  char chunk[65536];
  // Enough buffered bytes means success without touching the socket, even after the deadline. One
  // recv may bring more than asked for, and the rest stays buffered.
  while (buffer_.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected(std::string("timed out"));
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    // read_to_end compares this text and wait_closed compares "timed out", so both strings must
    // change together with their callers.
    if (got == 0) return std::unexpected(std::string("end of stream"));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  return {};
}

std::expected<std::string, std::string> RawClient::handshake(std::string_view target, std::string_view extra_headers,
                                                             Deadline deadline) {
  // Despite its name this receives the peer's address, whose port the Host header has to carry.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getpeername(fd_, reinterpret_cast<sockaddr*>(&local), &length);
  if (!send(upgrade_request(ntohs(local.sin_port), target, extra_headers), deadline)) {
    return std::unexpected(std::string("request not sent"));
  }
  return read_head(deadline);
}

std::expected<std::string, std::string> RawClient::read_head(Deadline deadline) {
  while (true) {
    if (const auto end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = buffer_.substr(0, end + 4);
      buffer_.erase(0, end + 4);
      return head;
    }
    // Asking for one byte more than is buffered forces at least one new read.
    if (auto more = fill(buffer_.size() + 1, deadline); !more) return std::unexpected(more.error());
  }
}

std::expected<std::string, std::string> RawClient::read_to_end(Deadline deadline) {
  while (true) {
    auto more = fill(buffer_.size() + 1, deadline);
    if (!more) {
      // Only an orderly end makes the body complete; on a reset or timeout the bytes read so far
      // stay in the buffer.
      if (more.error() != "end of stream") return std::unexpected(more.error());
      return std::exchange(buffer_, {});
    }
  }
}

std::expected<ServerFrame, std::string> RawClient::read_frame(Deadline deadline) {
  // Nothing is removed from the buffer until the whole frame is there, so a timeout midway leaves
  // the frame intact for a later call.
  if (auto head = fill(2, deadline); !head) return std::unexpected(head.error());
  const auto b0 = static_cast<unsigned char>(buffer_[0]);
  const auto b1 = static_cast<unsigned char>(buffer_[1]);
  if (b1 & 0x80) return std::unexpected(std::string("masked frame from the server"));
  std::size_t header = 2;
  std::uint64_t length = b1 & 0x7F;
  // 126 announces two length bytes and 127 announces eight, so the header is 4 or 10 bytes long.
  // The bytes 0x7E 0x01 0x00 give a length of 256.
  if (length == 126) header = 4;
  if (length == 127) header = 10;
  if (auto more = fill(header, deadline); !more) return std::unexpected(more.error());
  if (header > 2) {
    length = 0;
    for (std::size_t i = 2; i < header; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[i]);
  }
  if (auto more = fill(header + length, deadline); !more) return std::unexpected(more.error());
  ServerFrame frame;
  frame.fin = (b0 & 0x80) != 0;
  frame.opcode = static_cast<Opcode>(b0 & 0x0F);
  frame.payload = buffer_.substr(header, length);
  buffer_.erase(0, header + length);
  return frame;
}

std::expected<std::string, std::string> RawClient::read_text(Deadline deadline) {
  auto frame = read_frame(deadline);
  if (!frame) return std::unexpected(frame.error());
  // A fragment is refused too, since its payload would be only part of a message. The refused
  // frame is already consumed, and the close code in the error shows why the bridge hung up.
  if (frame->opcode != Opcode::Text || !frame->fin) {
    return std::unexpected(fmt::format("frame of opcode {} (close code {}) instead of a text message",
                                       static_cast<int>(frame->opcode), frame->close_code()));
  }
  return std::move(frame->payload);
}

bool RawClient::wait_closed(Deadline deadline) {
  while (true) {
    // The buffer has to be emptied on each round, or the byte already there would satisfy fill and
    // the loop would never read the socket.
    buffer_.clear();
    auto more = fill(1, deadline);
    if (!more) return more.error() != "timed out";
  }
}

std::size_t raise_open_file_limit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // The limit is only ever raised. With a soft limit of 1024, a hard limit of 4096 and 10000
  // wanted, it becomes 4096; reading it again reports what really holds if the change was refused.
  // 0 means the limit could not be read.
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

}  // namespace marrowick_gui_bridge_test
