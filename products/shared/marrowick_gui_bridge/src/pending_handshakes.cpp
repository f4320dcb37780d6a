/*
 * Accepts browser connections and takes each through its HTTP upgrade request without waiting on
 * any of them. advance accepts first, then gives each pending connection a step in advance_one,
 * which reads the request head, has it judged and sends the answer, over several ticks if the
 * socket is slow. Sockets whose answer went out whole are handed to the caller; refused ones go to
 * closing_ with their last response.
 */
#include "pending_handshakes.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "marrowick_gui_bridge/browser.hpp"
#include "socket_io.hpp"
#include "tesk_log/log.hpp"

namespace marrowick_gui_bridge {

using platform_os::UniqueFd;

std::vector<CompletedHandshake> PendingHandshakes::advance(Clock::time_point now, Clock::duration accept_time,
                                                           BridgeTickStats& stats) {
  accept(now, accept_time, stats);
  std::vector<CompletedHandshake> completed;
  for (std::size_t i = handshakes_.size(); i-- > 0;) {
    // Entries are only marked here and erased after the walk, so the indexes stay valid while
    // later steps run.
    handshakes_[i].over = !advance_one(handshakes_[i], now, completed);
  }
  std::erase_if(handshakes_, [](const Pending& hs) { return hs.over; });
  return completed;
}

void PendingHandshakes::accept(Clock::time_point now, Clock::duration accept_time, BridgeTickStats& stats) {
  // The time runs from the caller's now, so whatever the tick has already spent since then is
  // taken off.
  const auto deadline = now + accept_time;
  for (std::size_t accepted = 0;
       accepted < kAcceptsPerTick && (accepted < kMinAcceptsPerTick || Clock::now() < deadline); ++accepted) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal or a connection that vanished before it was accepted does not end the loop, but
      // it uses up one of the attempts.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (!would_block(errno)) {
        TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connection could not be accepted: {}", errno_text(errno));
      }
      break;
    }
    // One leaves before one enters, so the number pending never passes the limit.
    if (handshakes_.size() >= kMaxPendingHandshakes) {
      // Whoever holds many connections open only ever pushes out their own oldest one.
      Pending oldest = std::move(handshakes_.front());
      handshakes_.pop_front();
      refuse(std::move(oldest),
             http_refusal(503, fmt::format("Dropped for a newer connection ({} pending)", kMaxPendingHandshakes)), now);
    }
    handshakes_.push_back(Pending{UniqueFd(fd), now});
    ++stats.accepted;
  }
}

void PendingHandshakes::refuse(Pending hs, const HttpRefusal& refusal, Clock::time_point now) {
  TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake failed: {}",
                 fmt::format("refused with {} \"{}\"", refusal.status, refusal.text));
  // The socket moves on to closing_, so the caller's entry is finished after this. An empty
  // response means the peer sent nothing to answer.
  closing_.close_gracefully(std::move(hs.socket), hs.head.empty() ? std::string() : refusal_response(refusal), now);
}

bool PendingHandshakes::advance_one(Pending& hs, Clock::time_point now, std::vector<CompletedHandshake>& completed) {
  const bool silent = hs.head.empty() && !hs.answering;
  if (now - hs.accepted > (silent ? silent_limit_ : limit_)) {
    TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake timed out");
    // Once the answer has begun, part of it may be on the wire, and a 408 behind it would garble
    // the stream; the connection is then dropped without one.
    if (!hs.answering) {
      refuse(std::move(hs), http_refusal(408, "Request head not complete in time"), now);
    }
    return false;
  }
  const auto fail = [](std::string_view text) {
    TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake failed: {}", text);
    return false;
  };
  if (!hs.answering) {
    char chunk[4096];
    while (hs.head.state() == RequestHeadReader::State::Reading) {
      auto got = receive_some(hs.socket.get(), chunk, std::min(hs.head.wanted(), sizeof chunk));
      if (!got) return fail(got.error());
      // No value means nothing has arrived yet and the handshake stays pending, whereas zero bytes
      // mean the peer has ended its stream.
      if (!*got) break;
      if (**got == 0) return fail("the connection ended before its request");
      hs.head.feed(std::string_view(chunk, **got));
    }
    if (hs.head.state() == RequestHeadReader::State::Reading) return true;
    if (hs.head.state() == RequestHeadReader::State::Refused) {
      // Copied out first, because the refuse call moves hs away together with its head.
      const HttpRefusal refusal = hs.head.refusal();
      refuse(std::move(hs), refusal, now);
      return false;
    }
    auto answer = answer_handshake(hs.head.request(), expected_query_, port_);
    if (!answer.upgraded) {
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake failed: {}", answer.refusal);
      closing_.close_gracefully(std::move(hs.socket), std::move(answer.response), now);
      return false;
    }
    hs.response = std::move(answer.response);
    hs.answering = true;
  }
  while (hs.sent < hs.response.size()) {
    // sent counts across ticks: if 100 bytes of a 129-byte response were taken, the next call
    // starts at byte 100.
    auto sent = send_some(hs.socket.get(), std::string_view(hs.response).substr(hs.sent));
    if (!sent) return fail(sent.error());
    if (*sent == 0) return true;
    hs.sent += *sent;
  }
  // Bytes read behind the request head go along with the socket, since they can no longer be read
  // from it.
  completed.push_back(CompletedHandshake{std::move(hs.socket), std::string(hs.head.rest())});
  return false;
}

}  // namespace marrowick_gui_bridge
