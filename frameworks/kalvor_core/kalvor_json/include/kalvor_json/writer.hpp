// The JSON writer: compact or pretty text with the system's own number and string forms.
//
// Floats are written in the shortest form that reads back to the same double ("1.0",
// "1e-7", "-0.0"; number.hpp), a float that is not finite as null; integers in plain
// decimal. Strings escape the quotation mark, the reverse solidus and the characters
// below 0x20 (\b \t \n \f \r, the rest as \u00xx); everything else is written as its
// UTF-8 bytes, and a string that is not valid UTF-8 is refused.
//
// Key order: a Json object lists its members in ascending byte order of the keys, an
// OrderedJson object in the order they were added (records written field by field);
// KeyOrder::Sorted sorts an OrderedJson's members too.
//
//     kalvor_json::OrderedJson record;
//     record["schema_version"] = 5;
//     record["frame_rate"] = 30;
//     auto text = kalvor_json::write(record, {.layout = kalvor_json::Layout::Pretty});
//     // "{\n  \"schema_version\": 5,\n  \"frame_rate\": 30\n}"
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "kalvor_json/reader.hpp"

namespace kalvor_json {

enum class Layout : std::uint8_t {
  Compact,  // no white space at all
  Pretty,   // one member or element per line, two spaces per level, ": " after keys
};

enum class KeyOrder : std::uint8_t { AsStored, Sorted };

struct WriteOptions {
  Layout layout = Layout::Compact;
  KeyOrder key_order = KeyOrder::AsStored;
};

enum class WriteErrorKind : std::uint8_t { InvalidUtf8, TooDeep, UnsupportedValue };

struct WriteError {
  WriteErrorKind kind;
  std::string display() const;
  bool operator==(const WriteError&) const = default;
};

// Values nested deeper than this are refused rather than written.
inline constexpr std::size_t kMaxWriteDepth = 512;

std::expected<std::string, WriteError> write(const Json& value, const WriteOptions& options = {});
std::expected<std::string, WriteError> write(const OrderedJson& value, const WriteOptions& options = {});

// Appends to `out`; on failure `out` holds a partial text.
std::expected<void, WriteError> write_to(std::string& out, const Json& value, const WriteOptions& options = {});
std::expected<void, WriteError> write_to(std::string& out, const OrderedJson& value,
                                         const WriteOptions& options = {});

// Appends `text` as a JSON string (quotes included); refuses text that is not UTF-8.
std::expected<void, WriteError> write_string(std::string& out, std::string_view text);

}  // namespace kalvor_json
