/*
 * Moves one block of audio between the host's port buffers and the device's storage, before and
 * after the device works on it. prepare_input_buffers checks the length and settles one sample
 * width for the block before it copies, so a failure leaves the storage untouched.
 * write_output_buffers selects the format again for each pair and reads the storage of that width,
 * so the device must have worked in the width that was returned.
 */
#include "kalvor_audio_buffer/host_copy.hpp"

#include <algorithm>
#include <optional>

#include "clap/audio_buffer.h"

namespace kalvor_audio_buffer {

void assertion_failed(const char* text) { throw std::logic_error(text); }

namespace {

using tesk_clap_adapter::AudioBuffers;
using tesk_clap_adapter::PluginError;
using tesk_clap_adapter::PortBufferView;

std::uint32_t pair_count(const AudioBuffers& audio) noexcept {
  // The longer list counts: one input and two output ports make two pairs, so an index can lie
  // past the end of the shorter side.
  return std::max(audio.input_count, audio.output_count);
}

// A pair without any channel has no samples to agree on: whatever null arrays it carries,
// it must not decide the width of its neighbours.
bool carries_channels(const PortBufferView& view) noexcept { return view.input_count + view.output_count > 0; }

template <class T>
void copy_in(AudioPortBufferResource<T>& resource, const AudioBuffers& audio, std::uint32_t frames) noexcept {
  const std::uint32_t pairs = pair_count(audio);
  for (std::size_t port = 0; port < resource.input_count(); ++port) {
    // Stays empty when no format can be selected, and the channels below are then filled with
    // silence.
    std::span<T* const> host;
    if (port < pairs) {
      const auto index = static_cast<std::uint32_t>(port);
      if (auto view = tesk_clap_adapter::select_port_buffer_format(audio.input(index), audio.output(index), frames)) {
        host = view->template inputs<T>();
      }
    } else {
      continue;  // device ports beyond the host's pairs keep what they hold
    }
    for (std::uint32_t c = 0; c < resource.input_channel_count(port); ++c) {
      T* target = resource.input_channel(port, c);
      if (c < host.size() && host[c] != nullptr) {
        std::copy_n(host[c], frames, target);
      } else {
        // Channels the host lacks or passes as null are zeroed, so the device does not read
        // samples of an earlier block.
        std::fill_n(target, frames, T{});
      }
    }
  }
}

template <class T>
void copy_out(const AudioPortBufferResource<T>& resource, const PortBufferView& view, std::size_t port,
              std::uint32_t frames) noexcept {
  std::span<T* const> host = view.template outputs<T>();
  // Zero for a port the device does not have, which sends all of that port's host channels to the
  // zero fill.
  const std::uint32_t device_channels = resource.output_channel_count(port);
  for (std::uint32_t c = 0; c < host.size(); ++c) {
    if (host[c] == nullptr) {
      continue;
    }
    if (c < device_channels) {
      std::copy_n(resource.output_channel(port, c), frames, host[c]);
    } else {
      std::fill_n(host[c], frames, T{});
    }
  }
}

}  // namespace

std::expected<SampleFormat, PluginError> prepare_input_buffers(AudioPortBufferResources& resources,
                                                               const AudioBuffers& audio) noexcept {
  const std::uint32_t frames = audio.frames_count;
  // Must precede any copy, which would otherwise write past the storage. Checking f32 is enough
  // because both widths are built with the same block size.
  if (frames > resources.f32.block_size()) {
    return std::unexpected(PluginError::invalid_state());
  }
  std::optional<SampleFormat> chosen;
  for (std::uint32_t i = 0; i < pair_count(audio); ++i) {
    auto view = tesk_clap_adapter::select_port_buffer_format(audio.input(i), audio.output(i), frames);
    if (!view) {
      return std::unexpected(PluginError::invalid_state());
    }
    if (!carries_channels(*view)) {
      continue;
    }
    // The first pair with channels sets the width; a later one that differs fails the whole block,
    // because the device works in one width at a time.
    if (chosen && *chosen != view->format) {
      return std::unexpected(PluginError::invalid_state());
    }
    chosen = view->format;
  }
  // With no channels anywhere there is nothing to agree on, and the block counts as F32.
  const SampleFormat width = chosen.value_or(SampleFormat::F32);
  if (width == SampleFormat::F64) {
    copy_in(resources.f64, audio, frames);
  } else {
    copy_in(resources.f32, audio, frames);
  }
  return width;
}

std::expected<void, PluginError> write_output_buffers(const AudioPortBufferResources& resources,
                                                      const AudioBuffers& audio) noexcept {
  // Clamps where the input side fails: 600 host frames against storage for 512 copy 512.
  const std::uint32_t frames = std::min<std::uint64_t>(audio.frames_count, resources.f32.block_size());
  for (std::uint32_t i = 0; i < pair_count(audio); ++i) {
    auto view = tesk_clap_adapter::select_port_buffer_format(audio.input(i), audio.output(i), frames);
    if (!view) {
      // Pairs handled before this one have already been written to the host when the error is
      // returned.
      return std::unexpected(PluginError::invalid_state());
    }
    if (view->format == SampleFormat::F64) {
      copy_out(resources.f64, *view, i, frames);
    } else {
      copy_out(resources.f32, *view, i, frames);
    }
  }
  return {};
}

}  // namespace kalvor_audio_buffer
