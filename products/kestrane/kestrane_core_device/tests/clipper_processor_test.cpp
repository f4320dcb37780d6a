/*
 * Drives a whole clipper processor through a small rig and checks ramps, parameter events, bypass,
 * mixing, filter delay, meters and error returns. The rig shares a parameter block and telemetry
 * with the processor: a test stores settings there, runs a signal through in place, then reads the
 * output, the ramps or the telemetry. The first block jumps to the stored settings and later
 * changes ramp, so tests store their settings before the first run unless the ramp is what they
 * study. Some tests run two rigs side by side that differ in one respect; others compare with
 * formulas or numbers written out here.
 */
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "kestrane_core_device/clipper_processor.hpp"
#include "kestrane_core_device/telemetry_history.hpp"

namespace kestrane_core_device {
namespace {

// A linear congruential generator whose unsigned overflow wraps modulo 2^32. The lowest 8 bits,
// the least random ones, are dropped; the other 24 are scaled to the range from -amplitude up to
// but not including amplitude. The same seed gives the same signal in every build.
std::vector<double> processor_noise(std::size_t n, unsigned seed, double amplitude = 0.8) {
  std::vector<double> v(n);
  unsigned s = seed;
  for (auto& x : v) {
    s = s * 1664525U + 1013904223U;
    x = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * 2.0 * amplitude;
  }
  return v;
}

// A processor with its shared parameter block and telemetry, and stereo buffers.
template <class T>
struct Rig {
  // The processor is built in the body, once the parameter block and telemetry exist and the
  // telemetry knows the sample rate. Settings stored after construction still take full effect at
  // once, as long as no block has run.
  explicit Rig(double rate = 48000.0, std::uint64_t max_block = 512)
      : params(std::make_shared<ClipperParameters>()), telemetry(new_telemetry_atomics()), max(max_block) {
    mark_telemetry_active(*telemetry, rate);
    processor = build_processor(params, telemetry, max_block, rate);
  }
  // Processes the same signal on both channels in blocks of at most the maximum (events go
  // with the first block); returns left.
  std::vector<T> run(const std::vector<double>& signal, std::span<const DeviceEvent> events = {}) {
    std::vector<T> l(signal.begin(), signal.end()), r = l;
    for (std::size_t pos = 0; pos < signal.size(); pos += max) {
      // The last block is shorter when the signal is not a multiple of the maximum. A signal that
      // fits within the maximum goes through in one call.
      const std::size_t n = std::min<std::size_t>(max, signal.size() - pos);
      const T* in[2] = {l.data() + pos, r.data() + pos};
      // Input and output point at the same samples, so each run through the rig also tests
      // in-place processing.
      T* out[2] = {l.data() + pos, r.data() + pos};
      last = processor->process(std::span<const T* const>(in), std::span<T* const>(out), static_cast<std::uint32_t>(n),
                                pos == 0 ? events : std::span<const DeviceEvent>{});
      EXPECT_TRUE(last.has_value());
    }
    return l;
  }
  std::shared_ptr<ClipperParameters> params;
  std::shared_ptr<TelemetryAtomics> telemetry;
  std::unique_ptr<PrecisionProcessor> processor;
  std::size_t max;
  // Holds the result of the latest block; earlier ones are checked in run and then overwritten.
  std::expected<ProcessStatus, ClipperError> last;
};

TEST(ClipperProcessor, RampLengthFollowsTheSampleRate) {
  struct Case {
    double rate;
    std::uint64_t len;
  };
  // The lengths are 5 ms of samples, rounded, with 1 as the smallest seen here. At 44100 Hz, 220.5
  // becomes 221, which rules out cutting off the fraction; at 299 Hz, 1.495 becomes 1.
  for (const Case& c : {Case{44100, 221}, Case{48000, 240}, Case{96000, 480}, Case{299, 1}, Case{100, 1}}) {
    Rig<double> rig(c.rate);
    EXPECT_EQ(rig.processor->ramp_length(), c.len) << c.rate;
  }
}

TEST(ClipperProcessor, RampsJumpFirstThenRampAndRestartFromTheCurrentValue) {
  Rig<double> rig;
  rig.params->input_gain.store(0.5);
  rig.run(std::vector<double>(100, 0.0));
  EXPECT_EQ(rig.processor->ramp(0).current, 0.5) << "first block jumps";
  EXPECT_EQ(rig.processor->ramp(0).remaining, 0U);

  const DeviceEvent up = param_value_event(0, kInputGainParamId, 0.75);
  rig.run(std::vector<double>(100, 0.0), std::span(&up, 1));
  // The event sits at offset 0, so all 100 samples of the block belong to the 240-sample ramp and
  // 140 remain.
  EXPECT_EQ(rig.processor->ramp(0).remaining, 140U);
  EXPECT_NEAR(rig.processor->ramp(0).current, 0.5 + 0.25 * 100.0 / 240.0, 1e-12);

  const double at_restart = rig.processor->ramp(0).current;
  const DeviceEvent down = param_value_event(0, kInputGainParamId, 0.25);
  rig.run(std::vector<double>(40, 0.0), std::span(&down, 1));
  EXPECT_EQ(rig.processor->ramp(0).remaining, 200U) << "a new value restarts over the full length";
  // The restart begins at the value reached, about 0.604, and spreads the remaining distance over
  // a full 240 steps. Starting from the old target of 0.75 would make the gain jump.
  EXPECT_DOUBLE_EQ(rig.processor->ramp(0).step, (0.25 - at_restart) / 240.0);

  const DeviceEvent tiny = param_value_event(0, kInputGainParamId, 0.25 + 1e-17);
  rig.run(std::vector<double>(40, 0.0), std::span(&tiny, 1));
  EXPECT_EQ(rig.processor->ramp(0).remaining, 160U) << "a change below 2^-52 does not restart";
  // 200 samples are more than the 160 left, so the ramp ends inside this block. Adding up the
  // steps would leave a rounding error, so exact equality shows that the end value is set to the
  // target.
  rig.run(std::vector<double>(200, 0.0));
  EXPECT_EQ(rig.processor->ramp(0).current, 0.25) << "the last step lands on the target";
  EXPECT_EQ(rig.processor->ramp(0).remaining, 0U);
}

TEST(ClipperProcessor, EventAtTheBlockEndAppliesAfterItAndBeyondIsIgnored) {
  Rig<double> rig;
  // Uses up the jump of the first block. Without it the later change of threshold would show no
  // ramp.
  rig.run(std::vector<double>(64, 0.1));
  // The ids passed in events are not ramp indices: Threshold is ramp 3, while 3 as a parameter id
  // is unknown and must do no harm here.
  const DeviceEvent events[] = {param_value_event(64, kThresholdParamId, 0.5), param_value_event(65, kDryWetParamId, 0.0),
                                DeviceEvent{3, 0, kSaturationParamId, 1.0, 0}, param_value_event(0, 3, 1.0)};
  rig.run(std::vector<double>(64, 0.1), events);
  EXPECT_EQ(rig.params->threshold.load(), 0.5) << "offset n is applied";
  EXPECT_EQ(rig.processor->ramp(3).target, 0.875) << "but only after the whole block";
  EXPECT_EQ(rig.params->dry_wet.load(), 1.0) << "offset n + 1 is ignored";
  EXPECT_EQ(rig.params->saturation.load(), 0.0) << "other event kinds are ignored";
  rig.run(std::vector<double>(64, 0.1));
  EXPECT_EQ(rig.processor->ramp(3).target, 0.5);
  // The ramp starts with the first sample of the block after the event, so 64 of its 240 steps are
  // done and 176 remain.
  EXPECT_EQ(rig.processor->ramp(3).remaining, 240U - 64U);
}

TEST(ClipperProcessor, EventValuesAreClampedAndBypassThresholded) {
  Rig<double> rig;
  // Values outside 0 to 1 are pulled to the nearest end, so 1.7 is stored as 1 and -2 as 0. Bypass
  // is a switch: 0.5 already counts as on, 0.49 as off. The last event, whose first field is 1,
  // leaves Saturation at 0.
  const ParamInputEvent events[] = {{0, kInputGainParamId, 1.7, 0}, {0, 3, 0.5, 0},         {0, kBypassParamId, 0.5, 0},
                                    {0, kDryWetParamId, -2.0, 0},   {1, kSaturationParamId, 1, 0}};
  const auto result = rig.processor->apply_param_events(events);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Invalid parameter id");
  EXPECT_EQ(rig.params->input_gain.load(), 1.0) << "valid events are applied despite the bad id";
  EXPECT_EQ(rig.params->bypass.load(), 1.0);
  EXPECT_EQ(rig.params->dry_wet.load(), 0.0);
  EXPECT_EQ(rig.params->saturation.load(), 0.0);
  const ParamInputEvent fine[] = {{0, kBypassParamId, 0.49, 0}};
  EXPECT_TRUE(rig.processor->apply_param_events(fine));
  EXPECT_EQ(rig.params->bypass.load(), 0.0);
}

// Gain, saturation and oversampling are all set to change the signal audibly, so any leak of the
// processed path breaks the exact comparison. Bypass is on before the first block and therefore
// starts without a crossfade. The output also has to line up with the input, which means bypass
// skips the filter delay.
template <class T>
void expect_bypass_gives_raw_input() {
  Rig<T> rig;
  rig.params->request_oversampling(2, 12, true);
  rig.params->saturation.store(1.0);
  rig.params->input_gain.store(0.9);
  rig.params->bypass.store(1.0);
  const auto in = processor_noise(512, 3, 1.5);
  for (int block = 0; block < 3; ++block) {
    const auto out = rig.run(in);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], static_cast<T>(in[i])) << i;
  }
  EXPECT_EQ(rig.telemetry->processing_state.load(), 2U);
}

