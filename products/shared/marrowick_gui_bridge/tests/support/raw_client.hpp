// A WebSocket client over a plain socket, for the bridge's tests and measurements: it sends
// exactly the bytes it is told (floods, odd handshakes, silent connections) and every read
// has a deadline, so a bridge that stops answering fails a test instead of hanging it.
//
//     RawClient client = RawClient::connect(port);
//     auto head = client.handshake(target);          // "HTTP/1.1 101 ..." head or an error
//     client.send(masked_frame(Opcode::Text, R"([1,"get_plugin_info"])"));
//     auto frame = client.read_frame();              // {opcode, payload} or an error
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace marrowick_gui_bridge_test {

using namespace std::chrono_literals;
using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kReadLimit{10};

inline Deadline after(std::chrono::steady_clock::duration limit) { return std::chrono::steady_clock::now() + limit; }

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// One client frame, masked (with a fixed key) as a browser sends it.
std::string masked_frame(Opcode opcode, std::string_view payload, bool fin = true);
// A close frame's payload: the code in network order, then the reason.
std::string close_payload(std::uint16_t code, std::string_view reason = {});

std::string upgrade_request(std::uint16_t port, std::string_view target, std::string_view extra_headers = {});

// The kinds of frames a flooding client sends (one frame, and what it sends once before).
struct FloodKind {
  const char* name;
  std::string first;
  std::string frame;
};
std::vector<FloodKind> flood_kinds();
// As many of the kind's frames as fit in 64 KiB.
std::string flood_chunk(const FloodKind& kind);

struct ServerFrame {
  Opcode opcode = Opcode::Text;
  bool fin = true;
  std::string payload;
  std::uint16_t close_code() const;  // 0 unless a close frame carries one
};

class RawClient {
 public:
  // Blocking connect to 127.0.0.1:port; throws std::runtime_error on failure.
  static RawClient connect(std::uint16_t port, int receive_buffer = 0);
  RawClient() = default;
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&& other) noexcept;
  ~RawClient();

  int fd() const { return fd_; }
  // Sends everything before the deadline; false when the bridge closed or the time ran out.
  bool send(std::string_view bytes, Deadline deadline = after(kReadLimit));
  // Sends the upgrade request and reads the response head ("HTTP/1.1 101 ..." up to the
  // blank line).
  std::expected<std::string, std::string> handshake(std::string_view target, std::string_view extra_headers = {},
                                                    Deadline deadline = after(kReadLimit));
  // The response head (up to the blank line), and what the body holds when the bridge closes
  // (an end of stream; a reset is an error).
  std::expected<std::string, std::string> read_head(Deadline deadline = after(kReadLimit));
  std::expected<std::string, std::string> read_to_end(Deadline deadline = after(kReadLimit));
  std::expected<ServerFrame, std::string> read_frame(Deadline deadline = after(kReadLimit));
  // The next text message's payload, skipping nothing: any other frame is an error.
  std::expected<std::string, std::string> read_text(Deadline deadline = after(kReadLimit));
  // True when the bridge closed the socket (end of stream or reset) before the deadline;
  // what arrives meanwhile is discarded.
  bool wait_closed(Deadline deadline = after(kReadLimit));
  void close();
  // Closes with a reset, throwing away whatever has not been sent yet.
  void reset();

 private:
  // Ensures `count` buffered bytes; false on end of stream, error or deadline.
  std::expected<void, std::string> fill(std::size_t count, Deadline deadline);
  int fd_ = -1;
  std::string buffer_;
};

// Raises the soft limit of open files to at least `wanted` (up to the hard limit); the limit
// in force afterwards.
std::size_t raise_open_file_limit(std::size_t wanted);

}  // namespace marrowick_gui_bridge_test
