// Whole-processor cost (wet and dry paths, ramps, meters, clip trace) per stereo host frame.
// Arguments: mode (0 off, 1 balanced 4x, 2 quality 16x), IIR order, ADAA, sample width in
// bits, block size. The "core_share_48k" counter is the share of one core this cost means at
// 48 kHz (ns per frame x 48000 / 1e9).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrane_core_device/clip_curve.hpp"
#include "kestrane_core_device/clipper_processor.hpp"

namespace {

using namespace kestrane_core_device;

template <class T>
void run(benchmark::State& state, std::uint32_t mode, std::uint32_t order, bool adaa, std::uint32_t block) {
  // All setup stays ahead of the timed loop, so building the processor and filling the buffers
  // don't count towards the cost per frame.
  auto params = std::make_shared<ClipperParameters>();
  params->request_oversampling(mode, order, adaa);
  params->saturation.store(0.6);
  params->input_gain.store(0.45);
  params->dry_wet.store(0.7);
  auto telemetry = new_telemetry_atomics();
  mark_telemetry_active(*telemetry, 48000);
  telemetry->visible.store(true);
  auto processor = build_processor(params, telemetry, block, 48000);
  std::vector<T> l(block), r(block), ol(block), orr(block);
  for (std::uint32_t i = 0; i < block; ++i) {
    // Sine and cosine give the two channels different samples at the same moment. At 0.0173
    // radians per frame, 64 frames cover about a sixth of a cycle and 512 about 1.4 cycles, so the
    // signal jumps where one iteration's block ends and the next begins.
    l[i] = static_cast<T>(0.9 * std::sin(0.0173 * i));
    r[i] = static_cast<T>(0.9 * std::cos(0.0173 * i));
  }
  const T* in[2] = {l.data(), r.data()};
  T* out[2] = {ol.data(), orr.data()};
  for (auto _ : state) {
    // Input and output buffers are separate, so each iteration reads the same samples. The
    // processor is reused, so whatever state it keeps carries over from block to block.
    auto result = processor->process(std::span<const T* const>(in), std::span<T* const>(out), block, {});
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(ol.data());
  }
  const double frames = static_cast<double>(state.iterations()) * block;
  // kIsRate divides the value by the elapsed seconds and kInvert takes the reciprocal, leaving
  // seconds / (frames * 1e-9). For 1,000,000 frames in 0.05 s that is 0.05 / 0.001 = 50 ns per
  // frame; the next counter gives 0.05 / 20.83 = 0.0024 of a core.
  state.counters["ns_per_frame"] = benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["core_share_48k"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void BM_Clipper(benchmark::State& state) {
  const auto mode = static_cast<std::uint32_t>(state.range(0));
  const auto order = static_cast<std::uint32_t>(state.range(1));
  const bool adaa = state.range(2) != 0;
  const auto block = static_cast<std::uint32_t>(state.range(4));
  // Any width other than 32 runs in double.
  if (state.range(3) == 32) {
    run<float>(state, mode, order, adaa, block);
  } else {
    run<double>(state, mode, order, adaa, block);
  }
}

// The order of the values must match the state.range indices that BM_Clipper reads. Mode 0 adds 8
// cases and modes 1 and 2 add 32 each, 72 in total.
void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mode", "order", "adaa", "bits", "block"});
  for (int mode : {0, 1, 2}) {
    for (int order : {6, 8, 10, 12}) {
      if (mode == 0 && order != 8) continue;  // no filters run at 1x
      for (int adaa : {0, 1}) {
        for (int bits : {32, 64}) {
          for (int block : {64, 512}) b->Args({mode, order, adaa, bits, block});
        }
      }
    }
  }
}

BENCHMARK(BM_Clipper)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  // The level is set before any benchmark runs and applies to them all. Without the variable the
  // current level stays and nothing is printed.
  if (const char* name = std::getenv("KESTRANE_CURVE_SIMD")) {
    const std::string_view want(name);
    // Any value other than "scalar" or "avx2", a misspelt one included, requests Avx512.
    const ClipCurveSimd level = want == "scalar" ? ClipCurveSimd::Scalar
                                : want == "avx2" ? ClipCurveSimd::Avx2
                                                 : ClipCurveSimd::Avx512;
    // The level returned can differ from the one requested, so the line printed names the returned
    // one.
    const ClipCurveSimd got = set_clip_curve_simd_level(level);
    std::printf("clip curve kernels: %s\n", got == ClipCurveSimd::Scalar ? "scalar" : got == ClipCurveSimd::Avx2 ? "avx2" : "avx512");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
