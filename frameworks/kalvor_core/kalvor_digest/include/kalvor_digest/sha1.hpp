// SHA-1 (FIPS 180-4) of a byte string: for the names and keys that protocols derive from it
// (the WebSocket handshake's accept key, name-based UUIDs), not for security.
//
//     auto digest = kalvor_digest::sha1("abc");   // a9 99 3e 36 ... 9c d0 d8 9d
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kalvor_digest {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view bytes) noexcept;

}  // namespace kalvor_digest
