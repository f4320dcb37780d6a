// The audio path of a pass-through device under the real-time sanitizer and the allocation
// counter: process (segmented, with parameter events and a queue to drain) and flush.
#include <gtest/gtest.h>

#include <limits>

#include "kalvor_rt_check/realtime.hpp"
#include "support/fixture.hpp"
#include "support/stereo_block.hpp"

namespace tesk_core_device::testing {
namespace {

// Counts what the host would take, without allocating.
struct CountingOutput {
  // The callback is a plain function pointer, so the lambda captures nothing and finds the counter
  // through ctx. As ctx points at this object, the object must stay where it was built.
  CountingOutput() {
    list.ctx = this;
    list.try_push = [](const clap_output_events* l, const clap_event_header*) -> bool {
      ++static_cast<CountingOutput*>(l->ctx)->count;
      return true;
    };
  }
  clap_output_events list{};
  int count = 0;
};

template <class T>
void run_block(Instance& instance, tesk_clap_adapter::ActiveProcessor& processor, std::uint32_t frames) {
  StereoBlock<T> block(frames, T(0.25), T(0));
  HostEvents events;
  // The second transport event cuts the block in the middle. The events at 7 and 9 are listed
  // after that cut, so the handling of late events runs too, with a NaN to drop.
  events.transport(0, 120.0).param_value(3, 1, 0.5).transport(frames / 2, 121.0).param_mod(frames / 2 + 1, 1, 0.1);
  events.param_value(7, 1, std::numeric_limits<double>::quiet_NaN()).note_on(9, 0, 0, 60);
  CountingOutput host_out;
  tesk_clap_adapter::ProcessContext& context = block.context;
  context.input_events = events.list();
  context.output_events = &host_out.list;
  instance.runtime.device_sink->send(sd::ParamGestureBegin{1});
  instance.runtime.device_sink->send(sd::ParamValueChanged{1, 0.5, true});

  // Created once the buffers and event lists exist, so their setup is not counted. The inner scope
  // ends before the checks on the results.
  kalvor_rt_check::AllocationCounter allocations;
  {
    kalvor_rt_check::ScopedRealtime realtime;
    ASSERT_TRUE(processor.process(context));
    ASSERT_TRUE(processor.flush_params(events.list(), &host_out.list));
  }
  EXPECT_EQ(allocations.count(), 0U);
  // The two are the gesture and the value change queued before the measured part.
  EXPECT_EQ(host_out.count, 2);
  // The output starts at 0, so 0.25 in the last frame shows that the second segment was passed
  // through as well.
  EXPECT_EQ(block.out[1][frames - 1], T(0.25));
}

TEST(ProcessRealtimeTest, ProcessAndFlushNeitherAllocateNorBlock) {
  Instance instance({.params = {plain_param(1)}, .inputs = {2}, .outputs = {2}});
  instance.values->record = false;
  auto processor = instance.activate(4096);
  ASSERT_TRUE(processor);
  // One processor handles both sizes and both sample types, so the storage made at activation for
  // 4096 frames has to be enough for all four runs.
  for (std::uint32_t frames : {32U, 4096U}) {
    run_block<float>(instance, *processor, frames);
    run_block<double>(instance, *processor, frames);
  }
}

}  // namespace
}  // namespace tesk_core_device::testing
