// GUI failure and page reports: the log line always, the event only when reporting runs
// and the report's process-wide allowance is not used up.
#include <fmt/format.h>

#include <tesk_log/line_format.hpp>

#include "marrowick_plugin_diagnostics/client.hpp"

namespace marrowick_plugin_diagnostics {

namespace {

using ReportLevel = platform_error_report::Level;
using tesk_clap_adapter::PluginError;

// The page's own kind is compared with this list and a match is what the event carries; a name
// that merely looks alike, such as "TypeErrorX", is sent as "unknown".
constexpr std::string_view kKnownErrorKinds[] = {"Error",     "TypeError", "ReferenceError", "SyntaxError",
                                                 "RangeError", "EvalError", "URIError",       "resource_error",
                                                 "unhandled_rejection"};
// Inclusive bound: 10000000 is kept and 10000001 is dropped.
constexpr std::uint64_t kMaxLineOrColumn = 10'000'000;

// The variant index selects both the code string and the counter, so the order of alternatives in
// PageReport must stay frontend error, timeout, delayed, as in page_report_code.
std::size_t page_report_index(const PageReport& report) noexcept { return report.index(); }

// The known names are one text with a name per line. A match must be whole and exact, so a path
// such as "/home/me/evil.js" fails even if its last part is listed. "index.html" passes even when
// the list is empty.
bool is_known_asset(std::string_view file, std::string_view known_names) {
  if (file == "index.html") return true;
  while (!known_names.empty()) {
    const auto end = known_names.find('\n');
    std::string_view name = known_names.substr(0, end);
    // A list with CRLF line ends would otherwise keep the '\r' in the name and never match.
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (!name.empty() && name == file) return true;
    // The last name may lack a newline. The loop has to stop here, because npos + 1 wraps to 0 and
    // remove_prefix would then remove nothing, forever.
    if (end == std::string_view::npos) break;
    known_names.remove_prefix(end + 1);
  }
  return false;
}

std::optional<std::uint64_t> in_line_range(std::optional<std::uint64_t> value) {
  if (value && *value >= 1 && *value <= kMaxLineOrColumn) return value;
  return std::nullopt;
}

// Keeps the place of an absent number in the fingerprint, which has the same six parts for every
// page report.
std::string optional_number(std::optional<std::uint64_t> value) {
  return value ? std::to_string(*value) : std::string("unknown");
}

}  // namespace

// Codes here and in page_report_code begin with "gui.", the prefix by which
// scrub_event_before_send recognises events whose stacks it drops.
std::string_view gui_failure_code(GuiFailureKind kind) noexcept {
  return kind == GuiFailureKind::CreationFailed ? "gui.creation_failed" : "gui.unsupported_host_threading";
}

// These names go into log lines, tags and page-event fingerprints, so changing one also changes
// how events group.
std::string_view page_stage_name(PageLoadStage stage) noexcept {
  switch (stage) {
    case PageLoadStage::WebviewRequested:
      return "webview_requested";
    case PageLoadStage::HtmlStarted:
      return "html_started";
    case PageLoadStage::ScriptStarted:
      return "script_started";
    case PageLoadStage::Rendered:
      break;
  }
  return "rendered";
}

std::string_view page_load_name(PageLoad state) noexcept {
  switch (state) {
    case PageLoad::NotStarted:
      return "not_started";
    case PageLoad::Started:
      return "started";
    case PageLoad::Finished:
      break;
  }
  return "finished";
}

std::string_view page_report_code(const PageReport& report) noexcept {
  constexpr std::string_view codes[] = {"gui.frontend_error", "gui.page_load_timeout", "gui.page_load_delayed"};
  return codes[page_report_index(report)];
}

// How many events of one alternative may be sent: five frontend errors, but one timeout and one
// delayed load. The log line is not limited by it.
std::uint8_t page_report_cap(const PageReport& report) noexcept {
  return std::holds_alternative<FrontendError>(report) ? 5 : 1;
}

// The kinds without text give their bare name. A message is quoted and escaped, so its quotes,
// backslashes and line breaks cannot end the reason early or start a new log line.
std::string plugin_error_debug(const PluginError& error) {
  switch (error.kind()) {
    case PluginError::Kind::InvalidParameter:
      return "InvalidParameter";
    case PluginError::Kind::InvalidState:
      return "InvalidState";
    case PluginError::Kind::UnsupportedHostGuiThreadingModel:
      return "UnsupportedHostGuiThreadingModel";
    case PluginError::Kind::RequiresInactive:
      return "RequiresInactive";
    case PluginError::Kind::Message:
      break;
  }
  std::string text = "Message(\"";
  for (const char c : error.display()) {
    // Where char is signed, the bytes of a UTF-8 character are negative and would pass the "below
    // 0x20" test; as unsigned they are at least 0x80 and are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          text += fmt::format("\\u{{{:x}}}", byte);
        } else {
          text += c;
        }
    }
  }
  text += "\")";
  return text;
}

// The limit applies to the raw text, before escaping, so the result can be longer than max_chars.
std::string page_text_for_log(std::string_view text, std::size_t max_chars) {
  // Cut after `max_chars` scalar values: count the bytes that start one.
  std::size_t chars = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the cut cannot fall
    // inside a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Tested before counting, so the cut lands where the first surplus character starts: with a
      // limit of 2, "a", a two-byte character and "b" are cut at byte 3.
      if (chars == max_chars) {
        cut = i;
        break;
      }
      ++chars;
    }
  }
  fmt::memory_buffer out;
  tesk_log::append_escaped(out, text.substr(0, cut), /*continuation_lines=*/false);
  return fmt::to_string(out);
}

