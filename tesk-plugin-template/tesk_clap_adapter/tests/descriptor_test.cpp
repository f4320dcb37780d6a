/*
 * Checks how plugin descriptors turn into CLAP descriptors and into the VST3, AUv2 and AAX records
 * that wrappers read. Two builders supply the input: one fills every optional part, the other only
 * the four basic texts, and the tests alter a copy of either. The conversion tests look at single
 * entries, their ownership of texts and the refusal of bad fields. The list tests then cover
 * skipping, lookup and the factory-wide summary, which draws on several entries at once.
 */
#include "tesk_clap_adapter/descriptor.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tesk_clap_adapter {
namespace {

// These records are read through their binary layout, so a moved or resized field must fail the
// build and not a wrapper at run time. The numbers assume eight-byte pointers.
static_assert(sizeof(Vst3PluginInfo) == 24);
static_assert(offsetof(Vst3PluginInfo, class_id) == 8 && offsetof(Vst3PluginInfo, features) == 16);
// Two arrays of five bytes each: four code characters and a terminating zero.
static_assert(sizeof(Auv2PluginInfo) == 10 && offsetof(Auv2PluginInfo, au_subt) == 5);
static_assert(sizeof(AaxPluginInfo) == 56);
static_assert(offsetof(AaxPluginInfo, manufacturer_id) == 4 && offsetof(AaxPluginInfo, product_id) == 8);
static_assert(offsetof(AaxPluginInfo, optional_text) == 16 && offsetof(AaxPluginInfo, reserved) == 24);
static_assert(offsetof(AaxPluginInfo, text_mask) == 32 && offsetof(AaxPluginInfo, reserved_word) == 36);
static_assert(offsetof(AaxPluginInfo, stem_config_count) == 40 && offsetof(AaxPluginInfo, stem_config) == 48);
static_assert(sizeof(AaxStemConfig) == 24);

constexpr ClapFeature kFeatures[] = {ClapFeature::AudioEffect, ClapFeature::Distortion,
                                     ClapFeature::Limiter, ClapFeature::Mono, ClapFeature::Stereo};

constexpr AaxStemConfig kStems[] = {{"Mono", 1, 1, 0x4B73746Du}, {"Stereo", 65538, 65538, 0x4B737473u}};
std::uint32_t stem_count() { return 2; }
// Answers null past the last stem, so an index from outside cannot run off the array.
const AaxStemConfig* stem_at(std::uint32_t i) { return i < 2 ? &kStems[i] : nullptr; }

// The array reference accepts only literals of exactly four characters plus the terminator, so a
// code of the wrong length does not compile.
FourCharCode fcc(const char (&s)[5]) {
  return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]),
          static_cast<std::uint8_t>(s[2]), static_cast<std::uint8_t>(s[3])};
}

