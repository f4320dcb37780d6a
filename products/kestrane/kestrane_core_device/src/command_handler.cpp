// The product's device commands: one handler per "kestrane." command, found by the command's
// name in one table. Device state is read and changed at once; files, the launcher and the
// support archive are worker-pool jobs that the handler's task awaits without blocking the
// GUI thread.
#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <type_traits>

#include <fmt/format.h>

#include "kalvor_worker_pool/worker_pool.hpp"
#include "kestrane_core_device/background_jobs.hpp"
#include "kestrane_core_device/device_requests.hpp"
#include "kestrane_core_device/host_params.hpp"
#include "kestrane_core_device/telemetry_history.hpp"
#include "kestrane_web_ui/web_ui.hpp"
#include "marrowick_help_document/help_document.hpp"
#include "marrowick_user_presets/store.hpp"
#include "tesk_log/log.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace kestrane_core_device {

namespace {

using marrowick_user_presets::UserPreset;
using Response = Result<DeviceCommandResponse>;
using SharedPtr = std::shared_ptr<KestraneDeviceShared>;

constexpr std::string_view kCommandsLogTarget = "kestrane_core_device::commands";


KalvorError job_error(kalvor_worker_pool::JobError error) {
  // A job that threw passes its failure on to the awaiting task.
  if (error.failure) std::rethrow_exception(error.failure);
  return KalvorError(ErrorCode::Internal, error.message);
}

template <class T>
Result<T> flatten(std::expected<Result<T>, kalvor_worker_pool::JobError> outcome) {
  if (!outcome) return std::unexpected(job_error(std::move(outcome.error())));
  return std::move(*outcome);
}

Result<void> flatten_void(std::expected<Result<void>, kalvor_worker_pool::JobError> outcome) {
  if (!outcome) return std::unexpected(job_error(std::move(outcome.error())));
  return std::move(*outcome);
}

KalvorError telemetry_error(const TelemetryError& error) { return KalvorError(ErrorCode::Internal, error.display()); }

// The settings load job; without a home folder there are no settings to read.
auto load_settings_job() {
  return kalvor_worker_pool::spawn_worker_job([]() -> Result<KestraneGlobalSettings> {
    if (!kestrane_global_settings_path()) {
      return std::unexpected(KalvorError(ErrorCode::Internal, "The user settings directory cannot be resolved"));
    }
    return load_kestrane_global_settings_blocking();
  });
}

zev_run_loop::Task<Result<KestraneGlobalSettings>> load_settings() {
  co_return flatten(co_await load_settings_job());
}

zev_run_loop::Task<Result<std::vector<UserPreset>>> reload_presets(SharedPtr shared) {
  co_return flatten(co_await marrowick_user_presets::reload_user_presets(shared->presets()));
}

// Reloads the user preset file, applies `change` to its list and saves it: one job under the
// file's lock, so that changes other instances make meanwhile are not lost. Callers pass the
// change as a named value: g++ 12 freed a temporary made for this coroutine's parameter twice.
zev_run_loop::Task<Result<marrowick_user_presets::UserPresetUpdate>> change_presets(
    SharedPtr shared, const marrowick_user_presets::UserPresetChange& change) {
  co_return flatten(co_await marrowick_user_presets::update_user_presets(shared->presets(), change));
}

// A change of the list that makes no new preset (and so gives no id).
template <class Edit>
marrowick_user_presets::UserPresetChange without_id(Edit edit) {
  return [edit = std::move(edit)](std::vector<UserPreset>& presets) -> Result<std::string> {
    if (auto changed = edit(presets); !changed) return std::unexpected(std::move(changed.error()));
    return std::string();
  };
}

Result<void> select_user_preset(KestraneDeviceShared& shared, const std::vector<UserPreset>& presets,
                                std::string_view id) {
  for (const auto& preset : presets) {
    if (preset.id == id) return shared.set_active_preset(preset.id, preset.name, true);
  }
  return std::unexpected(KalvorError(ErrorCode::Internal, fmt::format("Saved user preset is missing: {}", id)));
}

std::shared_ptr<platform_os::Launcher> launcher_of(const KestraneDeviceShared& shared) {
  const auto& services = shared.command_services();
  return services.launcher ? services.launcher : platform_os::system_launcher();
}

Result<void> job_result(std::expected<JobResult, kalvor_worker_pool::JobError> outcome) {
  return flatten_void(std::move(outcome));
}

std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

LanguageSettingsResult language_result(KestraneLanguage language) {
  auto languages = supported_languages();
  return LanguageSettingsResult{{languages.begin(), languages.end()}, language};
}

template <class Command>
Response respond(Result<typename Command::Response> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return pack_device_response<Command>(std::move(*result));
}

// ---- the handlers ---------------------------------------------------------------------
//
// A handler takes the device and its command's opened request and gives the command's
// response: at once (a `Result`) when it only reads or changes device state, as a task when
// it awaits a job.

// --- telemetry

static_assert(zev_run_loop::Duration(kTelemetryRestStep) == zev_run_loop::kRestGrid,
              "a page at rest looks at its telemetry on the grid of the editors' other slow checks");

// A poll of a page at rest: it looks at the telemetry on the run loop, less and less often
// while nothing changes and at rest on the run loop's rest grid, until the telemetry changes
// what the page shows. Without a run loop to wait on it answers at once. A look on the grid comes
// at the grid's next instant, so that no two looks are further apart than one grid step: a
// change is found within a step at any moment, also the first one after the looks slowed down.
zev_run_loop::Task<Result<TelemetryPollResult>> wait_for_telemetry(SharedPtr device, std::uint64_t after,
                                                                    float quiet_db, std::optional<float> steady_db) {
  auto& telemetry = *device->telemetry();
  auto local = zev_run_loop::RunLoop::current_local();
  // The wait's times (its longest wait, a stalled audio thread) are read from the clock its
  // steps sleep on: the run loop's.
  const auto now = [&] { return local ? (*local)->platform().now() : TelemetryClock::now(); };
  auto wait = TelemetryWait::begin(telemetry, after, quiet_db, now(), steady_db);
  if (!wait) co_return std::unexpected(telemetry_error(wait.error()));
  TESK_LOG_DEBUG(kCommandsLogTarget, "telemetry poll after {} waits for a change", after);
  for (int looks = 1;; ++looks) {
    auto answer = wait->check(telemetry, now());
    if (!answer) co_return std::unexpected(telemetry_error(answer.error()));
    if (*answer) co_return std::move(**answer);
    if (!local) {
      auto poll = poll_telemetry_frame(telemetry, after);
      if (!poll) co_return std::unexpected(telemetry_error(poll.error()));
      co_return std::move(*poll);
    }
    const auto step = telemetry_wait_step(looks);
    const auto delay = step < kTelemetryRestStep
                           ? zev_run_loop::Duration(step)
                           : zev_run_loop::delay_to_grid(now(), std::chrono::milliseconds(1));
    co_await zev_run_loop::sleep_for(*local, delay);
  }
}

zev_run_loop::Task<Result<TelemetryPollResult>> get_telemetry(SharedPtr device, GetTelemetry::Request req) {
  if (req.after && req.quiet_db) co_return co_await wait_for_telemetry(device, *req.after, *req.quiet_db, req.steady_db);
  auto poll = poll_telemetry_frame(*device->telemetry(), req.after);
  if (!poll) co_return std::unexpected(telemetry_error(poll.error()));
  co_return std::move(*poll);
}

Result<EmptyResponse> show_telemetry(const SharedPtr& device, SetTelemetryVisible::Request req) {
  if (auto set = set_telemetry_visible(*device->telemetry(), req.visible); !set) {
    return std::unexpected(telemetry_error(set.error()));
  }
  device->notify(sync_device::Custom{std::make_shared<EditorVisibilityEvent>(req.visible)});
  return EmptyResponse{};
}

Result<EmptyResponse> reset_maxima(const SharedPtr& device, ResetTelemetryMaxima::Request) {
  if (auto reset = reset_telemetry_maxima(*device->telemetry()); !reset) {
    return std::unexpected(telemetry_error(reset.error()));
  }
  return EmptyResponse{};
}

// --- gain link

Result<KestraneGainLinkMode> get_gain_link(const SharedPtr& device, GetGainLink::Request) {
  return device->gain_link_mode();
}

Result<KestraneGainLinkMode> set_gain_link(const SharedPtr& device, SetGainLink::Request req) {
  device->set_gain_link_mode(req.mode);
  return device->gain_link_mode();
}

// --- oversampling

Result<OversamplingResult> get_oversampling(const SharedPtr& device, GetOversampling::Request) {
  return build_oversampling_result(device->oversampling_settings());
}

Result<OversamplingResult> set_oversampling(const SharedPtr& device, SetOversampling::Request req) {
  OversamplingSettings next = device->oversampling_settings();
  if (req.mode) {
    auto mode = parse_oversampling_mode(*req.mode);
    if (!mode) return std::unexpected(KalvorError(ErrorCode::InvalidArgument, mode.error().message));
    next.mode = *mode;
  }
  if (req.filter_order) {
    if (auto order = validate_filter_order(*req.filter_order); !order) {
      return std::unexpected(KalvorError(ErrorCode::InvalidArgument, order.error().message));
    }
    next.filter_order = *req.filter_order;
  }
  if (req.adaa_enabled) next.adaa_enabled = *req.adaa_enabled;
  next.custom_factor = 8;
  auto changed = device->store_oversampling_settings(next);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed) device->notify_property_changed(kOversamplingProperty);
  return build_oversampling_result(device->oversampling_settings());
}

