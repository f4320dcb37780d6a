/*
 * Carries messages to the browser: the queue collects serialized text under a mutex, the sink
 * wraps channel messages for it, and the writer takes them out one by one, frames them and writes
 * what the socket accepts. Text stays counted from the push until it is reported sent, so the
 * backlog includes the message being written.
 */
#include "browser_writer.hpp"

#include <algorithm>

#include "kalvor_json/writer.hpp"
#include "marrowick_gui_bridge/browser.hpp"
#include "socket_io.hpp"
#include "websocket_frames.hpp"

namespace marrowick_gui_bridge {

using kalvor_json::Json;

bool OutgoingQueue::push_reply(std::string text) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  bytes_ += text.size();
  messages_.push_back(std::move(text));
  return true;
}

bool OutgoingQueue::push_channel(const Json& value) {
  // Serialized before the lock is taken, so a large message does not hold up other senders.
  auto text = kalvor_json::write(value);
  if (!text) {
    return true;  // nothing writable to send; dropped like a message nobody reads
  }
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // With a cap of 8 MiB and 7 MiB waiting, a message of 2 MiB is refused and closes the queue for
  // good.
  if (bytes_ + text->size() > kMaxOutgoingBacklogBytes) {
    overflowed_ = true;
    closed_ = true;
    messages_.clear();
    return false;
  }
  bytes_ += text->size();
  messages_.push_back(std::move(*text));
  return true;
}

std::optional<std::string> OutgoingQueue::pop() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  std::string text = std::move(messages_.front());
  messages_.pop_front();
  return text;
}

void OutgoingQueue::sent(std::size_t count) {
  std::lock_guard lock(mutex_);
  // Clamped, because the unsigned count would otherwise wrap round below zero.
  bytes_ -= std::min(bytes_, count);
}

std::size_t OutgoingQueue::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void OutgoingQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  messages_.clear();
}

bool OutgoingQueue::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

tesk_zev_gui::GuiSendResult BrowserChannelSink::send(const Json& message) {
  if (!queue_->push_channel(Json{{"channel", channel_}, {"message", message}})) {
    return std::unexpected(Json(std::string(kClosedChannel)));
  }
  return {};
}

void BrowserWriter::add_control(std::string frame) {
  control_bytes_ += frame.size();
  control_.push_back(std::move(frame));
}

std::optional<std::string> BrowserWriter::flush(int fd) {
  while (true) {
    if (!active_) {
      if (!control_.empty()) {
        // A control frame is already complete, so it travels as the header with an empty payload.
        header_ = std::move(control_.front());
        control_.pop_front();
        payload_.clear();
        is_control_ = true;
      } else if (auto next = queue_->pop()) {
        header_ = ws::frame_header(ws::Opcode::Text, next->size());
        payload_ = std::move(*next);
        is_control_ = false;
      } else {
        return std::nullopt;
      }
      sent_ = 0;
      active_ = true;
    }
    // With a 4-byte header and 104 bytes sent, the header view is empty and the payload goes on at
    // 100; with 2 sent, the last 2 header bytes leave together with the payload.
    const std::string_view header = std::string_view(header_).substr(std::min(sent_, header_.size()));
    const std::size_t payload_at = sent_ > header_.size() ? sent_ - header_.size() : 0;
    auto sent = send_some(fd, header.empty() ? std::string_view(payload_).substr(payload_at) : header,
                          header.empty() ? std::string_view() : std::string_view(payload_));
    if (!sent) return sent.error();
    if (*sent == 0) return std::nullopt;
    const std::size_t header_part = std::min(*sent, header.size());
    if (is_control_) {
      control_bytes_ -= std::min(control_bytes_, *sent);
    } else {
      // The queue counted text only, so header bytes are left out.
      queue_->sent(*sent - header_part);
    }
    sent_ += *sent;
    if (sent_ == header_.size() + payload_.size()) {
      active_ = false;
      payload_ = std::string();
    }
  }
}

std::string BrowserWriter::unsent_frame() {
  if (!active_) return {};
  std::string rest = sent_ < header_.size() ? header_.substr(sent_) : std::string();
  rest.append(payload_, sent_ > header_.size() ? sent_ - header_.size() : 0);
  // The rest now belongs to the caller; a later flush must not send it again.
  active_ = false;
  return rest;
}

}  // namespace marrowick_gui_bridge
