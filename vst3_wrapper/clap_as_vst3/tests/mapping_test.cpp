// Parameter conversions, speaker arrangements and the UTF conversions of names.
#include <gtest/gtest.h>

#include <cstring>

#include "clap_as_vst3/channels.hpp"
#include "clap_as_vst3/parameter.hpp"
#include "clap_as_vst3/text.hpp"

using namespace clap_as_vst3;
using namespace Steinberg::Vst;

namespace {
// The struct starts zeroed and strncpy fills at most all but the last byte of the name, so an
// overlong name is cut but stays terminated.
clap_param_info_t info(clap_id id, double min, double max, double def, std::uint32_t flags, const char* name = "P") {
  clap_param_info_t i{};
  i.id = id;
  i.min_value = min;
  i.max_value = max;
  i.default_value = def;
  i.flags = flags;
  std::strncpy(i.name, name, sizeof i.name - 1);
  return i;
}
}  // namespace

TEST(Vst3Parameter, FromClapParameters) {
  // The VST3 id drops the top bit, turning 0x80000005 into 5, while the id member keeps the full
  // CLAP id needed to address the plug-in's parameter.
  auto top = Vst3Parameter::create(info(0x80000005u, 0, 1, 0, 0), nullptr);
  EXPECT_EQ(top->getInfo().id, 5u);
  EXPECT_EQ(top->id, 0x80000005u);

  // The range 0 to 4 has five values and so four steps, and the default 1 becomes 1/4. Going to
  // normalized cuts the fraction: 2.7 counts as 2 and gives 0.5, where rounding would give 0.75.
  // The way back does not snap to a step: 0.6 * 4 stays 2.4.
  auto stepped = Vst3Parameter::create(info(1, 0, 4, 1, CLAP_PARAM_IS_STEPPED), nullptr);
  EXPECT_EQ(stepped->getInfo().stepCount, 4);
  EXPECT_DOUBLE_EQ(stepped->getInfo().defaultNormalizedValue, 0.25);
  EXPECT_DOUBLE_EQ(stepped->normalizedFromClapValue(2.7), 0.5);
  EXPECT_DOUBLE_EQ(stepped->asClapValue(0.6), 2.4);

  // The value 0 lies 12 above the minimum in a range of 48, hence 0.25.
  auto continuous = Vst3Parameter::create(info(2, -12, 36, 0, CLAP_PARAM_IS_AUTOMATABLE), nullptr);
  EXPECT_DOUBLE_EQ(continuous->normalizedFromClapValue(0), 0.25);
  EXPECT_EQ(continuous->getInfo().flags, ParameterInfo::kCanAutomate);

  // The enum flag is enough to get steps, even without the stepped flag. Automation is not implied
  // either, so kCanAutomate stays unset.
  auto list = Vst3Parameter::create(info(3, 0, 2, 0, CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_BYPASS), nullptr);
  EXPECT_EQ(list->getInfo().stepCount, 2);
  EXPECT_EQ(list->getInfo().flags, ParameterInfo::kIsList | ParameterInfo::kIsBypass);

  // Minimum and maximum are equal, so plain scaling would divide zero by zero. The result has to
  // be 0 and not NaN.
  auto empty = Vst3Parameter::create(info(4, 1, 1, 1, 0), nullptr);
  EXPECT_EQ(empty->normalizedFromClapValue(1), 0.0);
  EXPECT_EQ(empty->getInfo().defaultNormalizedValue, 0.0);

  const std::string long_name(200, 'a');
  auto named = Vst3Parameter::create(info(5, 0, 1, 0, 0, long_name.c_str()), nullptr);
  // The string is built by reading up to the terminator, so this checks both that the title is cut
  // and that it is terminated.
  EXPECT_EQ(std::u16string(named->getInfo().title).size(), 126u);
}

TEST(Vst3Parameter, MidiControllersAndPresetSelector) {
  auto bend = Vst3Parameter::create(0, 0, 129, 0xB00081);
  // Pitch bend is a 14-bit MIDI value, so it has 2^14 - 1 = 16383 steps.
  EXPECT_EQ(bend->getInfo().stepCount, 16383);
  auto program = Vst3Parameter::create(0, 0, 130, 0xB00082);
  EXPECT_EQ(program->getInfo().flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange);
  // Without presets the selector still exists but is hidden. Otherwise the steps are one fewer
  // than the presets: one preset gives 0, and five give 4, with indexes 0 to 4.
  auto none = Vst3Parameter::createPresetSelector(0xC00000, 0);
  EXPECT_TRUE(none->getInfo().flags & ParameterInfo::kIsHidden);
  auto one = Vst3Parameter::createPresetSelector(0xC00000, 1);
  EXPECT_FALSE(one->getInfo().flags & ParameterInfo::kIsHidden);
  EXPECT_EQ(one->getInfo().stepCount, 0);
  auto five = Vst3Parameter::createPresetSelector(0xC00000, 5);
  EXPECT_EQ(five->getInfo().stepCount, 4);
  EXPECT_EQ(five->max_value, 4);
}

