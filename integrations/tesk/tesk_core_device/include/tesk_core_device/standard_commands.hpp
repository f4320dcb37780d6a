// The five standard "core." device commands that every device answers alike, over its
// parameter interfaces (normalized values):
//
//   {"type":"core.param.list"}                                    → {"ok":true,"params":[...]}
//   {"type":"core.param.value.get","param_id":2}                  → {"ok":true,"text":"…","value":0.5}
//   {"type":"core.param_edit.begin","param_id":2}                 → {"ok":true}
//   {"type":"core.param_edit.value","param_id":2,"value":0.25}    → {"ok":true,"text":"…","value":0.25}
//   {"type":"core.param_edit.end","param_id":2}                   → {"ok":true}
//
//     auto reply = execute_standard_core_device_command(*owner, *realtime, *edit, command);
//     if (!reply) return fail(reply.error());
//     if (!*reply) return run_product_command(command);   // not a standard command
#pragma once

#include <expected>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "kalvor_error/error.hpp"
#include "kalvor_json/reader.hpp"
#include "tesk_core_device/device.hpp"
#include "tesk_core_device/gui_request_records.hpp"

namespace tesk_core_device {

struct StandardList {};
struct StandardValueGet {
  ParamValueGetCommand payload;
};
struct StandardEditBegin {
  ParamEditGestureCommand payload;
};
struct StandardEditValue {
  ParamEditValueCommand payload;
};
struct StandardEditEnd {
  ParamEditGestureCommand payload;
};
struct NotStandard {};

using StandardDeviceCommand =
    std::variant<StandardList, StandardValueGet, StandardEditBegin, StandardEditValue, StandardEditEnd, NotStandard>;

std::expected<StandardDeviceCommand, kalvor_error::KalvorError> parse_standard_device_command(
    const kalvor_json::Json& command);

// A reply for a standard command, none for any other, or the failure.
std::expected<std::optional<kalvor_json::Json>, kalvor_error::KalvorError> execute_standard_core_device_command(
    sync_device::OwnerInterface& catalog, sync_device::RealtimeView& values, sync_device::EditControl& editor,
    const kalvor_json::Json& command);

struct ParamListEntry {
  sync_device::ParamInfo info;
  double value = 0.0;
  std::string text;
};
kalvor_json::Json encode_param_list(const std::vector<ParamListEntry>& entries);

}  // namespace tesk_core_device