// --- active preset

Result<ActivePresetState> get_active_preset(const SharedPtr& device, GetActivePreset::Request) {
  return device->active_preset_state();
}

Result<ActivePresetState> set_active_preset(const SharedPtr& device, SetActivePreset::Request req) {
  if (auto set = device->set_active_preset(std::move(req.preset_id), std::move(req.name), true); !set) {
    return std::unexpected(std::move(set.error()));
  }
  return device->active_preset_state();
}

// --- global settings

// A setting as the file holds it now.
template <class Command, auto Field>
zev_run_loop::Task<Result<typename Command::Response>> get_setting(SharedPtr, typename Command::Request) {
  auto settings = co_await load_settings();
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  co_return (*settings).*Field;
}

// Every settings set command loads, changes and saves the file in one job under the process's
// settings lock, so commands sent together (a page changes frame rate, hover help and language
// within a moment) each see the file as the one before left it. The change goes to the job
// straight from the handler, holding only the new value: passed through a task of its own, a
// capture that is not trivially copied was freed twice in g++ 12's build.
template <class Command, auto RequestField, auto Field>
zev_run_loop::Task<Result<typename Command::Response>> set_setting(SharedPtr, typename Command::Request req) {
  auto settings = flatten(
      co_await update_global_settings([value = req.*RequestField](KestraneGlobalSettings& s) -> Result<void> {
        s.*Field = value;
        return {};
      }));
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  co_return (*settings).*Field;
}

