/*
 * Runs the plug-in's blocking work, such as settings and preset files, the product page, the user
 * guide and the support file, as background jobs. Each submit function packs its arguments into a
 * closure that owns them and hands it to submit_background_job; the closure then calls the
 * blocking function. The run functions defined here borrow their arguments and hold no state
 * between calls, so they can also be called directly on a thread that may block. A failure comes
 * back as the error of the result.
 */
#include "kestrane_core_device/background_jobs.hpp"

#include <fmt/format.h>

#include "tesk_log/log.hpp"

namespace kestrane_core_device {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kJobsLogTarget = "kestrane_core_device::jobs";
using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;

// Wraps the text so that a caller can return it directly as a failed result. The code becomes
// Internal whatever the cause was, so the cause survives only as far as the message spells it out.
std::unexpected<KalvorError> internal(std::string message) {
  return std::unexpected(KalvorError(ErrorCode::Internal, std::move(message)));
}

}  // namespace

BackgroundJob<KestraneGlobalSettings> submit_load_settings_job() {
  return submit_background_job([] { return load_kestrane_global_settings_blocking(); });
}

BackgroundJob<JobResult> submit_save_settings_job(KestraneGlobalSettings settings) {
  // The closure owns the settings, so the caller's object may change or go away before the job
  // runs.
  return submit_background_job([settings = std::move(settings)] { return run_save_settings_job(settings); });
}

BackgroundJob<std::vector<marrowick_user_presets::UserPreset>> submit_load_presets_job(
    fs::path path, marrowick_user_presets::UserPresetFileLocation location) {
  return submit_background_job([path = std::move(path), location = std::move(location)] {
    return marrowick_user_presets::load_user_preset_file(path, location);
  });
}

// The presets are taken by value: the job writes the list as it was at submission, and later edits
// need another save.
BackgroundJob<JobResult> submit_save_presets_job(fs::path path, marrowick_user_presets::UserPresetFileLocation location,
                                                 std::vector<marrowick_user_presets::UserPreset> presets) {
  return submit_background_job(
      [path = std::move(path), location = std::move(location), presets = std::move(presets)]() -> JobResult {
        return marrowick_user_presets::save_user_preset_file(path, location, presets);
      });
}

BackgroundJob<JobResult> submit_open_product_page_job(std::shared_ptr<platform_os::Launcher> launcher) {
  // The captured shared_ptr keeps the launcher alive until the job is done with it. It is
  // dereferenced without a check, so it must not be null.
  return submit_background_job([launcher = std::move(launcher)] { return run_open_product_page_job(*launcher); });
}

BackgroundJob<JobResult> submit_open_help_job(marrowick_help_document::EmbeddedHelpDocument bundle, std::string page,
                                              std::optional<std::string> section,
                                              std::shared_ptr<platform_os::Launcher> launcher) {
  // run_open_help_job takes the page as a view and the section by reference; both point into
  // strings held by the closure, which outlives the call.
  return submit_background_job(
      [bundle, page = std::move(page), section = std::move(section), launcher = std::move(launcher)] {
        return run_open_help_job(bundle, page, section, *launcher);
      });
}

BackgroundJob<JobResult> submit_support_file_job(std::shared_ptr<platform_os::Launcher> launcher) {
  return submit_background_job([launcher = std::move(launcher)] { return run_support_file_job(*launcher); });
}

JobResult run_open_product_page_job(platform_os::Launcher& launcher) {
  if (auto opened = launcher.open_and_wait(kKestraneProductPageUrl); !opened) {
    return internal(fmt::format("Failed to open Kestrane product page: {}: {}", kKestraneProductPageUrl,
                                opened.error().display()));
  }
  return {};
}

JobResult run_open_help_job(const marrowick_help_document::EmbeddedHelpDocument& bundle, std::string_view page,
                            const std::optional<std::string>& section, platform_os::Launcher& launcher) {
  // The page must exist as a file before the launcher can open it, so a failure here returns
  // before the launcher is touched.
  auto target = bundle.materialize_target(page, section);
  if (!target) {
    // The pages are files written for the user: a failure to write them is in the log too.
    TESK_LOG_WARN(kJobsLogTarget, "{} user guide not written: {}", bundle.product_name, target.error().display());
    return internal(fmt::format("Failed to extract {} user guide: {}", bundle.product_name, target.error().display()));
  }
  if (auto opened = launcher.open_and_wait(target->string()); !opened) {
    return internal(fmt::format("Failed to open {} user guide: {}: {}", bundle.product_name, target->string(),
                                opened.error().display()));
  }
  return {};
}

std::expected<fs::path, KalvorError> create_kestrane_support_file(
    const marrowick_support_file::SupportFileOptions& options) {
  auto folder = marrowick_support_file::support_file_folder(kKestraneProductName);
  if (!folder) return std::unexpected(folder.error());
  return marrowick_support_file::write_support_file(
      marrowick_support_file::SupportFileRequest{*folder, {}, std::string(kKestraneProductName),
                                                 std::string(kHostReportsDirVariable)},
      options);
}

std::expected<void, platform_os::OsError> open_parent_folder(const fs::path& path, platform_os::Launcher& launcher) {
  // "/a/b/report.zip" gives "/a/b". A bare "report.zip" has no parent, so the path itself is
  // opened instead of an empty string.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  return launcher.open_and_wait(folder.string());
}

JobResult run_support_file_job(platform_os::Launcher& launcher,
                               const marrowick_support_file::SupportFileOptions& options) {
  auto archive = create_kestrane_support_file(options);
  if (!archive) {
    TESK_LOG_WARN(kJobsLogTarget, "Kestrane support file not written: {}", archive.error().message());
    // This error keeps its own code, whereas a launcher failure below becomes Internal.
    return std::unexpected(archive.error());
  }
  // The archive is already written here and stays on disk if the folder can't be opened, so the
  // message gives its full path.
  if (auto opened = open_parent_folder(*archive, launcher); !opened) {
    return internal(fmt::format("Failed to open Kestrane support file folder: {}: {}", archive->string(),
                                opened.error().display()));
  }
  return {};
}

}  // namespace kestrane_core_device
