// New connections and their opening handshakes. Accepting is bounded by count and time (a few
// connections always get in). Every pending handshake takes one step per tick, the newest
// first; its work is bounded by the size of a request head, which each connection sends only
// once. Many are served at once, each within its limit (a shorter one for a connection that
// sends nothing); when too many are pending the oldest is dropped, so connections held open by
// another process cannot keep a browser out. Every refused request gets an HTTP answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "closing_sockets.hpp"
#include "handshake.hpp"
#include "platform_os/unique_fd.hpp"

namespace marrowick_gui_bridge {

struct BridgeTickStats;

// A handshake that was answered with 101: the socket and what the browser sent behind its
// request head.
struct CompletedHandshake {
  platform_os::UniqueFd socket;
  std::string received;
};

class PendingHandshakes {
 public:
  using Clock = std::chrono::steady_clock;

  // Handshakes on `listener` at `port`, each checked against `expected_query`; refused ones
  // are closed through `closing`.
  PendingHandshakes(int listener, std::uint16_t port, std::string expected_query, ClosingSockets& closing)
      : listener_(listener), port_(port), expected_query_(std::move(expected_query)), closing_(closing) {}

  // Accepts new connections for at most `accept_time` (kMinAcceptsPerTick at least) and
  // advances every pending handshake; the ones completed in this step, newest first.
  std::vector<CompletedHandshake> advance(Clock::time_point now, Clock::duration accept_time, BridgeTickStats& stats);

  std::size_t size() const noexcept { return handshakes_.size(); }
  void set_limits(Clock::duration limit, Clock::duration silent_limit) {
    limit_ = limit;
    silent_limit_ = silent_limit;
  }

 private:
  struct Pending {
    platform_os::UniqueFd socket;
    Clock::time_point accepted;
    RequestHeadReader head;
    std::string response;  // the 101 once the head is read and accepted
    std::size_t sent = 0;
    bool answering = false;
    bool over = false;
  };

  void accept(Clock::time_point now, Clock::duration accept_time, BridgeTickStats& stats);
  // False when the handshake is over (dropped, refused or completed into `completed`).
  bool advance_one(Pending& hs, Clock::time_point now, std::vector<CompletedHandshake>& completed);
  // A refused handshake: an HTTP answer for a peer that sent a request (or the start of one),
  // nothing for one that sent nothing.
  void refuse(Pending hs, const HttpRefusal& refusal, Clock::time_point now);

  int listener_;
  std::uint16_t port_;
  std::string expected_query_;
  ClosingSockets& closing_;
  std::deque<Pending> handshakes_;
  Clock::duration limit_;
  Clock::duration silent_limit_;
};

}  // namespace marrowick_gui_bridge
