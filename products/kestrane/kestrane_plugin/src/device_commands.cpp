/*
 * Runs a JSON command from the page and gives back a JSON result or an error. The command is first
 * offered to the device framework's standard commands; if they do not take it, its type is looked
 * up in a constant table. The row found there reads the arguments into a typed request, sends it
 * through the shared controller, awaits the reply and writes it as JSON. Argument errors end the
 * command before anything is sent. Pending tasks own what they use, so the page's command need not
 * outlive the call that started them.
 */
#include "kestrane_plugin/device_commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

// Adapts the device's edit control to the controller interface that the commands use. It holds a
// share of the control, which therefore lives at least as long as this object.
class KestraneRequests final : public DeviceEditController {
 public:
  explicit KestraneRequests(std::shared_ptr<kcd::KestraneEditControl> control) : control_(std::move(control)) {}
  Task<Result<kcd::DeviceCommandResponse>> create_command_handler(kcd::DeviceCommandRequest request) override {
    // The control's task is handed on as it is, without a coroutine here, so its result and its
    // errors reach the caller unchanged.
    return control_->handle_request(std::move(request));
  }

 private:
  std::shared_ptr<kcd::KestraneEditControl> control_;
};

constexpr std::string_view kCommandsLogTarget = "kestrane_plugin::gui::commands";

// Gives argument failures in this file one error code, which sets them apart from the Internal
// code used when a reply cannot be encoded.
KalvorError invalid(std::string message) { return KalvorError(ErrorCode::InvalidArgument, std::move(message)); }

// A member of the command object; none when absent or when the command is no object.
const Json* member(const Json& command, std::string_view key) {
  if (!command.is_object()) return nullptr;
  const auto found = command.find(key);
  // The pointer refers into the command itself and is valid only while that command lives
  // unmodified. A member that is present but null yields a pointer to a null value, not nullptr,
  // so each reader decides whether null counts as absent.
  return found == command.end() ? nullptr : &*found;
}

// The JSON library keeps signed and unsigned integers apart, so both forms are tried. A 7 stored
// either way gives 7, -1 gives none, and 7.0 gives none because it is stored as a floating-point
// number.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Two levels of result: the outer one fails on a bad value, the inner one is empty when the member
// is absent. An explicit null is not absent here; it fails as a non-integer.
Result<std::optional<std::uint32_t>> optional_u32(const Json& command, std::string_view key) {
  const Json* value = member(command, key);
  if (value == nullptr) return std::nullopt;
  const auto number = non_negative_integer(*value);
  if (!number) return std::unexpected(invalid(fmt::format("{} must be an unsigned integer", key)));
  // The range is checked while the number still has 64 bits. Narrowed first, 4294967296 would
  // become 0 and pass as a valid value.
  if (*number > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(invalid(fmt::format("{} is out of range", key)));
  }
  return static_cast<std::uint32_t>(*number);
}

// A missing member and one of the wrong type share the caller's message. An empty string passes,
// so any rule about content has to be applied further on.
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

// Only a JSON true or false is accepted; 0, 1 and "true" fail with the caller's message, as does a
// missing member.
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
  // The reader sees null for a missing member, so it alone decides whether that is an error and
  // how it is worded. The function's value type is likewise taken from what the reader returns.
  auto read = reader(value != nullptr ? *value : Json(nullptr));
  if (!read) return std::unexpected(invalid(fmt::format("Invalid {}: {}", what, read.error())));
  return *read;
}

// Absence has its own message here instead of being passed to the reader as null. An explicit null
// does go to the reader.
Result<marrowick_user_presets::KestraneUserPresetValues> preset_values_arg(const Json& command) {
  const Json* value = member(command, "values");
  if (value == nullptr) return std::unexpected(invalid("User preset values are required"));
  auto read = read_user_preset_values(*value);
  if (!read) return std::unexpected(invalid(fmt::format("Invalid user preset values: {}", read.error())));
  return *read;
}

