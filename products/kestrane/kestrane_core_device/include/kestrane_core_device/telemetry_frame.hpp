// Telemetry frames and the GUI-side history of them.
//
// A `TelemetryFrame` is one snapshot of what the audio thread published (meters, curve
// position, clip trace). The history keeps the frames of the last few seconds so that a
// poll can ask for everything after the last frame it saw and still get every peak, over
// and clip-trace bucket in between:
//
//     TelemetryHistory history;
//     push_telemetry_frame(history, std::move(frame), std::chrono::steady_clock::now());
//     if (auto reply = telemetry_reply(history, last_seen_seq)) { show(*reply); }
//
// Everything here runs on the GUI thread under the history lock of `TelemetryAtomics`.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrane_core_device {

inline constexpr float kTelemetryFloorDb = -120.0F;
inline constexpr double kClipTraceBucketHz = 120.0;
inline constexpr std::size_t kTelemetryHistoryMaxEntries = 728;
inline constexpr std::uint64_t kTelemetryHistoryMaxTracePoints = 728;
inline constexpr std::chrono::nanoseconds kTelemetryHistoryMaxAge = std::chrono::seconds(6);

struct ClipTraceBucket {
  std::uint64_t bucket_index = 0;
  float original_db = kTelemetryFloorDb;
  friend bool operator==(const ClipTraceBucket&, const ClipTraceBucket&) = default;
};

struct ChannelLevelTelemetry {
  std::string_view name;
  float peak_db = kTelemetryFloorDb;
  float rms_db = kTelemetryFloorDb;
  float max_peak_db = kTelemetryFloorDb;
  float max_rms_db = kTelemetryFloorDb;
  bool over_dbfs = false;
};

struct LevelTelemetry {
  float peak_db = kTelemetryFloorDb;
  float rms_db = kTelemetryFloorDb;
  float max_peak_db = kTelemetryFloorDb;
  float max_rms_db = kTelemetryFloorDb;
  bool over_dbfs = false;
  std::array<ChannelLevelTelemetry, 2> channels{ChannelLevelTelemetry{"L"}, ChannelLevelTelemetry{"R"}};
};

struct ProcessingTelemetry {
  std::string_view state = "inactive";  // "active", "bypassed" or "inactive"
  std::uint64_t session_id = 0;
};

struct ClipTraceTelemetry {
  double bucket_hz = kClipTraceBucketHz;
  std::array<std::vector<ClipTraceBucket>, 2> channels;  // L, R
};

struct CurveParamsTelemetry {
  float saturation_db = 0.0F;
  float threshold_db = -3.0F;
};

struct CurveMarkerTelemetry {
  float input_peak_db = kTelemetryFloorDb;
};

struct TelemetryFrame {
  std::uint64_t seq = 0;
  double sample_rate = 0.0;
  ProcessingTelemetry processing;
  LevelTelemetry input;
  LevelTelemetry output;
  ClipTraceTelemetry clip_trace;
  CurveParamsTelemetry curve_params;
  CurveMarkerTelemetry curve_marker;
};

struct TelemetryHistoryEntry {
  std::chrono::steady_clock::time_point captured_at;
  TelemetryFrame frame;
};

struct TelemetryHistory {
  std::deque<TelemetryHistoryEntry> entries;       // oldest first
  std::array<std::uint64_t, 2> trace_points{0, 0};  // buckets held across all entries, L and R
};

struct TelemetryPollResult {
  bool visible = false;
  std::optional<TelemetryFrame> telemetry;
};

// Appends a frame; a frame of a new session clears the history first. Prunes by age and
// count, then trims the oldest clip-trace buckets beyond 728 per channel.
void push_telemetry_frame(TelemetryHistory& history, TelemetryFrame frame,
                          std::chrono::steady_clock::time_point now);

// Drops the oldest entries while more than 728 are held or the oldest is older than 6 s;
// the newest entry always stays.
void prune_telemetry_history(TelemetryHistory& history, std::chrono::steady_clock::time_point now);

// The newest frame with the peaks, overs and clip-trace buckets of every entry after the
// cursor merged in; none when the history is empty or the cursor is the newest seq.
std::optional<TelemetryFrame> telemetry_reply(const TelemetryHistory& history, std::optional<std::uint64_t> after);

void clear_telemetry_history(TelemetryHistory& history);

}  // namespace kestrane_core_device
