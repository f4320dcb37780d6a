/*
 * Lets sockets finish in small steps, so that no tick waits for a peer. close_gracefully takes the
 * socket over and makes the first step at once, advance repeats it on later ticks, and removing an
 * entry closes its descriptor.
 */
#include "closing_sockets.hpp"

#include <sys/socket.h>

#include "marrowick_gui_bridge/browser.hpp"
#include "socket_io.hpp"
#include "tesk_log/log.hpp"

namespace marrowick_gui_bridge {

using platform_os::UniqueFd;

void ClosingSockets::close_gracefully(UniqueFd socket, std::string last_bytes, Clock::time_point now,
                                      bool ends_with_close_frame) {
  if (!socket) return;
  if (last_bytes.empty() && bytes_to_read(socket.get()) == 0) return;
  // At the cap the oldest entry gives way, so peers that never close cannot pile up.
  if (sockets_.size() >= kMaxClosingSockets) sockets_.pop_front();
  sockets_.push_back(Closing{std::move(socket), now, std::move(last_bytes), ends_with_close_frame});
  // No reading allowance here: the first step only writes and shuts down, and draining is left to
  // advance.
  std::size_t budget = 0;
  if (!advance_one(sockets_.back(), now, budget)) sockets_.pop_back();
}

void ClosingSockets::advance(Clock::time_point now) {
  std::size_t budget = kDrainBytesPerTick;
  std::erase_if(sockets_, [&](Closing& closing) { return !advance_one(closing, now, budget); });
}

bool ClosingSockets::advance_one(Closing& closing, Clock::time_point now, std::size_t& budget) {
  if (now - closing.since > kClosingLimit) return false;
  if (closing.sent < closing.unsent.size()) {
    auto sent = send_some(closing.socket.get(), std::string_view(closing.unsent).substr(closing.sent));
    if (!sent) {
      if (closing.ends_with_close_frame) {
        TESK_LOG_DEBUG(kBrowserLogTarget, "Failed to queue GUI browser close frame: {}", sent.error());
      }
      return false;
    }
    closing.sent += *sent;
    if (closing.sent < closing.unsent.size()) return true;
  }
  // Later steps come through here again, and the exchange keeps the shutdown to the first time.
  if (!std::exchange(closing.shut, true)) {
    ::shutdown(closing.socket.get(), SHUT_WR);
    closing.unsent = std::string();
  }
  return discard_input(closing.socket.get(), budget);
}

}  // namespace marrowick_gui_bridge