TEST(ClipperProcessor, BypassGivesExactlyTheRawInput) {
  expect_bypass_gives_raw_input<float>();
  expect_bypass_gives_raw_input<double>();
}

// With the curve at unity (0 dB saturation, 0 dB threshold, ADAA off) the wet and the dry
// path must agree sample for sample: the dry path carries the same filter delay and fades.
TEST(ClipperProcessor, DryPathIsDelayedExactlyLikeTheWetPath) {
  for (std::uint32_t mode : {0U, 1U, 2U}) {
    for (std::uint32_t order : {6U, 8U, 10U, 12U}) {
      Rig<double> wet, dry;
      // The input gain is left at its default. It acts on the wet path before the curve but not on
      // the dry one, so the two can agree just because that default is unity.
      for (auto* rig : {&wet, &dry}) {
        rig->params->request_oversampling(mode, order, false);
        rig->params->threshold.store(1.0);
      }
      dry.params->dry_wet.store(0.0);
      const auto in = processor_noise(2048, 11, 0.3);  // stays below 1 after interpolation overshoot
      const auto a = wet.run(in);
      const auto b = dry.run(in);
      for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(a[i], b[i]) << mode << "/" << order << " at " << i;
      // Without this check the comparison above would also pass if both paths skipped the filters
      // altogether.
      if (mode != 0) {
        EXPECT_NE(a[100], in[100]) << "oversampled output is delayed";
      }
    }
  }
}

