/*
 * Drains the telemetry atomics into frames, keeps a bounded history of them and answers pollers
 * from it. Taking a frame empties the peaks, over flags and rings, so the history is what lets
 * several pollers, each with its own `after` cursor, see the same data. A poll takes a frame if
 * frame_seq has moved, stores it, prunes, and merges what is newer than the cursor into one reply.
 * TelemetryWait builds a long poll on this: begin records what the page shows, and check polls
 * repeatedly until something visible changes, publishing stops or resumes, or time runs out. The
 * history is reached through its lock in atomics.history.
 */
#include "kestrane_core_device/telemetry_history.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kestrane_core_device/telemetry_frame.hpp"

namespace kestrane_core_device {
namespace {

std::uint64_t trace_len(const TelemetryFrame& frame, std::size_t channel) {
  return frame.clip_trace.channels[channel].size();
}

// Needs a non-empty history. The counts are lowered first because `frame` refers into the entry
// that pop_front destroys; the min keeps the unsigned totals from wrapping below zero.
void remove_oldest(TelemetryHistory& history) {
  const auto& frame = history.entries.front().frame;
  for (std::size_t c = 0; c < 2; ++c) history.trace_points[c] -= std::min(history.trace_points[c], trace_len(frame, c));
  history.entries.pop_front();
}

// NaN counts as no value yet: any number replaces it, while a NaN `value` never displaces a
// number.
void merge_peak(float& into, float value) {
  if (std::isnan(into) || value > into) into = value;
}

// Merges only what a poller could miss between two polls, the peaks and over flags. RMS and
// running maxima stay those of `into`.
void merge_levels(LevelTelemetry& into, const LevelTelemetry& from) {
  merge_peak(into.peak_db, from.peak_db);
  into.over_dbfs = into.over_dbfs || from.over_dbfs;
  for (std::size_t c = 0; c < 2; ++c) {
    merge_peak(into.channels[c].peak_db, from.channels[c].peak_db);
    into.channels[c].over_dbfs = into.channels[c].over_dbfs || from.channels[c].over_dbfs;
  }
}

// The exchanges hand over the peak and over flag gathered since the last take and restart them in
// one atomic step, so a peak published meanwhile is not lost. RMS and maxima are only read.
ChannelLevelTelemetry take_channel(ChannelLevelAtomics& level, std::string_view name) {
  ChannelLevelTelemetry out;
  out.name = name;
  out.peak_db = level.peak_db.exchange(kTelemetryFloorDb, std::memory_order_acq_rel);
  out.rms_db = level.rms_db.load(std::memory_order_acquire);
  out.max_peak_db = level.max_peak_db.load(std::memory_order_acquire);
  out.max_rms_db = level.max_rms_db.load(std::memory_order_acquire);
  out.over_dbfs = level.over.exchange(false, std::memory_order_acq_rel);
  return out;
}

LevelTelemetry take_level(LevelAtomics& total, std::atomic<bool>& over, std::array<ChannelLevelAtomics, 2>& channels) {
  LevelTelemetry out;
  out.peak_db = total.peak_db.exchange(kTelemetryFloorDb, std::memory_order_acq_rel);
  out.rms_db = total.rms_db.load(std::memory_order_acquire);
  out.max_peak_db = total.max_peak_db.load(std::memory_order_acquire);
  out.max_rms_db = total.max_rms_db.load(std::memory_order_acquire);
  out.over_dbfs = over.exchange(false, std::memory_order_acq_rel);
  out.channels[0] = take_channel(channels[0], "L");
  out.channels[1] = take_channel(channels[1], "R");
  return out;
}

// Consumes data: peaks and flags restart, and the ring reads move their cursors on. Two takers
// would split the data between them, so poll_telemetry_frame calls this under the history lock.
TelemetryFrame take_frame(TelemetryAtomics& atomics, std::uint64_t seq) {
  TelemetryFrame frame;
  frame.seq = seq;
  frame.input = take_level(atomics.input_total, atomics.input_over, atomics.input_channels);
  frame.output = take_level(atomics.output_total, atomics.output_over, atomics.output_channels);
  const auto state = atomics.processing_state.load(std::memory_order_acquire);
  frame.processing.state = state == 2 ? "bypassed" : state == 1 ? "active" : "inactive";
  frame.processing.session_id = atomics.session_id.load(std::memory_order_acquire);
  frame.sample_rate = atomics.sample_rate.load(std::memory_order_acquire);
  frame.clip_trace.channels[0] = atomics.rings[0].read();
  frame.clip_trace.channels[1] = atomics.rings[1].read();
  frame.curve_params.saturation_db = atomics.saturation_db.load(std::memory_order_acquire);
  frame.curve_params.threshold_db = atomics.threshold_db.load(std::memory_order_acquire);
  frame.curve_marker.input_peak_db = atomics.curve_marker_db.load(std::memory_order_acquire);
  return frame;
}

}  // namespace

void clear_telemetry_history(TelemetryHistory& history) {
  history.entries.clear();
  history.trace_points = {0, 0};
}

// Removes from the front until both the count and the age limit hold. One entry always remains,
// however old, so a poll can still compare its sequence number with the newest frame.
void prune_telemetry_history(TelemetryHistory& history, std::chrono::steady_clock::time_point now) {
  while (history.entries.size() > 1) {
    // A `now` earlier than the capture time counts as age zero.
    const auto age = std::max(now - history.entries.front().captured_at, std::chrono::steady_clock::duration::zero());
    if (history.entries.size() <= kTelemetryHistoryMaxEntries && age <= kTelemetryHistoryMaxAge) break;
    remove_oldest(history);
  }
}

void push_telemetry_frame(TelemetryHistory& history, TelemetryFrame frame, std::chrono::steady_clock::time_point now) {
  // A new session makes the earlier frames unrelated; keeping them would merge their peaks and
  // traces into the new session's replies.
  if (!history.entries.empty() && history.entries.back().frame.processing.session_id != frame.processing.session_id) {
    clear_telemetry_history(history);
  }
  for (std::size_t c = 0; c < 2; ++c) history.trace_points[c] += trace_len(frame, c);
  history.entries.push_back(TelemetryHistoryEntry{now, std::move(frame)});
  prune_telemetry_history(history, now);
  for (std::size_t c = 0; c < 2; ++c) {
    if (history.trace_points[c] <= kTelemetryHistoryMaxTracePoints) continue;
    // Trims trace points from the oldest entries forward. With an excess of 30 and 20 points in
    // the first entry, that list is emptied and the next loses its first 10. The entries stay,
    // since their levels are still needed for merging.
    std::uint64_t excess = history.trace_points[c] - kTelemetryHistoryMaxTracePoints;
    for (auto& entry : history.entries) {
      if (excess == 0) break;
      auto& list = entry.frame.clip_trace.channels[c];
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(excess, list.size()));
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
      excess -= n;
    }
    history.trace_points[c] = kTelemetryHistoryMaxTracePoints;
  }
}

