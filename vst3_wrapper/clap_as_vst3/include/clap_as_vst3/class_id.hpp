// VST3 class ids from CLAP plug-in ids: the RFC 4122 version-5 (SHA-1) UUID of a name in the
// DNS namespace, so the same plug-in id always gives the same class id.
//
//     auto guid = clap_as_vst3::uuid_v5_from_plugin_id("com.example.plugin");  // GUID field order
//     auto cid = clap_as_vst3::class_id_from_guid(guid.data());               // RFC 4122 byte order
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kalvor_digest/sha1.hpp"

namespace clap_as_vst3 {

using Guid = std::array<std::uint8_t, 16>;

// SHA-1 of the bytes (FIPS 180-4), the framework's.
using kalvor_digest::sha1;

// The name-based UUID of `name` (its bytes as stored, no terminator), in GUID field order: a
// 32-bit and two 16-bit fields least significant byte first, then 8 bytes.
Guid uuid_v5_from_plugin_id(std::string_view name);

// A class id as stored in the VST3 records: the first three GUID fields most significant byte
// first, the last 8 bytes unchanged.
Guid class_id_from_guid(const std::uint8_t* guid) noexcept;

}  // namespace clap_as_vst3