// The consent as stored, also told to the device, after a read as after a change.
Result<CrashReportingConsent> tell_consent(KestraneDeviceShared& device, Result<KestraneGlobalSettings> settings) {
  if (!settings) return std::unexpected(std::move(settings.error()));
  const auto consent = settings->diagnostics.crash_reporting_consent;
  device.notify(sync_device::Custom{std::make_shared<DiagnosticSettingsEvent>(consent)});
  return consent;
}

zev_run_loop::Task<Result<CrashReportingConsent>> get_diagnostic_settings(SharedPtr device,
                                                                          GetDiagnosticSettings::Request) {
  co_return tell_consent(*device, co_await load_settings());
}

zev_run_loop::Task<Result<CrashReportingConsent>> set_diagnostic_settings(SharedPtr device,
                                                                          SetDiagnosticSettings::Request req) {
  auto settings = flatten(co_await update_global_settings([req](KestraneGlobalSettings& s) -> Result<void> {
    s.diagnostics.crash_reporting_consent = req.crash_reporting_consent;
    return {};
  }));
  co_return tell_consent(*device, std::move(settings));
}

zev_run_loop::Task<Result<LanguageSettingsResult>> get_language_settings(SharedPtr, GetLanguageSettings::Request) {
  auto settings = co_await load_settings();
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  co_return language_result(settings->language);
}

