/*
 * Judges after each tick whether a browser must be cut off, using two streaks carried from tick to
 * tick. A streak's clock starts at the first bad tick and is cleared by the first good one, so
 * only an unbroken run counts. The caller passes in the time and acts on the returned texts.
 */
#include "browser_pace.hpp"

#include <fmt/format.h>

#include "marrowick_gui_bridge/browser.hpp"

namespace marrowick_gui_bridge {

namespace {

// Rounds down: 2500 ms gives 2.
long long whole_seconds(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

}  // namespace

std::optional<Cutoff> BrowserPace::after_reading(Reading reading, std::size_t frames, Clock::time_point now) {
  // Ticks that stopped reading because the browser does not take its replies are its backlog's
  // business, not this.
  if (reading != Reading::Budget) {
    unread_since_.reset();
    ahead_ = 0;
    return std::nullopt;
  }
  if (!unread_since_) unread_since_ = now;
  ahead_ += frames;
  // Both limits must be passed: 5000 frames within half a second are a burst, and 300 frames over
  // ten seconds are slow reading, so neither ends the connection.
  if (now - *unread_since_ <= kUnreadGrace || ahead_ <= kBurstFrames) return std::nullopt;
  return Cutoff{fmt::format("the browser sends faster than the bridge reads ({} of its frames came ahead of the "
                            "bridge's reading, more than a burst of {}, and its input has waited for more than {} s)",
                            ahead_, kBurstFrames, whole_seconds(kUnreadGrace)),
                "Sending faster than the bridge reads"};
}

std::optional<Cutoff> BrowserPace::after_writing(std::size_t waiting, bool overflowed, Clock::time_point now) {
  // An overflow gets no grace period, since the queue has already closed itself.
  if (overflowed) {
    return Cutoff{fmt::format("the browser is not reading (more than {} bytes waiting for it)", kMaxOutgoingBacklogBytes),
                  fmt::format("Messages left unread (more than {} MiB)", kMaxOutgoingBacklogBytes / (1024 * 1024))};
  }
  if (waiting <= kMaxOutgoingBytes) {
    backlog_since_.reset();
    return std::nullopt;
  }
  if (!backlog_since_) backlog_since_ = now;
  if (now - *backlog_since_ <= kBacklogGrace) return std::nullopt;
  return Cutoff{fmt::format("the browser is not reading ({} bytes waiting for it for more than {} s)", waiting,
                            whole_seconds(kBacklogGrace)),
                fmt::format("Replies left unread for more than {} s", whole_seconds(kBacklogGrace))};
}

}  // namespace marrowick_gui_bridge
