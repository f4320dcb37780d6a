// Base64 (RFC 4648, the standard alphabet with "=" padding).
//
//     kalvor_digest::base64(bytes.data(), bytes.size());   // "Zm9vYg=="
//     kalvor_digest::base64_decode("Zm9vYg==");            // the 4 bytes "foob"
//
// Decoding is strict: the length is a multiple of 4, padding only at the end, every other
// character from the alphabet, and the unused bits of the last digit are zero, so that each
// byte string has exactly one text that decodes to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvor_digest {

std::string base64(const std::uint8_t* data, std::size_t size);
std::string base64(std::string_view bytes);

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kalvor_digest
