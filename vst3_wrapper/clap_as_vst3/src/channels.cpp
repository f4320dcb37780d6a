/*
 * Translates VST3 speaker masks, which are plain sets of bits, to and from CLAP's ordered surround
 * channel lists and ambisonic configurations. Both directions share the two tables below, and an
 * answer of false or 0 means the layout has no counterpart, so the caller has to choose a
 * fallback.
 */
#include "clap_as_vst3/channels.hpp"

#include <bit>

namespace clap_as_vst3::Clap {
using Steinberg::Vst::SpeakerArrangement;

namespace {

// VST3 speaker bit of each CLAP surround channel id 0..19.
constexpr int kBitOfChannel[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 24, 25};

int channel_of_bit(int bit) {
  for (int id = 0; id < 20; ++id) {
    if (kBitOfChannel[id] == bit) return id;
  }
  return -1;
}

constexpr SpeakerArrangement kAmbisonic[7] = {
    0xF00000ull,           0x7C000F00000ull,      0x3FFC000F00000ull,    0x7FFFFC000F00000ull,
    0xFFFFFFFFFull,        0x1FFFFFFFFFFFFull,    0xFFFFFFFFFFFFFFFFull,
};

}  // namespace

// Bits are walked upwards, so the ids come out in ascending mask order: 0x3F gives 0 to 5. A
// single bit without a CLAP channel, such as bit 20, rejects the whole mask, and out keeps its old
// content.
bool Vst3Channels::channelMapFromArrangement(SpeakerArrangement arrangement, std::vector<std::uint8_t>& out) {
  if (arrangement == 0) return false;
  std::vector<std::uint8_t> map;
  for (int bit = 0; bit < 64; ++bit) {
    if (!(arrangement & (1ull << bit))) continue;
    const int id = channel_of_bit(bit);
    if (id < 0) return false;
    map.push_back(static_cast<std::uint8_t>(id));
  }
  out = std::move(map);
  return true;
}

SpeakerArrangement Vst3Channels::arrangementFromChannelMap(const std::uint8_t* map, std::uint32_t count) {
  if (!map || count == 0) return 0;
  SpeakerArrangement result = 0;
  int last = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (map[i] > 19) return 0;
    const int bit = kBitOfChannel[map[i]];
    // A mask cannot record order, so a map with repeated or descending channels is refused: {0, 1}
    // gives 3, {1, 0} gives 0.
    if (bit <= last) return 0;
    last = bit;
    result |= 1ull << bit;
  }
  return result;
}

int Vst3Channels::ambisonicOrder(SpeakerArrangement arrangement) {
  for (int order = 0; order < 7; ++order) {
    if (arrangement == kAmbisonic[order]) return order + 1;
  }
  return 0;
}

bool Vst3Channels::ambisonicConfigFromArrangement(SpeakerArrangement arrangement, AmbisonicConfig& config) {
  const int order = ambisonicOrder(arrangement);
  // Each mask carries exactly (order + 1)^2 channels.
  if (order == 0 || std::popcount(arrangement) != (order + 1) * (order + 1)) return false;
  config.ordering = 1;
  config.normalization = 1;
  return true;
}

SpeakerArrangement Vst3Channels::arrangementFromAmbisonicConfig(const AmbisonicConfig& config,
                                                                std::uint32_t channelCount) {
  if (config.ordering != 1) return 0;
  // The order is found from the channel count alone; 25 channels, for example, give 0.
  switch (channelCount) {
    case 4: return kAmbisonic[0];
    case 9: return kAmbisonic[1];
    case 16: return kAmbisonic[2];
    default: return 0;
  }
}

}  // namespace clap_as_vst3::Clap
