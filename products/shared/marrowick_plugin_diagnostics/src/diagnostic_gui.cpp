/*
 * Wraps another GUI object and passes each call on to the matching part of it: support, query or
 * main thread. Window calls first compare the calling thread with the attached one, then go ahead
 * whatever the outcome. The inner object must not be null, and the client must outlive this one
 * because only a reference is kept.
 */
#include "marrowick_plugin_diagnostics/diagnostic_gui.hpp"

namespace marrowick_plugin_diagnostics {

using tesk_clap_adapter::GuiApi;
using tesk_clap_adapter::GuiConfig;
using tesk_clap_adapter::GuiSize;
using tesk_clap_adapter::HostWindow;

DiagnosticGui::DiagnosticGui(InstanceDiagnostics instance, std::shared_ptr<tesk_clap_adapter::GuiExtension> inner,
                             DiagnosticsClient& client, BackendErrorSink backend_errors)
    : instance_(std::move(instance)), inner_(std::move(inner)), client_(client), backend_errors_(std::move(backend_errors)) {}

// Swallows everything, including an exception from the sink, so the forwarded call still runs.
void DiagnosticGui::check_main_thread(std::string_view api) noexcept {
  try {
    auto message = client_.report_main_thread_violation(api, instance_.host_info);
    // The sink may be empty. It receives the message on each wrong-thread call, while the log line
    // and event come once per code. The literal must match code_gui_violation in client.cpp.
    if (message && backend_errors_) backend_errors_("clap.main_thread_violation", *message);
  } catch (...) {
    // The check never stands in the call's way.
  }
}

bool DiagnosticGui::is_api_supported(GuiApi api, bool is_floating) {
  return inner_->api_support().is_api_supported(api, is_floating);
}
std::optional<GuiConfig> DiagnosticGui::preferred_api() { return inner_->query().preferred_api(); }
DiagnosticGui::Result<GuiSize> DiagnosticGui::get_size() { return inner_->query().get_size(); }
bool DiagnosticGui::can_resize() { return inner_->query().can_resize(); }
std::optional<tesk_clap_adapter::GuiResizeHints> DiagnosticGui::resize_hints() { return inner_->query().resize_hints(); }
DiagnosticGui::Result<GuiSize> DiagnosticGui::adjust_size(std::uint32_t width, std::uint32_t height) {
  return inner_->query().adjust_size(width, height);
}

DiagnosticGui::Result<void> DiagnosticGui::create(GuiConfig config) {
  check_main_thread("gui.create");
  return inner_->main_thread().create(config);
}
void DiagnosticGui::destroy() {
  check_main_thread("gui.destroy");
  inner_->main_thread().destroy();
}
DiagnosticGui::Result<void> DiagnosticGui::set_scale(double scale) {
  check_main_thread("gui.set_scale");
  return inner_->main_thread().set_scale(scale);
}
DiagnosticGui::Result<void> DiagnosticGui::set_size(std::uint32_t width, std::uint32_t height) {
  check_main_thread("gui.set_size");
  return inner_->main_thread().set_size(width, height);
}
DiagnosticGui::Result<void> DiagnosticGui::set_parent(HostWindow window) {
  check_main_thread("gui.set_parent");
  auto result = inner_->main_thread().set_parent(window);
  // Only this kind of refusal is reported; other errors just go back to the caller. Reporting
  // leaves the result untouched, so the adapter sees the inner object's own error.
  if (!result && result.error().kind() == PluginError::Kind::UnsupportedHostGuiThreadingModel) {
    client_.report_gui_failure(instance_, GuiFailureKind::UnsupportedHostThreading, "set_parent", result.error());
  }
  return result;
}
DiagnosticGui::Result<void> DiagnosticGui::show() {
  check_main_thread("gui.show");
  return inner_->main_thread().show();
}
DiagnosticGui::Result<void> DiagnosticGui::hide() {
  check_main_thread("gui.hide");
  return inner_->main_thread().hide();
}

}  // namespace marrowick_plugin_diagnostics
