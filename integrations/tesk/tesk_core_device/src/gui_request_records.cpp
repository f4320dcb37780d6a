/*
 * Turns the JSON sent with GUI requests into typed records, or into a text saying why it was
 * refused. A constexpr table per record lists its fields, and the public readers hand that table,
 * with two wordings for failures, to one shared template. The template takes a record either as an
 * object with named members or as an array read by position, and calls the field reader held in
 * each matching row. The first failure ends the read and no partly filled record is returned. The
 * JSON is taken by value because field readers may move strings or whole subtrees out of it.
 */
#include "tesk_core_device/gui_request_records.hpp"

#include <array>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "kalvor_json/number.hpp"

namespace tesk_core_device {
namespace {

using kalvor_json::Json;
using Failure = std::optional<std::string>;

// The position is the enumerator's number: level_named casts an index to GuiLogLevel and
// gui_log_level_name casts back. Both this order and the list spelled out in unknown_level have to
// follow the enum.
constexpr std::array<std::string_view, 5> kLevelNames = {"trace", "debug", "info", "warn", "error"};

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string unknown_level(std::string_view found) {
  return fmt::format("unknown variant `{}`, expected one of `trace`, `debug`, `info`, `warn`, `error`", found);
}

// The match is exact and case-sensitive, so "warn" is found at index 3 while "Warn" gives nullopt.
std::optional<GuiLogLevel> level_named(std::string_view name) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (kLevelNames[i] == name) return static_cast<GuiLogLevel>(i);
  }
  return std::nullopt;
}

// Field readers: each takes the member's value and returns a failure text or nothing.

Failure read_u32(Json& v, std::uint32_t& out) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // A whole number may be stored as unsigned or signed, so both forms are range-checked before
  // narrowing. 4294967295 is accepted; 4294967296 fails with "invalid value: integer `4294967296`,
  // expected u32". A floating point number, even 3.0, reaches the type failure at the end.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > kMax) return invalid_value(describe_json_value(v), "u32");
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, so only a non-negative number is compared as unsigned.
    if (n < 0 || static_cast<std::uint64_t>(n) > kMax) return invalid_value(describe_json_value(v), "u32");
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  return invalid_type(v, "u32");
}

// Null leaves the output untouched, and read_record starts from an empty record, so null and an
// absent member give the same result. Integers pass too and are converted, 3 becoming 3.0.
Failure read_optional_f64(Json& v, std::optional<double>& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

Failure read_text(Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  // The string is moved, not copied, which leaves the JSON member in a moved-from state. Nothing
  // may read that member afterwards.
  out = std::move(v.get_ref<std::string&>());
  return std::nullopt;
}

Failure read_optional_text(Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return std::nullopt;
  // The optional is engaged before the type is known. After a failure it holds an empty string,
  // which goes no further because read_record returns the failure instead of the record.
  return read_text(v, out.emplace());
}

// A level comes as a plain name or as an object with that name as its single key and null as its
// value: "warn" and {"warn": null} give the same level.
Failure read_optional_level(Json& v, std::optional<GuiLogLevel>& out) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    out = level_named(name);
    return out ? Failure() : unknown_level(name);
  }
  if (v.is_object()) {
    if (v.size() != 1) return invalid_value("map", "map with a single key");
    const auto entry = v.begin();
    out = level_named(entry.key());
    if (!out) return unknown_level(entry.key());
    if (!entry.value().is_null()) {
      // The name was already accepted, so the level is taken back before the payload is refused.
      out.reset();
      return invalid_type(entry.value(), "unit");
    }
    return std::nullopt;
  }
  return invalid_type(v, "string or map");
}

// One row of a record's table. The order of the rows matters: it is the element order in the array
// form and the order in which missing fields are looked for.
template <class R>
struct FieldSpec {
  std::string_view name;
  bool required;           // in the object form
  bool required_in_array;  // in the array form
  // A plain function pointer is enough because the lambdas in the tables capture nothing, and it
  // lets the tables be constexpr.
  Failure (*read)(R&, Json&);
};

