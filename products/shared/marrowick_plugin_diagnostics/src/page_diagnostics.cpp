/*
 * Turns the messages of a plugin's page into a load stage and reports, and measures how long the
 * page is visible without having rendered. The message handler moves the stage forward, while
 * showing and hiding add up visible time and arm or cancel a run-loop watchdog for what is left of
 * the timeout. If the watchdog fires first, one timeout is reported, and a later "rendered"
 * message is reported as a delayed load. The client is held by reference and must outlive the page
 * object.
 */
#include "marrowick_plugin_diagnostics/page_diagnostics.hpp"

#include <fmt/format.h>

namespace marrowick_plugin_diagnostics {

namespace {

using nlohmann::json;

// A value of the wrong type counts as missing, so a bad field costs the report that field and no
// more.
std::optional<std::string> string_field(const json& arguments, const char* key) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only a non-negative integer that fits 64 bits counts; anything else is absent.
std::optional<std::uint64_t> count_field(const json& arguments, const char* key) {
  const auto found = arguments.find(key);
  if (found == arguments.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // The JSON library keeps signed and unsigned integers apart, and a value built from a plain int
  // is signed even when positive. Here 12 is accepted either way, while -3 and 2.5 are absent.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

// The object must be owned by a shared_ptr: on_show takes weak_from_this, which would be empty
// otherwise, and the watchdog would then do nothing.
std::shared_ptr<PageDiagnostics> PageDiagnostics::create(DiagnosticsClient& client, InstanceDiagnostics instance) {
  return std::make_shared<PageDiagnostics>(client, std::move(instance));
}

PageDiagnostics::PageDiagnostics(DiagnosticsClient& client, InstanceDiagnostics instance)
    : client_(client), instance_(std::move(instance)) {}

// Answers ok to everything, including malformed and unknown messages, so the page cannot tell
// whether a message had an effect.
json PageDiagnostics::handle(const json& arguments) {
  const json ok = {{"ok", true}};
  if (!arguments.is_object()) return ok;
  const auto event = string_field(arguments, "event");
  if (!event) return ok;
  if (*event == "html") {
    // Counts only as the first step, so an "html" that arrives after "script" does not move the
    // stage back.
    if (stage_ == PageLoadStage::WebviewRequested) stage_ = PageLoadStage::HtmlStarted;
  } else if (*event == "script") {
    if (stage_ != PageLoadStage::Rendered) stage_ = PageLoadStage::ScriptStarted;
  } else if (*event == "rendered") {
    if (stage_ == PageLoadStage::Rendered) return ok;
    // Cancelled before the stage changes, leaving an empty handle behind. The early return above
    // makes a repeated "rendered" harmless, so a delayed load is reported once.
    std::exchange(watchdog_, zev_run_loop::Handle()).cancel();
    if (timeout_reported_) client_.report_page_event(instance_, PageLoadDelayed{}, PageLoadStage::Rendered, elapsed_ms());
    stage_ = PageLoadStage::Rendered;
  } else if (*event == "error") {
    // Limits both the log lines and the reports of one page; further errors are ignored entirely.
    if (error_count_ >= page_error_limit) return ok;
    ++error_count_;
    if (client_.log_enabled(tesk_log::Level::Error, page_log_target)) {
      // The page's own words: cut, and escaped so they stay inside this one line.
      const auto detail = string_field(arguments, "detail").value_or(std::string());
      client_.log_line(tesk_log::Level::Error, page_log_target,
                       fmt::format("code=gui.frontend_error instance={} diagnostic_session_id={} reason={}",
                                   instance_.instance_number, instance_.diagnostic_session_id,
                                   page_text_for_log(detail, page_detail_max_chars)));
    }
    // The detail text is not passed on here, so it stays in the local log.
    client_.report_page_event(instance_,
                              FrontendError{.line = count_field(arguments, "line"),
                                            .column = count_field(arguments, "column"),
                                            .kind = string_field(arguments, "kind"),
                                            .file = string_field(arguments, "file")},
                              stage_, elapsed_ms());
  }
  return ok;
}

void PageDiagnostics::set_page_web_view(PageLoadReader page_load) { page_load_ = std::move(page_load); }

// A second show while visible is ignored, as restarting visible_since_ would lose the time already
// shown.
void PageDiagnostics::on_show(const std::shared_ptr<zev_run_loop::RunLoopLocal>& run_loop) {
  if (stage_ == PageLoadStage::Rendered || visible_since_ || !run_loop) return;
  // Stored before now() is called, because now() reads the clock of this loop.
  run_loop_ = run_loop;
  visible_since_ = now();
  // Visible time still runs after a timeout, for the elapsed time of a later delayed report; just
  // the watchdog is not armed again.
  if (timeout_reported_) return;
  // With a 10 s timeout and 4 s already visible, 6 s remain. Once the total has reached the
  // timeout the delay is zero, not negative.
  const auto remaining = visible_total_ >= page_load_timeout ? zev_run_loop::Duration::zero()
                                                             : page_load_timeout - visible_total_;
  // The pending callback holds weak pointers, so it keeps neither the page object nor the loop
  // alive and does nothing once either is gone.
  std::weak_ptr<PageDiagnostics> weak = weak_from_this();
  std::weak_ptr<zev_run_loop::RunLoopLocal> weak_loop = run_loop;
  watchdog_ = run_loop->schedule(remaining, [weak, weak_loop] {
    auto loop = weak_loop.lock();
    auto self = weak.lock();
    if (!loop || loop->is_shut_down() || !self) return;
    self->watchdog_fired();
  });
}

// Adds the current visible spell to the total. A second call finds no spell open and adds nothing.
void PageDiagnostics::on_hide() {
  std::exchange(watchdog_, zev_run_loop::Handle()).cancel();
  if (visible_since_) {
    visible_total_ += now() - *visible_since_;
    visible_since_.reset();
  }
}

void PageDiagnostics::watchdog_fired() {
  if (!visible_since_ || stage_ == PageLoadStage::Rendered || timeout_reported_) return;
  // Set before the reader is called and the report made, so a nested call cannot report a second
  // timeout.
  timeout_reported_ = true;
  std::optional<PageLoad> page_load;
  if (page_load_) page_load = page_load_();
  client_.report_page_event(instance_, PageLoadTimeout{page_load}, stage_, elapsed_ms());
}

// Uses the clock of the loop that runs the watchdog, so measured time and timer agree, also under
// a fake clock.
zev_run_loop::Instant PageDiagnostics::now() const {
  if (auto loop = run_loop_.lock()) return loop->platform().now();
  return std::chrono::steady_clock::now();
}

zev_run_loop::Duration PageDiagnostics::visible_elapsed() const {
  auto total = visible_total_;
  if (visible_since_) total += now() - *visible_since_;
  return total;
}

// Fractions of a millisecond are dropped.
std::uint64_t PageDiagnostics::elapsed_ms() const {
  const auto elapsed = visible_elapsed();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace marrowick_plugin_diagnostics
