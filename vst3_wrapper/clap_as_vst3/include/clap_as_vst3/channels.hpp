// VST3 speaker arrangements and the CLAP descriptions of multichannel ports: surround channel
// maps (one CLAP channel id per channel) and ambisonic configurations (ACN ordering, SN3D).
//
//     std::vector<std::uint8_t> map;
//     Clap::Vst3Channels::channelMapFromArrangement(0x3F, map);   // {0, 1, 2, 3, 4, 5}
#pragma once

#include <vst3/vst3.hpp>

#include <cstdint>
#include <vector>

namespace clap_as_vst3::Clap {

struct AmbisonicConfig {
  std::uint32_t ordering;       // 0 FuMa, 1 ACN
  std::uint32_t normalization;  // 1 SN3D
};

struct Vst3Channels {
  static bool channelMapFromArrangement(Steinberg::Vst::SpeakerArrangement arrangement,
                                        std::vector<std::uint8_t>& out);
  static Steinberg::Vst::SpeakerArrangement arrangementFromChannelMap(const std::uint8_t* map, std::uint32_t count);
  // True (ACN, SN3D) exactly for the seven ambisonic arrangements, each of its own order.
  static bool ambisonicConfigFromArrangement(Steinberg::Vst::SpeakerArrangement arrangement, AmbisonicConfig& config);
  static Steinberg::Vst::SpeakerArrangement arrangementFromAmbisonicConfig(const AmbisonicConfig& config,
                                                                           std::uint32_t channelCount);
  // The ambisonic order of an arrangement (1 to 7), or 0 when it is none of the seven.
  static int ambisonicOrder(Steinberg::Vst::SpeakerArrangement arrangement);
};

}  // namespace clap_as_vst3::Clap
