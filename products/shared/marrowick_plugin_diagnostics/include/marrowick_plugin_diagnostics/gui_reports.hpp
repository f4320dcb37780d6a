// The kinds of editor problem that reach the maker: GUI failures (the editor could not be
// created or shown, the host's GUI threading is not supported) and page reports (a
// front-end error, a page that did not finish loading in time, or finished late).
//
//     client.report_gui_failure(instance, GuiFailureKind::CreationFailed, "initial_show", error);
//     client.report_page_event(instance, FrontendError{.kind = "TypeError", .file = "index.html"},
//                              PageLoadStage::ScriptStarted, 1250);
//
// Every report writes its log line; an event leaves the process only with consent, once per
// GUI failure kind and up to a small cap per page report code, for the whole process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tesk_clap_adapter/plugin_error.hpp>

namespace marrowick_plugin_diagnostics {

inline constexpr std::string_view page_log_target = "marrowick_plugin_diagnostics::page";

// The value is the kind's bit in the process's reported set.
enum class GuiFailureKind : std::uint8_t { CreationFailed = 1, UnsupportedHostThreading = 2 };
// "gui.creation_failed", "gui.unsupported_host_threading".
std::string_view gui_failure_code(GuiFailureKind kind) noexcept;

// How far the page has loaded, in order.
enum class PageLoadStage : std::uint8_t { WebviewRequested = 0, HtmlStarted = 1, ScriptStarted = 2, Rendered = 3 };
// "webview_requested", "html_started", "script_started", "rendered".
std::string_view page_stage_name(PageLoadStage stage) noexcept;

// The web view's own load state.
enum class PageLoad : std::uint8_t { NotStarted, Started, Finished };
// "not_started", "started", "finished".
std::string_view page_load_name(PageLoad state) noexcept;

struct FrontendError {
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  std::optional<std::string> kind;
  std::optional<std::string> file;
};
struct PageLoadTimeout {
  std::optional<PageLoad> page_load;  // none when no web view was known
};
struct PageLoadDelayed {};
using PageReport = std::variant<FrontendError, PageLoadTimeout, PageLoadDelayed>;

// "gui.frontend_error" (cap 5 per process), "gui.page_load_timeout", "gui.page_load_delayed" (1 each).
std::string_view page_report_code(const PageReport& report) noexcept;
std::uint8_t page_report_cap(const PageReport& report) noexcept;

// An error as the log shows a failure's reason: "InvalidState", ..., or
// Message("text") with quotes, backslashes and control characters escaped.
std::string plugin_error_debug(const tesk_clap_adapter::PluginError& error);

// Text the page sent, made safe for one log line: at most `max_chars` Unicode scalar values,
// with line breaks, other control characters and invalid bytes escaped, so that it can
// neither start a line of its own nor pretend to be another record.
std::string page_text_for_log(std::string_view text, std::size_t max_chars);

}  // namespace marrowick_plugin_diagnostics