TEST(ClipperProcessor, CurveLimitShapesTheSoundButNotTheMeters) {
  // The two settings add up to 9 dB above full scale, so the saturation is cut to 3 dB. Drive
  // times threshold is then 1 and the straight part ends exactly at full scale. At -18 dB the sum
  // is -6 dB and the 12 dB stay as asked.
  const auto limited = curve_segment_f64(1.0, 0.875);  // 12 dB asked, threshold -3 dB
  EXPECT_NEAR(limited.drive, std::pow(10.0, 3.0 / 20.0), 1e-12);
  EXPECT_NEAR(limited.drive * limited.threshold, 1.0, 1e-12);
  EXPECT_NEAR(curve_segment_f64(1.0, 0.25).drive, std::pow(10.0, 12.0 / 20.0), 1e-12);  // -18 dB: 12 dB fits

  Rig<double> rig;
  rig.params->saturation.store(1.0);
  rig.run(std::vector<double>(64, 0.2));
  // The meter shows the 12 dB that were asked for, although the curve runs with 3 dB under the
  // default threshold of -3 dB.
  EXPECT_EQ(rig.telemetry->saturation_db.load(), 12.0F);
  EXPECT_EQ(rig.telemetry->threshold_db.load(), -3.0F);
}

TEST(ClipperProcessor, MxcsrIsRestoredOnSuccessAndOnError) {
  const unsigned before = _mm_getcsr();
  // Clears flush-to-zero (bit 15) and denormals-are-zero (bit 6) of the SSE control register. With
  // both off, a processor that leaves either of them set shows up in the comparison, whatever the
  // test started with.
  _mm_setcsr(before & ~0x8040U);
  // Only the control bits matter; the sticky exception flags (bits 0-5) follow the arithmetic.
  const auto control = [] { return _mm_getcsr() & ~0x3FU; };
  const unsigned plain = control();
  Rig<float> rig(48000, 64);
  rig.run(std::vector<double>(64, 0.1));
  EXPECT_EQ(control(), plain);
  // One sample more than the maximum of 64 forces the early error return, which has to restore the
  // register just like the normal way out.
  std::vector<float> big(65, 0.1F);
  const float* in[1] = {big.data()};
  float* out[1] = {big.data()};
  const auto err = rig.processor->process(std::span<const float* const>(in), std::span<float* const>(out), 65, {});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, kBlockTooLong);
  EXPECT_EQ(control(), plain);
  // The register belongs to the thread, so later tests would inherit the cleared bits.
  _mm_setcsr(before);
}

