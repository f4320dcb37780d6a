#include "kestrane_plugin/device_commands.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kestrane_plugin/editor_records.hpp"
#include "tesk_core_device/standard_commands.hpp"
#include "tesk_log/log.hpp"

namespace kestrane_plugin {

namespace {

namespace kcd = kestrane_core_device;
using kalvor_error::ErrorCode;
using zev_run_loop::Task;
using Controller = std::shared_ptr<DeviceEditController>;

class KestraneRequests final : public DeviceEditController {
 public:
  explicit KestraneRequests(std::shared_ptr<kcd::KestraneEditControl> control) : control_(std::move(control)) {}
  Task<Result<kcd::DeviceCommandResponse>> create_command_handler(kcd::DeviceCommandRequest request) override {
    return control_->handle_request(std::move(request));
  }

 private:
  std::shared_ptr<kcd::KestraneEditControl> control_;
};

constexpr std::string_view kCommandsLogTarget = "kestrane_plugin::gui::commands";

KalvorError invalid(std::string message) { return KalvorError(ErrorCode::InvalidArgument, std::move(message)); }

// A member of the command object; none when absent or when the command is no object.
const Json* member(const Json& command, std::string_view key) {
  if (!command.is_object()) return nullptr;
  const auto found = command.find(key);
  return found == command.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

Result<std::optional<std::uint32_t>> optional_u32(const Json& command, std::string_view key) {
  const Json* value = member(command, key);
  if (value == nullptr) return std::nullopt;
  const auto number = non_negative_integer(*value);
  if (!number) return std::unexpected(invalid(fmt::format("{} must be an unsigned integer", key)));
  if (*number > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(invalid(fmt::format("{} is out of range", key)));
  }
  return static_cast<std::uint32_t>(*number);
}

Result<std::string> required_string(const Json& command, std::string_view key, std::string_view failure) {
  const Json* value = member(command, key);
  if (value == nullptr || !value->is_string()) return std::unexpected(invalid(std::string(failure)));
  return value->get<std::string>();
}

// A string when the member is one, else none; never an error.
std::optional<std::string> lenient_string(const Json& command, std::string_view key) {
  const Json* value = member(command, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

Result<bool> required_bool(const Json& command, std::string_view key, std::string_view failure) {
  const Json* value = member(command, key);
  if (value == nullptr || !value->is_boolean()) return std::unexpected(invalid(std::string(failure)));
  return value->get<bool>();
}

// An enumeration member (absent reads as null), failures prefixed with `what`.
template <class Reader>
auto enum_arg(const Json& command, std::string_view key, std::string_view what, Reader reader)
    -> Result<typename decltype(reader(Json()))::value_type> {
  const Json* value = member(command, key);
  auto read = reader(value != nullptr ? *value : Json(nullptr));
  if (!read) return std::unexpected(invalid(fmt::format("Invalid {}: {}", what, read.error())));
  return *read;
}

Result<marrowick_user_presets::KestraneUserPresetValues> preset_values_arg(const Json& command) {
  const Json* value = member(command, "values");
  if (value == nullptr) return std::unexpected(invalid("User preset values are required"));
  auto read = read_user_preset_values(*value);
  if (!read) return std::unexpected(invalid(fmt::format("Invalid user preset values: {}", read.error())));
  return *read;
}

Result<std::optional<std::uint64_t>> telemetry_cursor(const Json& command) {
  const Json* value = member(command, "after");
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (auto cursor = non_negative_integer(*value)) return cursor;
  return std::unexpected(invalid("Invalid telemetry cursor"));
}

// A number of dB from `low` to `high`, or none when absent or null.
Result<std::optional<float>> db_arg(const Json& command, std::string_view key, double low, double high,
                                    std::string_view failure) {
  const Json* value = member(command, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < low ||
      value->get<double>() > high) {
    return std::unexpected(invalid(std::string(failure)));
  }
  return static_cast<float>(value->get<double>());
}

// {after, quiet_db, steady_db}: the page at rest shows no level at or below quiet_db (a number
// of dB), and (when given) the same within steady_db (0 to 1 dB) above it.
Result<kcd::GetTelemetry::Request> telemetry_poll_args(const Json& command) {
  auto cursor = telemetry_cursor(command);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  auto quiet = db_arg(command, "quiet_db", -200, 0, "Invalid telemetry quiet level");
  if (!quiet) return std::unexpected(std::move(quiet.error()));
  auto steady = db_arg(command, "steady_db", 0, 1, "Invalid telemetry steady tolerance");
  if (!steady) return std::unexpected(std::move(steady.error()));
  return kcd::GetTelemetry::Request{*cursor, *quiet, *quiet ? *steady : std::nullopt};
}

Result<kcd::KestraneFrameRate> frame_rate_arg(const Json& command) {
  auto rate = optional_u32(command, "frame_rate");
  if (!rate) return std::unexpected(std::move(rate.error()));
  if (!*rate) return std::unexpected(invalid("Frame rate is required"));
  if (**rate == 30) return kcd::KestraneFrameRate::Fps30;
  if (**rate == 60) return kcd::KestraneFrameRate::Fps60;
  return std::unexpected(invalid("Frame rate must be 30 or 60"));
}

Result<kcd::SetOversampling::Request> oversampling_args(const Json& command) {
  kcd::SetOversampling::Request request;
  if (const Json* mode = member(command, "mode")) {
    if (!mode->is_string()) return std::unexpected(invalid("mode must be a string"));
    request.mode = mode->get<std::string>();
  }
  auto order = optional_u32(command, "filter_order");
  if (!order) return std::unexpected(std::move(order.error()));
  request.filter_order = *order;
  if (const Json* adaa = member(command, "adaa_enabled")) {
    if (!adaa->is_boolean()) return std::unexpected(invalid("adaa_enabled must be a boolean"));
    request.adaa_enabled = adaa->get<bool>();
  }
  return request;
}

// Sends the request and turns its reply into the page's value.
template <class Command, class Encode>
Task<Result<Json>> request_json(Controller controller, typename Command::Request request, Encode encode) {
  auto pending = send_device_request<Command>(std::move(controller), std::move(request));
  auto reply = co_await std::move(pending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return encode(*reply);
}


constexpr auto kNull = [](const auto&) { return Json(nullptr); };
constexpr auto kFrameRate = [](kcd::KestraneFrameRate rate) { return Json(kcd::frames_per_second(rate)); };
constexpr auto kControls = [](kcd::KestraneControlsVisibility v) { return Json(std::string(kcd::controls_visibility_text(v))); };
constexpr auto kHover = [](kcd::KestraneHoverHelp v) { return Json(std::string(kcd::hover_help_text(v))); };
constexpr auto kGainLink = [](kcd::KestraneGainLinkMode v) { return Json(std::string(kcd::gain_link_text(v))); };
constexpr auto kLanguage = [](const kcd::LanguageSettingsResult& r) { return language_settings_json(r); };
constexpr auto kConsent = [](kcd::CrashReportingConsent c) { return diagnostic_settings_json(c); };
constexpr auto kZarn = [](bool enabled) { return Json{{"preset_change_zarn_adjust_enabled", enabled}}; };
constexpr auto kOversampling = [](const kcd::OversamplingResult& r) { return oversampling_result_json(r); };
constexpr auto kPresets = [](const kcd::UserPresetList& list) { return user_preset_list_json(list); };
constexpr auto kActive = [](const kcd::ActivePresetState& a) { return Json{{"preset_id", a.preset_id}, {"name", a.name}}; };

Task<Result<Json>> telemetry_command(kcd::GetTelemetry::Request poll, Controller controller) {
  auto request = send_device_request<kcd::GetTelemetry>(std::move(controller), std::move(poll));
  auto reply = co_await std::move(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The page reads the frame as text; a frame that cannot be written is a fault of ours.
  try {
    co_return telemetry_poll_json(*reply);
  } catch (const std::exception& error) {
    co_return std::unexpected(KalvorError(ErrorCode::Internal, fmt::format("Failed to encode telemetry: {}", error.what())));
  }
}

Task<Result<Json>> run_device_command(std::shared_ptr<tesk_core_device::sync_device::OwnerInterface> owner,
                                      std::shared_ptr<tesk_core_device::sync_device::RealtimeView> realtime,
                                      std::shared_ptr<tesk_core_device::sync_device::EditControl> edit,
                                      Controller requests, std::shared_ptr<CommandResultObserver> observer,
                                      Json command) {
  const Json command_type = Json{{"type", member(command, "type") != nullptr ? *member(command, "type") : Json()}};
  auto standard = tesk_core_device::execute_standard_core_device_command(*owner, *realtime, *edit, command);
  if (!standard) co_return std::unexpected(std::move(standard.error()));
  Result<Json> result;
  if (*standard) {
    result = std::move(**standard);
  } else {
    auto product = dispatch_gui_command(std::move(command), std::move(requests));
    result = co_await std::move(product);
  }
  if (result && observer) observer->observe(*result);
  if (tesk_log::log_level_enabled(tesk_log::Level::Debug, kCommandsLogTarget)) {
    const Json* type = member(command_type, "type");
    const std::string name = type != nullptr && type->is_string() ? type->get<std::string>() : std::string("?");
    if (result) {
      std::string text = result->dump();
      if (text.size() > 160) text = text.substr(0, 160) + "...";
      TESK_LOG_DEBUG(kCommandsLogTarget, "device command {} answered {}", name, text);
    } else {
      TESK_LOG_DEBUG(kCommandsLogTarget, "device command {} failed: {}", name, result.error().display());
    }
  }
  co_return result;
}

Task<Result<Json>> failed(KalvorError error) { co_return std::unexpected(std::move(error)); }

}  // namespace

std::shared_ptr<DeviceEditController> device_edit_controller(std::shared_ptr<kcd::KestraneEditControl> control) {
  return std::make_shared<KestraneRequests>(std::move(control));
}

// Builds the command's task. A plain function: the request records are made here, in full
// expressions without a suspension point, and moved into the task's frame.
static Task<Result<Json>> command_task(const Json& command, Controller controller) {
  const Json* type_member = member(command, "type");
  if (type_member == nullptr || !type_member->is_string()) {
    return failed(invalid("Unsupported Kestrane device command: missing type"));
  }
  const std::string type = type_member->get<std::string>();
  auto& c = controller;

  if (type == kcd::GetTelemetry::name) {
    auto poll = telemetry_poll_args(command);
    if (!poll) return failed(std::move(poll.error()));
    return telemetry_command(std::move(*poll), c);
  }
  if (type == kcd::ResetTelemetryMaxima::name) return request_json<kcd::ResetTelemetryMaxima>(c, {}, kNull);
  if (type == kcd::GetFrameRate::name) return request_json<kcd::GetFrameRate>(c, {}, kFrameRate);
  if (type == kcd::SetFrameRate::name) {
    auto rate = frame_rate_arg(command);
    if (!rate) return failed(std::move(rate.error()));
    return request_json<kcd::SetFrameRate>(c, {*rate}, kFrameRate);
  }
  if (type == kcd::GetControlsVisibility::name) return request_json<kcd::GetControlsVisibility>(c, {}, kControls);
  if (type == kcd::SetControlsVisibility::name) {
    auto visibility = enum_arg(command, "visibility", "controls visibility", read_controls_visibility);
    if (!visibility) return failed(std::move(visibility.error()));
    return request_json<kcd::SetControlsVisibility>(c, {*visibility}, kControls);
  }
  if (type == kcd::GetGainLink::name) return request_json<kcd::GetGainLink>(c, {}, kGainLink);
  if (type == kcd::SetGainLink::name) {
    auto mode = enum_arg(command, "mode", "gain link mode", read_gain_link_mode);
    if (!mode) return failed(std::move(mode.error()));
    return request_json<kcd::SetGainLink>(c, {*mode}, kGainLink);
  }
  if (type == kcd::GetHoverHelp::name) return request_json<kcd::GetHoverHelp>(c, {}, kHover);
  if (type == kcd::SetHoverHelp::name) {
    auto hover = enum_arg(command, "hover_help", "hover help", read_hover_help);
    if (!hover) return failed(std::move(hover.error()));
    return request_json<kcd::SetHoverHelp>(c, {*hover}, kHover);
  }
  if (type == kcd::GetLanguageSettings::name) return request_json<kcd::GetLanguageSettings>(c, {}, kLanguage);
  if (type == kcd::SetLanguageSettings::name) {
    auto language = required_string(command, "language", "Language must be a string");
    if (!language) return failed(std::move(language.error()));
    return request_json<kcd::SetLanguageSettings>(c, {std::move(*language)}, kLanguage);
  }
  if (type == kcd::GetDiagnosticSettings::name) return request_json<kcd::GetDiagnosticSettings>(c, {}, kConsent);
  if (type == kcd::SetDiagnosticSettings::name) {
    auto consent = required_bool(command, "crash_reporting_consent", "Diagnostic crash reporting consent flag is required");
    if (!consent) return failed(std::move(consent.error()));
    return request_json<kcd::SetDiagnosticSettings>(
        c, {*consent ? kcd::CrashReportingConsent::Granted : kcd::CrashReportingConsent::Refused}, kConsent);
  }
  if (type == kcd::GetPresetChangeZarnAdjust::name) return request_json<kcd::GetPresetChangeZarnAdjust>(c, {}, kZarn);
  if (type == kcd::SetPresetChangeZarnAdjust::name) {
    auto enabled = required_bool(command, "preset_change_zarn_adjust_enabled",
                                 "Preset Change Zarn Adjust enabled flag is required");
    if (!enabled) return failed(std::move(enabled.error()));
    return request_json<kcd::SetPresetChangeZarnAdjust>(c, {*enabled}, kZarn);
  }
  if (type == kcd::GetOversampling::name) return request_json<kcd::GetOversampling>(c, {}, kOversampling);
  if (type == kcd::SetOversampling::name) {
    auto request = oversampling_args(command);
    if (!request) return failed(std::move(request.error()));
    return request_json<kcd::SetOversampling>(c, std::move(*request), kOversampling);
  }
  if (type == kcd::ListUserPresets::name) return request_json<kcd::ListUserPresets>(c, {}, kPresets);
  if (type == kcd::SaveUserPreset::name) {
    auto name = required_string(command, "name", "Preset name must be a string");
    if (!name) return failed(std::move(name.error()));
    auto values = preset_values_arg(command);
    if (!values) return failed(std::move(values.error()));
    return request_json<kcd::SaveUserPreset>(c, {std::move(*name), *values}, [](const kcd::SaveUserPresetResult& r) {
      return Json{{"id", r.id}, {"presets", user_preset_list_json(r.presets)}};
    });
  }
  if (type == kcd::OverwriteUserPreset::name) {
    auto id = required_string(command, "preset_id", "Preset id must be a string");
    if (!id) return failed(std::move(id.error()));
    auto values = preset_values_arg(command);
    if (!values) return failed(std::move(values.error()));
    return request_json<kcd::OverwriteUserPreset>(c, {std::move(*id), *values}, kPresets);
  }
  if (type == kcd::RenameUserPreset::name) {
    auto id = required_string(command, "preset_id", "Preset id must be a string");
    if (!id) return failed(std::move(id.error()));
    auto name = required_string(command, "name", "Preset name must be a string");
    if (!name) return failed(std::move(name.error()));
    return request_json<kcd::RenameUserPreset>(c, {std::move(*id), std::move(*name)}, kPresets);
  }
  if (type == kcd::DeleteUserPreset::name) {
    auto id = required_string(command, "preset_id", "Preset id must be a string");
    if (!id) return failed(std::move(id.error()));
    return request_json<kcd::DeleteUserPreset>(c, {std::move(*id)}, kPresets);
  }
  if (type == kcd::GetActivePreset::name) return request_json<kcd::GetActivePreset>(c, {}, kActive);
  if (type == kcd::SetActivePreset::name) {
    auto id = required_string(command, "preset_id", "Active preset id must be a string");
    if (!id) return failed(std::move(id.error()));
    return request_json<kcd::SetActivePreset>(
        c, {std::move(*id), lenient_string(command, "name").value_or(std::string())}, kActive);
  }
  if (type == kcd::OpenHelpDocument::name) {
    return request_json<kcd::OpenHelpDocument>(
        c, {lenient_string(command, "locale").value_or("en"), lenient_string(command, "section")}, kNull);
  }
  if (type == kcd::OpenProductPage::name) return request_json<kcd::OpenProductPage>(c, {}, kNull);
  if (type == kcd::GenerateSupportFile::name) return request_json<kcd::GenerateSupportFile>(c, {}, kNull);
  // "kestrane.set_telemetry_visible" is the editor's own request; the page cannot send it.
  return failed(invalid(fmt::format("Unsupported Kestrane device command: {}", type)));
}

Task<Result<Json>> dispatch_gui_command(Json command, Controller controller) {
  auto task = command_task(command, std::move(controller));
  co_return co_await std::move(task);
}

std::shared_ptr<DeviceCommandHandler> DeviceCommandHandler::create(
    std::shared_ptr<tesk_core_device::sync_device::OwnerInterface> owner,
    std::shared_ptr<tesk_core_device::sync_device::RealtimeView> realtime,
    std::shared_ptr<tesk_core_device::sync_device::EditControl> edit, std::shared_ptr<DeviceEditController> requests,
    std::shared_ptr<CommandResultObserver> observer) {
  std::shared_ptr<DeviceCommandHandler> handler(new DeviceCommandHandler());
  handler->observer_ = std::move(observer);
  handler->owner_ = std::move(owner);
  handler->realtime_ = std::move(realtime);
  handler->edit_ = std::move(edit);
  handler->requests_ = std::move(requests);
  return handler;
}

Task<Result<Json>> DeviceCommandHandler::create_device_command_future(Json command) const {
  // The pending command holds its own share of each handle, so it outlives the handler.
  return run_device_command(owner_, realtime_, edit_, requests_, observer_, std::move(command));
}

}  // namespace kestrane_plugin
