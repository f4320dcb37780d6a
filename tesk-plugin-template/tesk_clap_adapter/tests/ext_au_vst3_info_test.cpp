/*
 * Checks two extensions used by format wrappers: one that converts a CF string and stores it as
 * the AU host identifier in the host context, and one that answers fixed values for VST3. The
 * fixture fetches the first before plugin.init, while the second appears only afterwards. Fake
 * strings fail conversion in chosen ways, to show that a refused set leaves the stored identifier
 * alone.
 */
#include <gtest/gtest.h>

#include "platform_cf_string/fake_cf_string.hpp"
#include "support/ext_fakes.hpp"
#include "tesk_clap_adapter/au_host_identifier.hpp"

namespace tesk_clap_adapter::testing {
namespace {

using platform_cf_string::CfString;
using platform_cf_string::FakeCfString;

// The extension arrives as an untyped pointer and is cast to this struct, so the order and
// signatures of the fields must match the table behind it.
struct PluginInfoAsVst3 {
  std::uint32_t (*get_num_midi_channels)(const clap_plugin* plugin, std::uint32_t note_port);
  std::uint32_t (*supported_note_expressions)(const clap_plugin* plugin);
};

class AuHostIdentifier : public ExtFixture {
 protected:
  void SetUp() override {
    // Has to be changed before the base SetUp runs, as that is where the instance is prepared.
    initialise = false;  // offered before plugin.init
    ExtFixture::SetUp();
    ext = static_cast<const tesk_au_host_identifier_t*>(extension(TESK_EXT_AU_HOST_IDENTIFIER));
    ASSERT_NE(ext, nullptr);
  }
  // Reads the host context directly, so tests see what was kept and not just what set returned. An
  // empty optional means no identifier.
  std::optional<std::string> stored() const { return instance().host_context->au_host_identifier->get(); }

  const tesk_au_host_identifier_t* ext = nullptr;
};

TEST_F(AuHostIdentifier, StoresConvertedTextAndClearsOnNull) {
  const auto logic = CfString::from_utf8("com.example.logic");
  ASSERT_TRUE(ext->set(plugin, logic.ref()));
  EXPECT_EQ(stored(), "com.example.logic");
  ASSERT_TRUE(ext->set(plugin, nullptr));
  EXPECT_EQ(stored(), std::nullopt);

  // U+00E9 is one UTF-16 unit but the two bytes C3 A9 in UTF-8, so this passes only with a real
  // conversion.
  const CfString accents(u"com.\u00e9xample");
  ASSERT_TRUE(ext->set(plugin, accents.ref()));
  EXPECT_EQ(stored(), "com.\xc3\xa9xample");
}

TEST_F(AuHostIdentifier, RefusesStringsThatDoNotConvert) {
  const auto previous = CfString::from_utf8("com.example.previous");
  // Gives a refused set something it could wrongly overwrite or clear.
  ASSERT_TRUE(ext->set(plugin, previous.ref()));
  struct Case {
    const char* what;
    FakeCfString string;
  } cases[] = {
      {"conversion fails", [] { FakeCfString s("com.x"); s.fail = true; return s; }()},
      {"no NUL in the buffer", [] { FakeCfString s("com.x"); s.terminate = false; return s; }()},
      {"not UTF-8", FakeCfString("com.\xff")},
      {"maximum size too small", [] { FakeCfString s("com.example"); s.max_size = 3; return s; }()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ext->set(plugin, c.string.ref())) << c.what;
    // One conversion attempt per call, with no retry after a failure.
    EXPECT_EQ(c.string.conversions, 1) << c.what;
    EXPECT_EQ(stored(), "com.example.previous") << c.what << ": nothing stored";
  }
  // The explicit length of 11 carries the embedded NUL and the bytes after it into the string. The
  // invalid 0xFF lies behind the NUL and so must not cause a refusal.
  FakeCfString stops_at_nul(std::string("com.a\0junk\xff", 11));
  EXPECT_TRUE(ext->set(plugin, stops_at_nul.ref())) << "the text ends at the first NUL";
  EXPECT_EQ(stored(), "com.a");
  EXPECT_FALSE(ext->set(orphan_plugin(), previous.ref()));
}

TEST_F(AuHostIdentifier, PluginInfoAsVst3AnswersFixedValuesOnceInitialised) {
  EXPECT_EQ(extension("clap.plugin-info-as-vst3/0"), nullptr);
  ASSERT_TRUE(plugin->init(plugin));
  const auto* info = static_cast<const PluginInfoAsVst3*>(extension("clap.plugin-info-as-vst3/0"));
  ASSERT_NE(info, nullptr);
  // Includes the largest 32-bit value, since the port is not range-checked.
  for (std::uint32_t port : {0u, 7u, 4294967295u}) {
    EXPECT_EQ(info->get_num_midi_channels(plugin, port), 1u);
  }
  EXPECT_EQ(info->supported_note_expressions(plugin), 0u);
  EXPECT_EQ(info->get_num_midi_channels(nullptr, 0), 1u) << "the instance is never read";
  EXPECT_EQ(info->supported_note_expressions(orphan_plugin()), 0u);
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
