// Cost of the half-band filters per host sample and channel: an up+down pass at 4x and 16x for
// every order, in 32-bit and 64-bit; and wet plus dry of a stereo frame through the one-stream
// stages against the four-stream SIMD cascade. Read the "ns_per_sample" counter (per host
// sample and channel, or per stereo frame for the StereoWetDry pairs). The clip curve that runs
// between them is measured with the product (kestrane_clip_curve_bench).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "marrowick_oversampling/cascade.hpp"
#include "marrowick_oversampling/stream_cascade.hpp"

namespace {

namespace mo = marrowick_oversampling;

constexpr std::size_t kBlock = 512;

void per_host_sample(benchmark::State& state) {
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// args: factor, order
template <class T>
void BM_UpDown(benchmark::State& state) {
  const auto factor = static_cast<std::size_t>(state.range(0));
  const auto order = static_cast<std::uint32_t>(state.range(1));
  auto cascade = mo::cascade_new<T>(kBlock, 16);
  auto stages = *mo::build_halfband_stages<T>(order, 4);
  const std::size_t count = factor == 16 ? 4 : 2;
  std::vector<T> input(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) input[i] = static_cast<T>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  for (auto _ : state) {
    mo::cascade_load(cascade, std::span<const T>(input));
    mo::cascade_upsample(cascade, stages, count);
    mo::cascade_downsample(cascade, stages, count);
    benchmark::DoNotOptimize(mo::cascade_output(cascade).data());
  }
  per_host_sample(state);
}

// Wet and dry of both channels (four streams) up and down per stereo frame: the one-stream
// scalar stages four times ("reference") against the four-stream SIMD cascade ("fast").
// args: factor, order
template <class T>
void BM_StereoWetDryReference(benchmark::State& state) {
  const auto factor = static_cast<std::size_t>(state.range(0));
  const auto order = static_cast<std::uint32_t>(state.range(1));
  const std::size_t count = factor == 16 ? 4 : 2;
  std::vector<mo::OversamplingCascade<T>> cascades;
  std::vector<mo::StageList<T>> stages;
  for (std::size_t s = 0; s < mo::kStreamCount; ++s) {
    cascades.push_back(mo::cascade_new<T>(kBlock, 16));
    stages.push_back(*mo::build_halfband_stages<T>(order, 4));
  }
  std::vector<T> input(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) input[i] = static_cast<T>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  for (auto _ : state) {
    for (std::size_t s = 0; s < mo::kStreamCount; ++s) {
      mo::cascade_load(cascades[s], std::span<const T>(input));
      mo::cascade_upsample(cascades[s], stages[s], count);
      mo::cascade_downsample(cascades[s], stages[s], count);
      benchmark::DoNotOptimize(mo::cascade_output(cascades[s]).data());
    }
  }
  per_host_sample(state);
}

template <class T>
void BM_StereoWetDryFast(benchmark::State& state) {
  const auto factor = static_cast<std::size_t>(state.range(0));
  const auto order = static_cast<std::uint32_t>(state.range(1));
  const std::size_t count = factor == 16 ? 4 : 2;
  mo::HalfbandStreamCascade<T> cascade(kBlock, 16);
  cascade.set_order(order);
  std::vector<T> input(kBlock), out(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) input[i] = static_cast<T>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  for (auto _ : state) {
    for (std::size_t s = 0; s < mo::kStreamCount; ++s) cascade.load(s, input);
    cascade.upsample(count);
    cascade.downsample(count);
    for (std::size_t s = 0; s < mo::kStreamCount; ++s) cascade.output(s, out);
    benchmark::DoNotOptimize(out.data());
  }
  per_host_sample(state);
}

void updown_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"factor", "order"});
  for (int factor : {4, 16})
    for (int order : {6, 8, 10, 12}) b->Args({factor, order});
}

BENCHMARK(BM_UpDown<float>)->Apply(updown_args);
BENCHMARK(BM_UpDown<double>)->Apply(updown_args);
BENCHMARK(BM_StereoWetDryReference<float>)->Apply(updown_args);
BENCHMARK(BM_StereoWetDryFast<float>)->Apply(updown_args);
BENCHMARK(BM_StereoWetDryReference<double>)->Apply(updown_args);
BENCHMARK(BM_StereoWetDryFast<double>)->Apply(updown_args);

}  // namespace

BENCHMARK_MAIN();
