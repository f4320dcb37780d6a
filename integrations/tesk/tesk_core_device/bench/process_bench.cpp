// One process call of a pass-through device: 32..4096 frames, both widths, with 0, 1 or 64
// transport events, and one flush of 4096 parameter values.
#include <benchmark/benchmark.h>

#include "support/fixture.hpp"
#include "support/stereo_block.hpp"

namespace tesk_core_device::testing {
namespace {

// An output list that accepts and discards each event, so its storage cannot grow over the
// iterations or add to the measured time.
struct NullOutput {
  NullOutput() {
    list.try_push = [](const clap_output_events*, const clap_event_header*) -> bool { return true; };
  }
  clap_output_events list{};
};

template <class T>
void BM_Process(benchmark::State& state) {
  const auto frames = static_cast<std::uint32_t>(state.range(0));
  const auto transports = static_cast<std::uint32_t>(state.range(1));
  Instance instance({.params = {plain_param(1)}, .inputs = {2}, .outputs = {2}});
  instance.values->record = false;
  // Matches the largest frame count registered below, so no block exceeds the activated maximum.
  auto processor = instance.activate(4096);
  StereoBlock<T> block(frames, T(0.25), T(0));
  HostEvents events;
  // Spreads the events evenly over the block: 64 in 4096 frames fall 64 frames apart, while 64 in
  // 32 frames put two on each frame.
  for (std::uint32_t i = 0; i < transports; ++i) events.transport(i * frames / std::max(transports, 1U), 120.0);
  NullOutput host_out;
  tesk_clap_adapter::ProcessContext& context = block.context;
  context.input_events = events.list();
  context.output_events = &host_out.list;
  for (auto _ : state) {
    benchmark::DoNotOptimize(processor->process(context));
  }
  // Counts frames as items, so the reported rate is frames per second and block sizes can be
  // compared.
  state.SetItemsProcessed(state.iterations() * frames);
}

void BM_Flush4096(benchmark::State& state) {
  Instance instance({.params = {plain_param(1)}, .inputs = {2}, .outputs = {2}});
  instance.values->record = false;
  auto processor = instance.activate(512);
  HostEvents events;
  // All the events share time 0, one parameter and one value.
  for (std::uint32_t i = 0; i < 4096; ++i) events.param_value(0, 1, 0.5);
  NullOutput host_out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(processor->flush_params(events.list(), &host_out.list));
  }
}

// Registers nine pairs for each sample width; the order in Args must match range(0) for frames and
// range(1) for transports.
void frame_and_transport_args(benchmark::internal::Benchmark* b) {
  for (int frames : {32, 256, 4096}) {
    for (int transports : {0, 1, 64}) b->Args({frames, transports});
  }
}

BENCHMARK(BM_Process<float>)->Apply(frame_and_transport_args);
BENCHMARK(BM_Process<double>)->Apply(frame_and_transport_args);
BENCHMARK(BM_Flush4096);

}  // namespace
}  // namespace tesk_core_device::testing

BENCHMARK_MAIN();
