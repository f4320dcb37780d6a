/*
 * Runs the plug-in factory against a fake CLAP library and checks what a VST3 host would see:
 * factory and class details, component creation, refused ids and the handover of a run loop. The
 * fixture swaps the fake library in before each of its tests and out again afterwards, so
 * get_plugin_factory() builds on known data. The tests balance the references they take, because
 * the factory is shared while it is held and built anew once the last reference is gone. The
 * category test at the end needs no library and only checks how CLAP feature lists become VST3
 * category strings.
 */
#include "clap_as_vst3/factory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clap_as_vst3/class_id.hpp"
#include "clap_as_vst3/os.hpp"
#include "support/fake_plugin.hpp"
#include "support/vst3_fakes.hpp"

using namespace clap_as_vst3;
using namespace Steinberg;

namespace {

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    set_library_for_testing(fake::library());
  }
  void TearDown() override { set_library_for_testing(nullptr); }
};

}  // namespace

TEST_F(FactoryTest, FactoryInfoAndTheClassOfTheClapPlugin) {
  IPluginFactory* factory = get_plugin_factory();
  ASSERT_NE(factory, nullptr);
  PFactoryInfo info{};
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Example");
  EXPECT_STREQ(info.url, "https://example.invalid");
  EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

  ASSERT_EQ(factory->countClasses(), 1);
  IPluginFactory2* factory2 = nullptr;
  ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid.bytes, reinterpret_cast<void**>(&factory2)), kResultOk);
  PClassInfo2 c{};
  ASSERT_EQ(factory2->getClassInfo2(0, &c), kResultOk);
  // The expected class id is computed from the plug-in id alone, through a version 5 UUID, so the
  // same id string gives the same class on every run. It is compared as 16 raw bytes because a cid
  // may contain zeros and is not a string.
  const Guid expected = class_id_from_guid(uuid_v5_from_plugin_id("org.example.fake").data());
  EXPECT_EQ(std::memcmp(c.cid, expected.data(), 16), 0);
  EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
  EXPECT_STREQ(c.category, "Audio Module Class");
  EXPECT_STREQ(c.name, "Fake Clipper");
  EXPECT_EQ(c.classFlags, 0u);
  EXPECT_STREQ(c.subCategories, "Fx|Distortion|Dynamics");
  EXPECT_STREQ(c.vendor, "Example");
  EXPECT_STREQ(c.version, "2.0");
  EXPECT_STREQ(c.sdkVersion, "VST 3.8.0");
  factory2->release();

  IPluginFactory3* factory3 = nullptr;
  ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid.bytes, reinterpret_cast<void**>(&factory3)), kResultOk);
  PClassInfoW w{};
  ASSERT_EQ(factory3->getClassInfoUnicode(0, &w), kResultOk);
  EXPECT_EQ(std::u16string(w.name), u"Fake Clipper");
  factory3->release();

  // A second request returns the same factory with one more reference.
  IPluginFactory* again = get_plugin_factory();
  // The first request holds one reference and the second makes it two, so the releases return 1
  // and then 0. This only works out because factory2 and factory3 were released above.
  EXPECT_EQ(again, factory);
  EXPECT_EQ(again->release(), 1u);
  EXPECT_EQ(factory->release(), 0u);
}

// Each round gives up its only reference, so the next round builds a new factory. A count above 1
// in a later round would mean that classes pile up across rebuilds.
TEST_F(FactoryTest, ARebuiltFactoryListsEachClassOnce) {
  for (int round = 0; round < 3; ++round) {
    IPluginFactory* factory = get_plugin_factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->countClasses(), 1);
    factory->release();
  }
}

TEST_F(FactoryTest, CreatesTheComponentAndRefusesUnknownIds) {
  IPluginFactory* factory = get_plugin_factory();
  PClassInfo c{};
  ASSERT_EQ(factory->getClassInfo(0, &c), kResultOk);
  void* obj = nullptr;
  ASSERT_EQ(factory->createInstance(c.cid, Vst::IComponent::iid.bytes, &obj), kResultOk);
  auto* component = static_cast<Vst::IComponent*>(obj);
  EXPECT_EQ(component->release(), 0u);

  char other[16] = {1};
  // obj still holds the address of the component released above, so the null check below proves
  // that a refused request clears the output pointer.
  EXPECT_NE(factory->createInstance(other, Vst::IComponent::iid.bytes, &obj), kResultOk);
  EXPECT_EQ(obj, nullptr);
  factory->release();
}

TEST_F(FactoryTest, HostContextRunLoopDrivesTheIdleTick) {
  IPluginFactory* factory = get_plugin_factory();
  IPluginFactory3* factory3 = nullptr;
  ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid.bytes, reinterpret_cast<void**>(&factory3)), kResultOk);
  fakes::RunLoop loop;
  // The loop lives on the stack, so both factory references have to be released before the test
  // returns.
  ASSERT_EQ(factory3->setHostContext(&loop), kResultOk);
  EXPECT_TRUE(os::hasRunLoop());
  factory3->release();
  factory->release();  // the factory gives its run loop back
  EXPECT_FALSE(os::hasRunLoop());
}

TEST(Vst3Categories, FromClapFeatures) {
  struct Case {
    std::vector<const char*> features;
    std::string expected;
  };
  // The order of the parts does not follow the order of the features: "external" comes before
  // "audio-effect" but gives "Fx|External", and "ara:required" comes first but ends up last. One
  // feature can give two parts, as "drum" does, and unknown ones give none.
  const Case cases[] = {
      {{"audio-effect", "distortion", "limiter", "mono", "stereo"}, "Fx|Distortion|Dynamics"},
      {{"drum"}, "Instrument|Drum"},
      {{}, ""},
      {{"unknown-thing"}, ""},
      {{"ara:required", "instrument", "synthesizer"}, "Instrument|Synth|OnlyARA"},
      {{"external", "audio-effect"}, "Fx|External"},
  };
  for (const auto& c : cases) {
    auto list = c.features;
    // The converter takes a bare pointer without a length, so the list needs a closing null. It is
    // added to a copy because the cases are const.
    list.push_back(nullptr);
    EXPECT_EQ(clap_features_to_vst3_categories(list.data()), c.expected);
  }
  // Parts that would pass 127 characters are left off.
  std::vector<const char*> many = {"audio-effect", "analyzer", "synthesizer", "sampler", "drum-machine", "filter",
                                   "phaser", "equalizer", "de-esser", "frequency-shifter", "pitch-shifter",
                                   "distortion", "compressor", "delay", "reverb", "utility", "mixing", "mastering",
                                   nullptr};
  const std::string joined = clap_features_to_vst3_categories(many.data());
  EXPECT_LE(joined.size(), 127u);
  // Searching backwards from position 0 can only match at the start, so this checks a prefix: the
  // length limit must not cost the leading parts.
  EXPECT_EQ(joined.rfind("Fx|Analyzer|Synth", 0), 0u);
}