// One rig gets bad samples, the other zeros in the same places. Equal output elsewhere shows that
// the bad samples enter the filters and the ADAA state as zeros, and that nothing of them lingers.
TEST(ClipperProcessor, NonFiniteInputDoesNotPoisonFiltersOrAdaaState) {
  for (std::uint32_t mode : {0U, 1U, 2U}) {
    Rig<double> hit, clean;
    for (auto* rig : {&hit, &clean}) {
      rig->params->request_oversampling(mode, 12, true);
      rig->params->saturation.store(0.5);
      // Makes the meters work on the bad block too, so that the level checks at the end have
      // something to prove.
      ASSERT_TRUE(set_telemetry_visible(*rig->telemetry, true));
    }
    auto in = processor_noise(512, 5);
    auto zeroed = in;
    for (std::size_t i : {10U, 11U, 200U, 201U}) zeroed[i] = 0.0;
    in[10] = std::numeric_limits<double>::quiet_NaN();
    in[11] = std::numeric_limits<double>::infinity();
    in[200] = -std::numeric_limits<double>::infinity();
    in[201] = 1e308;  // finite, but overflows with gain
    // The top of the input gain is 48 - 12 = 36 dB, a factor of about 63. It takes 1e308 past the
    // largest double, so a check of the raw input alone would not catch that sample.
    hit.params->input_gain.store(1.0);
    clean.params->input_gain.store(1.0);
    zeroed[201] = 0.0;
    const auto a = hit.run(in);
    const auto b = clean.run(zeroed);
    for (std::size_t i = 0; i < 512; ++i) {
      if (i == 201) continue;  // the huge sample itself passes the dry path
      ASSERT_EQ(a[i], b[i]) << mode << " at " << i;
    }
    // Bad values could also sit in delay lines or in the previous-sample state and surface one
    // block later, hence a second, clean block.
    const auto next = hit.run(processor_noise(512, 9));
    for (double y : next) ASSERT_TRUE(std::isfinite(y));
    EXPECT_TRUE(std::isfinite(hit.telemetry->input_total.max_rms_db.load()));
    EXPECT_TRUE(std::isfinite(hit.telemetry->output_total.max_peak_db.load()));
  }
}

// Both rigs share a double-precision first block; then one goes on in float. If the change of
// width reset the filters, the second block would begin with a start-up transient far above the
// tolerance.
TEST(ClipperProcessor, SampleWidthChangeContinuesTheFilters) {
  Rig<double> mixed, reference;
  for (auto* rig : {&mixed, &reference}) rig->params->request_oversampling(2, 8, true);
  const auto a = processor_noise(256, 21), b = processor_noise(256, 22);
  mixed.run(a);
  reference.run(a);
  std::vector<float> l(b.begin(), b.end()), r = l;
  const float* in[2] = {l.data(), r.data()};
  float* out[2] = {l.data(), r.data()};
  ASSERT_TRUE(mixed.processor->process(std::span<const float* const>(in), std::span<float* const>(out), 256, {}));
  EXPECT_EQ(mixed.processor->precision(), Precision::Single);
  const auto ref = reference.run(b);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_NEAR(l[i], ref[i], 1e-5) << i;
}

// A host's maximum block size does not set the clip path's memory: blocks longer than the
// path's stretch run in several stretches, with the output of short blocks (to rounding of
// the ADAA restart between stretches), and an absurd maximum still activates.
TEST(ClipperProcessor, LongBlocksRunInStretchesWithTheOutputOfShortBlocks) {
  const auto in = processor_noise(3 * kClipChunkFrames + 123, 31, 1.5);
  for (const bool adaa : {false, true}) {
    // The huge maximum makes the rig pass the whole signal as one block, which the processor has
    // to divide itself. The other rig feeds 256 frames at a time.
    Rig<double> whole(48000.0, std::uint64_t{1} << 40), pieces(48000.0, 256);
    for (auto* rig : {&whole, &pieces}) {
      rig->params->request_oversampling(2, 12, adaa);
      rig->params->saturation.store(0.7);
    }
    const auto a = whole.run(in);
    const auto b = pieces.run(in);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-12) << "adaa " << adaa << " at " << i;
  }
}