void DiagnosticsClient::set_known_asset_names(std::string names) {
  std::lock_guard lock(known_asset_names_mutex_);
  known_asset_names_ = std::move(names);
}

// Returns a copy made under the lock, so the caller can search it while another thread replaces
// the list. An empty list set at run time means the configured one applies.
std::string DiagnosticsClient::known_asset_names() const {
  std::lock_guard lock(known_asset_names_mutex_);
  return known_asset_names_.empty() ? config_.known_asset_names : known_asset_names_;
}

// Logs first, then decides about the event. The reason text appears in the log line alone; the
// event gets the code, stage and instance data.
void DiagnosticsClient::report_gui_failure(const InstanceDiagnostics& instance, GuiFailureKind kind,
                                           std::string_view stage, const PluginError& reason) noexcept {
  try {
    const auto code = gui_failure_code(kind);
    log(tesk_log::Level::Error, gui_reports_log_target, "code={} stage={} instance={} diagnostic_session_id={} reason={}",
        code, stage, instance.instance_number, instance.diagnostic_session_id,
        plugin_error_debug(reason));
    // Checked before the bit is claimed, so a failure that is logged while reporting is suppressed
    // does not use up the one event of its kind.
    if (is_crash_reporting_suppressed()) return;
    // The enum value serves as a bit mask, so each GuiFailureKind needs a single bit of its own.
    // fetch_or returns the old mask, and of several threads reporting the same kind just one finds
    // the bit clear.
    const auto bit = static_cast<std::uint8_t>(kind);
    if ((gui_failure_kinds_reported_.fetch_or(bit) & bit) != 0) return;
    auto client = reporting_client();
    if (!client) return;
    platform_error_report::Scope scope;
    scope.tags["code"] = std::string(code);
    scope.tags["stage"] = std::string(stage);
    add_instance_tags(scope, instance);
    // The stage is left out, so failures with one code group together wherever they happened.
    scope.fingerprint = {config_.product_id, std::string(code)};
    client->capture_message(std::string(code), ReportLevel::Error, &scope);
  } catch (...) {
    // A report never fails its caller.
  }
}

void DiagnosticsClient::report_page_event(const InstanceDiagnostics& instance, const PageReport& report,
                                          PageLoadStage stage, std::uint64_t elapsed_ms) noexcept {
  try {
    const auto code = page_report_code(report);
    // A timeout with a known web view carries its load state; everything else "none".
    std::string_view page_load = "none";
    if (const auto* timeout = std::get_if<PageLoadTimeout>(&report); timeout != nullptr && timeout->page_load) {
      page_load = page_load_name(*timeout->page_load);
    }
    log(tesk_log::Level::Info, gui_reports_log_target,
        "code={} stage={} page_load={} instance={} diagnostic_session_id={} elapsed_ms={}", code,
        page_stage_name(stage), page_load, instance.instance_number,
        instance.diagnostic_session_id, elapsed_ms);
    // As with GUI failures, suppressed reports return before the counter is touched.
    if (is_crash_reporting_suppressed()) return;

    auto& count = page_report_counts_[page_report_index(report)];
    const std::uint8_t cap = page_report_cap(report);
    std::uint8_t seen = count.load();
    // A failed exchange, even a spurious one, reloads seen, so the cap is tested again on each
    // pass. With a cap of 5 the step from 4 to 5 succeeds and the next caller returns; the counter
    // never passes its cap and cannot wrap.
    do {
      if (seen >= cap) return;
    } while (!count.compare_exchange_weak(seen, static_cast<std::uint8_t>(seen + 1)));

    // Only what the page can be trusted to name leaves the process.
    std::string kind = "unknown";
    std::optional<std::string> asset;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;
    if (const auto* error = std::get_if<FrontendError>(&report)) {
      for (const auto known : kKnownErrorKinds) {
        if (error->kind && *error->kind == known) kind = std::string(known);
      }
      // Line and column are taken only with a known file. For an unknown one all three stay
      // absent, even if the numbers are in range.
      if (error->file && is_known_asset(*error->file, known_asset_names())) {
        asset = *error->file;
        line = in_line_range(error->line);
        column = in_line_range(error->column);
      }
    }

    auto client = reporting_client();
    if (!client) return;
    platform_error_report::Scope scope;
    scope.tags["code"] = std::string(code);
    scope.tags["stage"] = std::string(page_stage_name(stage));
    scope.tags["error.kind"] = kind;
    add_instance_tags(scope, instance);
    scope.extras["elapsed_ms"] = elapsed_ms;
    // The log line spells out "none", but the event leaves the tag off.
    if (page_load != "none") scope.tags["webview.page_load"] = std::string(page_load);
    if (asset) {
      scope.extras["asset"] = *asset;
      if (line) scope.extras["line"] = *line;
      if (column) scope.extras["column"] = *column;
    }
    // Events group by place: the same code at another stage, asset, line or column forms a new
    // group, while the error kind does not count. An example is product, "gui.frontend_error",
    // "script_started", "index-abc123.js", "12", "4".
    scope.fingerprint = {config_.product_id,   std::string(code),    std::string(page_stage_name(stage)),
                         asset.value_or("unknown"), optional_number(line), optional_number(column)};
    client->capture_message(std::string(code), ReportLevel::Error, &scope);
  } catch (...) {
    // A report never fails its caller.
  }
}

}  // namespace marrowick_plugin_diagnostics
