// SipHash-1-3 (one compression round per 8-byte word, three finalization rounds), the
// 64-bit keyed hash that names the help guide's folder. Fed in pieces, it gives the same
// value as over the concatenated bytes:
//
//     marrowick_help_document::SipHasher13 hasher;   // both keys zero
//     hasher.write("abc");
//     std::uint64_t digest = hasher.finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marrowick_help_document {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0) noexcept;

  void write(std::string_view bytes) noexcept;
  void write_u64_le(std::uint64_t value) noexcept;
  void write_u8(std::uint8_t value) noexcept;
  // The digest of everything written so far; the hasher can go on afterwards.
  std::uint64_t finish() const noexcept;

 private:
  void absorb(std::uint64_t word) noexcept;

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;        // bytes not yet forming a whole word, little-endian
  std::size_t tail_length_ = 0;   // 0..7
  std::uint64_t total_length_ = 0;
};

std::uint64_t siphash13(std::string_view bytes, std::uint64_t key0 = 0, std::uint64_t key1 = 0) noexcept;

}  // namespace marrowick_help_document
