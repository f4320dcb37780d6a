/*
 * Reads typed fields out of a JSON object or positional array and words the refusals. The
 * constructor checks the overall shape, the typed getters go through one lookup, and the first
 * error sticks: later getters return empty, so a caller can read all its fields and check finish()
 * once before using them.
 */
#include "record_reader.hpp"

#include <fmt/format.h>

namespace tesk_zev_gui::detail {

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // A whole number prints without a point, so 2.0 gives "2" and gets ".0" added. Text such as
    // "1e+20", "inf" or "nan" is caught by the searched letters and stays as it is.
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      std::string text = fmt::format("{}", number);
      if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
      }
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string: {
      std::string out = "string \"";
      for (char c : value.get_ref<const std::string&>()) {
        switch (c) {
          case '"':
          case '\\':
            out += '\\';
            out += c;
            break;
          case '\t':
            out += "\\t";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\n':
            out += "\\n";
            break;
          default:
            out += c;
        }
      }
      return out + "\"";
    }
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Keeps a reference to the value, which must outlive the reader. The order of the fields matters:
// it gives each one its position in the array form.
RecordReader::RecordReader(const Json& value, std::string_view expectation,
                           std::initializer_list<std::string_view> fields)
    : value_(value), expectation_(expectation), fields_(fields) {
  if (!value_.is_object() && !value_.is_array()) {
    fail(fmt::format("invalid type: {}, expected {}", describe_json(value_), expectation_));
  } else if (value_.is_array() && value_.size() > fields_.size()) {
    // Only an array that is too long is refused here; one that is too short is refused when a
    // required field is looked up.
    fail(fmt::format("invalid length {}, expected fewer elements in array", value_.size()));
  }
}

// Null means absent or refused; error_ tells the two apart.
const Json* RecordReader::find(std::string_view field, bool required) {
  if (error_) {
    return nullptr;
  }
  if (value_.is_object()) {
    auto it = value_.find(field);
    if (it == value_.end()) {
      if (required) {
        fail(fmt::format("missing field `{}`", field));
      }
      return nullptr;
    }
    return &*it;
  }
  std::size_t position = 0;
  while (position < fields_.size() && fields_[position] != field) {
    ++position;
  }
  // With fields dragId, width, height and the array [7, 640], height has position 2, which is not
  // below the size 2, so it counts as missing. An undeclared name stops at fields_.size() and is
  // missing too, as the constructor let no longer array through.
  if (position >= value_.size()) {
    if (required) {
      fail(fmt::format("invalid length {}, expected {} with {} elements", value_.size(), expectation_, fields_.size()));
    }
    return nullptr;
  }
  return &value_[position];
}

std::optional<std::uint64_t> RecordReader::u64(std::string_view field) {
  const Json* found = find(field, true);
  if (found == nullptr) {
    return std::nullopt;
  }
  // A non-negative number may be stored as signed, so both integer kinds are accepted. -1 is
  // refused as an invalid value, 1.5 as an invalid type.
  if (found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0)) {
    return found->get<std::uint64_t>();
  }
  if (found->is_number_integer()) {
    fail(fmt::format("invalid value: {}, expected u64", describe_json(*found)));
  } else {
    fail(fmt::format("invalid type: {}, expected u64", describe_json(*found)));
  }
  return std::nullopt;
}

std::optional<double> RecordReader::f64(std::string_view field) {
  const Json* found = find(field, true);
  if (found == nullptr) {
    return std::nullopt;
  }
  // Integers pass too and are converted to double.
  if (!found->is_number()) {
    fail(fmt::format("invalid type: {}, expected f64", describe_json(*found)));
    return std::nullopt;
  }
  return found->get<double>();
}

// An empty outer value means refused; an empty inner one means the field was not given.
std::optional<std::optional<std::uint64_t>> RecordReader::optional_u64(std::string_view field) {
  const Json* found = find(field, false);
  // Tested before the null pointer, since find also returns null after an earlier refusal.
  if (error_) {
    return std::nullopt;
  }
  if (found == nullptr || found->is_null()) {
    return std::optional<std::uint64_t>();
  }
  auto value = u64(field);
  if (!value) {
    return std::nullopt;
  }
  return std::optional<std::uint64_t>(*value);
}

}  // namespace tesk_zev_gui::detail
