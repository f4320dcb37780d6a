// When a connected browser is cut off for what it does, judged after every tick:
//
// - It sends faster than the bridge reads. A tick reads the browser's share (32 frames, or its
//   reading time with at least one frame); a browser whose input is still not all read at the
//   end of its ticks for more than a second, and that has kept more than a burst of 4096 frames
//   coming ahead of the bridge's reading meanwhile, is flooding: close code 1008. A burst of
//   ordinary requests, however slowly the bridge answers them or however late its ticks come,
//   is read and answered in full.
// - It leaves its replies unread: more than 2 MiB has waited for it (not yet taken by the
//   socket) for more than 2 s, or channel messages for it passed 8 MiB: close code 1008.
//
//     BrowserPace pace;
//     if (auto cut = pace.after_reading(reading, frames_read, now)) end_with(*cut);
//     if (auto cut = pace.after_writing(waiting_bytes, queue_overflowed, now)) end_with(*cut);
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace marrowick_gui_bridge {

// How a tick's reading of the browser ended.
enum class Reading {
  Drained,  // everything the socket had was read
  Budget,   // the tick's share (frames or time) was used up with input left
  Waiting,  // too much waits for the browser: its requests wait until it has taken it
  Ended,    // the connection ended
};

// Why a browser is cut off: the line for the log and the close frame's reason.
struct Cutoff {
  std::string log_text;
  std::string close_reason;
};

class BrowserPace {
 public:
  using Clock = std::chrono::steady_clock;

  // After a tick's reading, which read `frames` frames.
  std::optional<Cutoff> after_reading(Reading reading, std::size_t frames, Clock::time_point now);
  // After a tick's writing: `waiting` bytes are still for the browser; `overflowed` when its
  // channel messages passed the hard cap.
  std::optional<Cutoff> after_writing(std::size_t waiting, bool overflowed, Clock::time_point now);

 private:
  // Since when ticks have ended with the browser's input not all read, and how many frames
  // were read in those ticks.
  std::optional<Clock::time_point> unread_since_;
  std::size_t ahead_ = 0;
  // Since when more than may wait has waited for the browser.
  std::optional<Clock::time_point> backlog_since_;
};

}  // namespace marrowick_gui_bridge
