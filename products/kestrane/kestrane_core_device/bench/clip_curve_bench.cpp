// Cost of the clip curve alone per host sample and channel, plain and ADAA, at 1x, 4x and 16x
// (the samples of one host sample at the raised rate), in 32-bit and 64-bit. Read the
// "ns_per_sample" counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "kestrane_core_device/clip_curve.hpp"

namespace {

namespace kc = kestrane_core_device;

constexpr std::size_t kBlock = 512;

template <class T>
kc::ClipCurveSegment<T> bench_segment() {
  if constexpr (std::is_same_v<T, float>) {
    return kc::make_clip_curve_segment_f32(6.0f, -12.0f);
  } else {
    return kc::make_clip_curve_segment_f64(6.0, -12.0);
  }
}

// args: factor, ADAA
template <class T>
void BM_ClipCurve(benchmark::State& state) {
  const auto factor = static_cast<unsigned>(state.range(0));
  const bool adaa = state.range(1) != 0;
  const std::vector<kc::ClipCurveSegment<T>> segs(kBlock, bench_segment<T>());
  std::vector<T> source(kBlock * factor), work(kBlock * factor);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<T>(1.3 * std::sin(0.01 * static_cast<double>(i) / factor));
  T curve_state = 0;
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), work.begin());
    kc::clip_curve_adaa(work, kc::ClipCurveSettings<T>{true, adaa, segs}, factor, curve_state);
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void curve_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"factor", "adaa"});
  for (int factor : {1, 4, 16})
    for (int adaa : {0, 1}) b->Args({factor, adaa});
}

BENCHMARK(BM_ClipCurve<float>)->Apply(curve_args);
BENCHMARK(BM_ClipCurve<double>)->Apply(curve_args);

}  // namespace

BENCHMARK_MAIN();