// Fills a default-constructed record from an object or an array; any other kind of JSON is a type
// failure naming the record. The two forms differ in which fields may be left out, so each
// consults its own flag.
template <class R>
RecordRead<R> read_record(Json value, std::string_view record, std::string_view array_expectation,
                          std::span<const FieldSpec<R>> fields) {
  R out{};
  if (value.is_object()) {
    // Indexed by row number, so a table may have at most eight rows. The longest ones here have
    // four.
    std::array<bool, 8> seen{};
    for (auto& [key, member] : value.items()) {  // ascending byte order of the keys
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // A key that matches no row is passed over without an error.
        if (fields[i].name == key) {
          if (auto failure = fields[i].read(out, member)) return std::unexpected(std::move(*failure));
          seen[i] = true;
          break;
        }
      }
    }
    // Missing fields are looked for only after every present member was read. For the edit-value
    // record, {"value": "x"} therefore reports the bad type of value, not the missing param_id.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
    }
    return out;
  }
  if (value.is_array()) {
    auto& elements = value.get_ref<Json::array_t&>();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Past the end of the array only rows needed in array form fail. [7] is a complete
      // edit-value record with param_id 7, whereas ["hi"] as a log request fails with "invalid
      // length 1, expected struct WriteGuiLogRequest with 4 elements".
      if (i >= elements.size()) {
        if (fields[i].required_in_array) {
          return std::unexpected(fmt::format("invalid length {}, expected {}", elements.size(), array_expectation));
        }
        continue;
      }
      if (auto failure = fields[i].read(out, elements[i])) return std::unexpected(std::move(*failure));
    }
    // Surplus elements are checked last, so a bad element within the known positions is reported
    // ahead of the wrong length.
    if (elements.size() > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", elements.size()));
    }
    return out;
  }
  return std::unexpected(invalid_type(value, record));
}

constexpr FieldSpec<ParamValueGetCommand> kParamValueGet[] = {
    {"param_id", true, true, [](ParamValueGetCommand& r, Json& v) { return read_u32(v, r.param_id); }},
};

constexpr FieldSpec<ParamEditValueCommand> kParamEditValue[] = {
    {"param_id", true, true, [](ParamEditValueCommand& r, Json& v) { return read_u32(v, r.param_id); }},
    {"value", false, false, [](ParamEditValueCommand& r, Json& v) { return read_optional_f64(v, r.value); }},
    {"normalized_value", false, false,
     [](ParamEditValueCommand& r, Json& v) { return read_optional_f64(v, r.normalized_value); }},
    {"value_text", false, false,
     [](ParamEditValueCommand& r, Json& v) { return read_optional_text(v, r.value_text); }},
};

constexpr FieldSpec<ParamEditGestureCommand> kParamEditGesture[] = {
    {"param_id", true, true, [](ParamEditGestureCommand& r, Json& v) { return read_u32(v, r.param_id); }},
};

// In object form only message is needed. In array form all four positions must be there, with null
// standing for a level, target or data that is not given, as in ["hi", null, null, null].
constexpr FieldSpec<WriteGuiLogRequest> kWriteGuiLog[] = {
    {"message", true, true, [](WriteGuiLogRequest& r, Json& v) { return read_text(v, r.message); }},
    {"level", false, true, [](WriteGuiLogRequest& r, Json& v) { return read_optional_level(v, r.level); }},
    {"target", false, true, [](WriteGuiLogRequest& r, Json& v) { return read_optional_text(v, r.target); }},
    {"data", false, true,
     [](WriteGuiLogRequest& r, Json& v) {
       // Null leaves data unset, so write_gui_log adds no data part to the line.
       if (!v.is_null()) r.data = std::move(v);
       return Failure();
     }},
};