zev_run_loop::Task<Result<LanguageSettingsResult>> set_language_settings(SharedPtr, SetLanguageSettings::Request req) {
  auto language = parse_language_setting(req.language);
  if (!language) co_return std::unexpected(std::move(language.error()));
  auto settings = flatten(co_await update_global_settings([language = *language](KestraneGlobalSettings& s) -> Result<void> {
    s.language = language;
    return {};
  }));
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  co_return language_result(settings->language);
}

// --- user presets

zev_run_loop::Task<Result<UserPresetList>> list_user_presets(SharedPtr device, ListUserPresets::Request) {
  co_return co_await reload_presets(device);
}

zev_run_loop::Task<Result<SaveUserPresetResult>> save_user_preset(SharedPtr device, SaveUserPreset::Request req) {
  auto values = req.values.validated();
  if (!values) co_return std::unexpected(std::move(values.error()));
  const marrowick_user_presets::UserPresetChange create =
      [name = req.name, values = *values, now = now_millis()](std::vector<UserPreset>& presets) {
        return marrowick_user_presets::create_user_preset(presets, name, values, now);
      };
  auto updated = co_await change_presets(device, create);
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  if (auto selected = select_user_preset(*device, updated->presets, updated->id); !selected) {
    co_return std::unexpected(std::move(selected.error()));
  }
  co_return SaveUserPresetResult{std::move(updated->id), std::move(updated->presets)};
}

zev_run_loop::Task<Result<UserPresetList>> overwrite_user_preset(SharedPtr device, OverwriteUserPreset::Request req) {
  auto values = req.values.validated();
  if (!values) co_return std::unexpected(std::move(values.error()));
  const auto overwrite = without_id([id = req.preset_id, values = *values](std::vector<UserPreset>& presets) {
    return marrowick_user_presets::overwrite_user_preset(presets, id, values);
  });
  auto updated = co_await change_presets(device, overwrite);
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  if (auto selected = select_user_preset(*device, updated->presets, req.preset_id); !selected) {
    co_return std::unexpected(std::move(selected.error()));
  }
  co_return std::move(updated->presets);
}

zev_run_loop::Task<Result<UserPresetList>> rename_user_preset(SharedPtr device, RenameUserPreset::Request req) {
  const auto rename = without_id([id = req.preset_id, name = req.name](std::vector<UserPreset>& presets) {
    return marrowick_user_presets::rename_user_preset(presets, id, name);
  });
  auto updated = co_await change_presets(device, rename);
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  auto active = device->active_preset_state();
  if (!active) co_return std::unexpected(std::move(active.error()));
  if (active->preset_id == req.preset_id) {
    if (auto selected = select_user_preset(*device, updated->presets, req.preset_id); !selected) {
      co_return std::unexpected(std::move(selected.error()));
    }
  }
  co_return std::move(updated->presets);
}