// Builds one frame from everything after the cursor. With entries 5, 7 and 9, `after` 5 merges 7
// and 9, `after` 9 returns nothing, and no cursor, or one above 9, merges all three.
std::optional<TelemetryFrame> telemetry_reply(const TelemetryHistory& history, std::optional<std::uint64_t> after) {
  if (history.entries.empty()) return std::nullopt;
  const TelemetryFrame& latest = history.entries.back().frame;
  if (after && *after == latest.seq) return std::nullopt;
  const bool cursor_in_range = after && *after < latest.seq;
  // Fields that are not merged come from the newest frame. Its traces are cleared first because
  // the loop reaches that frame too and would otherwise append them twice; merging its peaks with
  // themselves changes nothing.
  TelemetryFrame reply = latest;
  for (auto& list : reply.clip_trace.channels) list.clear();
  for (const auto& entry : history.entries) {
    if (cursor_in_range && entry.frame.seq <= *after) continue;
    merge_levels(reply.input, entry.frame.input);
    merge_levels(reply.output, entry.frame.output);
    for (std::size_t c = 0; c < 2; ++c) {
      const auto& from = entry.frame.clip_trace.channels[c];
      reply.clip_trace.channels[c].insert(reply.clip_trace.channels[c].end(), from.begin(), from.end());
    }
  }
  return reply;
}

std::expected<TelemetryPollResult, TelemetryError> poll_telemetry_frame(TelemetryAtomics& atomics,
                                                                         std::optional<std::uint64_t> after) {
  return poll_telemetry_frame(atomics, after, TelemetryClock::now());
}

// Holds the history lock throughout, so taking a frame and storing it are one step for other
// pollers. While hidden it takes nothing and returns no frame.
std::expected<TelemetryPollResult, TelemetryError> poll_telemetry_frame(TelemetryAtomics& atomics,
                                                                         std::optional<std::uint64_t> after,
                                                                         TelemetryClock::time_point now) {
  auto guard = atomics.history.lock();
  if (!guard) return std::unexpected(guard.error());
  if (!atomics.visible.load(std::memory_order_seq_cst)) return TelemetryPollResult{false, std::nullopt};
  TelemetryHistory& history = **guard;
  // Read before the levels. If a block is published during the take, the frame carries the older
  // number and the next poll sees a difference and takes another.
  const std::uint64_t seq = atomics.frame_seq.load(std::memory_order_acquire);
  if (history.entries.empty() || history.entries.back().frame.seq != seq) {
    push_telemetry_frame(history, take_frame(atomics, seq), now);
  }
  // Also needed when nothing was pushed, so that entries age out while publishing rests.
  prune_telemetry_history(history, now);
  return TelemetryPollResult{true, telemetry_reply(history, after)};
}