// Every optional part is present, so a test can spoil any single field. The texts are literals and
// the arrays have static storage, so the views inside stay valid after the return.
PluginDescriptor full_descriptor() {
  return PluginDescriptor{
      .au = AuDescriptor{"Marrowick", fcc("Mrwk"), fcc("aufx"), fcc("Kstr")},
      .vst3 = Vst3Descriptor{"Fx|Dynamics", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      .id = "com.example.kestrane",
      .name = "Kestrane",
      .vendor = "Marrowick",
      .url = "https://example.com/kestrane",
      .manual_url = "https://example.com/manual",
      .support_url = "https://example.com/support",
      .version = "1.1.1",
      .description = "Clipper",
      .features = kFeatures,
      .aax = AaxDescriptor{.name = "Kestrane", .stem_config_count = stem_count,
                           .stem_config = stem_at, .flags = {0, 1, 1, 1}, .category = 66,
                           .manufacturer_id = 0x4D72776Bu, .product_id = 0x4B737472u},
  };
}

// Leaves au, vst3, aax and the feature list empty. The descriptor only views `id`, so the caller's
// string has to live until the conversion is done.
PluginDescriptor minimal_descriptor(std::string_view id) {
  PluginDescriptor d;
  d.id = id;
  d.name = "Plain";
  d.vendor = "Vendor";
  d.url = "https://plain.example";
  return d;
}

TEST(DescriptorConversion, FullDescriptorBecomesClapAndWrapperRecords) {
  auto converted = convert_descriptor(full_descriptor());
  // Must be an ASSERT: the next line dereferences the result, which holds no entry after a
  // failure.
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  const DescriptorEntry& entry = **converted;

  const clap_plugin_descriptor_t& clap = *entry.clap_descriptor();
  EXPECT_EQ(clap.clap_version.major, 1u);
  EXPECT_EQ(clap.clap_version.minor, 2u);
  EXPECT_EQ(clap.clap_version.revision, 2u);
  EXPECT_STREQ(clap.id, "com.example.kestrane");
  EXPECT_STREQ(clap.name, "Kestrane");
  EXPECT_STREQ(clap.vendor, "Marrowick");
  EXPECT_STREQ(clap.url, "https://example.com/kestrane");
  EXPECT_STREQ(clap.manual_url, "https://example.com/manual");
  EXPECT_STREQ(clap.support_url, "https://example.com/support");
  EXPECT_STREQ(clap.version, "1.1.1");
  EXPECT_STREQ(clap.description, "Clipper");
  const std::vector<std::string> expected = {"audio-effect", "distortion", "limiter", "mono", "stereo"};
  // The host walks this array until it meets a null, so the terminator after the fifth name
  // matters as much as the names.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_STREQ(clap.features[i], expected[i].c_str());
  EXPECT_EQ(clap.features[expected.size()], nullptr);

  const Vst3PluginInfo* vst3 = entry.vst3_info();
  ASSERT_NE(vst3, nullptr);
  // Compares addresses, not characters: the VST3 record is expected to share the vendor string of
  // the CLAP descriptor instead of holding a second copy.
  EXPECT_EQ(vst3->vendor, clap.vendor);
  EXPECT_STREQ(vst3->features, "Fx|Dynamics");
  EXPECT_EQ(vst3->class_id[0], 1);
  EXPECT_EQ(vst3->class_id[15], 16);

  Auv2PluginInfo au{};
  // Pre-filling with 'x' shows that the fifth byte is really written. On zeroed memory a forgotten
  // terminator would go unnoticed.
  std::memset(&au, 'x', sizeof au);
  ASSERT_TRUE(entry.fill_auv2_info(au));
  EXPECT_EQ(std::memcmp(au.au_type, "aufx\0", 5), 0);
  EXPECT_EQ(std::memcmp(au.au_subt, "Kstr\0", 5), 0);
  EXPECT_STREQ(entry.au_manufacturer_code(), "Mrwk");
  EXPECT_STREQ(entry.au_manufacturer_name(), "Marrowick");

  const AaxPluginInfo* aax = entry.aax_info();
  ASSERT_NE(aax, nullptr);
  EXPECT_EQ(aax->category, 66u);
  EXPECT_EQ(aax->manufacturer_id, 0x4D72776Bu);
  EXPECT_EQ(aax->product_id, 0x4B737472u);
  // Without an optional text the pointer is null and the mask 0; the next test covers the other
  // case, where the mask becomes 0xFFFF.
  EXPECT_EQ(aax->optional_text, nullptr);
  EXPECT_EQ(aax->text_mask, 0u);
  EXPECT_EQ(aax->reserved, 0u);
  // The stem configuration travels as two function pointers, so the test calls through the record
  // the way a wrapper would.
  ASSERT_EQ(aax->stem_config_count(), 2u);
  EXPECT_EQ(aax->stem_config(1)->output_stem_format, 65538u);
  EXPECT_STREQ(entry.aax_name(), "Kestrane");
}

// Builds a descriptor from temporary storage, overwrites that storage after the conversion and
// then reads the entry. It also covers an entry with AU and AAX parts but no VST3 part.
TEST(DescriptorConversion, EntryOwnsItsTextsAndWrapperOnlyPartsAreOptional) {
  std::string id = "com.example.temporary";
  std::vector<ClapFeature> features = {ClapFeature::Utility, ClapFeature::AudioEffect};
  PluginDescriptor d = minimal_descriptor(id);
  d.features = features;
  d.aax = AaxDescriptor{.name = "Aax", .optional_text = "page"};
  // Zero bytes in AU type and subtype are passed on; only the manufacturer code is checked.
  d.au = AuDescriptor{"Maker", fcc("Mkr1"), {'a', 0, 'f', 'x'}, {0, 0, 0, 0}};
  auto converted = convert_descriptor(d);
  ASSERT_TRUE(converted.has_value());
  // Same-length assignment overwrites the characters in place. An entry that still viewed the
  // caller's string would now show '#', and one that viewed the vector would show Reverb.
  id.assign(id.size(), '#');
  features.assign(features.size(), ClapFeature::Reverb);

  const DescriptorEntry& entry = **converted;
  EXPECT_STREQ(entry.clap_descriptor()->id, "com.example.temporary");
  EXPECT_EQ(entry.plugin_id(), "com.example.temporary");
  EXPECT_STREQ(entry.clap_descriptor()->features[0], "utility");
  // The stored copy of the descriptor must own its feature list as well, not only the texts made
  // for the host.
  EXPECT_EQ(entry.descriptor().features[0], ClapFeature::Utility);
  // An absent text becomes an empty string, not null, so a host can read it without a test.
  EXPECT_STREQ(entry.clap_descriptor()->manual_url, "");
  EXPECT_EQ(entry.vst3_info(), nullptr);
  ASSERT_NE(entry.aax_info(), nullptr);
  EXPECT_STREQ(entry.aax_info()->optional_text, "page");
  EXPECT_EQ(entry.aax_info()->text_mask, 0xFFFFu);
  Auv2PluginInfo au{};
  ASSERT_TRUE(entry.fill_auv2_info(au));
  // The code contains a zero byte, so a string comparison would stop after 'a'; memcmp looks at
  // all five bytes.
  EXPECT_EQ(std::memcmp(au.au_type, "a\0fx\0", 5), 0);
  EXPECT_EQ(std::memcmp(au.au_subt, "\0\0\0\0\0", 5), 0);

  auto plain = convert_descriptor(minimal_descriptor("p"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE((*plain)->fill_auv2_info(au));
  EXPECT_EQ((*plain)->aax_info(), nullptr);
  EXPECT_EQ((*plain)->au_manufacturer_code(), nullptr);
  // Even an empty feature list has its terminator, so the array pointer can always be read once.
  EXPECT_EQ((*plain)->clap_descriptor()->features[0], nullptr);
}

// Each case damages one field of a good descriptor and expects the whole conversion to be refused
// with an exact message.
TEST(DescriptorConversion, MalformedFieldsAreRefused) {
  using namespace std::string_view_literals;
  // The sv suffix keeps all eight characters; built from a plain literal, the view would end at
  // the zero byte and test nothing. Static storage lets the lambdas below use it without a
  // capture.
  static constexpr auto nul = "bad\0text"sv;
  struct Case {
    const char* what;
    // A plain function pointer, so only lambdas without captures fit here.
    void (*spoil)(PluginDescriptor&);
    std::string message;
  };
  const std::string nul_message = "plugin descriptor strings must not contain NUL bytes";
  // The texts contain a zero byte in the middle, except the description, which is a lone zero byte
  // and must not pass for empty. The last case has zeros at positions 1 and 2 and expects the
  // first one to be named.
  const Case cases[] = {
      {"id", [](PluginDescriptor& d) { d.id = nul; }, nul_message},
      {"name", [](PluginDescriptor& d) { d.name = nul; }, nul_message},
      {"vendor", [](PluginDescriptor& d) { d.vendor = nul; }, nul_message},
      {"url", [](PluginDescriptor& d) { d.url = nul; }, nul_message},
      {"manual url", [](PluginDescriptor& d) { d.manual_url = nul; }, nul_message},
      {"support url", [](PluginDescriptor& d) { d.support_url = nul; }, nul_message},
      {"version", [](PluginDescriptor& d) { d.version = nul; }, nul_message},
      {"description", [](PluginDescriptor& d) { d.description = "\0"sv; }, nul_message},
      {"au name", [](PluginDescriptor& d) { d.au->manufacturer_name = nul; }, nul_message},
      {"vst3 subcategories", [](PluginDescriptor& d) { d.vst3->subcategories = nul; }, nul_message},
      {"aax name", [](PluginDescriptor& d) { d.aax->name = nul; }, nul_message},
      {"aax text", [](PluginDescriptor& d) { d.aax->optional_text = nul; }, nul_message},
      {"code 0", [](PluginDescriptor& d) { d.au->manufacturer_code[0] = 0; },
       "four char code contains a zero byte at position 0"},
      {"code 3", [](PluginDescriptor& d) { d.au->manufacturer_code[3] = 0; },
       "four char code contains a zero byte at position 3"},
      {"code 1 and 2", [](PluginDescriptor& d) { d.au->manufacturer_code = {'M', 0, 0, 'k'}; },
       "four char code contains a zero byte at position 1"},
  };
  for (const Case& c : cases) {
    // A fresh descriptor for each case, so damage from one cannot cause the refusal expected of
    // the next.
    PluginDescriptor d = full_descriptor();
    c.spoil(d);
    auto converted = convert_descriptor(d);
    ASSERT_FALSE(converted.has_value()) << c.what;
    EXPECT_EQ(converted.error().display(), c.message) << c.what;
    // Formatting the error through fmt must give the same text as display().
    EXPECT_EQ(fmt::format("{}", converted.error()), c.message) << c.what;
  }
}

TEST(DescriptorConversion, FeatureTableCoversEveryCodeAndNothingElse) {
  EXPECT_STREQ(clap_feature_id(ClapFeature::AudioEffect), "audio-effect");
  EXPECT_STREQ(clap_feature_id(ClapFeature::NoteDetector), "note-detector");
  EXPECT_STREQ(clap_feature_id(ClapFeature::Drum), "drum");
  EXPECT_STREQ(clap_feature_id(ClapFeature::PitchShifter), "pitch-shifter");
  EXPECT_STREQ(clap_feature_id(ClapFeature::Restoration), "restoration");
  EXPECT_STREQ(clap_feature_id(ClapFeature::Utility), "utility");
  // The count itself is the first code past the table, so this pins the upper bound: it gives
  // null, not a neighbouring entry.
  EXPECT_EQ(clap_feature_id(static_cast<ClapFeature>(kClapFeatureCount)), nullptr);

  // An out-of-table code never becomes a null in the middle of the host's list.
  const ClapFeature odd[] = {ClapFeature::Mono, static_cast<ClapFeature>(200), ClapFeature::Stereo};
  // The middle code, 200, lies outside the table. It must be dropped without failing the
  // conversion.
  PluginDescriptor d = minimal_descriptor("odd");
  d.features = odd;
  auto converted = convert_descriptor(d);
  ASSERT_TRUE(converted.has_value());
  const char* const* features = (*converted)->clap_descriptor()->features;
  // The valid features close up around the dropped one: mono at 0, stereo at 1, terminator at 2. A
  // null left at 1 would hide stereo from the host.
  EXPECT_STREQ(features[0], "mono");
  EXPECT_STREQ(features[1], "stereo");
  EXPECT_EQ(features[2], nullptr);
}

// Of the four indices asked for, 0 gives nothing and 2 has a zero byte in its manufacturer code,
// so only 1 and 3 remain, in that order.
TEST(DescriptorList, SkipsMissingAndMalformedDescriptorsKeepingIndexOrder) {
  const DescriptorList list = build_descriptor_list(4, [](std::uint32_t i) -> std::optional<PluginDescriptor> {
    switch (i) {
      case 1: return minimal_descriptor("com.example.one");
      case 2: {
        PluginDescriptor bad = full_descriptor();
        bad.au->manufacturer_code[2] = 0;
        return bad;
      }
      case 3: return full_descriptor();
      default: return std::nullopt;
    }
  });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list.clap_descriptor(0)->id, "com.example.one");
  EXPECT_STREQ(list.clap_descriptor(1)->id, "com.example.kestrane");
  EXPECT_EQ(list.clap_descriptor(2), nullptr);
  // Positions count the entries kept, not the builder's indices: the descriptor made for index 3
  // sits at position 1.
  EXPECT_EQ(list.index_of("com.example.kestrane"), 1u);
  // Lookup is by exact text. Neither a trailing space nor a change of case finds an entry.
  EXPECT_EQ(list.find("com.example.kestrane "), nullptr);
  EXPECT_EQ(list.find("COM.EXAMPLE.ONE"), nullptr);

  // An entry without the record and an index past the end both answer null, so callers need only
  // one test.
  EXPECT_EQ(list.vst3_info(0), nullptr);
  EXPECT_NE(list.vst3_info(1), nullptr);
  EXPECT_EQ(list.vst3_info(2), nullptr);
  EXPECT_EQ(list.aax_info(0), nullptr);
  EXPECT_NE(list.aax_info(1), nullptr);
  Auv2PluginInfo au{};
  EXPECT_FALSE(list.fill_auv2_info(0, au));
  EXPECT_TRUE(list.fill_auv2_info(1, au));
  EXPECT_FALSE(list.fill_auv2_info(7, au));
  // This entry has no side chain, so its index is 0; the last test shows 1 for an entry that has
  // one.
  EXPECT_EQ(list.aax_input_port_index(1), 0u);

  // Vendor texts come from the first entry; wrapper texts from the first entry that has them.
  const FactoryInfoContents& info = list.factory_info();
  EXPECT_TRUE(info.offers_vst3);
  // Entry 0 supplies the vendor although only entry 1 has a VST3 part, which is why this is not
  // "Marrowick".
  EXPECT_STREQ(info.vst3_vendor, "Vendor");
  EXPECT_STREQ(info.vst3_vendor_url, "https://plain.example");
  EXPECT_TRUE(info.offers_auv2);
  EXPECT_STREQ(info.auv2_manufacturer_code, "Mrwk");
  EXPECT_STREQ(info.auv2_manufacturer_name, "Marrowick");
  EXPECT_TRUE(info.offers_aax);
  EXPECT_STREQ(info.aax_name, "Kestrane");
  EXPECT_STREQ(info.aax_vendor, "Vendor");
  const std::uint8_t flag_bytes[4] = {0, 1, 1, 1};
  std::uint32_t flags = 0;
  // The flags are compared as four bytes in memory order, so the expected number is right on
  // machines of either byte order.
  std::memcpy(&flags, flag_bytes, 4);
  EXPECT_EQ(info.aax_flags, flags);
  EXPECT_FALSE(info.offers_aax_side_chain);
}

// The summary must not announce a format that no entry can serve. An empty list, a list with a
// plain entry and one with a side chain are checked in turn.
TEST(DescriptorList, WrapperRecordsAreOfferedOnlyWhenSomeEntryHasThem) {
  const DescriptorList empty = build_descriptor_list(3, [](std::uint32_t) { return std::optional<PluginDescriptor>{}; });
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_FALSE(empty.factory_info().offers_vst3);
  // With no entry to take it from the vendor is null, unlike the empty strings used for absent
  // texts within an entry.
  EXPECT_EQ(empty.factory_info().vst3_vendor, nullptr);
  EXPECT_EQ(empty.factory_info().aax_flags, 0u);

  const DescriptorList plain = build_descriptor_list(1, [](std::uint32_t) { return std::optional(minimal_descriptor("a")); });
  EXPECT_FALSE(plain.factory_info().offers_vst3);
  EXPECT_FALSE(plain.factory_info().offers_auv2);
  EXPECT_FALSE(plain.factory_info().offers_aax);
  EXPECT_EQ(plain.factory_info().auv2_manufacturer_code, nullptr);

  const DescriptorList side = build_descriptor_list(1, [](std::uint32_t) {
    PluginDescriptor d = full_descriptor();
    // The only change from the full descriptor, so the offer and the port index below can be put
    // down to this flag.
    d.aax->side_chain = true;
    return std::optional(d);
  });
  EXPECT_TRUE(side.factory_info().offers_aax_side_chain);
  EXPECT_EQ(side.aax_input_port_index(0), 1u);
  // An index past the end falls back to 0, the same answer as for an entry without a side chain.
  EXPECT_EQ(side.aax_input_port_index(1), 0u);
}

}  // namespace
}  // namespace tesk_clap_adapter
