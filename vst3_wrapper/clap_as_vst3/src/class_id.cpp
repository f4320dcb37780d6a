/*
 * Derives the 16-byte VST3 class id, either by hashing a plug-in id or from a given GUID, so that
 * the same input gives the same class on every run.
 */
#include "clap_as_vst3/class_id.hpp"

#include <cstring>
#include <string>

namespace clap_as_vst3 {
namespace {

constexpr std::uint8_t kDnsNamespace[16] = {0x6B, 0xA7, 0xB8, 0x10, 0x9D, 0xAD, 0x11, 0xD1,
                                            0x80, 0xB4, 0x00, 0xC0, 0x4F, 0xD4, 0x30, 0xC8};

}  // namespace

Guid uuid_v5_from_plugin_id(std::string_view name) {
  std::string input(reinterpret_cast<const char*>(kDnsNamespace), sizeof kDnsNamespace);
  input.append(name);
  auto d = sha1(input);
  // Bytes 6 and 8 take the UUID version 5 and variant bits before the return line reverses the
  // first three fields, so d[6] ends up at position 7.
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  return Guid{d[3], d[2], d[1], d[0], d[5], d[4], d[7], d[6], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]};
}

Guid class_id_from_guid(const std::uint8_t* g) noexcept {
  return Guid{g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]};
}

}  // namespace clap_as_vst3
