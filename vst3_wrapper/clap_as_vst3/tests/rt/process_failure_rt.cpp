// The silence written for blocks the plug-in fails or cannot take, and the first log line of
// each kind, on the audio thread: no allocation, no lock, no system call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tesk_log/file_logger.hpp>
#include <tesk_log/rt_ring.hpp>

#include "clap_as_vst3/component.hpp"
#include "kalvor_rt_check/realtime.hpp"
#include "kalvor_test_support/temp_home.hpp"
#include "support/fake_plugin.hpp"
#include "support/vst3_fakes.hpp"

using namespace clap_as_vst3;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

TEST(ProcessFailureRealtime, SilencingAndLoggingFailedBlocksNeitherAllocatesNorBlocks) {
  kalvor_test_support::TempHome home;
  ASSERT_NO_FATAL_FAILURE(home.enter("clap_as_vst3_rt"));
  // Opening the log file and setting up the real-time log happen here, well before the section in
  // which blocking calls are forbidden.
  ASSERT_TRUE(tesk_log::install_file_logger(tesk_log::LogConfig::file(home.tmp() / "test.log")));
  tesk_log::enable_rt_log();

  fake::reset();
  auto library = fake::library();
  auto* object = new ClapAsVst3(library.get(), 0, nullptr);
  fakes::HostApplication host;
  ASSERT_EQ(object->initialize(&host), kResultOk);
  auto* processor = static_cast<IAudioProcessor*>(object);
  // Blocks may have up to 64 frames. The buffers below hold 256, so the oversized block can be
  // silenced over its full length without leaving them.
  ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(static_cast<IComponent*>(object)->setActive(true), kResultOk);
  ASSERT_EQ(processor->setProcessing(true), kResultOk);

  // The non-zero fill makes silence visible: a zero found later must have been written by
  // process().
  std::vector<float> channels[2] = {std::vector<float>(256, 7.f), std::vector<float>(256, 7.f)};
  float* out[2] = {channels[0].data(), channels[1].data()};
  float* holed[2] = {channels[0].data(), nullptr};
  AudioBusBuffers inBus{};
  inBus.numChannels = 2;
  inBus.channelBuffers32 = out;  // in place
  AudioBusBuffers outBus{};
  outBus.numChannels = 2;
  ProcessData data{kRealtime, kSample32, 0, 1, 1, &inBus, &outBus, nullptr, nullptr, nullptr, nullptr, nullptr};
  const auto block = [&](int32 frames, float** outputs, bool failing) {
    fake::config.failProcess = failing;
    data.numSamples = frames;
    outBus.channelBuffers32 = outputs;
    // Cleared for each block, so the flags checked at the end come from the last call alone.
    outBus.silenceFlags = 0;
    processor->process(data);
  };

  kalvor_rt_check::AllocationCounter allocations;
  {
    kalvor_rt_check::ScopedRealtime realtime;
    for (int round = 0; round < 2; ++round) {  // the first round logs, the second does not
      block(256, out, false);                  // above the maximum
      block(32, holed, false);                 // a null channel
      block(32, out, true);                    // the plug-in fails
    }
  }
  EXPECT_EQ(allocations.count(), 0U);
  // One bit per channel: 1 + 2 = 3 marks both as silent.
  EXPECT_EQ(outBus.silenceFlags, 3U);
  EXPECT_EQ(channels[1][0], 0.f);
  // Sample 255 is out of reach for the 32-frame blocks, so only the oversized block can have
  // cleared it.
  EXPECT_EQ(channels[0][255], 0.f);

  std::size_t logged = 0;
  // Draining builds strings and may allocate, so it waits until the real-time scope has closed.
  // Six blocks failed in three ways, and the expected 3 lines mean that each way is logged once.
  tesk_log::drain_rt_log(
      [&](std::string_view line) { logged += line.find("clap_as_vst3::process]") != std::string_view::npos ? 1 : 0; },
      [] { return std::string("t"); });
  EXPECT_EQ(logged, 3U);
  tesk_log::disable_rt_log();

  object->terminate();
  object->release();
}

}  // namespace
