/*
 * Computes a keyed 64-bit hash (SipHash-1-3) over bytes that may arrive in pieces. The constructor
 * mixes the two keys into four state words, the write methods gather bytes into little-endian
 * 64-bit words for absorb, and finish closes the hash. How the input is split does not affect the
 * result, because incomplete words wait in tail_ between calls.
 */
#include "marrowick_help_document/siphash.hpp"

#include <bit>

namespace marrowick_help_document {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1) noexcept
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::absorb(std::uint64_t word) noexcept {
  v3_ ^= word;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= word;
}

void SipHasher13::write_u8(std::uint8_t value) noexcept {
  tail_ |= static_cast<std::uint64_t>(value) << (8 * tail_length_);
  ++total_length_;
  if (++tail_length_ == 8) {
    absorb(tail_);
    tail_ = 0;
    tail_length_ = 0;
  }
}

void SipHasher13::write(std::string_view bytes) noexcept {
  std::size_t i = 0;
  // Tops up a pending word bytewise first; the word loop below bypasses tail_, so it may run only
  // when tail_ is empty or the input is used up.
  while (i < bytes.size() && tail_length_ != 0) {
    write_u8(static_cast<std::uint8_t>(bytes[i++]));
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      word |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i + b])) << (8 * b);
    }
    absorb(word);
    total_length_ += 8;
  }
  while (i < bytes.size()) {
    write_u8(static_cast<std::uint8_t>(bytes[i++]));
  }
}

void SipHasher13::write_u64_le(std::uint64_t value) noexcept {
  for (int b = 0; b < 8; ++b) {
    write_u8(static_cast<std::uint8_t>(value >> (8 * b)));
  }
}

std::uint64_t SipHasher13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes are pending, leaving the top byte free for the length modulo 256: "abc"
  // gives 0x0300000000636261. Working on copies lets writing continue afterwards.
  const std::uint64_t last = tail_ | ((total_length_ & 0xff) << 56);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) {
    sip_round(v0, v1, v2, v3);
  }
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t key0, std::uint64_t key1) noexcept {
  SipHasher13 hasher(key0, key1);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace marrowick_help_document
