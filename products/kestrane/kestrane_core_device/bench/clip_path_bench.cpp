// The clip path side by side: wet (with the curve) and dry (without) of a stereo frame
// through the straightforward scalar form ("reference": one-stream stages, curve sample by
// sample) and through the shipped SIMD path ("fast": four streams in one pass, block-wise
// curve), the latter once per instruction set of the curve kernels the processor has ("Avx2",
// "Avx512"). Arguments: factor, IIR order, ADAA, sample width in bits. After the run a table
// gives nanoseconds per stereo frame for each and the ratio reference / fast.
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrane_core_device/clipper_processor.hpp"
#include "kestrane_core_device/oversampler.hpp"
#include "support/reference_clip_path.hpp"

namespace {

using namespace kestrane_core_device;

constexpr std::size_t kBlock = 512;
constexpr double kRate = 48000.0;

template <class T>
ClipCurveSegment<T> bench_segment() {
  // 6 dB of drive, knee from -12 dB: the input below spends much of its time in the knee.
  if constexpr (sizeof(T) == 4) {
    return curve_segment_f32(0.5, 0.5);
  } else {
    return curve_segment_f64(0.5, 0.5);
  }
}

template <class T>
std::vector<T> bench_input(double phase) {
  std::vector<T> x(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) x[i] = static_cast<T>(1.3 * std::sin(0.021 * static_cast<double>(i) + phase));
  return x;
}

void per_frame(benchmark::State& state) {
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class T>
void reference_path(benchmark::State& state, std::uint32_t factor, std::uint32_t order, bool adaa) {
  reference::ReferenceOversampler<T> wet(kBlock, factor, order, adaa, kRate);
  reference::ReferenceOversampler<T> dry(kBlock, factor, order, false, kRate);
  const std::vector<ClipCurveSegment<T>> segs(kBlock, bench_segment<T>());
  const std::vector<T> in[2] = {bench_input<T>(0.0), bench_input<T>(1.0)};
  std::vector<T> out(kBlock);
  for (auto _ : state) {
    (void)wet.switch_oversampling(kBlock, factor, order, adaa);
    (void)dry.switch_oversampling(kBlock, factor, order, false);
    for (std::size_t c = 0; c < 2; ++c) {
      (void)wet.process_channel(c, in[c], out, ClipCurveSettings<T>{true, adaa, segs});
      benchmark::DoNotOptimize(out.data());
      (void)dry.process_channel(c, in[c], out, ClipCurveSettings<T>{});
      benchmark::DoNotOptimize(out.data());
    }
  }
  per_frame(state);
}

template <class T>
void fast_path(benchmark::State& state, std::uint32_t factor, std::uint32_t order, bool adaa) {
  using Job = typename Oversampler<T>::ChannelJob;
  typename Oversampler<T>::Filters filters(kBlock, 16);
  Oversampler<T> wet(kBlock, factor, order, adaa, kRate, filters, 0);
  Oversampler<T> dry(kBlock, factor, order, false, kRate, filters, 2);
  const std::vector<ClipCurveSegment<T>> segs(kBlock, bench_segment<T>());
  const std::vector<T> in[2] = {bench_input<T>(0.0), bench_input<T>(1.0)};
  std::vector<T> out[4];
  for (auto& o : out) o.resize(kBlock);
  const Job wet_jobs[2] = {{0, in[0], out[0]}, {1, in[1], out[1]}};
  const Job dry_jobs[2] = {{0, in[0], out[2]}, {1, in[1], out[3]}};
  for (auto _ : state) {
    (void)wet.switch_oversampling(kBlock, factor, order, adaa);
    (void)dry.switch_oversampling(kBlock, factor, order, false);
    (void)Oversampler<T>::process_paths(wet, dry, wet_jobs, dry_jobs, ClipCurveSettings<T>{true, adaa, segs});
    benchmark::DoNotOptimize(out[0].data());
  }
  per_frame(state);
}

// Chooses a curve level for one benchmark and restores the previous one after it; false (and
// the benchmark skipped) when the processor lacks the level.
class LevelScope {
 public:
  bool choose(benchmark::State& state, ClipCurveSimd level) {
    if (set_clip_curve_simd_level(level) == level) return true;
    state.SkipWithError("this processor lacks the instruction set");
    return false;
  }
  ~LevelScope() { set_clip_curve_simd_level(saved_); }

 private:
  ClipCurveSimd saved_ = clip_curve_simd();
};

template <bool Fast, ClipCurveSimd Level = ClipCurveSimd::Scalar>
void BM_ClipPath(benchmark::State& state) {
  LevelScope scope;
  if (Fast && !scope.choose(state, Level)) return;
  const auto factor = static_cast<std::uint32_t>(state.range(0));
  const auto order = static_cast<std::uint32_t>(state.range(1));
  const bool adaa = state.range(2) != 0;
  const bool single = state.range(3) == 32;
  if constexpr (Fast) {
    single ? fast_path<float>(state, factor, order, adaa) : fast_path<double>(state, factor, order, adaa);
  } else {
    single ? reference_path<float>(state, factor, order, adaa) : reference_path<double>(state, factor, order, adaa);
  }
}

// The curve alone at the oversampled rate, both channels of a block of kBlock host frames:
// the shipped curve without kernels (its scalar form) channel by channel against the kernels
// on the filters' frames of four.
// Arguments: factor, ADAA (32-bit samples). The figure is again nanoseconds per stereo frame.
template <bool Fast, ClipCurveSimd Level = ClipCurveSimd::Scalar>
void BM_Curve(benchmark::State& state) {
  LevelScope scope;
  if (!scope.choose(state, Level)) return;
  const auto factor = static_cast<unsigned>(state.range(0));
  const bool adaa = state.range(1) != 0;
  const std::vector<ClipCurveSegment<float>> segs(kBlock, bench_segment<float>());
  const ClipCurveSettings<float> settings{true, adaa, segs};
  const std::size_t n = kBlock * factor;
  std::vector<float> in[2], work[2], frames(4 * n), frames_in(4 * n);
  for (std::size_t c = 0; c < 2; ++c) {
    in[c].resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      in[c][i] = static_cast<float>(1.3 * std::sin(0.021 / factor * static_cast<double>(i) + static_cast<double>(c)));
      frames_in[4 * i + c] = in[c][i];
    }
  }
  float states[2] = {0.0f, 0.0f};
  std::array<float, 2> pair_states{};
  for (auto _ : state) {
    state.PauseTiming();
    if constexpr (Fast) {
      frames = frames_in;
    } else {
      work[0] = in[0];
      work[1] = in[1];
    }
    state.ResumeTiming();
    if constexpr (Fast) {
      clip_curve_adaa_pair(frames, settings, factor, pair_states);
      benchmark::DoNotOptimize(frames.data());
    } else {
      for (std::size_t c = 0; c < 2; ++c) {
        clip_curve_adaa(std::span<float>(work[c]), settings, factor, states[c]);
        benchmark::DoNotOptimize(work[c].data());
      }
    }
  }
  per_frame(state);
}

// Case by case, the reference and each kernel level one after the other, so that a change of
// the machine's load during the run touches the compared figures alike.
void register_all() {
  for (int factor : {1, 4, 16}) {
    for (int order : {6, 8, 10, 12}) {
      if (factor == 1 && order != 8) continue;  // no filters run at 1x
      for (int adaa : {0, 1}) {
        for (int bits : {32, 64}) {
          const std::vector<std::int64_t> args{factor, order, adaa, bits};
          for (const auto& [name, fn] : {std::pair{"Reference", &BM_ClipPath<false>},
                                         std::pair{"Avx2", &BM_ClipPath<true, ClipCurveSimd::Avx2>},
                                         std::pair{"Avx512", &BM_ClipPath<true, ClipCurveSimd::Avx512>}}) {
            benchmark::RegisterBenchmark(name, fn)->ArgNames({"factor", "order", "adaa", "bits"})->Args(args);
          }
        }
      }
    }
  }
  for (int factor : {1, 4, 16}) {
    for (int adaa : {0, 1}) {
      for (const auto& [name, fn] : {std::pair{"Reference", &BM_Curve<false>},
                                     std::pair{"Avx2", &BM_Curve<true, ClipCurveSimd::Avx2>},
                                     std::pair{"Avx512", &BM_Curve<true, ClipCurveSimd::Avx512>}}) {
        const std::string full = std::string(name) + "/curve_only";
        benchmark::RegisterBenchmark(full.c_str(), fn)->ArgNames({"factor", "adaa"})->Args({factor, adaa});
      }
    }
  }
}

// Console output as usual, then the side-by-side table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      const auto it = run.counters.find("ns_per_frame");
      if (run.error_occurred || slash == std::string::npos || it == run.counters.end()) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean" && run.aggregate_name != "median") continue;
      times_[name.substr(slash + 1)][name.substr(0, slash)] = it->second.value * 1e9;  // seconds per frame
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-36s %10s %10s %10s %8s %8s\n", "case (ns per stereo frame)", "reference", "avx2", "avx512",
                "ratio2", "ratio512");
    for (const auto& [key, by_kind] : times_) {
      const auto ref = by_kind.find("Reference");
      if (ref == by_kind.end()) continue;
      std::printf("%-36s %10.1f", key.c_str(), ref->second);
      std::string ratios;
      for (const char* kind : {"Avx2", "Avx512"}) {
        const auto it = by_kind.find(kind);
        if (it == by_kind.end()) {
          std::printf(" %10s", "-");
          ratios += "        -";
          continue;
        }
        std::printf(" %10.1f", it->second);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, " %8.2f", ref->second / it->second);
        ratios += ratio;
      }
      std::printf("%s\n", ratios.c_str());
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