// No cursor and cursor 0 are different answers: a missing or null member gives an empty optional,
// while 0 gives an optional holding 0. Negative numbers, fractions and strings are errors.
Result<std::optional<std::uint64_t>> telemetry_cursor(const Json& command) {
  const Json* value = member(command, "after");
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (auto cursor = non_negative_integer(*value)) return cursor;
  return std::unexpected(invalid("Invalid telemetry cursor"));
}

// {after, quiet_db}: the page at rest shows no level at or below quiet_db (a number of dB).
Result<kcd::GetTelemetry::Request> read_telemetry_poll(const Json& command) {
  auto cursor = telemetry_cursor(command);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // The poll starts without a quiet level, and a missing or null "quiet_db" leaves it so. An
  // absent level is therefore distinct from a level of 0 dB.
  kcd::GetTelemetry::Request poll{*cursor, std::nullopt};
  const Json* quiet = member(command, "quiet_db");
  if (quiet == nullptr || quiet->is_null()) return poll;
  // The type test must come first, because reading a double from a non-number throws. Both bounds
  // are inclusive: -200, -60 and 0 pass, while -200.5 and 0.5 are refused.
  if (!quiet->is_number() || !std::isfinite(quiet->get<double>()) || quiet->get<double>() < -200 ||
      quiet->get<double>() > 0) {
    return std::unexpected(invalid("Invalid telemetry quiet level"));
  }
  // Narrowing comes after the range check, so the value fits a float and can lose only precision.
  poll.quiet_db = static_cast<float>(quiet->get<double>());
  return poll;
}

// The value is unwrapped in two steps: first the read error, then the absence that optional_u32
// allows but this command does not. So 60 gives Fps60, 59 gives the "30 or 60" error and no member
// gives "required".
Result<kcd::KestraneFrameRate> frame_rate_arg(const Json& command) {
  auto rate = optional_u32(command, "frame_rate");
  if (!rate) return std::unexpected(std::move(rate.error()));
  if (!*rate) return std::unexpected(invalid("Frame rate is required"));
  if (**rate == 30) return kcd::KestraneFrameRate::Fps30;
  if (**rate == 60) return kcd::KestraneFrameRate::Fps60;
  return std::unexpected(invalid("Frame rate must be 30 or 60"));
}

// A request of one argument, made from the argument once it is read.
template <class Request, class Value>
Result<Request> request_of(Result<Value> value) {
  // A read error passes through with its code and message intact. On success the request is
  // brace-initialised from the one value, so Request must be constructible from exactly that
  // argument.
  if (!value) return std::unexpected(std::move(value.error()));
  return Request{std::move(*value)};
}

// The three settings are independent and optional, so the page can send just the one it changes. A
// missing mode or adaa_enabled leaves that field as the request's own default; a member that is
// present with the wrong type, null included, fails the whole command.
Result<kcd::SetOversampling::Request> read_oversampling(const Json& command) {
  kcd::SetOversampling::Request request;
  if (const Json* mode = member(command, "mode")) {
    if (!mode->is_string()) return std::unexpected(invalid("mode must be a string"));
    // Only the type is checked here; the text of the mode is passed on for the receiver to
    // interpret.
    request.mode = mode->get<std::string>();
  }
  // A missing order comes back as an empty optional and is stored as such, so the request can tell
  // "not given" from 0.
  auto order = optional_u32(command, "filter_order");
  if (!order) return std::unexpected(std::move(order.error()));
  request.filter_order = *order;
  if (const Json* adaa = member(command, "adaa_enabled")) {
    if (!adaa->is_boolean()) return std::unexpected(invalid("adaa_enabled must be a boolean"));
    request.adaa_enabled = adaa->get<bool>();
  }
  return request;
}

// ---- the requests, read from the page's command ------------------------------------------

Result<kcd::SetFrameRate::Request> read_frame_rate(const Json& command) {
  return request_of<kcd::SetFrameRate::Request>(frame_rate_arg(command));
}

Result<kcd::SetControlsVisibility::Request> read_controls_visibility_arg(const Json& command) {
  return request_of<kcd::SetControlsVisibility::Request>(
      enum_arg(command, "visibility", "controls visibility", read_controls_visibility));
}

