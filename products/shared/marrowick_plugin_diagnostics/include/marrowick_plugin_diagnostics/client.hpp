// Diagnostics of the plug-in process: whether error reports leave the process, the
// diagnostic session and instance lines, and which thread is the plug-in main thread.
//
// One process-wide client serves every instance:
//
//     auto& diagnostics = marrowick_plugin_diagnostics::DiagnosticsClient::process();
//     diagnostics.begin_diagnostic_session(context, settings.crash_reporting_consent);
//     InstanceDiagnostics instance = diagnostics.report_instance_created(context);
//     ...
//     diagnostics.end_diagnostic_session();               // once per begun instance
//
// Reporting runs only while an instance is alive, the user consented (or the build is a
// beta build), the host is no test or validator host, KESTRANE_SENTRY is not "0" and the
// build's endpoint parses. Tests build their own client with their own hooks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform_error_report/client.hpp>
#include <tesk_clap_adapter/host_context.hpp>
#include <tesk_log/log.hpp>

#include <kalvor_sync/poisonable_mutex.hpp>

#include "marrowick_plugin_diagnostics/config.hpp"
#include "marrowick_plugin_diagnostics/gui_reports.hpp"
#include "marrowick_plugin_diagnostics/session.hpp"

namespace marrowick_plugin_diagnostics {

inline constexpr std::string_view client_log_target = "marrowick_plugin_diagnostics::client";
inline constexpr std::string_view gui_reports_log_target = "marrowick_plugin_diagnostics::gui_reports";

inline constexpr std::chrono::milliseconds reporting_close_timeout{200};

// What the client reaches outside itself; tests replace any of them.
struct DiagnosticsHooks {
  std::function<bool(tesk_log::Level, std::string_view target)> log_enabled = &tesk_log::log_level_enabled;
  std::function<void(tesk_log::Level, std::string_view target, std::string_view message)> log_write = &tesk_log::log;
  // The variable's bytes, nothing when unset.
  std::function<std::optional<std::string>(const char* name)> read_environment;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<std::shared_ptr<platform_error_report::Client>(platform_error_report::ClientOptions)>
      start_reporting = &platform_error_report::Client::start;
};

struct DiagnosticsState {
  std::optional<tesk_clap_adapter::HostContext> session_info;
  std::shared_ptr<platform_error_report::Client> reporting_client;
  std::uint64_t instance_count = 0;
  std::uint64_t session_epoch = 0;
  bool opted_out = true;
  bool default_disabled = false;
};

struct MainThreadTracking {
  std::vector<std::string> reported_codes;
  std::optional<std::uint64_t> attached_thread;
  std::uint64_t attach_count = 0;
};

// The options the reporting client starts with.
platform_error_report::ClientOptions reporting_options(const DiagnosticsConfig& config);

class DiagnosticsClient {
 public:
  explicit DiagnosticsClient(DiagnosticsConfig config, DiagnosticsHooks hooks = {});
  ~DiagnosticsClient();
  DiagnosticsClient(const DiagnosticsClient&) = delete;
  DiagnosticsClient& operator=(const DiagnosticsClient&) = delete;

  // The process-wide client with this build's configuration; never destroyed.
  static DiagnosticsClient& process();

  const DiagnosticsConfig& config() const noexcept { return config_; }

  // --- crash-reporting control ---
  void set_crash_reporting_opt_out(bool opted_out) noexcept;
  bool is_crash_reporting_suppressed() noexcept;
  // The kill switch: default_disabled, or the variable holds exactly "0".
  bool crash_reporting_env_disabled(std::string_view variable, std::string_view product_name,
                                    bool default_disabled) noexcept;
  // The running reporting client, if any (for captures and for tests).
  std::shared_ptr<platform_error_report::Client> reporting_client() noexcept;

