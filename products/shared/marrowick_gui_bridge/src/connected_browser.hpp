// The connected browser and one tick's share of serving it: what is waiting for it goes out,
// its frames are read (at most kMessagesPerTick, at most the tick's reading time after the
// first) and handled, its waiting commands go on, the new replies go out, and its pace is
// judged (browser_pace.hpp). When the connection ends, the tick learns how.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser_pace.hpp"
#include "browser_writer.hpp"
#include "invoke_tasks.hpp"
#include "marrowick_gui_bridge/browser.hpp"
#include "platform_os/unique_fd.hpp"
#include "websocket_frames.hpp"

namespace marrowick_gui_bridge {

// A single frame from the browser may be this large (its message only kMaxIncomingMessageBytes).
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

// How a connection ended: the text for the log (a debug line when the browser closed it, a
// warn line otherwise) and the last frame for the browser, if any.
struct ConnectionEnd {
  std::string text;
  bool closed_by_browser = false;
  std::string close_frame;
};

class ConnectedBrowser {
 public:
  using Clock = std::chrono::steady_clock;

  // `received` is what the browser sent right behind its request head.
  ConnectedBrowser(platform_os::UniqueFd socket, std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry,
                   std::string_view received);
  ~ConnectedBrowser();
  ConnectedBrowser(const ConnectedBrowser&) = delete;
  ConnectedBrowser& operator=(const ConnectedBrowser&) = delete;

  // One tick's share; how the connection ended, if it did.
  std::optional<ConnectionEnd> serve(Clock::time_point start, Clock::duration reading_time, BridgeTickStats& stats);

  // Bytes waiting for the browser (not yet with the kernel).
  std::size_t waiting() const { return writer_.waiting(); }

  // Drops the connection: its commands, queue and channels end. The socket and what is to be
  // written on it last (the rest of the frame being written and `end.close_frame`) are left
  // for closing gracefully.
  platform_os::UniqueFd finish(const ConnectionEnd& end, std::string& last_bytes);

  // The editor is closing: the browser is told with a close frame as far as the socket takes
  // it at once, and the connection is closed without waiting.
  void close_for_editor();

 private:
  std::optional<ConnectionEnd> read_frames(Clock::time_point deadline, BridgeTickStats& stats, Reading& reading);
  std::optional<ConnectionEnd> handle_frame(ws::Frame frame);
  std::optional<ConnectionEnd> flush();
  // Bytes the browser sent that have not been read yet: in the socket, and received but not
  // framed yet.
  std::size_t unread() const;
  void drop();

  platform_os::UniqueFd socket_;
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry_;
  ws::FrameReader reader_{kMaxIncomingMessageBytes, kMaxFrameBytes};
  // Received bytes; those from `input_at_` to `input_size_` are not framed yet.
  std::unique_ptr<char[]> input_;
  std::size_t input_size_ = 0;
  std::size_t input_at_ = 0;
  std::shared_ptr<OutgoingQueue> outgoing_ = std::make_shared<OutgoingQueue>();
  BrowserWriter writer_{outgoing_};
  InvokeTasks tasks_{outgoing_};
  BrowserPace pace_;
  // Channels to this browser stop resolving when it goes.
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

}  // namespace marrowick_gui_bridge
