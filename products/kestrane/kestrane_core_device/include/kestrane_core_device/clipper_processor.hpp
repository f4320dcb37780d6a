// The audio-thread processor of one activated clipper instance.
//
// It splits each host block at its parameter events, ramps six parameters over 5 ms, and
// runs input gain, the clip curve inside the wet oversampler, the dry path through identical
// filters without the curve, dry/wet, output gain and the bypass crossfade to the raw input;
// it publishes meters and the clip trace per block. 32-bit and 64-bit blocks are both
// accepted, and the filter history follows a change of sample width.
//
//     auto params = std::make_shared<ClipperParameters>();
//     auto telemetry = new_telemetry_atomics();
//     auto processor = build_processor(params, telemetry, 512, 48000.0);   // activation
//     DeviceEvent ev = param_value_event(/*offset*/ 64, kThresholdParamId, 0.5);
//     processor->process(buffers_of_the_block, std::span(&ev, 1));        // audio thread
//
// The audio thread never allocates, locks or makes a system call here; flush-to-zero and
// denormals-are-zero are on for the whole block and the caller's setting is restored on
// every exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestrane_core_device/clip_curve.hpp"
#include "kestrane_core_device/oversampler.hpp"
#include "kestrane_core_device/parameter_table.hpp"
#include "kestrane_core_device/telemetry_accumulators.hpp"

namespace kestrane_core_device {

// Shared with the main thread, which writes whole values without a lock; the processor reads
// them at each block (mode and order at each segment) and writes back the event values.
struct ClipperParameters {
  std::atomic<double> input_gain{kInputGainDefault};  // normalized 0..1
  std::atomic<double> output_gain{kOutputGainDefault};
  std::atomic<double> saturation{kSaturationDefault};
  std::atomic<double> threshold{kThresholdDefault};
  std::atomic<double> dry_wet{kDryWetDefault};
  std::atomic<double> bypass{kBypassDefault};  // 0.0 or 1.0
  std::atomic<std::uint32_t> oversampling_mode{kDefaultOversamplingMode};  // 0 off, 1 balanced, 2 quality
  std::atomic<std::uint32_t> filter_order{kDefaultFilterOrder};
  std::atomic<bool> adaa_enabled{kDefaultAdaaEnabled};

  // A request from the device or the editor; unsupported orders run as 8.
  void request_oversampling(std::uint32_t mode, std::uint32_t order, bool adaa) noexcept {
    oversampling_mode.store(mode, std::memory_order_relaxed);
    filter_order.store(order, std::memory_order_relaxed);
    adaa_enabled.store(adaa, std::memory_order_relaxed);
  }
};

// A block's input event: kind 7 with sub-kind 0 is a new parameter value (normalized).
struct DeviceEvent {
  std::uint8_t kind = 0;
  std::uint8_t sub_kind = 0;
  std::uint32_t param_id = 0;
  double value = 0.0;
  std::uint32_t offset = 0;  // sample offset from the start of the block
};
inline constexpr std::uint8_t kParamEventKind = 7;
constexpr DeviceEvent param_value_event(std::uint32_t offset, std::uint32_t id, double value) noexcept {
  return DeviceEvent{kParamEventKind, 0, id, value, offset};
}

// A parameter change outside a block: kind 0 is a value.
struct ParamInputEvent {
  std::uint32_t kind = 0;
  std::uint32_t param_id = 0;
  double value = 0.0;
  std::uint64_t cookie = 0;
};

enum class SampleFormat : std::uint8_t { Float32 = 0, Float64 = 1 };

// One port's channels for a block; the processor works on [offset, offset + frames).
struct AudioPortBufferView {
  void* const* channels = nullptr;  // float* or double* per the block's format; entries may be null
  std::uint32_t channel_count = 0;
  std::uint32_t original_block_size = 0;
  std::uint32_t offset = 0;
};

struct AudioBlockBuffers {
  SampleFormat format = SampleFormat::Float32;
  std::uint32_t frames = 0;
  AudioPortBufferView input;
  AudioPortBufferView output;
};

struct ProcessStatus {
  bool call_after_block = false;
  std::int32_t code = 1;  // continue processing
};

struct ParameterRamp {
  double current = 0.0;
  double target = 0.0;
  double step = 0.0;
  std::uint64_t remaining = 0;
};

enum class Precision : std::uint8_t { None = 0, Single = 1, Double = 2 };

// All buffers of one sample width, sized for the maximum block at construction.
template <class T>
struct ClipPath {
  ClipPath(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa, double sample_rate);
  // The filters of both paths: wet channels on streams 0 and 1, dry channels on 2 and 3.
  std::unique_ptr<typename Oversampler<T>::Filters> filters;
  Oversampler<T> wet;
  Oversampler<T> dry;
  std::array<std::vector<T>, 2> gained, wet_out, raw, dry_in, dry_out;
  std::vector<T> input_gain, output_gain, mix, bypass;
  std::vector<ClipCurveSegment<T>> segments;
};

// The longest stretch the clip path processes at once. Longer host blocks run in several
// stretches, so that the path's memory does not grow with the host's maximum block size.
inline constexpr std::uint64_t kClipChunkFrames = 2048;
// Clip-trace buckets are reserved for host blocks up to this length; longer blocks keep the
// buckets that fit.
inline constexpr std::uint64_t kTelemetryBlockFrames = 65536;

class PrecisionProcessor {
 public:
  PrecisionProcessor(std::shared_ptr<ClipperParameters> params, std::shared_ptr<TelemetryAtomics> telemetry,
                     std::uint64_t max_block, double sample_rate);
  PrecisionProcessor(const PrecisionProcessor&) = delete;
  PrecisionProcessor& operator=(const PrecisionProcessor&) = delete;

