// Copying between the host's audio buffers and the device's storage, once per process call.
//
//     kalvor_audio_buffer::AudioPortBufferResources resources({2}, {2}, max_frames);
//     auto width = kalvor_audio_buffer::prepare_input_buffers(resources, context.audio);
//     if (!width) return std::unexpected(width.error());
//     ... the device works on resources.f32 or resources.f64 ...
//     if (auto written = kalvor_audio_buffer::write_output_buffers(resources, context.audio); !written) ...
//
// Nothing here allocates.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "kalvor_audio_buffer/buffer.hpp"
#include "tesk_clap_adapter/plugin_error.hpp"
#include "tesk_clap_adapter/process.hpp"

namespace kalvor_audio_buffer {

using tesk_clap_adapter::SampleFormat;

// The device's storage in both widths, made at activation.
struct AudioPortBufferResources {
  AudioPortBufferResources(std::span<const std::uint32_t> input_channels,
                           std::span<const std::uint32_t> output_channels, std::uint64_t block_size)
      : f32(input_channels, output_channels, block_size), f64(input_channels, output_channels, block_size) {}

  AudioPortBufferResource<float> f32;
  AudioPortBufferResource<double> f64;
};

// Chooses the block's sample width from the host's port pairs (input i with output i) and
// copies the host's input channels into the storage of that width. Pairs that carry no
// channel at all do not take part in the choice. Fails with InvalidState when a pair has no
// usable format, when two pairs disagree, or when the block is longer than the storage.
std::expected<SampleFormat, tesk_clap_adapter::PluginError> prepare_input_buffers(
    AudioPortBufferResources& resources, const tesk_clap_adapter::AudioBuffers& audio) noexcept;

// Copies the device's output channels to the host's; host channels without a device channel
// get zeros.
std::expected<void, tesk_clap_adapter::PluginError> write_output_buffers(
    const AudioPortBufferResources& resources, const tesk_clap_adapter::AudioBuffers& audio) noexcept;

}  // namespace kalvor_audio_buffer
