/*
 * Checks both digests' output against published values and probes the edges of their formats. The
 * SHA-1 table is compared as hex text, and the base64 vectors are run in both directions before a
 * list of malformed texts that must be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalvor_digest/base64.hpp"
#include "kalvor_digest/sha1.hpp"

namespace kalvor_digest {
namespace {

// Lowercase, high half of each byte first, to match the expected strings.
std::string hex(const Sha1Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

TEST(Sha1, MatchesTheStandardsVectorsAndEveryPaddingCase) {
  struct Case {
    std::string bytes;
    const char* digest;
  };
  const Case cases[] = {
      // FIPS 180 and RFC 3174.
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {[] {
         std::string text;
         // Ten times 64 bytes: the input ends on a block boundary, so the last block is padding
         // alone.
         for (int i = 0; i < 10; ++i) text += "0123456701234567012345670123456701234567012345670123456701234567";
         return text;
       }(),
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      // Around the block's room for the length: one block of padding, or two.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(sha1(c.bytes)), c.digest) << c.bytes.size() << " bytes";
}

TEST(Base64, MatchesTheStandardsVectorsBothWaysAndDecodesOnlyItsOwnForm) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64(bytes), text);
    const auto decoded = base64_decode(text);
    // Must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
  }
  // The first three bytes split into digits 63, 62, 62, 62, which covers both symbols of the
  // alphabet, "/" and "+"; the zero byte becomes "AA==".
  const std::vector<std::uint8_t> all_bits = {0xFF, 0xEF, 0xBE, 0x00};
  EXPECT_EQ(base64(all_bits.data(), all_bits.size()), "/+++AA==");
  // "Zh==" and "Zm9=" leave unused bits set, "Zg==Zg==" pads before the end, and "Zm 9v" already
  // fails on its length of 5.
  for (const char* refused : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "=Zg=", "Zg==Zg==", "Zm9v!A==", "Zm 9v"}) {
    EXPECT_FALSE(base64_decode(refused)) << refused;
  }
}

}  // namespace
}  // namespace kalvor_digest