TEST(ClipperProcessor, ChannelsBeyondTheInputAreSilentAndMonoWorks) {
  Rig<double> rig;
  // The second output starts filled with 5, so silence there means the processor wrote zeros and
  // did not just leave the buffer alone.
  std::vector<double> in = processor_noise(64, 2), out0(64), out1(64, 5.0);
  const double* ins[1] = {in.data()};
  double* outs[2] = {out0.data(), out1.data()};
  ASSERT_TRUE(rig.processor->process(std::span<const double* const>(ins), std::span<double* const>(outs), 64, {}));
  for (double y : out1) ASSERT_EQ(y, 0.0);
  EXPECT_NE(out0[40], 0.0);
  // With a mono input the meter of the second channel repeats the first.
  EXPECT_FLOAT_EQ(rig.telemetry->input_channels[1].peak_db.load(), rig.telemetry->input_channels[0].peak_db.load());
}

TEST(ClipperProcessor, SubViewOutsideThePortBufferIsRefused) {
  Rig<float> rig;
  std::vector<float> buf(64);
  void* channels[1] = {buf.data()};
  // A block of 32 samples at offset 40 would end at 72, past the 64 samples of the port buffer.
  AudioBlockBuffers b{SampleFormat::Float32, 32, {channels, 1, 64, 40}, {channels, 1, 64, 0}};
  EXPECT_EQ(rig.processor->process(b, {}).error().message,
            "assertion failed: offset + block_size <= self.original_block_size");
  // An offset of 70 is itself past the end. The sum is too large as well, so the message shows
  // that the offset is checked first.
  b.input.offset = 70;
  EXPECT_EQ(rig.processor->process(b, {}).error().message, "assertion failed: offset <= self.original_block_size");
}

TEST(ClipperProcessor, ClipTraceRecordsTheGainedInputWhileShown) {
  Rig<double> rig(48000, 512);
  ASSERT_TRUE(set_telemetry_visible(*rig.telemetry, true));
  // The normalized 0.5 maps to 48 * 0.5 - 12 = 12 dB.
  rig.params->input_gain.store(0.5);  // +12 dB
  rig.run(std::vector<double>(512, 0.25));
  rig.run(std::vector<double>(512, 0.25));
  const auto poll = poll_telemetry_frame(*rig.telemetry, std::nullopt);
  ASSERT_TRUE(poll && poll->telemetry);
  const auto& trace = poll->telemetry->clip_trace.channels[0];
  // The two blocks give 1024 samples. That fills two buckets of 400, and the 224 samples left over
  // do not appear in the trace yet.
  ASSERT_EQ(trace.size(), 2U);  // buckets 0 and 1 of 400 samples
  // The level is taken after the input gain but before the curve: 0.25 is about -12.04 dB, and 12
  // dB more gives -0.04 dB.
  EXPECT_NEAR(trace[0].original_db, 20.0 * std::log10(0.25 * std::pow(10.0, 12.0 / 20.0)), 1e-4);
}