Result<kcd::SetGainLink::Request> read_gain_link_arg(const Json& command) {
  return request_of<kcd::SetGainLink::Request>(enum_arg(command, "mode", "gain link mode", read_gain_link_mode));
}

Result<kcd::SetHoverHelp::Request> read_hover_help_arg(const Json& command) {
  return request_of<kcd::SetHoverHelp::Request>(enum_arg(command, "hover_help", "hover help", read_hover_help));
}

// The language is checked only for being a string; this reader does not compare it with a list of
// known languages.
Result<kcd::SetLanguageSettings::Request> read_language(const Json& command) {
  return request_of<kcd::SetLanguageSettings::Request>(
      required_string(command, "language", "Language must be a string"));
}

// The page grants or refuses; it cannot make the consent undecided again.
Result<kcd::SetDiagnosticSettings::Request> read_consent(const Json& command) {
  // A missing or non-boolean flag is an error, not a refusal, so a malformed command sends no
  // consent decision to the device.
  auto consent = required_bool(command, "crash_reporting_consent", "Diagnostic crash reporting consent flag is required");
  if (!consent) return std::unexpected(std::move(consent.error()));
  return kcd::SetDiagnosticSettings::Request{*consent ? kcd::CrashReportingConsent::Granted
                                                      : kcd::CrashReportingConsent::Refused};
}

Result<kcd::SetPresetChangeZarnAdjust::Request> read_zarn_adjust(const Json& command) {
  return request_of<kcd::SetPresetChangeZarnAdjust::Request>(required_bool(
      command, "preset_change_zarn_adjust_enabled", "Preset Change Zarn Adjust enabled flag is required"));
}

// A preset's name (save) or id (overwrite), then its values.
template <class Request>
Result<Request> read_text_and_values(const Json& command, std::string_view key, std::string_view failure) {
  // The text is read before the values, so when both are wrong the page hears about the text
  // first. The key and message come from the caller, which lets saving and overwriting share this
  // body.
  auto text = required_string(command, key, failure);
  if (!text) return std::unexpected(std::move(text.error()));
  auto values = preset_values_arg(command);
  if (!values) return std::unexpected(std::move(values.error()));
  return Request{std::move(*text), *values};
}

Result<kcd::SaveUserPreset::Request> read_save_preset(const Json& command) {
  return read_text_and_values<kcd::SaveUserPreset::Request>(command, "name", "Preset name must be a string");
}

Result<kcd::OverwriteUserPreset::Request> read_overwrite_preset(const Json& command) {
  return read_text_and_values<kcd::OverwriteUserPreset::Request>(command, "preset_id", "Preset id must be a string");
}

// Both strings are mandatory and the id is checked first. An empty new name is not rejected at
// this point.
Result<kcd::RenameUserPreset::Request> read_rename_preset(const Json& command) {
  auto id = required_string(command, "preset_id", "Preset id must be a string");
  if (!id) return std::unexpected(std::move(id.error()));
  auto name = required_string(command, "name", "Preset name must be a string");
  if (!name) return std::unexpected(std::move(name.error()));
  return kcd::RenameUserPreset::Request{std::move(*id), std::move(*name)};
}

Result<kcd::DeleteUserPreset::Request> read_delete_preset(const Json& command) {
  return request_of<kcd::DeleteUserPreset::Request>(required_string(command, "preset_id", "Preset id must be a string"));
}

Result<kcd::SetActivePreset::Request> read_active_preset(const Json& command) {
  auto id = required_string(command, "preset_id", "Active preset id must be a string");
  if (!id) return std::unexpected(std::move(id.error()));
  // Only the id can fail this command. A name that is missing or not a string becomes an empty
  // string, so the request goes out regardless.
  return kcd::SetActivePreset::Request{std::move(*id), lenient_string(command, "name").value_or(std::string())};
}

Result<kcd::OpenHelpDocument::Request> read_help_document(const Json& command) {
  // This reader has no failing path: a missing or non-string locale falls back to "en", and an
  // unusable section is simply left out. It still returns a Result because page_task expects that
  // from each reader.
  return kcd::OpenHelpDocument::Request{lenient_string(command, "locale").value_or("en"),
                                        lenient_string(command, "section")};
}

