// Sockets on their way out. What is still to be written goes first (an HTTP refusal, the end
// of a frame and a close frame); then writing is shut down, and what the peer still sends is
// read and thrown away until it closes too or the time is up. Closing a socket with unread
// input would reset the connection and could destroy the last answer on its way.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "platform_os/unique_fd.hpp"

namespace marrowick_gui_bridge {

class ClosingSockets {
 public:
  using Clock = std::chrono::steady_clock;

  // Closes `socket` once `last_bytes` have been written (at once when there is nothing to
  // write and nothing unread). `ends_with_close_frame`: the last bytes end in a close frame.
  void close_gracefully(platform_os::UniqueFd socket, std::string last_bytes, Clock::time_point now,
                        bool ends_with_close_frame = false);
  // One step for each: bounded by kDrainBytesPerTick bytes read from all of them.
  void advance(Clock::time_point now);
  std::size_t size() const noexcept { return sockets_.size(); }

 private:
  struct Closing {
    platform_os::UniqueFd socket;
    Clock::time_point since;
    std::string unsent;
    bool ends_with_close_frame = false;
    std::size_t sent = 0;
    bool shut = false;
  };
  // False when the socket is done with: the peer closed too, an error, or its time is up.
  static bool advance_one(Closing& closing, Clock::time_point now, std::size_t& budget);

  std::deque<Closing> sockets_;
};

}  // namespace marrowick_gui_bridge