// The signal path written out from its formulas, independent of the processor: parameter
// laws, the plain curve (ADAA off), then dry/wet mix, output gain and the bypass crossfade.
namespace reference {

// Runs from -12 dB to +36 dB, with unity at 0.25.
double input_gain(double v) { return std::pow(10.0, (48.0 * v - 12.0) / 20.0); }
// Runs from -36 dB to +12 dB, with unity at 0.75.
double output_gain(double v) { return std::pow(10.0, (48.0 * v - 36.0) / 20.0); }

struct Curve {
  double c, t, e, p;
};

// Turns normalized settings into segment values, with Saturation from 0 to 12 dB and Threshold
// from -24 to 0 dB. When the two add up to more than 0 dB, the saturation is lowered until the
// straight part just reaches full scale.
Curve curve(double saturation_v, double threshold_v) {
  double saturation_db = 12.0 * saturation_v;
  const double threshold_db = 24.0 * threshold_v - 24.0;
  if (saturation_db + threshold_db > 0.0) saturation_db = threshold_db < -12.0 ? 12.0 : -threshold_db;
  Curve k;
  k.c = std::pow(10.0, saturation_db / 20.0);
  k.t = std::pow(10.0, threshold_db / 20.0);
  k.e = std::min(k.c * k.t, 1.0);
  // With e at or near 1 this becomes huge, infinite or NaN. It does no harm, because clip returns
  // 1 in the hard-knee case before it reads p.
  k.p = (1.0 - k.t) * k.c / (1.0 - k.e);
  return k;
}

// Works on the magnitude and puts the sign back at the end. The hard-knee test has to come before
// the power function, since p may be unusable there. When the curve does not change the magnitude,
// x is returned as it is.
double clip(const Curve& k, double x) {
  const double a = std::fabs(x);
  double g;
  if (a > 1.0) {
    g = 1.0;
  } else if (a <= k.t) {
    g = k.c == 1.0 ? a : std::min(k.c * a, 1.0);
  } else if (k.e >= 0.9999 || k.t >= 0.9999) {
    g = 1.0;
  } else {
    g = std::min(1.0 - (1.0 - k.e) * std::pow(1.0 - (a - k.t) / (1.0 - k.t), k.p), 1.0);
  }
  return g == a ? x : std::copysign(g, x);
}

// One output sample: raw input r, mix m, bypass b (the per-sample ramp values).
double output(double r, double in, double out, const Curve& k, double m, double b) {
  const double dry = r;  // no oversampling: the dry path adds no delay
  const double wet = clip(k, r * in);
  const double mixed = m == 0.0 ? dry : m == 1.0 ? wet : dry + (wet - dry) * m;
  const double y = mixed * out;
  return b == 0.0 ? y : b == 1.0 ? r : y + (r - y) * b;
}

}  // namespace reference

// Settings of the knobs against samples computed by hand from the formulas: a processor that
// ignores the output gain, inverts the mix or runs the bypass crossfade backwards fails here.
TEST(ClipperProcessor, OutputFollowsTheFormulasForGainMixAndBypass) {
  struct Case {
    const char* what;
    double input, output, saturation, threshold, mix;
    bool bypass_ramp;  // bypass goes 0 -> 1 at the start of the second block
  };
  const Case cases[] = {
      {"unity gains, full wet", 0.25, 0.75, 0.25, 0.75, 1.0, false},
      {"output gain -12 dB", 0.25, 0.5, 0.25, 0.75, 1.0, false},
      {"output gain +6 dB, input +6 dB", 0.375, 0.875, 0.5, 0.5, 1.0, false},
      {"mix 0.3", 0.5, 0.75, 0.75, 0.25, 0.3, false},
      {"mix 0.8 with output gain", 0.375, 0.625, 1.0, 0.875, 0.8, false},
      {"dry only", 0.5, 0.75, 1.0, 0.5, 0.0, false},
      {"bypass crossfade, mix 0.6, output -6 dB", 0.5, 0.625, 0.5, 0.625, 0.6, true},
  };
  constexpr double kRate = 1000.0;  // a 5-sample ramp
  // The samples fall on the straight part, in the knee and, with 1.2, beyond full scale, with both
  // signs.
  const std::vector<double> block = {0.05, -0.3, 0.45, -0.6, 0.8, -0.95, 1.2, -0.02, 0.7, -0.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig<double> rig(kRate, 64);
    rig.params->input_gain.store(c.input);
    rig.params->output_gain.store(c.output);
    rig.params->saturation.store(c.saturation);
    rig.params->threshold.store(c.threshold);
    rig.params->dry_wet.store(c.mix);
    rig.params->bypass.store(0.0);
    rig.params->request_oversampling(0, 8, false);
    // Replaces the processor made by the rig, so each case starts fresh with its settings already
    // in the parameter block.
    rig.processor = build_processor(rig.params, rig.telemetry, 64, kRate);
    ASSERT_EQ(rig.processor->ramp_length(), 5U);

    const reference::Curve curve = reference::curve(c.saturation, c.threshold);
    const double in = reference::input_gain(c.input);
    const double out = reference::output_gain(c.output);
    auto first = rig.run(block);
    for (std::size_t i = 0; i < block.size(); ++i) {
      EXPECT_NEAR(first[i], reference::output(block[i], in, out, curve, c.mix, 0.0), 1e-12) << i;
    }
    if (!c.bypass_ramp) continue;

    const DeviceEvent on = param_value_event(0, kBypassParamId, 1.0);
    auto second = rig.run(block, std::span(&on, 1));
    double b = 0.0;
    const double step = 1.0 / 5.0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      // The first sample of the block is already one step in: bypass takes the values 0.2, 0.4,
      // 0.6, 0.8 and then 1. From the fifth sample on the output is the raw input.
      b = i + 1 < 5 ? b + step : 1.0;  // the last ramp sample lands on the target
      EXPECT_NEAR(second[i], reference::output(block[i], in, out, curve, c.mix, b), 1e-12) << i;
    }
  }
}

