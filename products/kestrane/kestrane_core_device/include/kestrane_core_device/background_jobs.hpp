// Everything the device does with files, folders and other applications, as jobs on the
// process-wide worker pool: settings and preset load and save, the help pages, the support
// archive and the product page. A command task submits a job, awaits its handle and turns
// the result into its reply; nothing here runs on the host's GUI thread.
//
//     auto job = kestrane_core_device::submit_open_help_job(kKestraneHelpDocument, "de.html", section);
//     auto opened = co_await std::move(job);   // std::expected<JobResult, JobError>
//
// Jobs capture their inputs by value. Dropping a handle before a worker has taken its job
// withdraws the job (it never runs); a job already running finishes and its result is
// discarded. Failures come back as values; no job logs its own failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvor_error/error.hpp"
#include "kalvor_worker_pool/worker_pool.hpp"
#include "kestrane_core_device/global_settings.hpp"
#include "marrowick_help_document/help_document.hpp"
#include "marrowick_support_file/support_file.hpp"
#include "marrowick_user_presets/file.hpp"
#include "marrowick_user_presets/library.hpp"
#include "platform_os/launcher.hpp"

namespace kestrane_core_device {

inline constexpr std::string_view kKestraneProductPageUrl = "https://www.marrowick.com/kestrane";
inline constexpr std::string_view kKestraneProductName = "Kestrane";
inline constexpr std::string_view kHostReportsDirVariable = "KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR";

using JobResult = std::expected<void, kalvor_error::KalvorError>;

// The handle of one background job: awaitable like the pool's handle (a
// kalvor_sync::Wakeable), and withdrawing its job when dropped before the job has started.
template <class T>
class BackgroundJob {
 public:
  enum class Stage : std::uint8_t { Queued, Running, Withdrawn };
  using Claim = std::shared_ptr<std::atomic<Stage>>;

  BackgroundJob(kalvor_worker_pool::JobHandle<std::optional<T>> handle, Claim claim)
      : handle_(std::move(handle)), claim_(std::move(claim)) {}
  BackgroundJob(BackgroundJob&&) noexcept = default;
  BackgroundJob& operator=(BackgroundJob&&) noexcept = default;
  ~BackgroundJob() {
    if (claim_) {
      Stage queued = Stage::Queued;
      claim_->compare_exchange_strong(queued, Stage::Withdrawn, std::memory_order_acq_rel);
    }
  }

  bool is_ready() const { return handle_.is_ready(); }
  void set_waker(std::function<void()> waker) { handle_.set_waker(std::move(waker)); }
  std::expected<T, kalvor_worker_pool::JobError> take() {
    auto outcome = handle_.take();
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (!*outcome) {
      return std::unexpected(kalvor_worker_pool::JobError{kalvor_worker_pool::JobErrorKind::Dropped,
                                                          kalvor_worker_pool::kDroppedMessage, {}});
    }
    return std::move(**outcome);
  }

 private:
  kalvor_worker_pool::JobHandle<std::optional<T>> handle_;
  Claim claim_;
};

// Queues `work` on the pool (the process-wide one unless given) under the withdrawal rule above.
template <class F>
auto submit_background_job(F work, const kalvor_worker_pool::Pool& pool = kalvor_worker_pool::Pool::shared())
    -> BackgroundJob<std::invoke_result_t<F&&>> {
  using T = std::invoke_result_t<F&&>;
  using Stage = typename BackgroundJob<T>::Stage;
  auto claim = std::make_shared<std::atomic<Stage>>(Stage::Queued);
  auto handle = pool.spawn([claim, work = std::move(work)]() mutable -> std::optional<T> {
    Stage queued = Stage::Queued;
    if (!claim->compare_exchange_strong(queued, Stage::Running, std::memory_order_acq_rel)) return std::nullopt;
    return std::move(work)();
  });
  return BackgroundJob<T>(std::move(handle), std::move(claim));
}

// ---- the seven jobs ----------------------------------------------------------------

BackgroundJob<KestraneGlobalSettings> submit_load_settings_job();
BackgroundJob<JobResult> submit_save_settings_job(KestraneGlobalSettings settings);
BackgroundJob<std::vector<marrowick_user_presets::UserPreset>> submit_load_presets_job(
    std::filesystem::path path, marrowick_user_presets::UserPresetFileLocation location);
BackgroundJob<JobResult> submit_save_presets_job(std::filesystem::path path,
                                                 marrowick_user_presets::UserPresetFileLocation location,
                                                 std::vector<marrowick_user_presets::UserPreset> presets);
BackgroundJob<JobResult> submit_open_product_page_job(
    std::shared_ptr<platform_os::Launcher> launcher = platform_os::system_launcher());
// The page comes from marrowick_help_document::file_name and the section has passed
// parse_section before submission.
BackgroundJob<JobResult> submit_open_help_job(
    marrowick_help_document::EmbeddedHelpDocument bundle, std::string page, std::optional<std::string> section,
    std::shared_ptr<platform_os::Launcher> launcher = platform_os::system_launcher());
BackgroundJob<JobResult> submit_support_file_job(
    std::shared_ptr<platform_os::Launcher> launcher = platform_os::system_launcher());

// ---- the job bodies (blocking) -----------------------------------------------------

// Opens the product page and waits for the launcher. INTERNAL
// "Failed to open Kestrane product page: {url}: {error}".
JobResult run_open_product_page_job(platform_os::Launcher& launcher);

// Writes the guide and opens the page (or its redirect page), waiting for the launcher.
// INTERNAL "Failed to extract {product} user guide: {error}" or
// "Failed to open {product} user guide: {path}: {error}".
JobResult run_open_help_job(const marrowick_help_document::EmbeddedHelpDocument& bundle, std::string_view page,
                            const std::optional<std::string>& section, platform_os::Launcher& launcher);

// Writes the support archive and reveals its folder, waiting for the launcher, so that a
// folder no file manager opened is reported. The archive's errors pass unchanged; a failure
// to reveal it is INTERNAL "Failed to open Kestrane support file folder: {archive}: {error}"
// (the archive stays; the page names it to the user).
JobResult run_support_file_job(platform_os::Launcher& launcher,
                               const marrowick_support_file::SupportFileOptions& options = {});

// The product's support archive: <user cache folder>/Marrowick/Kestrane/Support/Kestrane Support.zip
// (XDG_CACHE_HOME, else ~/.cache; marrowick_support_file::support_file_folder).
std::expected<std::filesystem::path, kalvor_error::KalvorError> create_kestrane_support_file(
    const marrowick_support_file::SupportFileOptions& options = {});

// Opens the folder holding `path` (the path itself when it has no parent) and waits for the
// launcher's answer.
std::expected<void, platform_os::OsError> open_parent_folder(const std::filesystem::path& path,
                                                             platform_os::Launcher& launcher);

}  // namespace kestrane_core_device