// ---- the replies, written as the page's result -----------------------------------------

Json write_null(const kcd::EmptyResponse&) { return Json(nullptr); }
Json write_frame_rate(kcd::KestraneFrameRate rate) { return Json(kcd::frames_per_second(rate)); }
Json write_controls_visibility(kcd::KestraneControlsVisibility v) { return Json(std::string(kcd::controls_visibility_text(v))); }
Json write_hover_help(kcd::KestraneHoverHelp v) { return Json(std::string(kcd::hover_help_text(v))); }
Json write_gain_link(kcd::KestraneGainLinkMode v) { return Json(std::string(kcd::gain_link_text(v))); }
Json write_zarn_adjust(bool enabled) { return Json{{"preset_change_zarn_adjust_enabled", enabled}}; }
Json write_active_preset(const kcd::ActivePresetState& a) { return Json{{"preset_id", a.preset_id}, {"name", a.name}}; }
Json write_saved_preset(const kcd::SaveUserPresetResult& r) {
  // The new preset's id is sent next to the list, so the page can tell which entry its save
  // produced.
  return Json{{"id", r.id}, {"presets", user_preset_list_json(r.presets)}};
}

// The page reads the frame as text; a frame that cannot be written is a fault of ours.
Result<Json> write_telemetry(const kcd::TelemetryPollResult& poll) {
  // Encoding may throw, and the exception is turned into an error value here so that it does not
  // escape through the awaiting task. The Result this needs is fine for answer, which can return
  // either a Json or a Result.
  try {
    return telemetry_poll_json(poll);
  } catch (const std::exception& error) {
    return std::unexpected(KalvorError(ErrorCode::Internal, fmt::format("Failed to encode telemetry: {}", error.what())));
  }
}

// ---- the table -------------------------------------------------------------------------

Task<Result<Json>> failed(KalvorError error) { co_return std::unexpected(std::move(error)); }

// Sends the request and writes its reply as the page's result.
template <class Command, auto write>
Task<Result<Json>> answer(Controller controller, typename Command::Request request) {
  // The controller and request are parameters taken by value, so the coroutine's frame owns them.
  // The send task is kept in a local so that the temporaries of this call are gone before the next
  // line suspends.
  auto pending = send_device_request<Command>(std::move(controller), std::move(request));
  auto reply = co_await std::move(pending);
  // An error from the device is returned as it came, and the writer runs only on a real reply.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return write(*reply);
}

// What a command without arguments reads: nothing.
constexpr std::nullptr_t kNoArguments = nullptr;

// Builds one command's task. A plain function: the request record is read here, in full
// expressions without a suspension point, and moved into the task's frame.
template <class Command, auto read, auto write>
Task<Result<Json>> page_task(const Json& command, Controller controller) {
  // The choice is made at compile time from the type of read. A command without arguments gets a
  // default request, and extra members the page sent with it are ignored.
  if constexpr (std::is_null_pointer_v<decltype(read)>) {
    return answer<Command, write>(std::move(controller), typename Command::Request{});
  } else {
    // The command is only borrowed and is read to the end before this function returns. The task
    // receives the finished request and no reference to the command, so the caller may then
    // destroy it.
    auto request = read(command);
    // A bad argument is delivered through an already decided task, so callers await one kind of
    // result. The device is not contacted.
    if (!request) return failed(std::move(request.error()));
    return answer<Command, write>(std::move(controller), std::move(*request));
  }
}

// One table row. The plain function pointer hides the request and reply types of each command,
// which is what lets rows of different commands share one array.
struct PageCommand {
  std::string_view name;
  Task<Result<Json>> (*task)(const Json& command, Controller controller);
};

template <class Command, auto read, auto write>
constexpr PageCommand page_command() {
  // The name comes from the command type itself, so the table cannot spell it differently from the
  // code that shares that type.
  return {Command::name, &page_task<Command, read, write>};
}

