// The processor on a simulated audio thread: a long run that changes every parameter, the
// oversampling mode, order and ADAA, bypass and the sample width, with the editor shown.
// Every process call runs inside a real-time scope (the sanitizer stops the program on any
// allocation, lock or system call where it is linked) and under an allocation counter.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kalvor_rt_check/realtime.hpp"
#include "kestrane_core_device/clipper_processor.hpp"
#include "kestrane_core_device/telemetry_history.hpp"

namespace kestrane_core_device {
namespace {

// Each schedule below runs on its own period, so sizes, events, modes and widths keep meeting in
// new pairings. Signals, events and requests are prepared before the measured scope opens, and
// results are checked after it closes.
TEST(ClipperRealtime, LongRunChangingEverythingNeverAllocatesLocksOrCallsTheSystem) {
  constexpr std::uint32_t kMaxBlock = 512;
  auto params = std::make_shared<ClipperParameters>();
  auto telemetry = new_telemetry_atomics();
  mark_telemetry_active(*telemetry, 44100);
  ASSERT_TRUE(set_telemetry_visible(*telemetry, true));
  auto processor = build_processor(params, telemetry, kMaxBlock, 44100);

  std::vector<float> f32[2] = {std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)};
  std::vector<double> f64[2] = {std::vector<double>(kMaxBlock), std::vector<double>(kMaxBlock)};
  // Input and output pointers share the same buffers, so the processor works in place and the
  // samples must be written afresh for each block.
  const float* in32[2] = {f32[0].data(), f32[1].data()};
  float* out32[2] = {f32[0].data(), f32[1].data()};
  const double* in64[2] = {f64[0].data(), f64[1].data()};
  double* out64[2] = {f64[0].data(), f64[1].data()};
  const std::uint32_t ids[] = {kInputGainParamId, kOutputGainParamId, kSaturationParamId, kThresholdParamId, kDryWetParamId, kBypassParamId};

  std::uint64_t allocations = 0;
  std::size_t errors = 0;
  double phase = 0.0;
  unsigned seed = 1;
  // A fixed seed makes every run repeat the same values. The top 24 bits divided by 2^24 give a
  // value from 0 up to but not including 1.
  auto next = [&seed] {
    seed = seed * 1664525U + 1013904223U;
    return static_cast<double>(seed >> 8) / 16777216.0;
  };
  for (int block = 0; block < 3000; ++block) {
    // 37 and 512 share no factor, so 512 blocks in a row cover each size from 1 to 512 once: 1,
    // 38, 75 and so on.
    const auto n = static_cast<std::uint32_t>(1 + (block * 37) % kMaxBlock);
    for (std::uint32_t i = 0; i < n; ++i, phase += 0.031) {
      const double x = 1.4 * std::sin(phase);
      f32[0][i] = static_cast<float>(x);
      f32[1][i] = static_cast<float>(-x);
      f64[0][i] = x;
      f64[1][i] = -x;
    }
    DeviceEvent events[4];
    // Four neighbouring ids of the six, moving on by one per block. Offsets never decrease and
    // stay below n: 0, 9, 19, 28 for n = 38, and all 0 for n = 1.
    for (std::size_t e = 0; e < 4; ++e) {
      const std::uint32_t id = ids[(static_cast<std::size_t>(block) + e) % 6];
      const double value = id == kBypassParamId ? (block % 50 < 5 ? 1.0 : 0.0) : next();
      events[e] = param_value_event(static_cast<std::uint32_t>((n * e) / 4), id, value);
    }
    if (block % 40 == 0) {
      params->request_oversampling(static_cast<std::uint32_t>(block / 40) % 3,
                                   6 + 2 * (static_cast<std::uint32_t>(block / 120) % 4), (block / 80) % 2 == 1);
    }
    const bool wide = (block / 7) % 2 == 0;
    {
      // The counter outlives the real-time scope so that it can be read after that scope ends.
      // Failures are only tallied inside, because a gtest failure message would itself allocate.
      kalvor_rt_check::AllocationCounter counter;
      {
        kalvor_rt_check::ScopedRealtime realtime;
        const auto result =
            wide ? processor->process(std::span<const double* const>(in64), std::span<double* const>(out64), n, events)
                 : processor->process(std::span<const float* const>(in32), std::span<float* const>(out32), n, events);
        if (!result) ++errors;
      }
      allocations += counter.count();
    }
    if (block % 25 == 0) {
      ASSERT_TRUE(poll_telemetry_frame(*telemetry, std::nullopt));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      ASSERT_TRUE(wide ? std::isfinite(f64[0][i]) : std::isfinite(f32[0][i])) << block;
    }
  }
  EXPECT_EQ(allocations, 0U);
  EXPECT_EQ(errors, 0U);
}

}  // namespace
}  // namespace kestrane_core_device
