// The records the editor page sends, read from its already parsed JSON.
//
// Each reader takes one JSON value (consumed) and returns the record or the exact error
// text that goes back to the page. Records are read leniently: from an object (members
// in ascending key order, unknown keys skipped, an optional member may be missing or
// null) or from an array of the fields by position; anything else is refused.
//
//     auto request = tesk_core_device::read_gui_session_state_set_request(args["request"]);
//     if (!request) return fail(request.error());   // "missing field `value`"
//     store(request->key, std::move(request->value));
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kalvor_json/reader.hpp"

namespace tesk_core_device {

// Payload of "core.param.value.get".
struct ParamValueGetCommand {
  std::uint32_t param_id = 0;
};

// Payload of "core.param_edit.value".
struct ParamEditValueCommand {
  std::uint32_t param_id = 0;
  std::optional<double> value;
  std::optional<double> normalized_value;
  std::optional<std::string> value_text;
};

// Payload of "core.param_edit.begin" and "core.param_edit.end".
struct ParamEditGestureCommand {
  std::uint32_t param_id = 0;
};

enum class GuiLogLevel : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
std::string_view gui_log_level_name(GuiLogLevel level) noexcept;

// The entry of write_to_log.
struct WriteGuiLogRequest {
  std::string message;
  std::optional<GuiLogLevel> level;
  std::optional<std::string> target;
  std::optional<kalvor_json::Json> data;
};

// The request of execute_device_command: the device command, passed on whole.
struct ExecuteCommandRequest {
  kalvor_json::Json command;
};

struct GuiSessionStateGetRequest {
  std::string key;
};

struct GuiSessionStateSetRequest {
  std::string key;
  kalvor_json::Json value;
};

template <class Record>
using RecordRead = std::expected<Record, std::string>;

RecordRead<ParamValueGetCommand> read_param_value_get_command(kalvor_json::Json value);
RecordRead<ParamEditValueCommand> read_param_edit_value_command(kalvor_json::Json value);
RecordRead<ParamEditGestureCommand> read_param_edit_gesture_command(kalvor_json::Json value);
RecordRead<WriteGuiLogRequest> read_write_gui_log_request(kalvor_json::Json value);
RecordRead<ExecuteCommandRequest> read_execute_command_request(kalvor_json::Json value);
RecordRead<GuiSessionStateGetRequest> read_gui_session_state_get_request(kalvor_json::Json value);
RecordRead<GuiSessionStateSetRequest> read_gui_session_state_set_request(kalvor_json::Json value);

// How an error text names a value that was found: "integer `-1`", "string \"3\"", "map".
std::string describe_json_value(const kalvor_json::Json& value);

}  // namespace tesk_core_device
