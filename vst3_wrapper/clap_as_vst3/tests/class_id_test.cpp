#include "clap_as_vst3/class_id.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace clap_as_vst3;

namespace {
std::string hex(const Guid& g) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : g) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
}  // namespace

TEST(ClassId, StoredIdIsTheRfc4122NameBasedUuid) {
  // Reference values from an RFC 4122 implementation (uuid5 in the DNS namespace).
  struct Case {
    std::string name;
    const char* uuid;
  };
  const Case cases[] = {
      {"com.example.plugin", "8ffc91080c4354f2bc5fdbba9943374b"},
      {"", "4ebd020883285d698c44ec50939c0967"},  // the namespace bytes alone
      {std::string(100, 'x'), "897f5b43a3c8582d9c8d9cfe358a534d"},  // two SHA-1 blocks
  };
  for (const auto& c : cases) {
    const Guid guid = uuid_v5_from_plugin_id(c.name);
    const Guid cid = class_id_from_guid(guid.data());
    EXPECT_EQ(hex(cid), c.uuid) << c.name.size();
    EXPECT_EQ(cid[6] >> 4, 5);
    EXPECT_GE(cid[8] >> 4, 8);
    EXPECT_LE(cid[8] >> 4, 0xB);
    // The GUID form has its first three fields least significant byte first.
    EXPECT_EQ(guid[0], cid[3]);
    EXPECT_EQ(guid[4], cid[5]);
    EXPECT_EQ(guid[6], cid[7]);
  }
}

TEST(ClassId, Sha1MatchesThePublishedVectors) {
  EXPECT_EQ(sha1("abc")[0], 0xa9);
  EXPECT_EQ(sha1("abc")[19], 0x9d);
  EXPECT_EQ(sha1("")[0], 0xda);
  EXPECT_EQ(sha1("")[19], 0x09);
}