TEST(Vst3Channels, ChannelMaps) {
  std::vector<std::uint8_t> map;
  ASSERT_TRUE(Clap::Vst3Channels::channelMapFromArrangement(SpeakerArr::kStereo, map));
  EXPECT_EQ(map, (std::vector<std::uint8_t>{0, 1}));
  // The map still holds the stereo result, so getting exactly six entries shows that old content
  // is replaced. Each set bit gives one entry, lowest bit first.
  ASSERT_TRUE(Clap::Vst3Channels::channelMapFromArrangement(0x3F, map));
  EXPECT_EQ(map, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(Clap::Vst3Channels::channelMapFromArrangement(1ull << 18, map));
  const std::uint8_t reversed[2] = {1, 0};
  // A speaker mask cannot express channel order, so a map that is not in mask order has no
  // arrangement and gives 0.
  EXPECT_EQ(Clap::Vst3Channels::arrangementFromChannelMap(reversed, 2), 0u);
  const std::uint8_t tops[3] = {0, 18, 19};
  // Map positions are not always bit numbers: 18 and 19 become bits 24 and 25.
  EXPECT_EQ(Clap::Vst3Channels::arrangementFromChannelMap(tops, 3), (1ull << 0) | (1ull << 24) | (1ull << 25));
}

TEST(Vst3Channels, EveryAmbisonicOrderIsClassifiedByItsOwnMask) {
  const SpeakerArrangement masks[7] = {0xF00000ull,     0x7C000F00000ull,   0x3FFC000F00000ull,
                                       0x7FFFFC000F00000ull, 0xFFFFFFFFFull, 0x1FFFFFFFFFFFFull,
                                       0xFFFFFFFFFFFFFFFFull};
  for (int order = 1; order <= 7; ++order) {
    const SpeakerArrangement mask = masks[order - 1];
    Clap::AmbisonicConfig config{};
    EXPECT_TRUE(Clap::Vst3Channels::ambisonicConfigFromArrangement(mask, config)) << order;
    EXPECT_EQ(Clap::Vst3Channels::ambisonicOrder(mask), order);
    EXPECT_EQ(config.ordering, 1u);
    // Guards the table itself: order n needs (n + 1) squared channels, from 4 for the first order
    // to 64 for the seventh.
    EXPECT_EQ(std::popcount(mask), (order + 1) * (order + 1));
    const SpeakerArrangement back =
        Clap::Vst3Channels::arrangementFromAmbisonicConfig(config, static_cast<std::uint32_t>(std::popcount(mask)));
    // The way back exists only up to the third order. Higher orders are recognised as input but
    // give 0 here.
    EXPECT_EQ(back, order <= 3 ? mask : 0u) << order;
  }
  Clap::AmbisonicConfig config{};
  // Neighbours of the masks are not ambisonic: one speaker more or less, or a surround layout.
  EXPECT_FALSE(Clap::Vst3Channels::ambisonicConfigFromArrangement(0xF00000ull | 1, config));
  EXPECT_FALSE(Clap::Vst3Channels::ambisonicConfigFromArrangement(0x7FFFFFFFFull, config));
  // These six bits are all contained in the masks of orders five to seven, so the match has to be
  // exact and not a test for contained bits.
  EXPECT_FALSE(Clap::Vst3Channels::ambisonicConfigFromArrangement(0x3F, config));
  EXPECT_FALSE(Clap::Vst3Channels::ambisonicConfigFromArrangement(SpeakerArr::kStereo, config));
}

TEST(Text, Utf8ToUtf16StopsAtBrokenInput) {
  char16_t out[8];
  EXPECT_EQ(utf8_to_utf16("a\xc3\xa9\xf0\x9f\x8e\xb5", out, 8), 4u);  // a, e-acute, a surrogate pair
  EXPECT_EQ(out[3], 0xDFB5);
  // The literal is split because a hex escape takes every hex digit that follows, and "cd" would
  // become part of it.
  EXPECT_EQ(utf8_to_utf16("ab\xff" "cd", out, 8), 2u);
  EXPECT_EQ(utf8_to_utf16("ab\xe2\x82", out, 8), 2u);
  EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x8e\xb5", out, 2), 0u);  // no room for the pair
  EXPECT_EQ(utf16_to_utf8(u"a\u00e9", 8), "a\xc3\xa9");
  char field[4];
  // The whole text needs five bytes with its terminator. The two-byte character is dropped
  // entirely, since keeping its first byte would leave broken UTF-8.
  copy_cut(field, sizeof field, "ab\xc3\xa9");
  EXPECT_STREQ(field, "ab");
}