// Every command the page may send, by name: how its request is read from the command and how
// its reply is written for the page. Adding one is a line here (and its request type and the
// device's handler).
constexpr std::array kPageCommands = {
    page_command<kcd::GetTelemetry, read_telemetry_poll, write_telemetry>(),
    page_command<kcd::ResetTelemetryMaxima, kNoArguments, write_null>(),
    page_command<kcd::GetFrameRate, kNoArguments, write_frame_rate>(),
    page_command<kcd::SetFrameRate, read_frame_rate, write_frame_rate>(),
    page_command<kcd::GetControlsVisibility, kNoArguments, write_controls_visibility>(),
    page_command<kcd::SetControlsVisibility, read_controls_visibility_arg, write_controls_visibility>(),
    page_command<kcd::GetGainLink, kNoArguments, write_gain_link>(),
    page_command<kcd::SetGainLink, read_gain_link_arg, write_gain_link>(),
    page_command<kcd::GetHoverHelp, kNoArguments, write_hover_help>(),
    page_command<kcd::SetHoverHelp, read_hover_help_arg, write_hover_help>(),
    page_command<kcd::GetLanguageSettings, kNoArguments, language_settings_json>(),
    page_command<kcd::SetLanguageSettings, read_language, language_settings_json>(),
    page_command<kcd::GetDiagnosticSettings, kNoArguments, diagnostic_settings_json>(),
    page_command<kcd::SetDiagnosticSettings, read_consent, diagnostic_settings_json>(),
    page_command<kcd::GetPresetChangeZarnAdjust, kNoArguments, write_zarn_adjust>(),
    page_command<kcd::SetPresetChangeZarnAdjust, read_zarn_adjust, write_zarn_adjust>(),
    page_command<kcd::GetOversampling, kNoArguments, oversampling_result_json>(),
    page_command<kcd::SetOversampling, read_oversampling, oversampling_result_json>(),
    page_command<kcd::ListUserPresets, kNoArguments, user_preset_list_json>(),
    page_command<kcd::SaveUserPreset, read_save_preset, write_saved_preset>(),
    page_command<kcd::OverwriteUserPreset, read_overwrite_preset, user_preset_list_json>(),
    page_command<kcd::RenameUserPreset, read_rename_preset, user_preset_list_json>(),
    page_command<kcd::DeleteUserPreset, read_delete_preset, user_preset_list_json>(),
    page_command<kcd::GetActivePreset, kNoArguments, write_active_preset>(),
    page_command<kcd::SetActivePreset, read_active_preset, write_active_preset>(),
    page_command<kcd::OpenHelpDocument, read_help_document, write_null>(),
    page_command<kcd::OpenProductPage, kNoArguments, write_null>(),
    page_command<kcd::GenerateSupportFile, kNoArguments, write_null>(),
};

// "kestrane.set_telemetry_visible" is the editor's own request; the page cannot send it.
static_assert(std::ranges::all_of(kcd::kDeviceCommandNames,
                                  [](std::string_view name) {
                                    const bool page = name != kcd::SetTelemetryVisible::name;
                                    // The page's 28 rows plus the editor's own request must match
                                    // 29 device names. Counting per name finds a missing or
                                    // doubled row; the size comparison below also finds a row
                                    // whose name the device list lacks.
                                    return std::ranges::count(kPageCommands, name, &PageCommand::name) == (page ? 1 : 0);
                                  }) &&
                  kPageCommands.size() + 1 == kcd::kDeviceCommandNames.size(),
              "every device command but the editor's own is the page's, once");

// The command's task: its type looked up among the page's commands.
Task<Result<Json>> command_task(const Json& command, Controller controller) {
  // The type is checked before it is used, because taking a string reference from another JSON
  // type throws. A missing type and a non-string type get the same message.
  const Json* type_member = member(command, "type");
  if (type_member == nullptr || !type_member->is_string()) {
    return failed(invalid("Unsupported Kestrane device command: missing type"));
  }
  // This refers into the command and is used only until this function returns, so no copy is
  // needed.
  const auto& type = type_member->get_ref<const std::string&>();
  // The match is exact and case-sensitive, by a linear search. The editor's own visibility request
  // has no row, so it ends as unsupported like an unknown name.
  const auto entry = std::ranges::find(kPageCommands, type, &PageCommand::name);
  if (entry == kPageCommands.end()) return failed(invalid(fmt::format("Unsupported Kestrane device command: {}", type)));
  return entry->task(command, std::move(controller));
}