constexpr FieldSpec<ExecuteCommandRequest> kExecuteCommand[] = {
    {"command", true, true,
     [](ExecuteCommandRequest& r, Json& v) {
       // Required means that the key is present, not that it holds something: a null command is
       // accepted here and left to the command handler.
       r.command = std::move(v);
       return Failure();
     }},
};

constexpr FieldSpec<GuiSessionStateGetRequest> kSessionStateGet[] = {
    {"key", true, true, [](GuiSessionStateGetRequest& r, Json& v) { return read_text(v, r.key); }},
};

constexpr FieldSpec<GuiSessionStateSetRequest> kSessionStateSet[] = {
    {"key", true, true, [](GuiSessionStateSetRequest& r, Json& v) { return read_text(v, r.key); }},
    {"value", true, true,
     [](GuiSessionStateSetRequest& r, Json& v) {
       r.value = std::move(v);
       return Failure();
     }},
};

}  // namespace

std::string_view gui_log_level_name(GuiLogLevel level) noexcept {
  const auto index = static_cast<std::size_t>(level);
  // A number outside the table yields "info" instead of an index past its end.
  return index < kLevelNames.size() ? kLevelNames[index] : std::string_view("info");
}

// Gives the "found" half of the failure texts. Scalars are shown with their value, arrays and
// objects only by kind, so a large container does not end up in a message.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", kalvor_json::format_shortest(value.get<double>()));
    case Json::value_t::string: {
      std::string out = "string \"";
      for (const char c : value.get_ref<const std::string&>()) {
        // Only these five characters are escaped; other bytes, including UTF-8 sequences, are
        // copied as they are.
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\t': out += "\\t"; break;
          case '\r': out += "\\r"; break;
          case '\n': out += "\\n"; break;
          default: out += c;
        }
      }
      out += '"';
      return out;
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit";
}

// The first text is used when the JSON is neither object nor array, the second when an array is
// too short. The number 5 gives "invalid type: integer `5`, expected struct ParamValueGetCommand".
// The readers below follow the same pattern, and the element count in the second text has to match
// the table.
RecordRead<ParamValueGetCommand> read_param_value_get_command(Json value) {
  return read_record<ParamValueGetCommand>(std::move(value), "struct ParamValueGetCommand",
                                           "struct ParamValueGetCommand with 1 element", kParamValueGet);
}

RecordRead<ParamEditValueCommand> read_param_edit_value_command(Json value) {
  return read_record<ParamEditValueCommand>(std::move(value), "struct ParamEditValueCommand",
                                            "struct ParamEditValueCommand with 4 elements", kParamEditValue);
}

RecordRead<ParamEditGestureCommand> read_param_edit_gesture_command(Json value) {
  return read_record<ParamEditGestureCommand>(std::move(value), "struct ParamEditGestureCommand",
                                              "struct ParamEditGestureCommand with 1 element", kParamEditGesture);
}

RecordRead<WriteGuiLogRequest> read_write_gui_log_request(Json value) {
  return read_record<WriteGuiLogRequest>(std::move(value), "struct WriteGuiLogRequest",
                                         "struct WriteGuiLogRequest with 4 elements", kWriteGuiLog);
}

RecordRead<ExecuteCommandRequest> read_execute_command_request(Json value) {
  return read_record<ExecuteCommandRequest>(std::move(value), "struct ExecuteCommandRequest",
                                            "struct ExecuteCommandRequest with 1 element", kExecuteCommand);
}

RecordRead<GuiSessionStateGetRequest> read_gui_session_state_get_request(Json value) {
  return read_record<GuiSessionStateGetRequest>(std::move(value), "struct GuiSessionStateGetRequest",
                                                "struct GuiSessionStateGetRequest with 1 element", kSessionStateGet);
}

RecordRead<GuiSessionStateSetRequest> read_gui_session_state_set_request(Json value) {
  return read_record<GuiSessionStateSetRequest>(std::move(value), "struct GuiSessionStateSetRequest",
                                                "struct GuiSessionStateSetRequest with 2 elements", kSessionStateSet);
}

}  // namespace tesk_core_device
