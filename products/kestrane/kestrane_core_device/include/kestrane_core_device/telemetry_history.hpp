// The editor's telemetry commands, run on the GUI thread under the history lock.
//
//     set_telemetry_visible(*atomics, true);             // editor shown
//     auto result = poll_telemetry_frame(*atomics, cursor);
//     if (result && result->telemetry) cursor = result->telemetry->seq;
//     reset_telemetry_maxima(*atomics);
//
// A poll may wait for a change instead (the editor's page is at rest and shows nothing that
// quiet telemetry would change): look at it again, less and less often (telemetry_wait_step),
// until it answers.
//
//     auto wait = TelemetryWait::begin(*atomics, cursor, -72.0F, now);
//     for (int looks = 1; wait && !(answer = wait->check(*atomics, now)); ++looks) sleep(telemetry_wait_step(looks));
//
// Each fails only with "telemetry history mutex poisoned".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "kalvor_sync/poisonable_mutex.hpp"
#include "kestrane_core_device/telemetry_atomics.hpp"

namespace kestrane_core_device {

using TelemetryError = kalvor_sync::PoisonError;
using TelemetryClock = std::chrono::steady_clock;

std::expected<TelemetryPollResult, TelemetryError> poll_telemetry_frame(TelemetryAtomics& atomics,
                                                                         std::optional<std::uint64_t> after);
std::expected<TelemetryPollResult, TelemetryError> poll_telemetry_frame(TelemetryAtomics& atomics,
                                                                         std::optional<std::uint64_t> after,
                                                                         TelemetryClock::time_point now);

// How often a waiting poll looks at the telemetry: every kTelemetryWaitStep at first; after
// kTelemetryWaitPatience looks that found nothing, twice as long each time, up to
// kTelemetryRestStep; from then on once per step of the run loop's rest grid of that length
// (zev_run_loop::kRestGrid), together with the editors' other slow checks. So the first change
// after a rest is found within kTelemetryRestStep, while a page at rest wakes the host's thread
// at most once per step.
inline constexpr std::chrono::milliseconds kTelemetryWaitStep{33};
inline constexpr std::chrono::milliseconds kTelemetryRestStep{100};
inline constexpr int kTelemetryWaitPatience = 3;
// The wait before the look after `looks` looks: a step, or (at rest) kTelemetryRestStep, meant to
// be taken on the rest grid.
std::chrono::milliseconds telemetry_wait_step(int looks) noexcept;
// How long the audio thread publishes nothing before a waiting poll answers that the
// telemetry stopped (as long as the page keeps a frame without news).
inline constexpr std::chrono::milliseconds kTelemetryStallTime{500};
// The longest a poll waits.
inline constexpr std::chrono::seconds kTelemetryMaxWait{10};

// How far from what the page shows a level may be and still show the same (a page that shows
// a steady signal waits for it to change): `db` for levels and the input-peak marker, a tenth
// of it for clip-trace buckets (the page turns them into gain reduction on a scale as fine as
// 1 dB), each bucket measured against the newest bucket of its channel that the page has.
struct SteadyTolerance {
  float db = 0.0F;
  std::array<std::optional<float>, 2> last_bucket_db{};
};

// Whether `next` (the frames after the page's one, merged) would change what the page shows of
// `shown`: another processing state or session; while active, a maximum that moved, an over,
// or a level, marker or clip-trace bucket above `quiet_db` (with a steady tolerance: above it
// and not within the tolerance of what the page shows).
bool telemetry_shows_change(const TelemetryFrame& shown, const TelemetryFrame& next, float quiet_db,
                            const std::optional<SteadyTolerance>& steady = std::nullopt);

// A poll that waits until the telemetry changes what the page shows. It answers with the
// merged frames as a poll does when they would change the page, when the telemetry starts
// again after it had stopped, or after kTelemetryMaxWait; with {visible: false} when the
// editor is hidden; and with {visible: true, no frame} when the audio thread stopped
// publishing for kTelemetryStallTime (the page's frame is stale now). With `steady_db` levels
// above the quiet level that stay within it of the page's frame change nothing either (see
// SteadyTolerance): a page showing a steady signal waits too.
class TelemetryWait {
 public:
  // The answer is given at once (the first `check`) when the page's frame is no longer held.
  static std::expected<TelemetryWait, TelemetryError> begin(TelemetryAtomics& atomics, std::uint64_t after,
                                                            float quiet_db, TelemetryClock::time_point now,
                                                            std::optional<float> steady_db = std::nullopt);
  // Polls for new frames; the answer, or none to wait another step.
  std::expected<std::optional<TelemetryPollResult>, TelemetryError> check(TelemetryAtomics& atomics,
                                                                          TelemetryClock::time_point now);

 private:
  TelemetryWait() = default;
  std::uint64_t after_ = 0;
  float quiet_db_ = kTelemetryFloorDb;
  std::optional<TelemetryFrame> shown_;  // the page's frame, without its clip trace
  std::optional<SteadyTolerance> steady_;
  bool live_ = false;                    // the audio thread was publishing when the wait began
  std::uint64_t seen_seq_ = 0;
  TelemetryClock::time_point started_, published_at_;
};
std::expected<void, TelemetryError> set_telemetry_visible(TelemetryAtomics& atomics, bool visible);
std::expected<void, TelemetryError> reset_telemetry_maxima(TelemetryAtomics& atomics);

}  // namespace kestrane_core_device
