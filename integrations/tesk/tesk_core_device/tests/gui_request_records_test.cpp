/*
 * Checks how JSON from a page is turned into typed request records, and the exact error texts when
 * it does not fit. A table gives record names, input text and expected results; each input is
 * parsed, handed to the matching reader and turned back into one line of text for comparison. Two
 * shorter tests cover the wording for found values and integers that were built in code instead of
 * parsed.
 */
#include "tesk_core_device/gui_request_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesk_core_device {
namespace {

using kalvor_json::Json;

// Renders a record with its absent optional fields left out, so that absent and default
// values differ in the expectations.
Json render(const ParamValueGetCommand& r) { return {{"param_id", r.param_id}}; }
Json render(const ParamEditGestureCommand& r) { return {{"param_id", r.param_id}}; }
// A plain null for an absent field would hide the difference between absent and present, so each
// optional is added only when it is set.
Json render(const ParamEditValueCommand& r) {
  Json j{{"param_id", r.param_id}};
  if (r.value) j["value"] = *r.value;
  if (r.normalized_value) j["normalized_value"] = *r.normalized_value;
  if (r.value_text) j["value_text"] = *r.value_text;
  return j;
}
Json render(const WriteGuiLogRequest& r) {
  Json j{{"message", r.message}};
  // Shown by name, so the expectation proves that the name was matched to the right level and
  // back.
  if (r.level) j["level"] = std::string(gui_log_level_name(*r.level));
  if (r.target) j["target"] = *r.target;
  // Data may be any JSON value. A page's false is kept as data, while its null reads as absent.
  if (r.data) j["data"] = *r.data;
  return j;
}
Json render(const ExecuteCommandRequest& r) { return {{"command", r.command}}; }
Json render(const GuiSessionStateGetRequest& r) { return {{"key", r.key}}; }
// Value is a required field here, so it is always shown, and null is a legal value for it.
Json render(const GuiSessionStateSetRequest& r) { return {{"key", r.key}, {"value", r.value}}; }

// Gives success and failure one common text form, so the table needs a single expected column. For
// example, reading [9] as a gesture gives: ok {"param_id":9}.
template <class R>
std::string outcome(const RecordRead<R>& read) {
  // The dump lists keys in sorted order, not in the order of the input, so expected texts must be
  // written that way.
  return read ? "ok " + render(*read).dump() : "error " + read.error();
}

// Picks the reader by the short name used in the table. A new record type needs a branch here and
// a render() overload above.
std::string read_as(std::string_view record, Json value) {
  if (record == "ParamValueGet") return outcome(read_param_value_get_command(std::move(value)));
  if (record == "ParamEditValue") return outcome(read_param_edit_value_command(std::move(value)));
  if (record == "ParamEditGesture") return outcome(read_param_edit_gesture_command(std::move(value)));
  if (record == "WriteGuiLog") return outcome(read_write_gui_log_request(std::move(value)));
  if (record == "ExecuteCommand") return outcome(read_execute_command_request(std::move(value)));
  if (record == "SessionStateGet") return outcome(read_gui_session_state_get_request(std::move(value)));
  if (record == "SessionStateSet") return outcome(read_gui_session_state_set_request(std::move(value)));
  // No expected text matches this, so a misspelt record name fails its case instead of passing
  // unnoticed.
  return "unknown record";
}

// The input is JSON text rather than a Json value, so that number forms such as 2.0 and 1e-7 pass
// through the real parser first.
struct Case {
  std::string_view record;
  std::string input;
  std::string expected;
};

// The shared tail of the unknown level errors. The names are matched by case, so WARN is refused
// although warn is accepted.
const std::string kLevels = "expected one of `trace`, `debug`, `info`, `warn`, `error`";

// Records come either as objects or as arrays in field order. Unknown object keys, such as type,
// are ignored, and names must match by case. An array that is too long is always refused, but how
// short it may be depends on the record: an edit accepts [7] and leaves the rest unset, while a
// log entry needs all four positions, with null for the unused ones. With several faults only one
// is reported: [-7,{}] names the bad id, not the bad value after it.
TEST(GuiRequestRecords, ReadsObjectAndArrayFormsWithExactErrors) {
  // An id must be a whole number from 0 to 4294967295. One above that is an invalid value, whereas
  // 2.0 is an invalid type, since a float is never taken as an integer. The reverse is allowed:
  // the integer 1 is accepted for an f64 field and printed as 1.0. Null unsets an optional field
  // but counts as a real value for command and for the session state's value. A level may also be
  // a map with one key and null, so {"warn":null} means warn, while an empty map or two keys are
  // refused.
  const Case cases[] = {
      // Parameter reads: u32 rules.
      {"ParamValueGet", R"({"type":"core.param.value.get","param_id":3})", R"(ok {"param_id":3})"},
      {"ParamValueGet", "[4294967295]", R"(ok {"param_id":4294967295})"},
      {"ParamValueGet", R"({"param_id":"3"})", R"(error invalid type: string "3", expected u32)"},
      {"ParamValueGet", R"({"param_id":-1})", "error invalid value: integer `-1`, expected u32"},
      {"ParamValueGet", R"({"param_id":4294967296})", "error invalid value: integer `4294967296`, expected u32"},
      {"ParamValueGet", R"({"param_id":2.0})", "error invalid type: floating point `2.0`, expected u32"},
      {"ParamValueGet", R"({"param_id":1e-7})", "error invalid type: floating point `1e-7`, expected u32"},
      {"ParamValueGet", R"({"param_id":null})", "error invalid type: null, expected u32"},
      {"ParamValueGet", R"({"param_id":[1]})", "error invalid type: sequence, expected u32"},
      {"ParamValueGet", R"({"Param_Id":1})", "error missing field `param_id`"},
      {"ParamValueGet", "[]", "error invalid length 0, expected struct ParamValueGetCommand with 1 element"},
      {"ParamValueGet", "[1,2]", "error invalid length 2, expected fewer elements in array"},
      {"ParamValueGet", "true", "error invalid type: boolean `true`, expected struct ParamValueGetCommand"},
      {"ParamEditGesture", "{}", "error missing field `param_id`"},
      {"ParamEditGesture", "[9]", R"(ok {"param_id":9})"},
      {"ParamEditGesture", "[]", "error invalid length 0, expected struct ParamEditGestureCommand with 1 element"},
      {"ParamEditGesture", "7", "error invalid type: integer `7`, expected struct ParamEditGestureCommand"},

      // Parameter edits: optional numbers and text, trailing array positions optional.
      {"ParamEditValue", R"({"param_id":7,"value":1})", R"(ok {"param_id":7,"value":1.0})"},
      {"ParamEditValue", R"({"param_id":7,"value":null})", R"(ok {"param_id":7})"},
      {"ParamEditValue", R"({"value_text":"-3 dB","normalized_value":-2,"param_id":7})",
       R"(ok {"normalized_value":-2.0,"param_id":7,"value_text":"-3 dB"})"},
      {"ParamEditValue", R"({"param_id":7,"value":"1"})", R"(error invalid type: string "1", expected f64)"},
      {"ParamEditValue", R"({"param_id":7,"value_text":5})", "error invalid type: integer `5`, expected a string"},
      {"ParamEditValue", R"({"param_id":7,"value_text":null})", R"(ok {"param_id":7})"},
      {"ParamEditValue", "[7]", R"(ok {"param_id":7})"},
      {"ParamEditValue", "[7,0.5]", R"(ok {"param_id":7,"value":0.5})"},
      {"ParamEditValue", R"([7,null,0.25,"x"])", R"(ok {"normalized_value":0.25,"param_id":7,"value_text":"x"})"},
      {"ParamEditValue", "[7,0.5,null,null,1]", "error invalid length 5, expected fewer elements in array"},
      {"ParamEditValue", "[]", "error invalid length 0, expected struct ParamEditValueCommand with 4 elements"},
      {"ParamEditValue", "[7,false]", "error invalid type: boolean `false`, expected f64"},
      {"ParamEditValue", "[-7,{}]", "error invalid value: integer `-7`, expected u32"},
      {"ParamEditValue", R"("abc")", R"(error invalid type: string "abc", expected struct ParamEditValueCommand)"},

      // GUI log entries: level names and the unit-variant map form.
      {"WriteGuiLog", R"(["hello"])", "error invalid length 1, expected struct WriteGuiLogRequest with 4 elements"},
      {"WriteGuiLog", R"(["hello",null,null,null])", R"(ok {"message":"hello"})"},
      {"WriteGuiLog", R"(["hello","info","page",{"n":1}])",
       R"(ok {"data":{"n":1},"level":"info","message":"hello","target":"page"})"},
      {"WriteGuiLog", R"({"message":"x","level":"WARN"})", "error unknown variant `WARN`, " + kLevels},
      {"WriteGuiLog", R"({"message":"x","level":{"warn":null}})", R"(ok {"level":"warn","message":"x"})"},
      {"WriteGuiLog", R"({"message":"x","level":{}})", "error invalid value: map, expected map with a single key"},
      {"WriteGuiLog", R"({"message":"x","level":{"warn":null,"info":null}})",
       "error invalid value: map, expected map with a single key"},
      {"WriteGuiLog", R"({"message":"x","level":{"loud":null}})", "error unknown variant `loud`, " + kLevels},
      {"WriteGuiLog", R"({"message":"x","level":{"warn":0}})", "error invalid type: integer `0`, expected unit"},
      {"WriteGuiLog", R"({"message":"x","level":3})", "error invalid type: integer `3`, expected string or map"},
      {"WriteGuiLog", R"({"message":"x","level":null,"target":null,"data":null})", R"(ok {"message":"x"})"},
      {"WriteGuiLog", R"({"message":"x","data":false})", R"(ok {"data":false,"message":"x"})"},
      {"WriteGuiLog", R"({"level":"nope","message":5})", "error unknown variant `nope`, " + kLevels},
      {"WriteGuiLog", R"({"message":5})", "error invalid type: integer `5`, expected a string"},
      {"WriteGuiLog", R"({"level":"info"})", "error missing field `message`"},
      {"WriteGuiLog", R"({"message":"x","target":["t"]})", "error invalid type: sequence, expected a string"},

      // Device command requests: any value, null included.
      {"ExecuteCommand", R"({"command":null})", R"(ok {"command":null})"},
      {"ExecuteCommand", R"({"command":{"type":"core.param.value.get","param_id":1}})",
       R"(ok {"command":{"param_id":1,"type":"core.param.value.get"}})"},
      {"ExecuteCommand", "{}", "error missing field `command`"},
      {"ExecuteCommand", "[[1,2]]", R"(ok {"command":[1,2]})"},
      {"ExecuteCommand", "[]", "error invalid length 0, expected struct ExecuteCommandRequest with 1 element"},
      {"ExecuteCommand", "null", "error invalid type: null, expected struct ExecuteCommandRequest"},

      // Session state.
      {"SessionStateGet", R"({"key":""})", R"(ok {"key":""})"},
      {"SessionStateGet", R"(["k"])", R"(ok {"key":"k"})"},
      {"SessionStateGet", R"("abc")", R"(error invalid type: string "abc", expected struct GuiSessionStateGetRequest)"},
      {"SessionStateGet", R"({"key":"a\"b\\c\td\re\nf"})", R"(ok {"key":"a\"b\\c\td\re\nf"})"},
      {"SessionStateGet", R"({"key":12.5})", "error invalid type: floating point `12.5`, expected a string"},
      {"SessionStateGet", "[]", "error invalid length 0, expected struct GuiSessionStateGetRequest with 1 element"},
      {"SessionStateSet", R"({"value":1})", "error missing field `key`"},
      {"SessionStateSet", "{}", "error missing field `key`"},
      {"SessionStateSet", R"({"key":"k"})", "error missing field `value`"},
      {"SessionStateSet", R"({"key":"k","value":null})", R"(ok {"key":"k","value":null})"},
      {"SessionStateSet", R"(["k",{"open":true}])", R"(ok {"key":"k","value":{"open":true}})"},
      {"SessionStateSet", R"(["k"])", "error invalid length 1, expected struct GuiSessionStateSetRequest with 2 elements"},
      {"SessionStateSet", R"(["k",1,2])", "error invalid length 3, expected fewer elements in array"},
      {"SessionStateSet", R"([true,1])", "error invalid type: boolean `true`, expected a string"},
      {"SessionStateSet", "-0.0", "error invalid type: floating point `-0.0`, expected struct GuiSessionStateSetRequest"},
  };
  kalvor_json::ReadOptions page;
  // A repeated key keeps its last value, which is also what JSON.parse does in a browser.
  page.duplicate_keys = kalvor_json::DuplicateKeys::LastWins;
  for (const auto& c : cases) {
    // Failures inside the loop would otherwise all point to the same line; this adds the record
    // and input of the case at hand.
    SCOPED_TRACE(std::string(c.record) + " " + c.input);
    auto value = kalvor_json::read(c.input, page);
    // An input that is not valid JSON is a mistake in the table, since these expectations are
    // about the record readers and not the parser. It ends the whole test, not just the one case.
    ASSERT_TRUE(value.has_value()) << value.error().display();
    EXPECT_EQ(read_as(c.record, std::move(*value)), c.expected);
  }
}

