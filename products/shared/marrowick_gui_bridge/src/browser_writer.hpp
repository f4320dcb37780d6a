// What goes to the browser: the queue of its messages (replies and channel messages), and the
// writer that frames them and hands them to the socket as far as it takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kalvor_json/reader.hpp"
#include "tesk_zev_gui/command_registry.hpp"

namespace marrowick_gui_bridge {

inline constexpr std::string_view kClosedChannel = "sending on a closed channel";

// What waits for the browser: serialized messages, counted in bytes until they have left
// through the socket. Replies are made on the GUI thread only while little waits, so they
// are always taken; channel messages may come from any thread and close the queue once
// more than the hard cap would wait.
class OutgoingQueue {
 public:
  bool push_reply(std::string text);
  bool push_channel(const kalvor_json::Json& value);
  // The next message; its bytes stay counted until `sent` reports them gone.
  std::optional<std::string> pop();
  void sent(std::size_t count);
  std::size_t bytes() const;
  void close();
  bool overflowed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> messages_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  bool overflowed_ = false;
};

// A subscription's sink: {"channel": n, "message": m} on the connection's queue.
class BrowserChannelSink final : public tesk_zev_gui::GuiChannelSink {
 public:
  BrowserChannelSink(std::shared_ptr<OutgoingQueue> queue, std::uint32_t channel)
      : queue_(std::move(queue)), channel_(channel) {}
  tesk_zev_gui::GuiSendResult send(const kalvor_json::Json& message) override;

 private:
  std::shared_ptr<OutgoingQueue> queue_;
  std::uint32_t channel_;
};

// Writes the browser's frames: control frames (pongs, the close frame) between messages and
// before queued ones, each message as one text frame, a frame that the socket took only in
// part completed first.
class BrowserWriter {
 public:
  explicit BrowserWriter(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) {}

  void add_control(std::string frame);
  // Writes until the socket would block; the error when it failed.
  std::optional<std::string> flush(int fd);
  // What is left of the frame being written: it must be completed before a close frame.
  std::string unsent_frame();
  // Bytes waiting for the browser (not yet with the kernel).
  std::size_t waiting() const { return queue_->bytes() + control_bytes_; }

 private:
  std::shared_ptr<OutgoingQueue> queue_;
  std::deque<std::string> control_;
  std::size_t control_bytes_ = 0;
  // The frame being written: header and payload, and how much of both has left.
  std::string header_;
  std::string payload_;
  std::size_t sent_ = 0;
  bool active_ = false;
  bool is_control_ = false;
};

}  // namespace marrowick_gui_bridge