zev_run_loop::Task<Result<UserPresetList>> delete_user_preset(SharedPtr device, DeleteUserPreset::Request req) {
  const auto remove = without_id([id = req.preset_id](std::vector<UserPreset>& presets) {
    return marrowick_user_presets::delete_user_preset(presets, id);
  });
  auto updated = co_await change_presets(device, remove);
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return std::move(updated->presets);
}

// --- support actions

// The support action's job, awaited.
zev_run_loop::Task<Result<EmptyResponse>> finished(BackgroundJob<JobResult> job) {
  auto done = job_result(co_await std::move(job));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return EmptyResponse{};
}

zev_run_loop::Task<Result<EmptyResponse>> open_help_document(SharedPtr device, OpenHelpDocument::Request req) {
  const std::string page(marrowick_help_document::file_name(req.locale));
  auto section = marrowick_help_document::parse_section(
      req.section ? std::optional<std::string_view>(*req.section) : std::nullopt);
  if (!section) co_return std::unexpected(std::move(section.error()));
  const auto& services = device->command_services();
  auto guide = services.help_document ? *services.help_document : kestrane_help_document();
  co_return co_await finished(submit_open_help_job(guide, page, std::move(*section), launcher_of(*device)));
}

zev_run_loop::Task<Result<EmptyResponse>> open_product_page(SharedPtr device, OpenProductPage::Request) {
  co_return co_await finished(submit_open_product_page_job(launcher_of(*device)));
}

zev_run_loop::Task<Result<EmptyResponse>> generate_support_file(SharedPtr device, GenerateSupportFile::Request) {
  co_return co_await finished(submit_support_file_job(launcher_of(*device)));
}

// ---- the table ------------------------------------------------------------------------

using Runner = zev_run_loop::Task<Response> (*)(SharedPtr, DeviceCommandRequest);

// Opens the request with the command's own unpack, runs the handler and packs its answer.
template <class Command, auto Handler>
zev_run_loop::Task<Response> run(SharedPtr shared, DeviceCommandRequest request) {
  auto req = unpack_device_request<Command>(std::move(request));
  if (!req) co_return std::unexpected(std::move(req.error()));
  using Answer = decltype(Handler(shared, std::move(*req)));
  if constexpr (zev_run_loop::detail::is_task<Answer>::value) {
    co_return respond<Command>(co_await Handler(shared, std::move(*req)));
  } else {
    co_return respond<Command>(Handler(shared, std::move(*req)));
  }
}

struct CommandEntry {
  std::string_view name;
  Runner run;
};

template <class Command, auto Handler>
constexpr CommandEntry command() {
  return {Command::name, &run<Command, Handler>};
}

// A global setting read from the file (`Field`) or changed in it to the request's `RequestField`.
template <class Command, auto Field>
constexpr CommandEntry get_setting_command() {
  return command<Command, get_setting<Command, Field>>();
}
template <class Command, auto RequestField, auto Field>
constexpr CommandEntry set_setting_command() {
  return command<Command, set_setting<Command, RequestField, Field>>();
}

