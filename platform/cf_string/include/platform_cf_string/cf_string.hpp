// The system's string object, as plug-in wrappers hand it over, and its conversion to UTF-8.
//
// A wrapper passes a string object through a C record as an opaque pointer; the plug-in
// only ever asks for its text:
//
//     auto ref = static_cast<platform_cf_string::CfStringRef>(opaque);
//     std::vector<char> buffer(platform_cf_string::max_utf8_size(ref) + 1);
//     if (platform_cf_string::get_utf8(ref, buffer)) { ... }  // NUL-terminated UTF-8
//
// This machine has no such system type: `CfString` is our stand-in (UTF-16 code units, as
// the system type keeps them), and fake_cf_string.hpp scripts the answers for tests.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform_cf_string {

class CfStringObject {
 public:
  virtual ~CfStringObject() = default;
  // The largest number of bytes the text can take in UTF-8, without the terminating NUL.
  virtual std::size_t max_utf8_size() const noexcept = 0;
  // Writes the text as NUL-terminated UTF-8; false when it does not fit or cannot be converted.
  virtual bool write_utf8(std::span<char> buffer) const noexcept = 0;
};

// The handle a wrapper passes; null stands for no string.
using CfStringRef = const CfStringObject*;

// 0 for a null handle.
std::size_t max_utf8_size(CfStringRef string) noexcept;
// false for a null handle or an empty buffer.
bool get_utf8(CfStringRef string, std::span<char> buffer) noexcept;

// The stand-in string object over UTF-16 code units.
class CfString final : public CfStringObject {
 public:
  explicit CfString(std::u16string units) : units_(std::move(units)) {}
  // From UTF-8 text (invalid sequences become U+FFFD).
  static CfString from_utf8(std::string_view text);

  std::size_t max_utf8_size() const noexcept override { return units_.size() * 3; }
  // Fails on an unpaired surrogate, as the system's conversion does.
  bool write_utf8(std::span<char> buffer) const noexcept override;

  CfStringRef ref() const noexcept { return this; }

 private:
  std::u16string units_;
};

}  // namespace platform_cf_string
