/*
 * Serves one connected browser: in each tick serve writes what waits, reads a bounded share of
 * frames, starts the invocations in them, drives those under way and writes again. A reason to
 * stop travels up as a ConnectionEnd, after which the caller takes the socket back through finish.
 * close_for_editor is the other way out and writes its own close frame. Both end in drop, which
 * leaves the object without a socket.
 */
#include "connected_browser.hpp"

#include <sys/socket.h>

#include <algorithm>

#include <fmt/format.h>

#include "socket_io.hpp"

namespace marrowick_gui_bridge {

using platform_os::UniqueFd;

namespace {

constexpr std::size_t kReadChunkBytes = 128 * 1024;

ConnectionEnd policy_end(std::string text, std::string_view reason = {}) {
  return ConnectionEnd{std::move(text), false, ws::close_frame(ws::kClosePolicyViolation, reason)};
}

}  // namespace

// The buffer takes the larger of a read chunk and the bytes received: 300 bytes still get 128 KiB,
// because later reads ask for a full chunk.
ConnectedBrowser::ConnectedBrowser(UniqueFd socket, std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry,
                                   std::string_view received)
    : socket_(std::move(socket)),
      registry_(std::move(registry)),
      input_(std::make_unique_for_overwrite<char[]>(std::max(kReadChunkBytes, received.size()))) {
  std::copy(received.begin(), received.end(), input_.get());
  input_size_ = received.size();
}

ConnectedBrowser::~ConnectedBrowser() { drop(); }

std::optional<ConnectionEnd> ConnectedBrowser::serve(Clock::time_point start, Clock::duration reading_time,
                                                     BridgeTickStats& stats) {
  // Other threads may have queued channel messages since the last tick, so the backlog is judged
  // before any more work is done for this browser.
  if (auto cut = pace_.after_writing(waiting(), outgoing_->overflowed(), Clock::now())) {
    return policy_end(std::move(cut->log_text), cut->close_reason);
  }
  if (auto end = flush()) return end;
  // A browser that closed its side is served this tick's share and then let go: whatever it
  // left unread is thrown away without being read.
  const bool peer_closed = peer_closed_its_side(socket_.get());
  // The counter belongs to the whole tick, so the pace is given the difference.
  const std::size_t frames_before = stats.frames;
  Reading reading = Reading::Drained;
  if (auto end = read_frames(start + reading_time, stats, reading)) return end;
  if (auto failure = tasks_.drive([this] { return waiting() <= kMaxOutgoingBytes; }, [this] { return writer_.flush(socket_.get()); })) {
    return ConnectionEnd{std::move(*failure)};
  }
  if (auto end = flush()) return end;
  if (peer_closed) {
    return ConnectionEnd{
        fmt::format("the browser closed its side of the connection ({} bytes it sent were not read)", unread()), true};
  }
  if (auto cut = pace_.after_reading(reading, stats.frames - frames_before, Clock::now())) {
    return policy_end(std::move(cut->log_text), cut->close_reason);
  }
  if (auto cut = pace_.after_writing(waiting(), outgoing_->overflowed(), Clock::now())) {
    return policy_end(std::move(cut->log_text), cut->close_reason);
  }
  return std::nullopt;
}

// Reads and handles frames, each of them counted, until the socket has nothing more, the
// tick's frames or time are used up (after at least one frame), or too much waits for the
// browser.
std::optional<ConnectionEnd> ConnectedBrowser::read_frames(Clock::time_point deadline, BridgeTickStats& stats,
                                                           Reading& reading) {
  std::size_t frames = 0;
  while (true) {
    if (frames >= kMessagesPerTick) {
      reading = Reading::Budget;
      return std::nullopt;
    }
    if (waiting() > kMaxOutgoingBytes) {
      reading = Reading::Waiting;
      return std::nullopt;
    }
    if (frames > 0 && Clock::now() >= deadline) {
      reading = Reading::Budget;
      return std::nullopt;
    }
    // The socket is read only once the buffer is used up; input left by a tick that stopped early
    // waits between input_at_ and input_size_.
    if (input_at_ == input_size_) {
      input_at_ = 0;
      auto got = receive_some(socket_.get(), input_.get(), kReadChunkBytes);
      // There are three outcomes: an error, an empty optional when nothing is there for now, and a
      // count, where 0 means the stream has ended.
      input_size_ = got && *got ? **got : 0;
      if (!got) return ConnectionEnd{got.error()};
      if (!*got) {
        reading = Reading::Drained;
        return std::nullopt;
      }
      if (**got == 0) return ConnectionEnd{"the browser ended the stream without a close frame"};
    }
    std::string_view rest(input_.get() + input_at_, input_size_ - input_at_);
    auto frame = reader_.next(rest);
    // The reader shortens rest by what it consumed: with 1000 bytes in the buffer and 400 left
    // over, the next frame starts at 600.
    input_at_ = input_size_ - rest.size();
    if (!frame) {
      return ConnectionEnd{std::move(frame.error().text), false, ws::close_frame(frame.error().close_code, {})};
    }
    if (!*frame) continue;
    ++frames;
    ++stats.frames;
    if (auto end = handle_frame(std::move(**frame))) return end;
  }
}

std::optional<ConnectionEnd> ConnectedBrowser::handle_frame(ws::Frame frame) {
  switch (frame.kind) {
    case ws::Frame::Kind::TextMessage: {
      auto invoke = parse_invoke(frame.payload);
      if (!invoke) return policy_end(fmt::format("invalid GUI browser message: {}", invoke.error()));
      if (!tasks_.start(*registry_, alive_, std::move(*invoke))) return ConnectionEnd{std::string(kClosedChannel)};
      // Replies leave as they are made, so that several large ones never pile up.
      return flush();
    }
    case ws::Frame::Kind::Ping:
      // A pong returns the ping's payload, as WebSocket requires; it is only queued here and
      // leaves with the next flush.
      writer_.add_control(ws::frame_header(ws::Opcode::Pong, frame.payload.size()) + frame.payload);
      return std::nullopt;
    case ws::Frame::Kind::Close:
      // A close code of 0 is answered with an empty close frame, any other code is sent back.
      return ConnectionEnd{"Connection closed normally", true,
                           frame.close_code == 0 ? ws::frame_header(ws::Opcode::Close, 0)
                                                 : ws::close_frame(frame.close_code, {})};
    case ws::Frame::Kind::Pong:
    case ws::Frame::Kind::Data:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ConnectionEnd> ConnectedBrowser::flush() {
  if (auto failure = writer_.flush(socket_.get())) return ConnectionEnd{std::move(*failure)};
  return std::nullopt;
}

// Counts the kernel's buffer and this one: 300 bytes there and 50 here make 350.
std::size_t ConnectedBrowser::unread() const { return bytes_to_read(socket_.get()) + (input_size_ - input_at_); }

UniqueFd ConnectedBrowser::finish(const ConnectionEnd& end, std::string& last_bytes) {
  last_bytes.clear();
  // A half-written frame is completed first, or the peer would take the close frame for part of
  // its payload.
  if (!end.close_frame.empty()) last_bytes = writer_.unsent_frame() + end.close_frame;
  // Moved out before drop, which would otherwise close it.
  UniqueFd socket = std::move(socket_);
  drop();
  return socket;
}

// No later tick will finish this work, so it writes what the socket takes now and gives up once
// that is full.
void ConnectedBrowser::close_for_editor() {
  if (!socket_) return;
  const std::string last = writer_.unsent_frame() + ws::close_frame(kEditorClosedCloseCode, kEditorClosedCloseReason);
  UniqueFd socket = std::move(socket_);
  drop();
  std::size_t at = 0;
  while (at < last.size()) {
    auto sent = send_some(socket.get(), std::string_view(last).substr(at));
    if (!sent || *sent == 0) return;
    at += *sent;
  }
  // What the browser sent and nobody read would turn the close into a reset that can destroy
  // the close frame on its way: it is read and thrown away first, as far as it is there.
  std::size_t budget = kMaxIncomingMessageBytes;
  if (discard_input(socket.get(), budget)) ::shutdown(socket.get(), SHUT_WR);
}

void ConnectedBrowser::drop() {
  // Closed first, so that channel sinks still held elsewhere get an error instead of queuing for
  // nobody. The destructor calls drop again after finish, so each step has to bear repeating.
  outgoing_->close();
  tasks_.drop();
  alive_.reset();
  socket_.reset();
}

}  // namespace marrowick_gui_bridge
