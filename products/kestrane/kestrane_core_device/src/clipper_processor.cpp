/*
 * Runs audio blocks through a clipper that has an oversampled wet path and an oversampled dry
 * path, in float or double according to the block's sample format. process() checks both buffer
 * views, carries oversampler state across a change of precision, and hands over to
 * process_block(), which cuts the block at event offsets and at the path's buffer capacity. For
 * each stretch update_parameter_ramps() has to run first, since it writes the per-sample gains,
 * mix, bypass and curve segments that run_clip_segment() then reads. Parameter values sit in
 * shared atomics, loaded at the start of a block and written back by events, while the ramps
 * belong to the processor and serve both precisions. Telemetry gathers as samples are written and
 * is published once the whole block has succeeded.
 */
#include "kestrane_core_device/clipper_processor.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kestrane_core_device {
namespace {

constexpr std::string_view kOffsetAssert = "assertion failed: offset <= self.original_block_size";
constexpr std::string_view kRangeAssert = "assertion failed: offset + block_size <= self.original_block_size";
// Target changes smaller than this do not start a new ramp.
constexpr double kRampEpsilon = 2.220446049250313e-16;
constexpr unsigned kFlushDenormals = 0x8040;  // flush-to-zero | denormals-are-zero

// Sets flush-to-zero and denormals-are-zero for the block and puts the caller's MXCSR back
// on every way out.
class DenormalGuard {
 public:
  DenormalGuard() noexcept : saved_(_mm_getcsr()) {
    // When both bits are already set the register is not written, and changed_ stays false so the
    // destructor leaves it alone too.
    if ((saved_ & kFlushDenormals) != kFlushDenormals) {
      _mm_setcsr(saved_ | kFlushDenormals);
      changed_ = true;
    }
  }
  ~DenormalGuard() {
    if (changed_) _mm_setcsr(saved_);
  }
  // A copy would restore the saved register a second time, at the end of its own scope.
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  unsigned saved_;
  bool changed_ = false;
};

// Rounds to a whole count of at least 1: 240.4 gives 240, while 0.2, negative values and NaN give
// 1, because the negated comparison is also true for NaN.
std::uint64_t rounded_length(double samples) noexcept {
  const double r = std::round(samples);
  if (!(r >= 1.0)) return 1;
  // The literal is rounded to 2^64 as a double, so this catches each value that would not fit the
  // cast below, infinity included.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// Unlike ==, this tells +0 from -0 and treats a NaN as equal to itself when the bits match.
bool bit_equal(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool bit_equal(double a, double b) noexcept {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The curve limit: saturation is held to at most minus the threshold in dB.
void limited_curve_db(double saturation, double threshold, double& sat_db, double& thr_db) noexcept {
  constexpr double kSaturationMaxDb = kSaturationLaw.to_db(1.0);
  sat_db = kSaturationLaw.to_db(saturation);
  thr_db = kThresholdLaw.to_db(threshold);
  // With a threshold of -6 dB and a saturation of 10 dB the sum is 4, so saturation drops to 6 dB,
  // given that kSaturationMaxDb is at least 6. A sum of zero or less leaves saturation as it was.
  if (sat_db + thr_db > 0.0) sat_db = thr_db < -kSaturationMaxDb ? kSaturationMaxDb : -thr_db;
}

template <class T>
ClipCurveSegment<T> curve_segment(double saturation, double threshold) noexcept {
  if constexpr (std::is_same_v<T, float>) {
    return curve_segment_f32(saturation, threshold);
  } else {
    return curve_segment_f64(saturation, threshold);
  }
}

// One step of a running ramp; returns the value after the step.
double advance(ParameterRamp& ramp) noexcept {
  if (ramp.remaining > 0) {
    ramp.current += ramp.step;
    ramp.remaining -= 1;
    // Landing on the target itself removes the rounding error that the repeated additions have
    // built up.
    if (ramp.remaining == 0) {
      ramp.current = ramp.target;
      ramp.step = 0.0;
    }
  }
  return ramp.current;
}

// The stored form of an event value; false for a value that is not a number.
bool event_value(std::uint32_t id, double value, double& stored) noexcept {
  // A NaN is refused before the clamp, so the parameter keeps its previous value; an infinity
  // passes and is clamped to 0 or 1.
  if (std::isnan(value)) return false;
  switch (id) {
    case kInputGainParamId:
    case kOutputGainParamId:
    case kSaturationParamId:
    case kThresholdParamId:
    case kDryWetParamId:
      stored = std::clamp(value, 0.0, 1.0);
      return true;
    case kBypassParamId:
      stored = value >= 0.5 ? 1.0 : 0.0;
      return true;
    default:
      return false;
  }
}

// The slot numbers index values and ramps_ and must agree with param_word(); -1 marks an unknown
// id.
int param_slot(std::uint32_t id) noexcept {
  switch (id) {
    case kInputGainParamId: return 0;
    case kOutputGainParamId: return 1;
    case kSaturationParamId: return 2;
    case kThresholdParamId: return 3;
    case kDryWetParamId: return 4;
    case kBypassParamId: return 5;
    default: return -1;
  }
}

// Any slot outside 0 to 4 lands on bypass, so callers must drop the -1 of param_slot() before they
// come here.
std::atomic<double>& param_word(ClipperParameters& p, int slot) noexcept {
  switch (slot) {
    case 0: return p.input_gain;
    case 1: return p.output_gain;
    case 2: return p.saturation;
    case 3: return p.threshold;
    case 4: return p.dry_wet;
    default: return p.bypass;
  }
}

std::expected<void, ClipperError> check_view(const AudioPortBufferView& view, std::uint32_t frames) noexcept {
  // A view without channels has no samples to reach, so its offset and size do not matter.
  if (view.channel_count == 0) return {};
  // The range test below would refuse this case as well; testing it first selects the more
  // specific message.
  if (view.offset > view.original_block_size) return std::unexpected(ClipperError{kOffsetAssert});
  // The sum is formed in 64 bits so that a large offset cannot wrap round to a small one. An
  // offset of 32 with 64 frames needs an original_block_size of at least 96.
  if (static_cast<std::uint64_t>(view.offset) + frames > view.original_block_size) {
    return std::unexpected(ClipperError{kRangeAssert});
  }
  return {};
}

}  // namespace

ClipCurveSegment<double> curve_segment_f64(double saturation, double threshold) noexcept {
  double sat_db = 0.0;
  double thr_db = 0.0;
  limited_curve_db(saturation, threshold, sat_db, thr_db);
  return make_clip_curve_segment_f64(sat_db, thr_db);
}

ClipCurveSegment<float> curve_segment_f32(double saturation, double threshold) noexcept {
  double sat_db = 0.0;
  double thr_db = 0.0;
  limited_curve_db(saturation, threshold, sat_db, thr_db);
  // The limit is applied in double and narrowed last. Rounding is symmetric in sign, so a
  // saturation set to minus the threshold is still exactly that in float.
  return make_clip_curve_segment_f32(static_cast<float>(sat_db), static_cast<float>(thr_db));
}

// Allocates each buffer at max_block samples, and the processing code never resizes them, so a
// stretch must not be longer than that. Wet and dry share one filter set, which must be declared
// ahead of them because it is dereferenced while they are built; it is sized for kMaxFactor
// whatever factor they start with.
template <class T>
ClipPath<T>::ClipPath(std::uint64_t max_block, std::uint32_t factor, std::uint32_t order, bool adaa,
                      double sample_rate)
    : filters(std::make_unique<typename Oversampler<T>::Filters>(static_cast<std::size_t>(max_block),
                                                                Oversampler<T>::kMaxFactor)),
      wet(max_block, factor, order, adaa, sample_rate, *filters, 0),
      dry(max_block, factor, order, false, sample_rate, *filters, 2) {
  const auto n = static_cast<std::size_t>(max_block);
  for (auto* group : {&gained, &wet_out, &raw, &dry_in, &dry_out}) {
    for (auto& buffer : *group) buffer.assign(n, T(0));
  }
  for (auto* buffer : {&input_gain, &output_gain, &mix, &bypass}) buffer->assign(n, T(0));
  segments.assign(n, ClipCurveSegment<T>{});
}

template struct ClipPath<float>;
template struct ClipPath<double>;

// Settings are read through params_ because the params argument has already been moved from when
// the paths are built; params_ therefore has to be declared before path32_ and path64_. The ramp
// length is 5 ms in samples, for example 240 at 48000 Hz. The paths are sized for one chunk, while
// max_block_ keeps the caller's larger limit.
PrecisionProcessor::PrecisionProcessor(std::shared_ptr<ClipperParameters> params,
                                       std::shared_ptr<TelemetryAtomics> telemetry, std::uint64_t max_block,
                                       double sample_rate)
    : accumulators_(new_telemetry_accumulators(std::min(max_block, kTelemetryBlockFrames), sample_rate)),
      params_(std::move(params)),
      telemetry_(std::move(telemetry)),
      ramp_length_(rounded_length(0.005 * sample_rate)),
      path32_(std::min(max_block, kClipChunkFrames), oversampling_factor_for_mode(params_->oversampling_mode.load()),
              params_->filter_order.load(), params_->adaa_enabled.load(), sample_rate),
      path64_(std::min(max_block, kClipChunkFrames), oversampling_factor_for_mode(params_->oversampling_mode.load()),
              params_->filter_order.load(), params_->adaa_enabled.load(), sample_rate),
      max_block_(max_block),
      chunk_frames_(std::min(max_block, kClipChunkFrames)) {
  for (int slot = 0; slot < 6; ++slot) {
    const double v = param_word(*params_, slot).load(std::memory_order_relaxed);
    // Each ramp starts at rest on the stored value, with no steps remaining.
    ramps_[static_cast<std::size_t>(slot)] = ParameterRamp{v, v, 0.0, 0};
  }
  std::fill(path32_.segments.begin(), path32_.segments.end(), curve_segment_f32(ramps_[2].current, ramps_[3].current));
  std::fill(path64_.segments.begin(), path64_.segments.end(), curve_segment_f64(ramps_[2].current, ramps_[3].current));
}

std::unique_ptr<PrecisionProcessor> build_processor(std::shared_ptr<ClipperParameters> params,
                                                    std::shared_ptr<TelemetryAtomics> telemetry,
                                                    std::uint64_t max_block, double sample_rate) {
  return std::make_unique<PrecisionProcessor>(std::move(params), std::move(telemetry), max_block, sample_rate);
}

// Both views are checked before any state changes, so a refused block leaves filters, ramps and
// output untouched.
std::expected<ProcessStatus, ClipperError> PrecisionProcessor::process(const AudioBlockBuffers& buffers,
                                                                       std::span<const DeviceEvent> events) noexcept {
  if (auto ok = check_view(buffers.input, buffers.frames); !ok) return std::unexpected(ok.error());
  if (auto ok = check_view(buffers.output, buffers.frames); !ok) return std::unexpected(ok.error());
  std::expected<void, ClipperError> result;
  if (buffers.format == SampleFormat::Float64) {
    // The path about to run takes over the state of the one that ran last, so the filters continue
    // across the switch. This must happen before precision_ is updated, as precision_ tells which
    // path holds the newer state.
    if (precision_ == Precision::Single) {
      copy_oversampler_state(path64_.wet, path32_.wet);
      copy_oversampler_state(path64_.dry, path32_.dry);
    }
    precision_ = Precision::Double;
    result = process_block(path64_, buffers, events);
  } else {
    if (precision_ == Precision::Double) {
      copy_oversampler_state(path32_.wet, path64_.wet);
      copy_oversampler_state(path32_.dry, path64_.dry);
    }
    precision_ = Precision::Single;
    result = process_block(path32_, buffers, events);
  }
  if (!result) return std::unexpected(result.error());
  return ProcessStatus{};
}

std::expected<ProcessStatus, ClipperError> PrecisionProcessor::process(std::span<const float* const> in,
                                                                       std::span<float* const> out,
                                                                       std::uint32_t frames,
                                                                       std::span<const DeviceEvent> events) noexcept {
  // The view type holds non-const pointers, hence the cast; run_clip_segment() turns the input
  // channels back into pointers to const and only reads them. The view spans exactly the given
  // frames at offset zero.
  AudioBlockBuffers b{SampleFormat::Float32, frames,
                      {const_cast<void* const*>(reinterpret_cast<const void* const*>(in.data())),
                       static_cast<std::uint32_t>(in.size()), frames, 0},
                      {reinterpret_cast<void* const*>(out.data()), static_cast<std::uint32_t>(out.size()), frames, 0}};
  return process(b, events);
}

std::expected<ProcessStatus, ClipperError> PrecisionProcessor::process(std::span<const double* const> in,
                                                                       std::span<double* const> out,
                                                                       std::uint32_t frames,
                                                                       std::span<const DeviceEvent> events) noexcept {
  AudioBlockBuffers b{SampleFormat::Float64, frames,
                      {const_cast<void* const*>(reinterpret_cast<const void* const*>(in.data())),
                       static_cast<std::uint32_t>(in.size()), frames, 0},
                      {reinterpret_cast<void* const*>(out.data()), static_cast<std::uint32_t>(out.size()), frames, 0}};
  return process(b, events);
}

// Stores values without processing audio; the next block loads them and ramps towards them. An
// unknown id does not stop the loop: the remaining events are still stored and the error is
// returned at the end. A NaN is skipped without counting as a failure.
std::expected<void, ClipperError> PrecisionProcessor::apply_param_events(
    std::span<const ParamInputEvent> events) noexcept {
  bool failed = false;
  for (const auto& ev : events) {
    if (ev.kind != 0) continue;
    const int slot = param_slot(ev.param_id);
    double stored = 0.0;
    if (slot < 0) {
      failed = true;
      continue;
    }
    if (event_value(ev.param_id, ev.value, stored)) param_word(*params_, slot).store(stored, std::memory_order_relaxed);
  }
  if (failed) return std::unexpected(ClipperError{"Invalid parameter id"});
  return {};
}

// Keeps p as the first frame not yet processed. Events at or before p change the values at once,
// later ones first run the audio up to their offset, so a change takes effect from its own frame
// onwards.
template <class T>
std::expected<void, ClipperError> PrecisionProcessor::process_block(ClipPath<T>& path, const AudioBlockBuffers& buffers,
                                                                    std::span<const DeviceEvent> events) noexcept {
  DenormalGuard denormals;
  std::array<double, 6> values{};
  for (int slot = 0; slot < 6; ++slot) {
    values[static_cast<std::size_t>(slot)] = param_word(*params_, slot).load(std::memory_order_relaxed);
  }
  // Read once, so adaa stays the same for the whole block, whereas the oversampling mode and
  // filter order are loaded again for each stretch.
  const bool adaa = params_->adaa_enabled.load(std::memory_order_relaxed);
  const std::uint64_t n = buffers.frames;

  capture_ = is_telemetry_visible(*telemetry_);
  reset_block_accumulators(accumulators_, n);
  const std::uint64_t session = telemetry_session_id(*telemetry_);
  // Open buckets are dropped when nothing is capturing or the session id has changed, so samples
  // from an earlier session do not mix into a new one.
  if (!capture_ || session != session_seen_) clear_open_clip_trace_buckets(accumulators_);
  session_seen_ = session;

  std::uint64_t p = 0;
  // Runs [p, end) in stretches of at most the path's capacity and moves p to end.
  auto run_to = [&](std::uint64_t end) -> std::expected<void, ClipperError> {
    // The callers make sure that end is greater than p, otherwise this unsigned subtraction would
    // wrap.
    if (end - p > max_block_) return std::unexpected(ClipperError{kBlockTooLong});
    while (p < end) {
      // If chunk_frames_ were 64, a stretch of 150 frames would run as 64, 64 and 22.
      const std::uint64_t stop = end - p > chunk_frames_ ? p + chunk_frames_ : end;
      update_parameter_ramps(path, stop - p, values);
      if (auto r = run_clip_segment(path, buffers, p, stop, adaa); !r) return r;
      p = stop;
    }
    return {};
  };
  for (const auto& ev : events) {
    const std::uint64_t o = ev.offset;
    // An event past the block is ignored. One exactly at n is still applied after the last sample,
    // so its stored value is what the next block starts from.
    if (o > n) continue;
    if (o > p) {
      if (auto r = run_to(o); !r) return r;
    }
    if (ev.kind == kParamEventKind && ev.sub_kind == 0) {
      const int slot = param_slot(ev.param_id);
      double stored = 0.0;
      // Unknown ids and NaN values are passed over here without failing the block.
      if (slot >= 0 && event_value(ev.param_id, ev.value, stored)) {
        values[static_cast<std::size_t>(slot)] = stored;
        // The shared atomic is updated along with the local copy, otherwise the next block would
        // load the old value and ramp back to it.
        param_word(*params_, slot).store(stored, std::memory_order_relaxed);
      }
    }
  }
  // Runs the frames after the last event, or the whole block when there were no events.
  if (p < n) {
    if (auto r = run_to(n); !r) return r;
  }

  // These are the target values at the end of the block, not the ramped ones, and the saturation
  // shown is the one before limited_curve_db() holds it down.
  accumulators_.saturation_db = static_cast<float>(kSaturationLaw.to_db(values[2]));
  accumulators_.threshold_db = static_cast<float>(kThresholdLaw.to_db(values[3]));
  if (values[5] >= 0.5) accumulators_.processing_state = 2;
  close_clip_trace_buckets(accumulators_);
  publish_telemetry(*telemetry_, accumulators_);
  return {};
}

void PrecisionProcessor::reset() noexcept {
  path32_.wet.reset();
  path32_.dry.reset();
  path64_.wet.reset();
  path64_.dry.reset();
  // Makes the next stretch jump straight to the current values instead of ramping from those held
  // before the reset.
  ramps_initialized_ = false;
}

// Sets new targets, then writes k samples of each parameter into the path's buffers. The ramps
// outlive the call, so one longer than k continues in the next stretch, even if that runs in the
// other precision.
template <class T>
void PrecisionProcessor::update_parameter_ramps(ClipPath<T>& path, std::uint64_t k,
                                                const std::array<double, 6>& values) noexcept {
  if (k == 0) return;
  if (!ramps_initialized_) {
    for (std::size_t r = 0; r < 6; ++r) {
      const double v = std::min(std::max(values[r], 0.0), 1.0);
      ramps_[r] = ParameterRamp{v, v, 0.0, 0};
    }
    ramps_initialized_ = true;
  }
  for (std::size_t r = 0; r < 6; ++r) {
    const double v = std::min(std::max(values[r], 0.0), 1.0);
    ParameterRamp& ramp = ramps_[r];
    // The comparison is with the target, not the current value, so a ramp already heading for v
    // goes on instead of starting over at each stretch.
    if (std::fabs(v - ramp.target) < kRampEpsilon) continue;
    ramp.target = v;
    if (ramp_length_ >= 2) {
      // Starts from the current value, so a change in mid-ramp makes no jump but takes the full
      // length again. Going from 0.2 to 0.8 over 240 samples gives a step of 0.0025.
      ramp.step = (v - ramp.current) / static_cast<double>(ramp_length_);
      ramp.remaining = ramp_length_;
    } else {
      ramp.current = v;
      ramp.step = 0.0;
      ramp.remaining = 0;
    }
  }

  const auto count = static_cast<std::size_t>(k);
  auto fill = [&](ParameterRamp& ramp, std::vector<T>& out, auto law) {
    // At rest the law is evaluated once and copied, which spares a conversion for each sample.
    if (ramp.remaining == 0) {
      std::fill_n(out.begin(), count, static_cast<T>(law(ramp.current)));
      return;
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<T>(law(advance(ramp)));
  };
  fill(ramps_[0], path.input_gain, [](double v) { return input_gain_factor(std::max(v, 0.0)); });
  fill(ramps_[1], path.output_gain, [](double v) { return output_gain_factor(v); });
  fill(ramps_[4], path.mix, [](double v) { return std::clamp(v, 0.0, 1.0); });
  fill(ramps_[5], path.bypass, [](double v) { return std::clamp(v, 0.0, 1.0); });
  ParameterRamp& sat = ramps_[2];
  ParameterRamp& thr = ramps_[3];
  // The segment depends on both parameters, so a single one can be reused only while neither is
  // moving. If just one moves, advance() returns the other's resting value unchanged.
  if (sat.remaining == 0 && thr.remaining == 0) {
    std::fill_n(path.segments.begin(), count, curve_segment<T>(sat.current, thr.current));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const double s = advance(sat);
      const double t = advance(thr);
      path.segments[i] = curve_segment<T>(s, t);
    }
  }
}

// Processes frames s to e of the block, whose length must fit the path's buffers. All inputs are
// copied into those buffers before any output is written, so output channels may share memory with
// input channels.
template <class T>
std::expected<void, ClipperError> PrecisionProcessor::run_clip_segment(ClipPath<T>& path,
                                                                       const AudioBlockBuffers& buffers,
                                                                       std::uint64_t s, std::uint64_t e,
                                                                       bool adaa) noexcept {
  const std::uint64_t l = e - s;
  const std::uint32_t factor = oversampling_factor_for_mode(params_->oversampling_mode.load(std::memory_order_relaxed));
  const std::uint32_t order = params_->filter_order.load(std::memory_order_relaxed);
  // Both paths get the same length, factor and order; adaa applies to the wet one alone. The
  // switch has to come before active_adaa() is read below, so that the curve settings match the
  // state the path is in now.
  if (auto r = path.wet.switch_oversampling(l, factor, order, adaa); !r) return r;
  if (auto r = path.dry.switch_oversampling(l, factor, order, false); !r) return r;

  const auto len = static_cast<std::size_t>(l);
  const std::uint32_t in_count = buffers.input.channels != nullptr ? buffers.input.channel_count : 0;
  const std::uint32_t out_count = buffers.output.channels != nullptr ? buffers.output.channel_count : 0;
  // A null channel array counts as zero channels. One input with four outputs gives one processed
  // channel, and the other three outputs are silenced at the end.
  const std::uint32_t channels = std::min({in_count, out_count, 2U});
  const ClipCurveSettings<T> wet_curve{true, path.wet.active_adaa(), std::span<const ClipCurveSegment<T>>(path.segments.data(), len)};

  using Job = typename Oversampler<T>::ChannelJob;
  std::array<Job, 2> wet_jobs{};
  std::array<Job, 2> dry_jobs{};
  std::array<std::uint32_t, 2> active{};
  std::size_t jobs = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const T* in = static_cast<const T*>(buffers.input.channels[c]);
    T* out = static_cast<T*>(buffers.output.channels[c]);
    if (in == nullptr || out == nullptr) continue;
    in += buffers.input.offset + s;
    T* raw = path.raw[c].data();
    T* gained = path.gained[c].data();
    T* dry_in = path.dry_in[c].data();
    const T* gain = path.input_gain.data();
    // Samples that are not finite reach neither the filters nor the curve state: both paths
    // read them as silence. The raw input (the bypass target) stays untouched.
    for (std::size_t i = 0; i < len; ++i) {
      const T x = in[i];
      raw[i] = x;
      // At unity gain the sample is taken as it is, because with denormals flushed even a
      // multiplication by one would turn a subnormal into zero.
      const T g = gain[i] == T(1) ? x : x * gain[i];
      // The product is tested, not just the input, since a finite sample can overflow to infinity
      // when gain is applied.
      gained[i] = std::isfinite(g) ? g : T(0);
      dry_in[i] = std::isfinite(x) ? x : T(0);
    }
    wet_jobs[jobs] = Job{c, std::span<const T>(gained, len), std::span<T>(path.wet_out[c].data(), len)};
    dry_jobs[jobs] = Job{c, std::span<const T>(dry_in, len), std::span<T>(path.dry_out[c].data(), len)};
    // Jobs are packed without gaps when a channel is skipped, so active maps a job's index back to
    // its channel.
    active[jobs++] = c;
  }
  // Wet and dry of every channel through the filters at once.
  if (auto r = Oversampler<T>::process_paths(path.wet, path.dry, std::span<const Job>(wet_jobs.data(), jobs),
                                             std::span<const Job>(dry_jobs.data(), jobs), wet_curve);
      !r) {
    return r;
  }

  for (std::size_t j = 0; j < jobs; ++j) {
    const std::uint32_t c = active[j];
    T* out = static_cast<T*>(buffers.output.channels[c]) + buffers.output.offset + s;
    const T* raw = path.raw[c].data();
    const T* gained = path.gained[c].data();
    const T* wet_out = path.wet_out[c].data();
    const T* dry_out = path.dry_out[c].data();
    const T* mix = path.mix.data();
    const T* out_gain = path.output_gain.data();
    const T* bypass = path.bypass.data();
    for (std::size_t i = 0; i < len; ++i) {
      const T d = dry_out[i];
      const T w = wet_out[i];
      const T m = mix[i];
      const T r = raw[i];
      const T b = bypass[i];
      T mixed;
      // The end points are chosen rather than computed: d + (w - d) can differ from w by rounding,
      // and a wet value that is not finite would turn the sum into NaN even at a mix of zero.
      // Bit-equal inputs pass through unchanged, which also keeps the sign of a negative zero.
      if (m == T(0) || bit_equal(d, w)) {
        mixed = d;
      } else if (m == T(1)) {
        mixed = w;
      } else {
        mixed = d + (w - d) * m;
      }
      T y = out_gain[i] == T(1) ? mixed : mixed * out_gain[i];
      // The flush mode acts on arithmetic results, not on values merely copied, so a subnormal can
      // still arrive here. It becomes zero unless it matches the raw input bit for bit.
      if (std::fpclassify(y) == FP_SUBNORMAL && !bit_equal(y, r)) y = T(0);
      T o;
      // Same scheme as the mix above. With bypass at zero the raw sample stays out of the sum, so
      // an input that is not finite cannot spread into the output.
      if (b == T(0) || bit_equal(y, r)) {
        o = y;
      } else if (b == T(1)) {
        o = r;
      } else {
        o = y + (r - y) * b;
      }
      out[i] = o;
      accumulators_.add_input(c, static_cast<float>(r));
      accumulators_.add_output(c, static_cast<float>(o));
      // The trace takes the signal after input gain, ahead of the curve, at its frame position
      // within the whole block.
      if (capture_) record_clip_trace(accumulators_, c, s + i, static_cast<float>(gained[i]));
    }
  }
  // Outputs without a processed counterpart are filled with zeros rather than left with whatever
  // the buffer held.
  for (std::uint32_t c = channels; c < out_count; ++c) {
    T* out = static_cast<T*>(buffers.output.channels[c]);
    if (out != nullptr) std::fill_n(out + buffers.output.offset + s, len, T(0));
  }
  return {};
}

// Returns the common channel count, 1 or 2. One input of 1 and one output of 2 fails on the
// mismatch, 6 and 6 fails on the count, and two input ports fall through to the last message.
std::expected<std::uint32_t, std::string> validate_audio_ports(const AudioPortCounts& ports) {
  if (ports.inputs.empty()) return std::unexpected(std::string("Kestrane requires one audio input port"));
  if (ports.outputs.empty()) return std::unexpected(std::string("Kestrane requires one audio output port"));
  if (ports.inputs.size() == 1 && ports.outputs.size() == 1) {
    if (ports.inputs[0] != ports.outputs[0]) {
      return std::unexpected(std::string("Kestrane requires matching input/output channel counts"));
    }
    if (ports.inputs[0] == 1 || ports.inputs[0] == 2) return ports.inputs[0];
    return std::unexpected(fmt::format("Kestrane supports only mono or stereo audio ports, got {} channels", ports.inputs[0]));
  }
  return std::unexpected(std::string("Kestrane supports exactly one input port and one output port"));
}

}  // namespace kestrane_core_device
