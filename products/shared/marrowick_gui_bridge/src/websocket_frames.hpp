// The WebSocket framing of the bridge's server side: an incremental reader of a browser's
// frames that hands them over one at a time (so that a tick can count every frame it
// handles), and the writer of the plug-in's unmasked frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace marrowick_gui_bridge::ws {

enum class Opcode : std::uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidPayload = 1007;
inline constexpr std::uint16_t kClosePolicyViolation = 1008;
inline constexpr std::uint16_t kCloseMessageTooBig = 1009;

// One frame read from the browser.
struct Frame {
  enum class Kind {
    TextMessage,  // the last frame of a text message; `payload` is the whole message
    Data,         // any other data frame (a fragment, or a binary message, which is discarded)
    Ping,         // `payload` is the ping's application data
    Pong,
    Close,        // `close_code` (0 when none was given) and the reason in `payload`
  };
  Kind kind = Kind::Data;
  std::string payload;
  std::uint16_t close_code = 0;
};

// Why the connection fails: the close code to send and a description for the log.
struct FrameError {
  std::uint16_t close_code = kCloseProtocolError;
  std::string text;
};

class FrameReader {
 public:
  FrameReader(std::size_t max_message_bytes, std::size_t max_frame_bytes)
      : max_message_(max_message_bytes), max_frame_(max_frame_bytes) {}

  // Consumes bytes from the front of `input` until one frame is complete (returned, with the
  // rest of `input` left unread) or `input` is used up (nothing returned, all consumed).
  // After an error the reader is not used again.
  std::expected<std::optional<Frame>, FrameError> next(std::string_view& input);

 private:
  std::expected<void, FrameError> begin_frame();
  std::expected<std::optional<Frame>, FrameError> end_frame();

  std::size_t max_message_;
  std::size_t max_frame_;
  unsigned char header_[14]{};
  std::size_t header_size_ = 0;
  bool in_payload_ = false;
  Opcode opcode_ = Opcode::Continuation;
  bool fin_ = false;
  unsigned char mask_[4]{};
  std::size_t mask_index_ = 0;
  std::uint64_t remaining_ = 0;
  // The message in progress (text or binary) across fragments.
  bool in_message_ = false;
  bool message_is_text_ = false;
  std::size_t message_size_ = 0;
  std::string message_;
  std::string control_;
};

// A complete unmasked frame header for a payload of `size` bytes (fin set).
std::string frame_header(Opcode opcode, std::size_t size);
// A complete unmasked close frame.
std::string close_frame(std::uint16_t code, std::string_view reason);

}  // namespace marrowick_gui_bridge::ws