namespace {

// Plain equality would report an unchanged NaN as a change every time.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// What the page shows of levels: nothing at or below the quiet level; above it, the level
// itself, which a steady page shows the same within the tolerance.
struct Shows {
  float quiet_db;
  // Held by reference, so a Shows must not outlive the optional it was built from.
  const std::optional<SteadyTolerance>& steady;

  bool loud(float db) const { return db > quiet_db; }
  // A level `next` where the page shows `shown`.
  bool changes(float shown, float next, float tolerance) const {
    // A level falling into the quiet range is not a change. NaN fails loud() and ends here too.
    if (!loud(next)) return false;
    // Without a tolerance every loud level counts, even an equal one. With 0.5 dB, going from -20
    // to -20.4 is steady and to -21 is a change; rising out of the quiet range always counts.
    return !steady || !loud(shown) || !(std::fabs(next - shown) <= tolerance);
  }
  bool level_changes(float shown, float next) const { return changes(shown, next, steady ? steady->db : 0.0F); }
};

// A set over flag in `next` counts even if the page already shows one. The peak maxima are
// compared exactly, regardless of the quiet level and the tolerance.
bool level_shows_change(const LevelTelemetry& shown, const LevelTelemetry& next, const Shows& shows) {
  if (next.over_dbfs || shows.level_changes(shown.peak_db, next.peak_db) || shows.level_changes(shown.rms_db, next.rms_db) ||
      !same(next.max_peak_db, shown.max_peak_db)) {
    return true;
  }
  for (std::size_t c = 0; c < 2; ++c) {
    const auto& a = shown.channels[c];
    const auto& b = next.channels[c];
    if (b.over_dbfs || shows.level_changes(a.peak_db, b.peak_db) || shows.level_changes(a.rms_db, b.rms_db) ||
        !same(b.max_peak_db, a.max_peak_db)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool telemetry_shows_change(const TelemetryFrame& shown, const TelemetryFrame& next, float quiet_db,
                            const std::optional<SteadyTolerance>& steady) {
  if (next.processing.state != shown.processing.state || next.processing.session_id != shown.processing.session_id) {
    return true;
  }
  // Without active audio the page shows no level at all.
  if (next.processing.state != "active") return false;
  const Shows shows{quiet_db, steady};
  if (level_shows_change(shown.input, next.input, shows) || level_shows_change(shown.output, next.output, shows)) {
    return true;
  }
  if (shows.level_changes(shown.curve_marker.input_peak_db, next.curve_marker.input_peak_db)) return true;
  for (std::size_t c = 0; c < 2; ++c) {
    // Without `steady` there is no reference either, so the test below short-circuits before it
    // dereferences `steady`.
    const auto reference = steady ? steady->last_bucket_db[c] : std::nullopt;
    for (const auto& bucket : next.clip_trace.channels[c]) {
      if (!shows.loud(bucket.original_db)) continue;
      // Without a tolerance, or a bucket of the page's to measure against, a loud bucket shows.
      if (!reference || shows.changes(*reference, bucket.original_db, steady->db / 10.0F)) return true;
    }
  }
  return false;
}

// Records the starting point of a wait without taking a frame. If the history has no entry
// numbered `after`, shown_ stays empty and the first check answers at once.
std::expected<TelemetryWait, TelemetryError> TelemetryWait::begin(TelemetryAtomics& atomics, std::uint64_t after,
                                                                  float quiet_db, TelemetryClock::time_point now,
                                                                  std::optional<float> steady_db) {
  TelemetryWait wait;
  wait.after_ = after;
  wait.quiet_db_ = quiet_db;
  wait.started_ = now;
  auto guard = atomics.history.lock();
  if (!guard) return std::unexpected(guard.error());
  const TelemetryHistory& history = **guard;
  wait.seen_seq_ = atomics.frame_seq.load(std::memory_order_acquire);
  if (steady_db) wait.steady_ = SteadyTolerance{*steady_db, {}};
  for (const auto& entry : history.entries) {
    // The newest bucket of each channel the page has got (its frame's, or an earlier one's).
    if (wait.steady_ && entry.frame.seq <= after) {
      for (std::size_t c = 0; c < 2; ++c) {
        const auto& list = entry.frame.clip_trace.channels[c];
        if (!list.empty()) wait.steady_->last_bucket_db[c] = list.back().original_db;
      }
    }
    if (entry.frame.seq != after) continue;
    wait.shown_ = entry.frame;
    // Comparison uses the bucket levels kept in steady_, so the copied traces are not needed.
    for (auto& list : wait.shown_->clip_trace.channels) list.clear();
  }
  if (!history.entries.empty()) {
    // Publishing goes on when the newest frame was taken lately and nothing came since.
    const auto& newest = history.entries.back();
    // If the sequence has moved past the newest entry, something was published since it was taken,
    // and the stall time counts from now.
    wait.published_at_ = newest.frame.seq == wait.seen_seq_ ? newest.captured_at : now;
    wait.live_ = now - wait.published_at_ < kTelemetryStallTime;
  }
  return wait;
}

// An empty optional means keep waiting. after_ and shown_ stay fixed during the wait, so each poll
// merges everything since the page's frame, and slow drift adds up against what is shown rather
// than against the previous check.
std::expected<std::optional<TelemetryPollResult>, TelemetryError> TelemetryWait::check(TelemetryAtomics& atomics,
                                                                                       TelemetryClock::time_point now) {
  auto poll = poll_telemetry_frame(atomics, after_, now);
  if (!poll) return std::unexpected(poll.error());
  // A hidden editor, a page whose frame the history no longer holds, or a long wait: answer.
  if (!poll->visible || !shown_ || now - started_ >= kTelemetryMaxWait) return std::move(*poll);
  const std::uint64_t seq = atomics.frame_seq.load(std::memory_order_acquire);
  // Tracked apart from the poll's result: blocks that change nothing visible still prove that
  // publishing goes on and restart the stall time.
  const bool published = seq != seen_seq_;
  if (published) {
    seen_seq_ = seq;
    published_at_ = now;
  }
  if (poll->telemetry && telemetry_shows_change(*shown_, *poll->telemetry, quiet_db_, steady_)) return std::move(*poll);
  // The wait began with publishing at rest, so the first sign of life is worth an answer even if
  // no level differs.
  if (!live_ && published) return std::move(*poll);
  // Publishing was running and has stopped: the answer says visible but carries no frame.
  if (live_ && now - published_at_ >= kTelemetryStallTime) return TelemetryPollResult{true, std::nullopt};
  return std::nullopt;
}

std::chrono::milliseconds telemetry_wait_step(int looks) noexcept {
  auto step = kTelemetryWaitStep;
  // Each look beyond the patience count doubles the step, so three beyond give eight times the
  // base, up to the rest step. Stopping there also keeps a large `looks` from overflowing the
  // step; the min below trims an overshoot.
  for (int slower = looks - kTelemetryWaitPatience; slower > 0 && step < kTelemetryRestStep; --slower) step *= 2;
  return std::min(step, kTelemetryRestStep);
}

// Acts only on a real change; repeating the current value leaves the history and counters alone.
// The flag flips under the lock, so no poll can test it and then store a frame into a history
// cleared meanwhile.
std::expected<void, TelemetryError> set_telemetry_visible(TelemetryAtomics& atomics, bool visible) {
  auto guard = atomics.history.lock();
  if (!guard) return std::unexpected(guard.error());
  if (atomics.visible.exchange(visible, std::memory_order_seq_cst) != visible) {
    clear_telemetry_history(**guard);
    // Skips trace buckets written before the switch, so they are not replayed to the page.
    for (auto& ring : atomics.rings) ring.skip_to_end();
    atomics.session_id.fetch_add(1, std::memory_order_acq_rel);
    atomics.frame_seq.fetch_add(1, std::memory_order_acq_rel);
  }
  return {};
}

// Restarts the peaks, maxima and over flags. The history goes too, or the next reply would merge
// the old peaks back in, and the new sequence number makes the next poll take a fresh frame.
// rms_db is left alone because publish_level reads it back as its smoothing state.
std::expected<void, TelemetryError> reset_telemetry_maxima(TelemetryAtomics& atomics) {
  auto guard = atomics.history.lock();
  if (!guard) return std::unexpected(guard.error());
  clear_telemetry_history(**guard);
  atomics.input_total.peak_db.store(kTelemetryFloorDb, std::memory_order_release);
  atomics.output_total.peak_db.store(kTelemetryFloorDb, std::memory_order_release);
  atomics.input_over.store(false, std::memory_order_release);
  atomics.output_over.store(false, std::memory_order_release);
  atomics.frame_seq.fetch_add(1, std::memory_order_acq_rel);
  for (LevelAtomics* total : {&atomics.input_total, &atomics.output_total}) {
    total->max_peak_db.store(kTelemetryFloorDb, std::memory_order_release);
    total->max_rms_db.store(kTelemetryFloorDb, std::memory_order_release);
  }
  for (auto* channels : {&atomics.input_channels, &atomics.output_channels}) {
    for (auto& level : *channels) {
      level.peak_db.store(kTelemetryFloorDb, std::memory_order_release);
      level.max_peak_db.store(kTelemetryFloorDb, std::memory_order_release);
      level.max_rms_db.store(kTelemetryFloorDb, std::memory_order_release);
      level.over.store(false, std::memory_order_release);
    }
  }
  return {};
}

}  // namespace kestrane_core_device
