// A string object with scripted answers, for tests of code that converts string objects.
//
//     platform_cf_string::FakeCfString fake("com.example.host");
//     fake.fail = true;                  // the conversion reports failure
//     fake.terminate = false;            // fills the buffer without a NUL
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform_cf_string/cf_string.hpp"

namespace platform_cf_string {

class FakeCfString final : public CfStringObject {
 public:
  // The bytes the conversion writes, taken as they are (they need not be UTF-8).
  explicit FakeCfString(std::string bytes) : bytes(std::move(bytes)) {}

  std::size_t max_utf8_size() const noexcept override { return max_size.value_or(bytes.size()); }
  bool write_utf8(std::span<char> buffer) const noexcept override {
    ++conversions;
    if (fail) {
      return false;
    }
    if (!terminate) {
      std::fill(buffer.begin(), buffer.end(), 'x');
      return true;
    }
    if (buffer.size() < bytes.size() + 1) {
      return false;
    }
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
  }

  CfStringRef ref() const noexcept { return this; }

  std::string bytes;
  std::optional<std::size_t> max_size;  // what max_utf8_size answers instead of the byte count
  bool fail = false;
  bool terminate = true;
  mutable int conversions = 0;
};

}  // namespace platform_cf_string
