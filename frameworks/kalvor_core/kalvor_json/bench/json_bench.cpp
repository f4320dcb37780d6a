// Reading and writing a document shaped like a plug-in state or a preset file.
#include <benchmark/benchmark.h>

#include <string>

#include "kalvor_json/number.hpp"
#include "kalvor_json/reader.hpp"
#include "kalvor_json/writer.hpp"

namespace {

// Builds compact text with 200 parameter objects. The names contain quotation marks so that
// escaping is part of the work, and dividing by 201 gives mostly long fractions. value() throws if
// the write fails.
std::string sample_document() {
  kalvor_json::Json doc;
  doc["format_version"] = 1;
  for (int i = 0; i < 200; ++i) {
    doc["params"].push_back({{"param_id", i}, {"value", i / 201.0}, {"name", "preset \"" + std::to_string(i) + "\""}});
  }
  return kalvor_json::write(doc).value();
}

void BM_Read(benchmark::State& state) {
  // Built before the loop, so making the sample is not timed.
  const std::string text = sample_document();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kalvor_json::read(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read);

void BM_WritePretty(benchmark::State& state) {
  const auto doc = kalvor_json::read(sample_document()).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = kalvor_json::write(doc, {.layout = kalvor_json::Layout::Pretty});
    // Counted from the output, since the pretty text is longer than the compact sample it was read
    // from.
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WritePretty);

void BM_FormatShortest(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kalvor_json::format_shortest(v));
    // Changing v each round keeps the formatter from seeing one input only.
    v += 1e-3;
  }
}
BENCHMARK(BM_FormatShortest);

}  // namespace

BENCHMARK_MAIN();
