// The product's device commands: one branch per "kestrane." command. Device state is read
// and changed at once; files, the launcher and the support archive are worker-pool jobs
// that the command's task awaits without blocking the GUI thread.
#include <chrono>
#include <exception>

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

constexpr std::string_view kLogTarget = "kestrane_core_device::commands";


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

zev_run_loop::Task<Result<void>> persist_presets(SharedPtr shared, std::vector<UserPreset> presets) {
  co_return flatten_void(co_await marrowick_user_presets::persist_user_presets(shared->presets(), std::move(presets)));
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

// A poll of a page at rest: it looks at the telemetry every step on the run loop until the
// telemetry changes what the page shows. Without a run loop to wait on it answers at once.
zev_run_loop::Task<Response> wait_for_telemetry(SharedPtr shared, std::uint64_t after, float quiet_db) {
  auto& telemetry = *shared->telemetry();
  auto wait = TelemetryWait::begin(telemetry, after, quiet_db, TelemetryClock::now());
  if (!wait) co_return std::unexpected(telemetry_error(wait.error()));
  auto local = zev_run_loop::RunLoop::current_local();
  for (;;) {
    auto answer = wait->check(telemetry, TelemetryClock::now());
    if (!answer) co_return std::unexpected(telemetry_error(answer.error()));
    if (*answer) co_return pack_device_response<GetTelemetry>(std::move(**answer));
    if (!local) {
      auto poll = poll_telemetry_frame(telemetry, after);
      if (!poll) co_return std::unexpected(telemetry_error(poll.error()));
      co_return pack_device_response<GetTelemetry>(std::move(*poll));
    }
    co_await zev_run_loop::sleep_for(*local, kTelemetryWaitStep);
  }
}

// Opens the request with the command's own unpack; `body` takes the record and answers.
#define KESTRANE_UNPACK(Command, record)                                        \
  auto record##_opened = unpack_device_request<Command>(std::move(request));    \
  if (!record##_opened) co_return std::unexpected(std::move(record##_opened.error())); \
  [[maybe_unused]] auto record = std::move(*record##_opened)

zev_run_loop::Task<Response> run_command(SharedPtr shared, DeviceCommandRequest request) {
  const std::string id = request.request_id;
  auto& device = *shared;

  // --- telemetry
  if (id == GetTelemetry::name) {
    KESTRANE_UNPACK(GetTelemetry, req);
    if (req.after && req.quiet_db) co_return co_await wait_for_telemetry(shared, *req.after, *req.quiet_db);
    auto poll = poll_telemetry_frame(*device.telemetry(), req.after);
    if (!poll) co_return std::unexpected(telemetry_error(poll.error()));
    co_return pack_device_response<GetTelemetry>(std::move(*poll));
  }
  if (id == SetTelemetryVisible::name) {
    KESTRANE_UNPACK(SetTelemetryVisible, req);
    if (auto set = set_telemetry_visible(*device.telemetry(), req.visible); !set) {
      co_return std::unexpected(telemetry_error(set.error()));
    }
    device.notify(sync_device::Custom{std::make_shared<EditorVisibilityEvent>(req.visible)});
    co_return pack_device_response<SetTelemetryVisible>({});
  }
  if (id == ResetTelemetryMaxima::name) {
    KESTRANE_UNPACK(ResetTelemetryMaxima, req);
    if (auto reset = reset_telemetry_maxima(*device.telemetry()); !reset) {
      co_return std::unexpected(telemetry_error(reset.error()));
    }
    co_return pack_device_response<ResetTelemetryMaxima>({});
  }

  // --- gain link
  if (id == GetGainLink::name) {
    KESTRANE_UNPACK(GetGainLink, req);
    co_return pack_device_response<GetGainLink>(device.gain_link_mode());
  }
  if (id == SetGainLink::name) {
    KESTRANE_UNPACK(SetGainLink, req);
    device.set_gain_link_mode(req.mode);
    co_return pack_device_response<SetGainLink>(device.gain_link_mode());
  }

  // --- oversampling
  if (id == GetOversampling::name) {
    KESTRANE_UNPACK(GetOversampling, req);
    co_return pack_device_response<GetOversampling>(build_oversampling_result(device.oversampling_settings()));
  }
  if (id == SetOversampling::name) {
    KESTRANE_UNPACK(SetOversampling, req);
    OversamplingSettings next = device.oversampling_settings();
    if (req.mode) {
      auto mode = parse_oversampling_mode(*req.mode);
      if (!mode) co_return std::unexpected(KalvorError(ErrorCode::InvalidArgument, mode.error().message));
      next.mode = *mode;
    }
    if (req.filter_order) {
      if (auto order = validate_filter_order(*req.filter_order); !order) {
        co_return std::unexpected(KalvorError(ErrorCode::InvalidArgument, order.error().message));
      }
      next.filter_order = *req.filter_order;
    }
    if (req.adaa_enabled) next.adaa_enabled = *req.adaa_enabled;
    next.custom_factor = 8;
    auto changed = device.store_oversampling_settings(next);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    if (*changed) device.notify_property_changed(kOversamplingProperty);
    co_return pack_device_response<SetOversampling>(build_oversampling_result(device.oversampling_settings()));
  }

  // --- active preset
  if (id == GetActivePreset::name) {
    KESTRANE_UNPACK(GetActivePreset, req);
    co_return respond<GetActivePreset>(device.active_preset_state());
  }
  if (id == SetActivePreset::name) {
    KESTRANE_UNPACK(SetActivePreset, req);
    if (auto set = device.set_active_preset(std::move(req.preset_id), std::move(req.name), true); !set) {
      co_return std::unexpected(std::move(set.error()));
    }
    co_return respond<SetActivePreset>(device.active_preset_state());
  }

  // --- global settings
  if (id == GetFrameRate::name) {
    KESTRANE_UNPACK(GetFrameRate, req);
    auto settings = co_await load_settings();
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<GetFrameRate>(settings->frame_rate);
  }
  // Every settings set command loads, changes and saves the file in one job under the process's
  // settings lock, so commands sent together (a page changes frame rate, hover help and language
  // within a moment) each see the file as the one before left it. The change goes to the job
  // straight from here: passed through a task of its own, a capture that is not trivially copied
  // was freed twice in g++ 12's build.
  if (id == SetFrameRate::name) {
    KESTRANE_UNPACK(SetFrameRate, req);
    auto settings = flatten(co_await update_global_settings([req](KestraneGlobalSettings& s) -> Result<void> {
      s.frame_rate = req.frame_rate;
      return {};
    }));
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<SetFrameRate>(settings->frame_rate);
  }
  if (id == GetControlsVisibility::name) {
    KESTRANE_UNPACK(GetControlsVisibility, req);
    auto settings = co_await load_settings();
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<GetControlsVisibility>(settings->controls_visibility);
  }
  if (id == SetControlsVisibility::name) {
    KESTRANE_UNPACK(SetControlsVisibility, req);
    auto settings = flatten(co_await update_global_settings([req](KestraneGlobalSettings& s) -> Result<void> {
      s.controls_visibility = req.visibility;
      return {};
    }));
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<SetControlsVisibility>(settings->controls_visibility);
  }
  if (id == GetHoverHelp::name) {
    KESTRANE_UNPACK(GetHoverHelp, req);
    auto settings = co_await load_settings();
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<GetHoverHelp>(settings->hover_help);
  }
  if (id == SetHoverHelp::name) {
    KESTRANE_UNPACK(SetHoverHelp, req);
    auto settings = flatten(co_await update_global_settings([req](KestraneGlobalSettings& s) -> Result<void> {
      s.hover_help = req.hover_help;
      return {};
    }));
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<SetHoverHelp>(settings->hover_help);
  }
  if (id == GetPresetChangeZarnAdjust::name) {
    KESTRANE_UNPACK(GetPresetChangeZarnAdjust, req);
    auto settings = co_await load_settings();
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<GetPresetChangeZarnAdjust>(settings->preset_change_zarn_adjust_enabled);
  }
  if (id == SetPresetChangeZarnAdjust::name) {
    KESTRANE_UNPACK(SetPresetChangeZarnAdjust, req);
    auto settings = flatten(co_await update_global_settings([req](KestraneGlobalSettings& s) -> Result<void> {
      s.preset_change_zarn_adjust_enabled = req.preset_change_zarn_adjust_enabled;
      return {};
    }));
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<SetPresetChangeZarnAdjust>(settings->preset_change_zarn_adjust_enabled);
  }
  if (id == GetDiagnosticSettings::name) {
    KESTRANE_UNPACK(GetDiagnosticSettings, req);
    auto settings = co_await load_settings();
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    const auto consent = settings->diagnostics.crash_reporting_consent;
    device.notify(sync_device::Custom{std::make_shared<DiagnosticSettingsEvent>(consent)});
    co_return pack_device_response<GetDiagnosticSettings>(consent);
  }
  if (id == SetDiagnosticSettings::name) {
    KESTRANE_UNPACK(SetDiagnosticSettings, req);
    auto settings = flatten(co_await update_global_settings([req](KestraneGlobalSettings& s) -> Result<void> {
      s.diagnostics.crash_reporting_consent = req.crash_reporting_consent;
      return {};
    }));
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    const auto consent = settings->diagnostics.crash_reporting_consent;
    device.notify(sync_device::Custom{std::make_shared<DiagnosticSettingsEvent>(consent)});
    co_return pack_device_response<SetDiagnosticSettings>(consent);
  }
  if (id == GetLanguageSettings::name) {
    KESTRANE_UNPACK(GetLanguageSettings, req);
    auto settings = co_await load_settings();
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<GetLanguageSettings>(language_result(settings->language));
  }
  if (id == SetLanguageSettings::name) {
    KESTRANE_UNPACK(SetLanguageSettings, req);
    auto language = parse_language_setting(req.language);
    if (!language) co_return std::unexpected(std::move(language.error()));
    auto settings = flatten(co_await update_global_settings([language = *language](KestraneGlobalSettings& s) -> Result<void> {
      s.language = language;
      return {};
    }));
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return pack_device_response<SetLanguageSettings>(language_result(settings->language));
  }

  // --- user presets
  if (id == ListUserPresets::name) {
    KESTRANE_UNPACK(ListUserPresets, req);
    co_return respond<ListUserPresets>(co_await reload_presets(shared));
  }
  if (id == SaveUserPreset::name) {
    KESTRANE_UNPACK(SaveUserPreset, req);
    auto values = req.values.validated();
    if (!values) co_return std::unexpected(std::move(values.error()));
    auto list = co_await reload_presets(shared);
    if (!list) co_return std::unexpected(std::move(list.error()));
    auto new_id = marrowick_user_presets::create_user_preset(*list, req.name, *values, now_millis());
    if (!new_id) co_return std::unexpected(std::move(new_id.error()));
    if (auto saved = co_await persist_presets(shared, *list); !saved) co_return std::unexpected(std::move(saved.error()));
    if (auto selected = select_user_preset(device, *list, *new_id); !selected) {
      co_return std::unexpected(std::move(selected.error()));
    }
    co_return pack_device_response<SaveUserPreset>(SaveUserPresetResult{std::move(*new_id), std::move(*list)});
  }
  if (id == OverwriteUserPreset::name) {
    KESTRANE_UNPACK(OverwriteUserPreset, req);
    auto values = req.values.validated();
    if (!values) co_return std::unexpected(std::move(values.error()));
    auto list = co_await reload_presets(shared);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (auto changed = marrowick_user_presets::overwrite_user_preset(*list, req.preset_id, *values); !changed) {
      co_return std::unexpected(std::move(changed.error()));
    }
    if (auto saved = co_await persist_presets(shared, *list); !saved) co_return std::unexpected(std::move(saved.error()));
    if (auto selected = select_user_preset(device, *list, req.preset_id); !selected) {
      co_return std::unexpected(std::move(selected.error()));
    }
    co_return pack_device_response<OverwriteUserPreset>(std::move(*list));
  }
  if (id == RenameUserPreset::name) {
    KESTRANE_UNPACK(RenameUserPreset, req);
    auto list = co_await reload_presets(shared);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (auto changed = marrowick_user_presets::rename_user_preset(*list, req.preset_id, req.name); !changed) {
      co_return std::unexpected(std::move(changed.error()));
    }
    if (auto saved = co_await persist_presets(shared, *list); !saved) co_return std::unexpected(std::move(saved.error()));
    auto active = device.active_preset_state();
    if (!active) co_return std::unexpected(std::move(active.error()));
    if (active->preset_id == req.preset_id) {
      if (auto selected = select_user_preset(device, *list, req.preset_id); !selected) {
        co_return std::unexpected(std::move(selected.error()));
      }
    }
    co_return pack_device_response<RenameUserPreset>(std::move(*list));
  }
  if (id == DeleteUserPreset::name) {
    KESTRANE_UNPACK(DeleteUserPreset, req);
    auto list = co_await reload_presets(shared);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (auto changed = marrowick_user_presets::delete_user_preset(*list, req.preset_id); !changed) {
      co_return std::unexpected(std::move(changed.error()));
    }
    if (auto saved = co_await persist_presets(shared, *list); !saved) co_return std::unexpected(std::move(saved.error()));
    co_return pack_device_response<DeleteUserPreset>(std::move(*list));
  }

  // --- support actions
  if (id == OpenHelpDocument::name) {
    KESTRANE_UNPACK(OpenHelpDocument, req);
    const std::string page(marrowick_help_document::file_name(req.locale));
    auto section = marrowick_help_document::parse_section(
        req.section ? std::optional<std::string_view>(*req.section) : std::nullopt);
    if (!section) co_return std::unexpected(std::move(section.error()));
    const auto& services = device.command_services();
    auto guide = services.help_document ? *services.help_document : kestrane_help_document();
    auto opened = job_result(co_await submit_open_help_job(guide, page, std::move(*section), launcher_of(device)));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return pack_device_response<OpenHelpDocument>({});
  }
  if (id == OpenProductPage::name) {
    KESTRANE_UNPACK(OpenProductPage, req);
    auto opened = job_result(co_await submit_open_product_page_job(launcher_of(device)));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return pack_device_response<OpenProductPage>({});
  }
  if (id == GenerateSupportFile::name) {
    KESTRANE_UNPACK(GenerateSupportFile, req);
    auto written = job_result(co_await submit_support_file_job(launcher_of(device)));
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return pack_device_response<GenerateSupportFile>({});
  }

  TESK_LOG_WARN(kLogTarget, "unsupported device request {}", id);
  co_return std::unexpected(KalvorError(ErrorCode::Unimplemented,
                                        fmt::format("Device request {} is not supported by KestraneEditControl", id)));
}

#undef KESTRANE_UNPACK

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