// Segment values worked out by hand from the curve's definition: c = 10^(sat/20),
// t = 10^(thr/20), e = min(c*t, 1), p = (1 - t)*c/(1 - e). Normalized settings go through the
// parameter laws and the curve limit first (Saturation 12 dB with Threshold -3 dB runs as 3 dB).
TEST(ClipperProcessor, CurveSegmentsFromTheirSettings) {
  struct Row {
    double saturation, threshold;  // normalized
    double drive, knee_start, knee_level, exponent;
  };
  // In the second row, 3 dB and -9 dB give c = 1.4125 and t = 0.3548. Then e is -6 dB, or 0.5012,
  // and p = 0.6452 * 1.4125 / 0.4988 = 1.827.
  const Row rows[] = {
      {0.0, 0.5, 1.0, 0.251188643150958, 0.251188643150958, 1.0},                             // 0 dB, -12 dB
      {0.25, 0.625, 1.4125375446227544, 0.35481338923357547, 0.5011872336272724, 1.8270388659509453},  // 3, -9
      {1.0, 0.0, 3.9810717055349722, 0.06309573444801933, 0.251188643150958, 4.981071705534973},   // 12, -24
      {0.5, 0.25, 1.9952623149688795, 0.12589254117941673, 0.251188643150958, 2.3291228903857575},  // 6, -18
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.saturation);
    const auto segment = curve_segment_f64(row.saturation, row.threshold);
    EXPECT_NEAR(segment.drive, row.drive, 1e-12);
    EXPECT_NEAR(segment.threshold, row.knee_start, 1e-12);
    EXPECT_NEAR(segment.knee_level, row.knee_level, 1e-12);
    // The exponent divides by 1 - e, which magnifies rounding, so its tolerance is wider than that
    // of the other fields.
    EXPECT_NEAR(segment.exponent, row.exponent, 1e-9);
    const auto narrow = curve_segment_f32(row.saturation, row.threshold);
    EXPECT_NEAR(narrow.exponent, row.exponent, 1e-4);
    EXPECT_NEAR(narrow.knee_level, row.knee_level, 1e-6);
  }
  // The limit: 12 dB of Saturation over a -3 dB Threshold becomes 3 dB, and c*t = 1 gives the
  // hard knee.
  const auto limited = curve_segment_f64(1.0, 0.875);
  EXPECT_NEAR(limited.drive, 1.4125375446227544, 1e-12);
  EXPECT_NEAR(limited.threshold, 0.7079457843841379, 1e-12);
  EXPECT_EQ(limited.knee_level, 1.0);
  EXPECT_TRUE(clip_curve_hard_knee(limited));
}

TEST(ValidateAudioPorts, ProductPortRule) {
  struct Case {
    AudioPortCounts ports;
    const char* error;
    std::uint32_t channels;
  };
  // Each port list holds one channel count per port, so an empty list means no port and {2, 2}
  // means two stereo ports. Equal counts are not enough: three channels on both sides are refused,
  // and that message names the count.
  const Case cases[] = {
      {{{}, {2}}, "Kestrane requires one audio input port", 0},
      {{{2}, {}}, "Kestrane requires one audio output port", 0},
      {{{1}, {2}}, "Kestrane requires matching input/output channel counts", 0},
      {{{3}, {3}}, "Kestrane supports only mono or stereo audio ports, got 3 channels", 0},
      {{{2, 2}, {2}}, "Kestrane supports exactly one input port and one output port", 0},
      {{{1}, {1}}, nullptr, 1},
      {{{2}, {2}}, nullptr, 2},
  };
  for (const auto& c : cases) {
    const auto result = validate_audio_ports(c.ports);
    if (c.error != nullptr) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    } else {
      EXPECT_EQ(result.value(), c.channels);
    }
  }
}

}  // namespace
}  // namespace kestrane_core_device
