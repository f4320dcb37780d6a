/*
 * Answers the JSON commands that list parameters, read one value, or edit a value and mark its
 * gestures. The parser turns the command's `type` into one alternative of a variant and checks the
 * payload; the executor visits that variant and calls the catalog, the realtime view or the
 * editor. A command of another type yields an empty optional instead of an error, so a caller can
 * tell "not handled" from "failed". A success reply is built only after the calls behind it have
 * succeeded.
 */
#include "tesk_core_device/standard_commands.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_core_device {

using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;
using kalvor_json::Json;

namespace {

// Turns the string error of a record reader into an InvalidArgument error, so the parser's
// branches can pass it on unchanged.
template <class Record>
std::expected<Record, KalvorError> payload(RecordRead<Record> read) {
  if (!read) {
    return std::unexpected(KalvorError(ErrorCode::InvalidArgument, std::move(read.error())));
  }
  return std::move(*read);
}

// The realtime view has its own error type, which is converted here so that the list and get
// commands can return the failure as it is.
std::expected<double, KalvorError> base_value(sync_device::RealtimeView& values, std::uint32_t id) {
  auto value = values.param_base_value(id);
  if (!value) {
    return std::unexpected(KalvorError::from_realtime(value.error()));
  }
  return *value;
}

Json ok() { return Json{{"ok", true}}; }

}  // namespace

// Decides by `type` alone which payload reader runs. A command that is no object, or whose `type`
// is absent or not a string, counts as NotStandard, while a known type with a bad payload is an
// error.
std::expected<StandardDeviceCommand, KalvorError> parse_standard_device_command(const Json& command) {
  if (!command.is_object()) {
    return NotStandard{};
  }
  auto type = command.find("type");
  if (type == command.end() || !type->is_string()) {
    return NotStandard{};
  }
  const auto& name = type->get_ref<const std::string&>();
  if (name == "core.param.list") {
    return StandardList{};
  }
  if (name == "core.param.value.get") {
    auto read = payload(read_param_value_get_command(command));
    if (!read) return std::unexpected(read.error());
    return StandardValueGet{*read};
  }
  if (name == "core.param_edit.begin" || name == "core.param_edit.end") {
    auto read = payload(read_param_edit_gesture_command(command));
    if (!read) return std::unexpected(read.error());
    if (name == "core.param_edit.begin") return StandardEditBegin{*read};
    return StandardEditEnd{*read};
  }
  if (name == "core.param_edit.value") {
    auto read = payload(read_param_edit_value_command(command));
    if (!read) return std::unexpected(read.error());
    return StandardEditValue{std::move(*read)};
  }
  return NotStandard{};
}

Json encode_param_list(const std::vector<ParamListEntry>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    // A null label list marks a numeric parameter, which gets an empty `options` array; a non-null
    // one gives the kind "choice", even when it holds no labels.
    const auto* labels = entry.info.choice_labels();
    Json options = Json::array();
    if (labels != nullptr) {
      for (const auto& label : *labels) options.push_back(label);
    }
    list.push_back(Json{{"param_id", entry.info.id},
                        {"display_name", entry.info.name},
                        {"value", entry.value},
                        {"default_value", entry.info.default_value},
                        {"text", entry.text},
                        {"step", nullptr},
                        {"kind", labels != nullptr ? "choice" : "numeric"},
                        {"options", std::move(options)}});
  }
  return list;
}

std::expected<std::optional<Json>, KalvorError> execute_standard_core_device_command(
    sync_device::OwnerInterface& catalog, sync_device::RealtimeView& values, sync_device::EditControl& editor,
    const Json& command) {
  auto parsed = parse_standard_device_command(command);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  using Reply = std::expected<std::optional<Json>, KalvorError>;
  return std::visit(
      [&](auto& c) -> Reply {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, NotStandard>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, StandardList>) {
          auto params = catalog.list_param_info();
          if (!params) return std::unexpected(params.error());
          std::vector<ParamListEntry> entries;
          entries.reserve(params->size());
          // One failing value or text ends the whole command, so no partial list goes out. The id
          // serves both lookups before `info` is moved into the entry.
          for (auto& info : *params) {
            auto value = base_value(values, info.id);
            if (!value) return std::unexpected(value.error());
            auto text = catalog.param_value_to_text(info.id, *value);
            if (!text) return std::unexpected(text.error());
            entries.push_back({std::move(info), *value, std::move(*text)});
          }
          return Json{{"ok", true}, {"params", encode_param_list(entries)}};
        } else if constexpr (std::is_same_v<C, StandardValueGet>) {
          auto value = base_value(values, c.payload.param_id);
          if (!value) return std::unexpected(value.error());
          auto text = catalog.param_value_to_text(c.payload.param_id, *value);
          if (!text) return std::unexpected(text.error());
          return Json{{"ok", true}, {"text", std::move(*text)}, {"value", *value}};
        } else if constexpr (std::is_same_v<C, StandardEditBegin>) {
          if (auto begun = editor.begin_param_gesture(c.payload.param_id); !begun) return std::unexpected(begun.error());
          return ok();
        } else if constexpr (std::is_same_v<C, StandardEditEnd>) {
          if (auto ended = editor.end_param_gesture(c.payload.param_id); !ended) return std::unexpected(ended.error());
          return ok();
        } else {
          sync_device::EditInput input;
          // The test is for presence, not for zero, so a `normalized_value` of 0.0 is used. It
          // wins over `value`, and `value_text` counts only when both numbers are absent. A number
          // of 1.7 ends up as 1.0, and -0.2 as 0.0.
          if (auto number = c.payload.normalized_value ? c.payload.normalized_value : c.payload.value) {
            // Clamped to [0, 1]; a NaN stays NaN for the device to refuse.
            input = std::isnan(*number) ? *number : std::clamp(*number, 0.0, 1.0);
          } else if (c.payload.value_text) {
            input = *c.payload.value_text;
          } else {
            return std::unexpected(KalvorError(ErrorCode::InvalidArgument, "missing parameter value"));
          }
          // The reply takes its text and value from the editor's result, not from the request, so
          // the two may differ.
          auto applied = editor.set_param_value(c.payload.param_id, std::move(input));
          if (!applied) return std::unexpected(applied.error());
          return Json{{"ok", true}, {"text", std::move(applied->text)}, {"value", applied->value}};
        }
      },
      *parsed);
}

}  // namespace tesk_core_device
