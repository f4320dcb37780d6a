/*
 * Runs host audio blocks through the copy between host ports and device buffers, in both sample
 * widths, and checks how windows of those buffers are addressed. HostPorts builds the host side,
 * and its port array goes through make_audio_buffers to become the block that
 * prepare_input_buffers reads and write_output_buffers fills. The input step comes first in the
 * round trip, since the test then works on the device buffers before they are written out. The
 * last test needs no host and looks at offsets, lengths and the limit checks alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "clap/audio_buffer.h"
#include "kalvor_audio_buffer/host_copy.hpp"

namespace kalvor_audio_buffer {
namespace {

using tesk_clap_adapter::PluginError;

// Host ports of one width; each channel's samples are port*100 + channel*10 + index.
template <class T>
struct HostPorts {
  // Fills three parallel levels: samples, channel pointers, and port structs pointing at those
  // pointers. The structs own nothing, so this object must outlive any block built from them.
  HostPorts(std::vector<std::uint32_t> channels, std::uint32_t frames, T fill) {
    data.resize(channels.size());
    ptrs.resize(channels.size());
    ports.resize(channels.size());
    for (std::size_t p = 0; p < channels.size(); ++p) {
      for (std::uint32_t c = 0; c < channels[p]; ++c) {
        std::vector<T> samples(frames, fill);
        // A fill of zero selects the numbered pattern, so port 0, channel 1, index 2 holds 12.
        // Another fill, such as 7, stays constant and shows whether a copy overwrote it.
        if (fill == T(0)) {
          for (std::uint32_t i = 0; i < frames; ++i) samples[i] = static_cast<T>(p * 100 + c * 10 + i);
        }
        data[p].push_back(std::move(samples));
      }
      for (auto& channel : data[p]) ptrs[p].push_back(channel.data());
      ports[p].channel_count = channels[p];
      // Just the pointer array matching T is set. The width check relies on this to tell float
      // ports from double ones.
      if constexpr (std::is_same_v<T, double>) {
        ports[p].data64 = ptrs[p].empty() ? nullptr : ptrs[p].data();
      } else {
        ports[p].data32 = ptrs[p].empty() ? nullptr : ptrs[p].data();
      }
    }
  }
  std::vector<std::vector<std::vector<T>>> data;
  std::vector<std::vector<T*>> ptrs;
  std::vector<clap_audio_buffer> ports;
};

template <class T>
class HostCopyTest : public ::testing::Test {};
using Widths = ::testing::Types<float, double>;
TYPED_TEST_SUITE(HostCopyTest, Widths);

TYPED_TEST(HostCopyTest, CopiesInZeroesMissingChannelsAndCopiesOut) {
  using T = TypeParam;
  const std::uint32_t frames = 4;
  const std::uint32_t in_channels[] = {2};
  const std::uint32_t out_channels[] = {2};
  // Room for 8 frames while the block has 4, so the copy must follow the block's length and not
  // the capacity.
  AudioPortBufferResources resources(in_channels, out_channels, 8);
  HostPorts<T> in({1, 2}, frames, T(0));  // mono host port for a stereo device port; a second port ignored
  HostPorts<T> out({2, 3}, frames, T(7));  // a second host output without a device port
  auto audio = *tesk_clap_adapter::make_audio_buffers(in.ports.data(), 2, out.ports.data(), 2, frames);
  auto width = prepare_input_buffers(resources, audio);
  ASSERT_TRUE(width);
  // The inner parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(*width == SampleFormat::F64, (std::is_same_v<T, double>));
  // The explicit reference return type matters: with a deduced type the lambda would return a
  // copy, and the test would inspect and change that instead of the shared resource.
  auto& resource = [&]() -> AudioPortBufferResource<T>& {
    if constexpr (std::is_same_v<T, double>) return resources.f64; else return resources.f32;
  }();
  auto view = resource.whole().input(0);
  // Sample 3 of host channel 0 is 0*100 + 0*10 + 3 = 3. The host has no channel 1 here, so the
  // device must see zero there.
  EXPECT_EQ((*view->channel(0))[3], T(3));
  EXPECT_EQ((*view->channel(1))[3], T(0));

  // Stands in for the device: input channel 0 goes to output channel 1, while output channel 0 is
  // left untouched and must reach the host as zeros, not as the old 7.
  std::copy_n(resource.input_channel(0, 0), frames, resource.output_channel(0, 1));
  ASSERT_TRUE(write_output_buffers(resources, audio));
  EXPECT_EQ(out.data[0][1][2], T(2));
  EXPECT_EQ(out.data[0][0][2], T(0));
  for (const auto& channel : out.data[1]) EXPECT_EQ(channel, std::vector<T>(frames, T(0)));
}

TEST(HostCopyTest, SampleWidthAgreement) {
  const std::uint32_t channels[] = {2, 2};
  AudioPortBufferResources resources(channels, channels, 16);
  HostPorts<float> f32({2}, 4, 0.0F);
  HostPorts<double> f64({2}, 4, 0.0);
  // Copying the struct copies pointers, so both entries share the same samples.
  clap_audio_buffer ports32[2] = {f32.ports[0], f32.ports[0]};
  clap_audio_buffer mixed[2] = {f32.ports[0], f64.ports[0]};
  clap_audio_buffer empty{};  // no channels, null arrays
  clap_audio_buffer with_empty[2] = {empty, f32.ports[0]};
  clap_audio_buffer outs[2] = {empty, f32.ports[0]};

  auto agree = tesk_clap_adapter::make_audio_buffers(ports32, 2, nullptr, 0, 4);
  EXPECT_EQ(*prepare_input_buffers(resources, *agree), SampleFormat::F32);
  auto disagree = tesk_clap_adapter::make_audio_buffers(mixed, 2, nullptr, 0, 4);
  EXPECT_EQ(prepare_input_buffers(resources, *disagree).error(), PluginError::invalid_state());
  // A pair without channels does not decide the width of its neighbour.
  auto neutral = tesk_clap_adapter::make_audio_buffers(with_empty, 2, outs, 2, 4);
  EXPECT_EQ(*prepare_input_buffers(resources, *neutral), SampleFormat::F32);
  EXPECT_TRUE(write_output_buffers(resources, *neutral));
  // With no ports at all nothing decides the width, and the expected answer is F32.
  auto none = tesk_clap_adapter::make_audio_buffers(nullptr, 0, nullptr, 0, 4);
  EXPECT_EQ(*prepare_input_buffers(resources, *none), SampleFormat::F32);
  // One frame more than the 16 the resources were made for must be refused.
  auto too_long = tesk_clap_adapter::make_audio_buffers(ports32, 2, nullptr, 0, 17);
  EXPECT_EQ(prepare_input_buffers(resources, *too_long).error(), PluginError::invalid_state());
}

TEST(AudioBufferViewTest, WindowsSlicesAndLimits) {
  const std::uint32_t channels[] = {2};
  AudioPortBufferResource<float> resource(channels, channels, 512);
  EXPECT_FALSE(resource.whole().input(1));
  auto window = resource.window(64, 128);
  auto port = *window.output(0);
  EXPECT_EQ(port.offset(), 64U);
  EXPECT_EQ(port.block_size(), 128U);
  EXPECT_FALSE(port.channel(2));
  // Channel pointers are expected to include the window's offset, here 64 samples past the
  // channel's start.
  EXPECT_EQ(port.channel(1)->data(), resource.output_channel(0, 1) + 64);
  // A slice is measured against the whole buffer, not the window: from offset 64 it may run to
  // 512, which gives 448, more than the window's 128. Slice offsets add up, so 64 + 16 = 80 below.
  EXPECT_EQ(port.slice(0).block_size(), 448U);
  EXPECT_EQ(port.slice(16, 32).offset(), 80U);

  struct Case {
    std::function<void()> call;
    const char* text;
  };
  // Each case is one past its limit: 513 > 512, 500 + 13 = 513, and 449 > 448 for the slices.
  const Case cases[] = {
      {[&] { (void)resource.window(513, 0); }, "assertion failed: offset <= self.block_size()"},
      {[&] { (void)resource.window(500, 13); }, "assertion failed: new_block_size + offset <= self.block_size()"},
      {[&] { (void)port.slice(449); }, "assertion failed: offset <= self.original_block_size"},
      {[&] { (void)port.slice(0, 449); }, "assertion failed: offset + block_size <= self.original_block_size"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call did not throw.
      ADD_FAILURE() << c.text;
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace kalvor_audio_buffer
