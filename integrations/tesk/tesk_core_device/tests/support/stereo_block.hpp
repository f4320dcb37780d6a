// One stereo input and one stereo output port over owned samples, in either width, with a
// process context ready for them (the events are left to the test).
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "clap/audio_buffer.h"
#include "tesk_clap_adapter/process.hpp"

namespace tesk_core_device::testing {

template <class T>
struct StereoBlock {
  // Every input sample is `input`, every output sample starts as `output`.
  StereoBlock(std::uint32_t frames, T input, T output)
      : in(2, std::vector<T>(frames, input)), out(2, std::vector<T>(frames, output)) {
    wire(frames);
  }

  // Input sample i of channel c is c * 1000 + i, so a test can tell where an output came
  // from; the outputs start as 9.
  explicit StereoBlock(std::uint32_t frames) : StereoBlock(frames, T(0), T(9)) {
    for (std::uint32_t c = 0; c < 2; ++c) {
      for (std::uint32_t i = 0; i < frames; ++i) in[c][i] = static_cast<T>(c * 1000 + i);
    }
  }

  // The context points into this block.
  StereoBlock(const StereoBlock&) = delete;
  StereoBlock& operator=(const StereoBlock&) = delete;

  std::vector<std::vector<T>> in, out;
  T* in_ptrs[2];
  T* out_ptrs[2];
  clap_audio_buffer input{};
  clap_audio_buffer output{};
  tesk_clap_adapter::ProcessContext context;

 private:
  void wire(std::uint32_t frames) {
    for (std::uint32_t c = 0; c < 2; ++c) {
      in_ptrs[c] = in[c].data();
      out_ptrs[c] = out[c].data();
    }
    if constexpr (std::is_same_v<T, double>) {
      input.data64 = in_ptrs;
      output.data64 = out_ptrs;
    } else {
      input.data32 = in_ptrs;
      output.data32 = out_ptrs;
    }
    input.channel_count = output.channel_count = 2;
    context.audio = *tesk_clap_adapter::make_audio_buffers(&input, 1, &output, 1, frames);
    context.frames_count = frames;
  }
};

}  // namespace tesk_core_device::testing
