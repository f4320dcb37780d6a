// Reads a command's request record from its JSON argument: an object (unknown keys skipped,
// a missing required field refused) or an array of the fields in order. The texts of the
// refusals name the field or the record, in the JSON reader's words.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvor_json/reader.hpp"

namespace tesk_zev_gui::detail {

using Json = kalvor_json::Json;

// "integer `-1`", "floating point `1.5`", "string \"a\"", "map", ...
std::string describe_json(const Json& value);

class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view expectation, std::initializer_list<std::string_view> fields);

  std::optional<std::uint64_t> u64(std::string_view field);
  std::optional<double> f64(std::string_view field);
  // Absent or null: an empty inner value.
  std::optional<std::optional<std::uint64_t>> optional_u64(std::string_view field);

  // The first refusal met, if any.
  std::optional<std::string> finish() const { return error_; }

 private:
  const Json* find(std::string_view field, bool required);
  void fail(std::string text) {
    if (!error_) {
      error_ = std::move(text);
    }
  }

  const Json& value_;
  std::string expectation_;
  std::vector<std::string_view> fields_;
  std::optional<std::string> error_;
};

}  // namespace tesk_zev_gui::detail
