// Interface ids and vtable slots of our VST3 declarations against the Linux ABI hosts use.
// (Record sizes and offsets are pinned by the header's own static_asserts.)
#include <vst3/vst3.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace {

// Writes the bytes in memory order, two uppercase digits each with the high nibble first, so a
// test failure shows which byte of an id is out of place.
std::string hex(const Iid& iid) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (auto byte : iid.bytes) {
    // Without the unsigned conversion, a byte such as 0xC0 held in a signed char would be
    // negative, and the shift would index before the start of digits.
    const auto b = static_cast<unsigned char>(byte);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Itanium ABI: a pointer to a virtual member holds 1 + the byte offset of its vtable slot.
template <typename M>
std::size_t slot(M member) {
  std::uintptr_t raw = 0;
  // Under this ABI a member pointer is two words, the slot word and a this adjustment; only the
  // first is copied. With 8-byte pointers the third virtual method reads as 1 + 2 * 8 = 17, and
  // (17 - 1) / 8 gives slot 2. For a non-virtual member the word is a code address, so the result
  // would be meaningless.
  std::memcpy(&raw, &member, sizeof raw);
  return (raw - 1) / sizeof(void*);
}

}  // namespace

TEST(Vst3Layout, InterfaceIdsAreTheFourNumbersBigEndian) {
  // The sample numbers make a byte swap visible: 0x01234567 must come out as 01234567, whereas
  // little-endian storage would give 67452301.
  EXPECT_EQ(hex(make_iid(0x01234567, 0x89ABCDEF, 0x02468ACE, 0x13579BDF)), "0123456789ABCDEF02468ACE13579BDF");
  EXPECT_EQ(hex(FUnknown::iid), "0000000000000000C000000000000046");
  EXPECT_EQ(hex(Vst::IComponent::iid), "E831FF31F2D54301928EBBEE25697802");
  EXPECT_EQ(hex(Vst::IAudioProcessor::iid), "42043F99B7DA453CA569E79D9AAEC33D");
  EXPECT_EQ(hex(Vst::IEditController::iid), "DCD7BBE37742448DA874AACC979C759E");
  EXPECT_EQ(hex(IPluginFactory3::iid), "4555A2ABC1234E579B12291036878931");
  EXPECT_EQ(hex(IPlugView::iid), "5BC32507D06049EAA6151B522B755B29");
  EXPECT_EQ(hex(Linux::IRunLoop::iid), "18C3536697764F1A9C5B83857A871389");
  EXPECT_EQ(hex(Vst::ChannelContext::IInfoListener::iid), "0F1947818D984ADABBA0C1EFC011D8D0");
}

TEST(Vst3Layout, VtableSlotsFollowDeclarationOrder) {
  // FUnknown takes slots 0 to 2, and a derived interface numbers its own methods on from its base.
  // Checking a late method therefore also notices a virtual method added or lost anywhere before
  // it, base interfaces included.
  EXPECT_EQ(slot(&FUnknown::queryInterface), 0u);
  EXPECT_EQ(slot(&FUnknown::release), 2u);
  EXPECT_EQ(slot(&IPluginBase::terminate), 4u);
  EXPECT_EQ(slot(&IPluginFactory::createInstance), 6u);
  EXPECT_EQ(slot(&IPluginFactory2::getClassInfo2), 7u);
  EXPECT_EQ(slot(&IPluginFactory3::setHostContext), 9u);
  EXPECT_EQ(slot(&Vst::IComponent::getState), 13u);
  EXPECT_EQ(slot(&Vst::IAudioProcessor::getTailSamples), 10u);
  EXPECT_EQ(slot(&Vst::IEditController::setComponentState), 5u);
  EXPECT_EQ(slot(&Vst::IEditController::createView), 17u);
  EXPECT_EQ(slot(&Vst::IUnitInfo::setUnitProgramData), 14u);
  EXPECT_EQ(slot(&IPlugView::checkSizeConstraint), 14u);
  EXPECT_EQ(slot(&Linux::IRunLoop::unregisterTimer), 6u);
  EXPECT_EQ(slot(&Vst::IHostApplication::createInstance), 4u);
  EXPECT_EQ(slot(&Vst::IAttributeList::getBinary), 10u);
}