  std::expected<ProcessStatus, ClipperError> process(const AudioBlockBuffers& buffers,
                                                     std::span<const DeviceEvent> events) noexcept;
  std::expected<void, ClipperError> apply_param_events(std::span<const ParamInputEvent> events) noexcept;
  // Clears filters, curve memory and parameter ramps (the host's reset); parameter values stay.
  void reset() noexcept;

  // Typed forms for callers that hold plain channel arrays.
  std::expected<ProcessStatus, ClipperError> process(std::span<const float* const> in, std::span<float* const> out,
                                                     std::uint32_t frames, std::span<const DeviceEvent> events) noexcept;
  std::expected<ProcessStatus, ClipperError> process(std::span<const double* const> in,
                                                     std::span<double* const> out, std::uint32_t frames,
                                                     std::span<const DeviceEvent> events) noexcept;

  std::uint64_t ramp_length() const noexcept { return ramp_length_; }
  const ParameterRamp& ramp(std::size_t index) const noexcept { return ramps_[index]; }
  Precision precision() const noexcept { return precision_; }
  const Oversampler<double>& wet_oversampler_f64() const noexcept { return path64_.wet; }
  const Oversampler<float>& wet_oversampler_f32() const noexcept { return path32_.wet; }
  const TelemetryAccumulators& accumulators() const noexcept { return accumulators_; }

 private:
  struct BlockValues {
    std::array<double, 6> v;  // input gain, output gain, saturation, threshold, dry/wet, bypass
    bool adaa;
  };
  template <class T>
  std::expected<void, ClipperError> process_block(ClipPath<T>& path, const AudioBlockBuffers& buffers,
                                                  std::span<const DeviceEvent> events) noexcept;
  template <class T>
  void update_parameter_ramps(ClipPath<T>& path, std::uint64_t k, const std::array<double, 6>& values) noexcept;
  template <class T>
  std::expected<void, ClipperError> run_clip_segment(ClipPath<T>& path, const AudioBlockBuffers& buffers,
                                                     std::uint64_t s, std::uint64_t e, bool adaa) noexcept;

  TelemetryAccumulators accumulators_;
  std::shared_ptr<ClipperParameters> params_;
  std::shared_ptr<TelemetryAtomics> telemetry_;
  std::uint64_t session_seen_ = 0;
  std::array<ParameterRamp, 6> ramps_{};
  std::uint64_t ramp_length_ = 1;
  bool capture_ = false;
  bool ramps_initialized_ = false;
  ClipPath<float> path32_;
  ClipPath<double> path64_;
  std::uint64_t max_block_;    // the host's maximum: longer segments are refused
  std::uint64_t chunk_frames_;  // the clip path's capacity
  Precision precision_ = Precision::None;
};

std::unique_ptr<PrecisionProcessor> build_processor(std::shared_ptr<ClipperParameters> params,
                                                    std::shared_ptr<TelemetryAtomics> telemetry,
                                                    std::uint64_t max_block, double sample_rate);

// The product's port rule: one input and one output port, mono or stereo, matching.
struct AudioPortCounts {
  std::vector<std::uint32_t> inputs;   // channel count per input port
  std::vector<std::uint32_t> outputs;  // channel count per output port
};
std::expected<std::uint32_t, std::string> validate_audio_ports(const AudioPortCounts& ports);

// The curve segment of normalized Saturation and Threshold, with the curve limit applied.
ClipCurveSegment<double> curve_segment_f64(double saturation, double threshold) noexcept;
ClipCurveSegment<float> curve_segment_f32(double saturation, double threshold) noexcept;

}  // namespace kestrane_core_device
