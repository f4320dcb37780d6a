/*
 * Runs crash reporting for the process, counts plug-in instances and tracks which thread is the
 * plug-in's main thread. Beginning a session, ending one or changing the opt-out edits the shared
 * state under its lock and then calls reconcile_crash_reporting, which starts or closes the
 * reporting client to match. Attach and detach calls keep a second, separately locked record that
 * window calls are compared with, and mismatches pass through emit_violation. Where both locks are
 * needed, tracking is locked first and state second; new code must keep that order to avoid a
 * deadlock. Each begin needs a matching end.
 */
#include "marrowick_plugin_diagnostics/client.hpp"

#include <cstdlib>
#include <limits>

#include <platform_error_report/dsn.hpp>
#include <tesk_clap_adapter/host_text.hpp>

namespace marrowick_plugin_diagnostics {

using platform_error_report::Client;
using tesk_clap_adapter::HostContext;
using tesk_log::Level;

namespace {

// Each code is both the key for reporting a violation once and part of the event's fingerprint, so
// changing its text also changes how events are grouped.
constexpr std::string_view code_attach_mismatch = "clap.main_thread_attach_mismatch";
constexpr std::string_view code_detach_mismatch = "clap.main_thread_detach_mismatch";
constexpr std::string_view code_detach_without_attach = "clap.main_thread_detach_without_attach";
constexpr std::string_view code_gui_violation = "clap.main_thread_violation";

// Stops at the maximum instead of wrapping to 0, which would make a live session look as if it had
// no instances.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

std::optional<std::string> read_process_environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Starts at 1 and only grows, so a thread that has ended does not hand its number to a new one.
std::atomic<std::uint64_t> g_next_thread_number{1};

}  // namespace

// The number is drawn on a thread's first call and kept for that thread's life. Relaxed ordering
// is enough because the numbers only have to differ; they order no other memory.
std::uint64_t current_thread_number() noexcept {
  thread_local const std::uint64_t number = g_next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return number;
}

// Number 3 becomes "ThreadId(3)".
std::string thread_id_text(std::uint64_t id) { return fmt::format("ThreadId({})", id); }

platform_error_report::ClientOptions reporting_options(const DiagnosticsConfig& config) {
  platform_error_report::ClientOptions options;
  options.dsn = config.endpoint;
  options.release = config.release_name + "@" + config.plugin_version;
  options.environment = config.beta ? "beta" : "production";
  options.sample_rate = 1.0;
  options.max_breadcrumbs = 100;
  options.attach_stacktrace = true;
  options.enrichers = {platform_error_report::Enricher::AttachStacktrace, platform_error_report::Enricher::DebugImages,
                       platform_error_report::Enricher::Contexts, platform_error_report::Enricher::ProcessStacktrace};
  options.contexts = {.os = true, .runtime = true, .device = true};
  options.before_send = &scrub_event_before_send;
  options.shutdown_timeout = reporting_close_timeout;
  return options;
}

DiagnosticsClient::DiagnosticsClient(DiagnosticsConfig config, DiagnosticsHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {
  // An empty std::function throws when called, so a missing environment reader is replaced before
  // the kill switch can be read.
  if (!hooks_.read_environment) {
    hooks_.read_environment = &read_process_environment;
  }
}

DiagnosticsClient::~DiagnosticsClient() {
  // A client that goes away with reporting still running stops it the usual way.
  auto guard = state_.lock_ignoring_poison();
  // Works on a poisoned lock too, where lock_diagnostics_state would give up and leave the client
  // bound.
  if (auto client = std::move(guard->reporting_client)) {
    platform_error_report::unbind_current(client.get());
    client->close(reporting_close_timeout);
  }
}

// The instance is allocated once and never deleted, so its destructor does not run at process exit
// and late calls still find a live object.
DiagnosticsClient& DiagnosticsClient::process() {
  static DiagnosticsClient* const instance = new DiagnosticsClient(DiagnosticsConfig::build());
  return *instance;
}

// Returns the held lock, or none after logging when the mutex is poisoned. Callers must test the
// result before touching the state; the lock lasts as long as the returned guard.
std::optional<DiagnosticsClient::StateLock::Guard> DiagnosticsClient::lock_diagnostics_state() {
  auto guard = state_.lock();
  if (!guard) {
    log(Level::Error, client_log_target, "{} Sentry state mutex poisoned", config_.product_name);
    return std::nullopt;
  }
  return std::move(*guard);
}

// The same contract for the tracking record. Do not call this while holding the state lock,
// because emit_violation takes the two in the opposite order.
std::optional<DiagnosticsClient::TrackingLock::Guard> DiagnosticsClient::lock_main_thread_tracking() {
  auto guard = main_thread_.lock();
  if (!guard) {
    log(Level::Error, client_log_target, "{} main thread diagnostics state mutex poisoned", config_.product_name);
    return std::nullopt;
  }
  return std::move(*guard);
}

// ---------------------------------------------------------------------------------------
// Crash-reporting control

void DiagnosticsClient::set_crash_reporting_opt_out(bool opted_out) noexcept {
  // Nothing may escape a noexcept function, so a failure in locking, formatting or starting the
  // client ends as a log line.
  try {
    auto guard = lock_diagnostics_state();
    if (!guard) return;
    (*guard)->opted_out = opted_out;
    reconcile_crash_reporting(**guard);
  } catch (...) {
    log(Level::Error, client_log_target, "{} crash-reporting settings could not be applied", config_.product_name);
  }
}

// The caller must hold the state lock. Reporting is wanted while at least one instance lives and
// the user has not opted out, though a beta build ignores the opt-out. With two instances, the
// first end leaves the count at 1 and the client running; the second brings it to 0 and closes it.
// Repeated calls with nothing changed do no harm.
void DiagnosticsClient::reconcile_crash_reporting(DiagnosticsState& state) {
  const bool wanted_by_user = !state.opted_out || config_.beta;
  if (wanted_by_user && state.instance_count > 0) {
    if (state.reporting_client) {
      return;
    }
    // Consulted only when a client is about to start. Returning here stores nothing, so the next
    // reconcile tries again.
    if (crash_reporting_env_disabled(config_.kill_switch_variable, config_.product_name, state.default_disabled)) {
      return;
    }
    if (!platform_error_report::parse_dsn(config_.endpoint)) {
      log(Level::Error, client_log_target, "{} Sentry DSN is invalid", config_.product_name);
      return;
    }
    auto client = hooks_.start_reporting(reporting_options(config_));
    if (!client) {
      return;
    }
    platform_error_report::bind_current(client);
    // A client that is not enabled gets no tags and no log line, but it is still stored below, so
    // later calls do not start another.
    if (client->is_enabled()) {
      client->configure_scope([&](platform_error_report::Scope& scope) { set_session_scope_tags(scope, state); });
      log(Level::Info, client_log_target, "{} Sentry diagnostics enabled", config_.product_name);
    }
    state.reporting_client = std::move(client);
    return;
  }
  // The client is moved out of the state before closing, so the state no longer refers to it. The
  // state lock stays held meanwhile, and other callers wait until the close returns.
  if (auto client = std::move(state.reporting_client)) {
    state.reporting_client.reset();
    if (!close_reporting_client(std::move(client))) {
      log(Level::Warn, client_log_target, "{} Sentry diagnostics did not finish shutting down in time",
          config_.product_name);
    }
    log(Level::Info, client_log_target, "{} Sentry diagnostics disabled", config_.product_name);
  }
}

// Unbinds before closing, so the client is no longer the current one while it shuts down. False
// means it did not finish within the timeout.
bool DiagnosticsClient::close_reporting_client(std::shared_ptr<Client> client) {
  platform_error_report::unbind_current(client.get());
  return client->close(reporting_close_timeout);
}

// The variable can only switch reporting off. "0" gives true; "1" gives false unless
// default_disabled is already true, which no value can override. An unset or unreadable variable
// falls back to the default.
bool DiagnosticsClient::crash_reporting_env_disabled(std::string_view variable, std::string_view product_name,
                                                     bool default_disabled) noexcept {
  try {
    const std::optional<std::string> value = hooks_.read_environment(std::string(variable).c_str());
    if (!value) {
      return default_disabled;
    }
    // The lossy conversion changes the text only if it holds invalid UTF-8, so a difference from
    // the original reveals bad bytes.
    if (tesk_clap_adapter::to_utf8_lossy(*value) != *value) {
      log(Level::Error, client_log_target, "{} environment variable {} is not valid Unicode", product_name, variable);
      return default_disabled;
    }
    return default_disabled || *value == "0";
  } catch (...) {
    return default_disabled;
  }
}

// Answers true whenever the state cannot be read. Otherwise a client must exist, the host must not
// be disabled by default, and an opt-out counts only outside beta.
bool DiagnosticsClient::is_crash_reporting_suppressed() noexcept {
  try {
    auto guard = lock_diagnostics_state();
    if (!guard) return true;
    const DiagnosticsState& state = **guard;
    return !state.reporting_client || (state.opted_out && !config_.beta) || state.default_disabled;
  } catch (...) {
    return true;
  }
}

// Hands out shared ownership, so the object outlives the lock, though a reconcile on another
// thread may close it in the meantime.
std::shared_ptr<Client> DiagnosticsClient::reporting_client() noexcept {
  try {
    auto guard = lock_diagnostics_state();
    return guard ? (*guard)->reporting_client : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Sessions and instances

const std::string& DiagnosticsClient::make_diagnostic_session_id() {
  std::call_once(session_id_once_, [this] {
    const auto since_epoch = hooks_.now().time_since_epoch();
    std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock 250 ms before the epoch is logged as 250 and the id then ends in "-0", avoiding a
    // negative number.
    if (since_epoch.count() < 0) {
      log(Level::Error, client_log_target, "System clock predates Unix epoch: {}",
          fmt::format("the clock reads {} ms before 1970-01-01T00:00:00Z", -millis));
      millis = 0;
    }
    diagnostic_session_id_ = fmt::format("{}-{}", config_.session_id_prefix, millis);
  });
  return diagnostic_session_id_;
}

// Host data is stored before reconciling, since starting a client reads both default_disabled and
// session_info. The newest instance's host and consent replace the earlier ones, and missing
// consent counts as an opt-out.
void DiagnosticsClient::begin_diagnostic_session(const HostContext& host_info,
                                                 std::optional<bool> crash_reporting_consent) noexcept {
  try {
    auto guard = lock_diagnostics_state();
    if (!guard) return;
    DiagnosticsState& state = **guard;
    state.default_disabled = host_info.is_validation_or_scan_host();
    state.session_info = host_info;
    // Tested before the increment, so only the step from 0 to 1 opens a new epoch and writes the
    // header; a second instance joins the running session.
    if (state.instance_count == 0) {
      state.session_epoch = saturating_increment(state.session_epoch);
      if (hooks_.log_enabled(Level::Info, client_log_target)) {
        const HostTagValues values = host_tag_values(host_info);
        log(Level::Info, client_log_target,
            "{} session_header product={} stack={} plugin_version={} host={} host_version={} plugin_format={} "
            "target_os={} target_arch={} os_version={} diagnostic_session_id={} session_epoch={}",
            config_.product_name, config_.product_id, "tesk", config_.plugin_version, values.host_name,
            values.host_version, values.plugin_format, values.os_name, values.os_arch, values.os_version,
            make_diagnostic_session_id(), state.session_epoch);
      }
    }
    state.instance_count = saturating_increment(state.instance_count);
    state.opted_out = !crash_reporting_consent.value_or(false);
    reconcile_crash_reporting(state);
  } catch (...) {
    log(Level::Error, client_log_target, "{} diagnostic session could not begin", config_.product_name);
  }
}

// Takes neither lock. The host values are copied into the result, so an instance's later reports
// do not depend on session_info, which is cleared when the last session ends. Unlike begin and
// end, it lets exceptions reach the caller.
InstanceDiagnostics DiagnosticsClient::report_instance_created(const HostContext& host_info) {
  const HostTagValues values = host_tag_values(host_info);
  const std::uint64_t number = next_instance_number_.fetch_add(1, std::memory_order_relaxed);
  InstanceDiagnostics instance{
      .plugin_version = config_.plugin_version,
      .diagnostic_session_id = make_diagnostic_session_id(),
      .host_name = values.host_name,
      .host_version = values.host_version,
      .plugin_format = values.plugin_format,
      .os_name = values.os_name,
      .os_version = values.os_version,
      .os_arch = values.os_arch,
      .instance_number = number,
      .beta = config_.beta,
      .host_info = host_info,
  };
  log(Level::Info, gui_reports_log_target,
      "code=instance.created instance={} diagnostic_session_id={} host={} format={} plugin_version={} beta={}",
      number, instance.diagnostic_session_id, instance.host_name, instance.plugin_format, instance.plugin_version,
      instance.beta ? "true" : "false");
  return instance;
}

void DiagnosticsClient::end_diagnostic_session() noexcept {
  try {
    auto guard = lock_diagnostics_state();
    if (!guard) return;
    DiagnosticsState& state = **guard;
    // The count is unsigned: decrementing 0 would wrap to a huge value and keep reporting wanted.
    if (state.instance_count == 0) {
      log(Level::Error, client_log_target, "{} Sentry diagnostics instance count underflow", config_.product_name);
      return;
    }
    state.instance_count -= 1;
    if (state.instance_count == 0) {
      state.session_info.reset();
      log(Level::Info, client_log_target, "{} session_end status=normal diagnostic_session_id={} session_epoch={}",
          config_.product_name, make_diagnostic_session_id(), state.session_epoch);
    }
    // Runs after the decrement, so the last instance's end is what closes the client.
    reconcile_crash_reporting(state);
  } catch (...) {
    log(Level::Error, client_log_target, "{} diagnostic session could not end", config_.product_name);
  }
}

// Applied once, when a client starts, so the epoch and host tags are those of that moment.
void DiagnosticsClient::set_session_scope_tags(platform_error_report::Scope& scope, const DiagnosticsState& state) {
  scope.tags["product"] = config_.product_id;
  scope.tags["stack"] = "tesk";
  scope.extras["diagnostic_session_id"] = make_diagnostic_session_id();
  scope.extras["session_epoch"] = state.session_epoch;
  if (state.session_info) {
    add_host_tags(scope, host_tag_values(*state.session_info));
  }
}

// ---------------------------------------------------------------------------------------
// Main-thread tracking

bool DiagnosticsClient::disabled_by_default() {
  auto state = lock_diagnostics_state();
  return state && (*state)->default_disabled;
}

void DiagnosticsClient::attach_plugin_main_thread() noexcept {
  try {
    if (disabled_by_default()) return;
    const std::uint64_t current = current_thread_number();
    auto guard = lock_main_thread_tracking();
    if (!guard) return;
    MainThreadTracking& tracking = **guard;
    if (!tracking.attached_thread) {
      tracking.attached_thread = current;
      tracking.attach_count = 1;
      log(Level::Info, client_log_target, "{} plugin main thread attached thread_id={}", config_.product_name,
          thread_id_text(current));
    } else if (*tracking.attached_thread == current) {
      tracking.attach_count = saturating_increment(tracking.attach_count);
      log(Level::Debug, client_log_target, "{} plugin main thread attached again thread_id={} attach_count={}",
          config_.product_name, thread_id_text(current), tracking.attach_count);
    } else {
      // The foreign attach is counted, but the first thread stays the expected one. Its matching
      // detach therefore balances the count instead of ending tracking early.
      tracking.attach_count = saturating_increment(tracking.attach_count);
      const std::uint64_t expected = *tracking.attached_thread;
      emit_violation(tracking, code_attach_mismatch, "entry.attach_main_thread",
                     fmt::format("{} plugin main thread was attached from a different thread: expected={}, current={}",
                                 config_.product_name, thread_id_text(expected), thread_id_text(current)),
                     current, expected, std::nullopt);
    }
  } catch (...) {
    log(Level::Error, client_log_target, "{} plugin main thread attach failed", config_.product_name);
  }
}

// Undoes one attach, from whichever thread it comes. After two attaches, the first detach leaves a
// count of 1 and the thread still attached; the second reaches 0 and forgets it.
void DiagnosticsClient::detach_plugin_main_thread() noexcept {
  try {
    if (disabled_by_default()) return;
    const std::uint64_t current = current_thread_number();
    auto guard = lock_main_thread_tracking();
    if (!guard) return;
    MainThreadTracking& tracking = **guard;
    if (!tracking.attached_thread) {
      emit_violation(tracking, code_detach_without_attach, "entry.detach_main_thread",
                     fmt::format("{} plugin main thread was detached before attach: current={}", config_.product_name,
                                 thread_id_text(current)),
                     current, std::nullopt, std::nullopt);
      return;
    }
    // Both values are saved first because the reset below clears the thread that the mismatch
    // check still needs.
    const std::uint64_t was_attached = *tracking.attached_thread;
    const std::uint64_t count_before = tracking.attach_count;
    tracking.attach_count = count_before == 0 ? 0 : count_before - 1;
    if (count_before < 2) {
      tracking.attached_thread.reset();
    }
    if (current != was_attached) {
      emit_violation(tracking, code_detach_mismatch, "entry.detach_main_thread",
                     fmt::format("{} plugin main thread was detached from a different thread: expected={}, current={}",
                                 config_.product_name, thread_id_text(was_attached), thread_id_text(current)),
                     current, was_attached, std::nullopt);
    } else {
      log(Level::Info, client_log_target, "{} plugin main thread detached thread_id={} attach_count={}",
          config_.product_name, thread_id_text(current), tracking.attach_count);
    }
  } catch (...) {
    log(Level::Error, client_log_target, "{} plugin main thread detach failed", config_.product_name);
  }
}

// Also clears the reported codes, so each violation can be reported again.
void DiagnosticsClient::reset_main_thread_tracking() noexcept {
  auto guard = main_thread_.lock();
  if (!guard) return;
  **guard = MainThreadTracking{};
}

// Returns the message for every call from a wrong thread, even when emit_violation stays silent
// because the code was already reported. No message means the right thread, no attached thread to
// compare with, or a failure.
std::optional<std::string> DiagnosticsClient::report_main_thread_violation(std::string_view api,
                                                                           const HostContext& host_info) noexcept {
  try {
    const std::uint64_t current = current_thread_number();
    auto guard = lock_main_thread_tracking();
    if (!guard) return std::nullopt;
    MainThreadTracking& tracking = **guard;
    if (!tracking.attached_thread || *tracking.attached_thread == current) {
      return std::nullopt;
    }
    const std::uint64_t expected = *tracking.attached_thread;
    std::string message =
        fmt::format("Host is misbehaving: {} GUI main-thread API '{}' was called from a non-main thread: "
                    "expected={}, current={}",
                    config_.product_name, api, thread_id_text(expected), thread_id_text(current));
    emit_violation(tracking, code_gui_violation, api, message, current, expected, host_tag_values(host_info));
    return message;
  } catch (...) {
    return std::nullopt;
  }
}

// The caller must hold the tracking lock, which guards reported_codes. Without tag_values, the
// current session's host is used if there is one.
void DiagnosticsClient::emit_violation(MainThreadTracking& tracking, std::string_view code, std::string_view api,
                                       const std::string& message, std::uint64_t current,
                                       std::optional<std::uint64_t> expected,
                                       std::optional<HostTagValues> tag_values) {
  for (const auto& reported : tracking.reported_codes) {
    if (reported == code) return;
  }
  // Recorded before the client is looked up, so a code first seen while reporting is off is logged
  // but not sent later, unless tracking is reset.
  tracking.reported_codes.emplace_back(code);
  log(Level::Error, client_log_target, "{}", message);

  // The client is copied out in a short scope, so the state lock is free again before the event is
  // captured.
  std::shared_ptr<Client> client;
  {
    auto state = lock_diagnostics_state();
    if (state) {
      client = (*state)->reporting_client;
      if (!tag_values && (*state)->session_info) {
        tag_values = host_tag_values(*(*state)->session_info);
      }
    }
  }
  if (!client) return;
  platform_error_report::Scope scope;
  scope.tags["code"] = std::string(code);
  scope.tags["api"] = std::string(api);
  if (tag_values) add_host_tags(scope, *tag_values);
  scope.extras["current_thread_id"] = thread_id_text(current);
  scope.extras["expected_thread_id"] = expected ? thread_id_text(*expected) : std::string("unset");
  // Groups events by product and code; the message holds thread numbers that differ from run to
  // run.
  scope.fingerprint = {config_.product_id, std::string(code)};
  client->capture_message(message, platform_error_report::Level::Error, &scope);
}

// Uses the process-wide client, whose attached thread is the one compared.
std::optional<std::string> check_gui_main_thread(std::string_view api, const HostContext& host_info) noexcept {
  return DiagnosticsClient::process().report_main_thread_violation(api, host_info);
}

}  // namespace marrowick_plugin_diagnostics
