/*
 * Reads a browser's WebSocket frames from input that may be cut anywhere, and builds the headers
 * and close frames sent back. FrameReader::next collects a header byte by byte, begin_frame checks
 * it and prepares for the payload, and end_frame turns the finished payload into a Frame. All
 * progress is kept in members, so one frame may span many calls. control_ and message_ are
 * separate because a ping may arrive between the fragments of a text message.
 */
#include "websocket_frames.hpp"

#include <kalvor_json/utf8.hpp>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace marrowick_gui_bridge::ws {

namespace {

// Control opcodes are those with the top bit of the four-bit field set.
bool is_control(Opcode opcode) noexcept { return static_cast<std::uint8_t>(opcode) >= 0x8; }

bool known_opcode(std::uint8_t opcode) noexcept { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA); }

// Close codes a peer may send (RFC 6455, 7.4): the defined ones that are not reserved for
// local use, and the ranges for libraries and applications.
bool valid_close_code(std::uint16_t code) noexcept {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

std::unexpected<FrameError> fail(std::uint16_t code, std::string text) {
  return std::unexpected(FrameError{code, std::move(text)});
}

}  // namespace

std::expected<std::optional<Frame>, FrameError> FrameReader::next(std::string_view& input) {
  while (!input.empty()) {
    if (!in_payload_) {
      // The header: 2 bytes, then the extended length and the masking key.
      header_[header_size_++] = static_cast<unsigned char>(input.front());
      input.remove_prefix(1);
      std::size_t wanted = 2;
      if (header_size_ >= 2) {
        const unsigned length = header_[1] & 0x7F;
        // The length is worked out anew for each byte once the second is in: 6 bytes for a short
        // frame, 8 with a 16-bit length and 14 with a 64-bit one, which just fills header_.
        wanted = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
      }
      if (header_size_ == 2) {
        // Checked as early as possible, before a hostile length is even read.
        if ((header_[0] & 0x70) != 0) return fail(kCloseProtocolError, "reserved bits set in a frame");
        if (!known_opcode(header_[0] & 0x0F)) return fail(kCloseProtocolError, "unknown frame opcode");
        if ((header_[1] & 0x80) == 0) return fail(kCloseProtocolError, "unmasked frame from the browser");
      }
      if (header_size_ < wanted) continue;
      if (auto begun = begin_frame(); !begun) return std::unexpected(begun.error());
      // A frame without payload is complete already; waiting for another byte would hold it back
      // until the next frame came.
      if (remaining_ > 0) continue;
      return end_frame();
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
    // Binary payload has no sink: it is counted and dropped without being stored. A continuation
    // follows the kind of the message it belongs to.
    std::string* sink = is_control(opcode_) ? &control_ : (in_message_ && message_is_text_ ? &message_ : nullptr);
    if (sink != nullptr) {
      const std::size_t start = sink->size();
      sink->append(input.data(), take);
      // Only the bytes just appended are unmasked. mask_index_ runs on across calls, so payload
      // byte 5 uses mask byte 1 even if the input was cut before it.
      for (std::size_t i = start; i < sink->size(); ++i) {
        (*sink)[i] = static_cast<char>((*sink)[i] ^ static_cast<char>(mask_[mask_index_++ & 3]));
      }
    }
    input.remove_prefix(take);
    remaining_ -= take;
    if (remaining_ == 0) return end_frame();
  }
  return std::optional<Frame>{};
}

std::expected<void, FrameError> FrameReader::begin_frame() {
  fin_ = (header_[0] & 0x80) != 0;
  opcode_ = static_cast<Opcode>(header_[0] & 0x0F);
  std::uint64_t length = header_[1] & 0x7F;
  std::size_t at = 2;
  if (length == 126) {
    // Lengths are big-endian: 0x01 0x2C is 300. A value below 126 would have fitted into the
    // second header byte and is refused.
    length = (std::uint64_t{header_[2]} << 8) | header_[3];
    at = 4;
    if (length < 126) return fail(kCloseProtocolError, "frame length not in its shortest form");
  } else if (length == 127) {
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | header_[i];
    at = 10;
    if (length >> 63) return fail(kCloseProtocolError, "frame length out of range");
    if (length <= 0xFFFF) return fail(kCloseProtocolError, "frame length not in its shortest form");
  }
  std::copy_n(header_ + at, 4, mask_);
  mask_index_ = 0;
  // The header bytes stay readable for this call, but the next header is written from the start
  // again.
  header_size_ = 0;
  in_payload_ = true;
  remaining_ = length;

  // Control frames return before the message state is touched, so a ping leaves a fragmented
  // message as it was.
  if (is_control(opcode_)) {
    if (!fin_) return fail(kCloseProtocolError, "fragmented control frame");
    if (length > 125) return fail(kCloseProtocolError, "control frame above 125 bytes");
    control_.clear();
    return {};
  }
  if (length > max_frame_) {
    return fail(kCloseMessageTooBig, fmt::format("frame of {} bytes above the limit of {}", length, max_frame_));
  }
  if (opcode_ == Opcode::Continuation) {
    if (!in_message_) return fail(kCloseProtocolError, "continuation frame without a message");
  } else {
    if (in_message_) return fail(kCloseProtocolError, "new message inside a fragmented message");
    in_message_ = true;
    message_is_text_ = opcode_ == Opcode::Text;
    // The size is tracked apart from message_, because binary messages are limited too although
    // nothing of them is stored.
    message_size_ = 0;
    message_.clear();
  }
  // message_size_ never exceeds max_message_, so the subtraction cannot wrap, while adding a huge
  // length could. With a limit of 100 and 60 announced so far, 40 more pass and 41 fail.
  if (length > max_message_ - message_size_) {
    return fail(kCloseMessageTooBig, fmt::format("message above the limit of {} bytes", max_message_));
  }
  message_size_ += static_cast<std::size_t>(length);
  return {};
}

std::expected<std::optional<Frame>, FrameError> FrameReader::end_frame() {
  in_payload_ = false;
  Frame frame;
  switch (opcode_) {
    case Opcode::Ping:
      frame.kind = Frame::Kind::Ping;
      frame.payload = std::move(control_);
      break;
    case Opcode::Pong:
      frame.kind = Frame::Kind::Pong;
      break;
    case Opcode::Close:
      frame.kind = Frame::Kind::Close;
      // A close payload is either empty, which leaves close_code at 0, or starts with a two-byte
      // code: 0x03 0xE8 is 1000.
      if (control_.size() == 1) return fail(kCloseProtocolError, "close frame with a one-byte payload");
      if (control_.size() >= 2) {
        frame.close_code = static_cast<std::uint16_t>((static_cast<unsigned char>(control_[0]) << 8) |
                                                      static_cast<unsigned char>(control_[1]));
        if (!valid_close_code(frame.close_code)) return fail(kCloseProtocolError, "invalid close code");
        frame.payload = control_.substr(2);
        if (!kalvor_json::is_valid_utf8(frame.payload)) return fail(kCloseInvalidPayload, "close reason is not UTF-8");
      }
      break;
    default:
      frame.kind = Frame::Kind::Data;
      // A fragment that is not the last is returned as Data with an empty payload. UTF-8 is
      // checked only on the whole message, as a character may be split between two fragments.
      if (fin_) {
        in_message_ = false;
        if (message_is_text_) {
          if (!kalvor_json::is_valid_utf8(message_)) return fail(kCloseInvalidPayload, "text message is not UTF-8");
          frame.kind = Frame::Kind::TextMessage;
          frame.payload = std::move(message_);
          // A moved-from string has no guaranteed content, so it is emptied explicitly; control_
          // is cleared below for the same reason after a ping.
          message_.clear();
        }
      }
      break;
  }
  control_.clear();
  return std::optional<Frame>(std::move(frame));
}

std::string frame_header(Opcode opcode, std::size_t size) {
  std::string header;
  header += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  // The shortest form is always chosen: 125 takes one byte, 300 becomes 126, 0x01, 0x2C, and 65536
  // becomes 127 and eight bytes.
  if (size < 126) {
    header += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    header += static_cast<char>(126);
    header += static_cast<char>((size >> 8) & 0xFF);
    header += static_cast<char>(size & 0xFF);
  } else {
    header += static_cast<char>(127);
    // The widening to 64 bits keeps a shift by 56 defined where size_t has only 32.
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((std::uint64_t{size} >> shift) & 0xFF);
  }
  return header;
}

std::string close_frame(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  // Two bytes of code and at most 123 of reason make 125, the most a control frame may carry; a
  // longer reason is cut.
  payload.append(reason.substr(0, 123));
  return frame_header(Opcode::Close, payload.size()) + payload;
}

}  // namespace marrowick_gui_bridge::ws