Task<Result<Json>> run_device_command(std::shared_ptr<tesk_core_device::sync_device::OwnerInterface> owner,
                                      std::shared_ptr<tesk_core_device::sync_device::RealtimeView> realtime,
                                      std::shared_ptr<tesk_core_device::sync_device::EditControl> edit,
                                      Controller requests, Json command) {
  // The type is copied now because the command is moved away below, while the log line at the end
  // still needs it. A missing type is kept as null and logged as "?".
  const Json command_type = Json{{"type", member(command, "type") != nullptr ? *member(command, "type") : Json()}};
  // There are three outcomes: an error ends the command, a filled optional is the finished answer,
  // and an empty optional means that the framework does not know the command and the product must
  // handle it.
  auto standard = tesk_core_device::execute_standard_core_device_command(*owner, *realtime, *edit, command);
  if (!standard) co_return std::unexpected(std::move(standard.error()));
  Result<Json> result;
  if (*standard) {
    result = std::move(**standard);
  } else {
    // The command is moved only on this path, after the standard commands have had their look at
    // it. As in answer, the task is stored before it is awaited.
    auto product = dispatch_gui_command(std::move(command), std::move(requests));
    result = co_await std::move(product);
  }
  // The level is tested first because dumping a result to text costs time, and a page may poll
  // telemetry often.
  if (tesk_log::log_level_enabled(tesk_log::Level::Debug, kCommandsLogTarget)) {
    const Json* type = member(command_type, "type");
    const std::string name = type != nullptr && type->is_string() ? type->get<std::string>() : std::string("?");
    if (result) {
      std::string text = result->dump();
      // The log text is limited in bytes: a result of 500 bytes is logged as its first 160
      // followed by "...", while one of exactly 160 is logged whole.
      if (text.size() > 160) text = text.substr(0, 160) + "...";
      TESK_LOG_DEBUG(kCommandsLogTarget, "device command {} answered {}", name, text);
    } else {
      TESK_LOG_DEBUG(kCommandsLogTarget, "device command {} failed: {}", name, result.error().display());
    }
  }
  co_return result;
}

}  // namespace

std::shared_ptr<DeviceEditController> device_edit_controller(std::shared_ptr<kcd::KestraneEditControl> control) {
  return std::make_shared<KestraneRequests>(std::move(control));
}

Task<Result<Json>> dispatch_gui_command(Json command, Controller controller) {
  // The command is this coroutine's own parameter, so the reference given to command_task stays
  // valid while the arguments are read.
  auto task = command_task(command, std::move(controller));
  co_return co_await std::move(task);
}

// The handles are stored without a null test. Running a command dereferences owner, realtime and
// edit straight away, so these three must not be null.
std::shared_ptr<DeviceCommandHandler> DeviceCommandHandler::create(
    std::shared_ptr<tesk_core_device::sync_device::OwnerInterface> owner,
    std::shared_ptr<tesk_core_device::sync_device::RealtimeView> realtime,
    std::shared_ptr<tesk_core_device::sync_device::EditControl> edit, std::shared_ptr<DeviceEditController> requests) {
  std::shared_ptr<DeviceCommandHandler> handler(new DeviceCommandHandler());
  handler->owner_ = std::move(owner);
  handler->realtime_ = std::move(realtime);
  handler->edit_ = std::move(edit);
  handler->requests_ = std::move(requests);
  return handler;
}

// Being const, it leaves the handler unchanged, and each call gives its task a separate copy of
// the handles and its own command.
Task<Result<Json>> DeviceCommandHandler::create_device_command_future(Json command) const {
  // The pending command holds its own share of each handle, so it outlives the handler.
  return run_device_command(owner_, realtime_, edit_, requests_, std::move(command));
}

}  // namespace kestrane_plugin