TEST(GuiRequestRecords, DescribesFoundStringsWithEscapes) {
  // The input holds real tab, return and newline characters. The expectation is a raw string, so
  // it demands their two-character escapes, as well as escaped quotes and backslash.
  EXPECT_EQ(describe_json_value(Json("say \"hi\"\\\t\r\n")), R"(string "say \"hi\"\\\t\r\n")");
  // Large floats use the short exponent form, with neither a plus sign nor a row of zeros.
  EXPECT_EQ(describe_json_value(Json(1e300)), "floating point `1e300`");
  EXPECT_EQ(describe_json_value(Json(std::int64_t{-9})), "integer `-9`");
  // Containers are described by kind only; their contents never enter the error text.
  EXPECT_EQ(describe_json_value(Json::object()), "map");
}

TEST(GuiRequestRecords, IntegersBuiltInCodeReadLikeParsedOnes) {
  // A value built in code holds a non-negative integer as signed; it reads the same.
  EXPECT_EQ(read_param_value_get_command(Json{{"param_id", 3}})->param_id, 3u);
  // The sign is checked by value, so a negative number is refused with the same text as one parsed
  // from a page.
  EXPECT_EQ(read_param_value_get_command(Json{{"param_id", -3}}).error(), "invalid value: integer `-3`, expected u32");
}

}  // namespace
}  // namespace tesk_core_device