// Every device command, by name: adding one is a line here (and its handler above).
constexpr std::array kCommands = {
    command<GetTelemetry, get_telemetry>(),
    command<SetTelemetryVisible, show_telemetry>(),
    command<ResetTelemetryMaxima, reset_maxima>(),
    command<GetGainLink, get_gain_link>(),
    command<SetGainLink, set_gain_link>(),
    command<GetOversampling, get_oversampling>(),
    command<SetOversampling, set_oversampling>(),
    command<GetActivePreset, get_active_preset>(),
    command<SetActivePreset, set_active_preset>(),
    get_setting_command<GetFrameRate, &KestraneGlobalSettings::frame_rate>(),
    set_setting_command<SetFrameRate, &SetFrameRate::Request::frame_rate, &KestraneGlobalSettings::frame_rate>(),
    get_setting_command<GetControlsVisibility, &KestraneGlobalSettings::controls_visibility>(),
    set_setting_command<SetControlsVisibility, &SetControlsVisibility::Request::visibility,
                        &KestraneGlobalSettings::controls_visibility>(),
    get_setting_command<GetHoverHelp, &KestraneGlobalSettings::hover_help>(),
    set_setting_command<SetHoverHelp, &SetHoverHelp::Request::hover_help, &KestraneGlobalSettings::hover_help>(),
    get_setting_command<GetPresetChangeZarnAdjust, &KestraneGlobalSettings::preset_change_zarn_adjust_enabled>(),
    set_setting_command<SetPresetChangeZarnAdjust,
                        &SetPresetChangeZarnAdjust::Request::preset_change_zarn_adjust_enabled,
                        &KestraneGlobalSettings::preset_change_zarn_adjust_enabled>(),
    command<GetDiagnosticSettings, get_diagnostic_settings>(),
    command<SetDiagnosticSettings, set_diagnostic_settings>(),
    command<GetLanguageSettings, get_language_settings>(),
    command<SetLanguageSettings, set_language_settings>(),
    command<ListUserPresets, list_user_presets>(),
    command<SaveUserPreset, save_user_preset>(),
    command<OverwriteUserPreset, overwrite_user_preset>(),
    command<RenameUserPreset, rename_user_preset>(),
    command<DeleteUserPreset, delete_user_preset>(),
    command<OpenHelpDocument, open_help_document>(),
    command<OpenProductPage, open_product_page>(),
    command<GenerateSupportFile, generate_support_file>(),
};

static_assert(std::ranges::all_of(kDeviceCommandNames,
                                  [](std::string_view name) {
                                    return std::ranges::count(kCommands, name, &CommandEntry::name) == 1;
                                  }) &&
                  kCommands.size() == kDeviceCommandNames.size(),
              "every device command has exactly one handler");

zev_run_loop::Task<Response> unsupported(std::string id) {
  TESK_LOG_WARN(kCommandsLogTarget, "unsupported device request {}", id);
  co_return std::unexpected(KalvorError(ErrorCode::Unimplemented,
                                        fmt::format("Device request {} is not supported by KestraneEditControl", id)));
}

zev_run_loop::Task<Response> run_command(SharedPtr shared, DeviceCommandRequest request) {
  const auto entry = std::ranges::find(kCommands, request.request_id, &CommandEntry::name);
  if (entry != kCommands.end()) return entry->run(std::move(shared), std::move(request));
  return unsupported(std::move(request.request_id));
}

}  // namespace

const marrowick_help_document::EmbeddedHelpDocument& kestrane_help_document() {
  static const marrowick_help_document::EmbeddedHelpDocument guide{"Kestrane", kestrane_web_ui::help_files()};
  return guide;
}

OversamplingResult build_oversampling_result(const OversamplingSettings& stored) {
  const auto options = oversampling_options();
  OversamplingResult result;
  for (const auto& mode : options.modes) {
    result.metadata.modes.push_back({std::string(mode.key), std::string(mode.label)});
  }
  result.metadata.default_state = OversamplingState{std::string(options.default_mode), options.default_factor,
                                                    options.default_filter_order, options.default_adaa_enabled};
  result.metadata.filter_orders.assign(options.filter_orders.begin(), options.filter_orders.end());
  const std::string_view mode = stored.mode == 0 ? "off" : stored.mode == 2 ? "quality" : "balanced";
  const std::uint32_t factor = stored.mode == 0 ? 1 : stored.mode == 2 ? 16 : 4;
  result.state = OversamplingState{std::string(mode), factor, stored.filter_order, stored.adaa_enabled};
  return result;
}

zev_run_loop::Task<Result<DeviceCommandResponse>> KestraneEditControl::handle_request(DeviceCommandRequest request) {
  // The task holds the shared state itself: it may outlive this edit control.
  return run_command(shared_, std::move(request));
}

}  // namespace kestrane_core_device