  // --- sessions and instances ---
  // Consent as the settings hold it; absent (no settings, unreadable file) counts as none.
  void begin_diagnostic_session(const tesk_clap_adapter::HostContext& host_info,
                                std::optional<bool> crash_reporting_consent) noexcept;
  InstanceDiagnostics report_instance_created(const tesk_clap_adapter::HostContext& host_info);
  void end_diagnostic_session() noexcept;
  const std::string& make_diagnostic_session_id();

  // --- main-thread tracking ---
  void attach_plugin_main_thread() noexcept;
  void detach_plugin_main_thread() noexcept;
  void reset_main_thread_tracking() noexcept;
  // The violation message when the calling thread is not the attached main thread.
  std::optional<std::string> report_main_thread_violation(std::string_view api,
                                                          const tesk_clap_adapter::HostContext& host_info) noexcept;

  // --- editor reports (gui_reports.cpp) ---
  // The web UI's built script names, one per line, as the product's embedded archive names
  // them (they carry content hashes, so the product reads them from the archive at start).
  void set_known_asset_names(std::string names);
  std::string known_asset_names() const;
  void report_gui_failure(const InstanceDiagnostics& instance, GuiFailureKind kind, std::string_view stage,
                          const tesk_clap_adapter::PluginError& reason) noexcept;
  void report_page_event(const InstanceDiagnostics& instance, const PageReport& report, PageLoadStage stage,
                         std::uint64_t elapsed_ms) noexcept;
  // Whether the text of a record at this level and target would be written.
  bool log_enabled(tesk_log::Level level, std::string_view target) const { return hooks_.log_enabled(level, target); }
  void log_line(tesk_log::Level level, std::string_view target, std::string_view message) const {
    hooks_.log_write(level, target, message);
  }

 private:
  using StateLock = kalvor_sync::PoisonableMutex<DiagnosticsState>;
  using TrackingLock = kalvor_sync::PoisonableMutex<MainThreadTracking>;

  std::optional<StateLock::Guard> lock_diagnostics_state();
  std::optional<TrackingLock::Guard> lock_main_thread_tracking();
  // Whether this host turned diagnostics off (a validation or scan host); a poisoned state
  // lock reads as not off.
  bool disabled_by_default();
  void reconcile_crash_reporting(DiagnosticsState& state);
  bool close_reporting_client(std::shared_ptr<platform_error_report::Client> client);
  void set_session_scope_tags(platform_error_report::Scope& scope, const DiagnosticsState& state);
  void emit_violation(MainThreadTracking& tracking, std::string_view code, std::string_view api,
                      const std::string& message, std::uint64_t current, std::optional<std::uint64_t> expected,
                      std::optional<HostTagValues> tag_values);

  template <class... Args>
  void log(tesk_log::Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (hooks_.log_enabled(level, target)) {
      hooks_.log_write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
  }

  std::once_flag session_id_once_;
  std::string diagnostic_session_id_;
  StateLock state_{"Sentry state mutex"};
  TrackingLock main_thread_{"main thread diagnostics state mutex"};
  std::atomic<std::uint64_t> next_instance_number_{1};
  DiagnosticsConfig config_;
  DiagnosticsHooks hooks_;
  // Bit set of the GUI failure kinds sent, and events sent per page report code; for the
  // whole process, never reset.
  mutable std::mutex known_asset_names_mutex_;
  std::string known_asset_names_;
  std::atomic<std::uint8_t> gui_failure_kinds_reported_{0};
  std::array<std::atomic<std::uint8_t>, 3> page_report_counts_{};
};

// The GUI main-thread check of the process-wide client: the violation text, or nothing.
std::optional<std::string> check_gui_main_thread(std::string_view api,
                                                 const tesk_clap_adapter::HostContext& host_info) noexcept;

// A process-unique, never reused number of the calling thread (the first thread asking is 1).
std::uint64_t current_thread_number() noexcept;
// "ThreadId(7)".
std::string thread_id_text(std::uint64_t id);

}  // namespace marrowick_plugin_diagnostics
