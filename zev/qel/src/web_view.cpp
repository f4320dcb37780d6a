#include "zev_qel/web_view.hpp"

namespace zev_qel {

namespace detail {
class WebViewCore {
 public:
  std::string id;
};
struct ResponderTarget {};
}  // namespace detail

void UriSchemeResponder::respond(HttpResponse) && { target_.reset(); }

PlatformWebView::PlatformWebView(std::shared_ptr<detail::WebViewCore> core) : core_(std::move(core)) {}
PlatformWebView::PlatformWebView(PlatformWebView&&) noexcept = default;
PlatformWebView& PlatformWebView::operator=(PlatformWebView&&) noexcept = default;
PlatformWebView::~PlatformWebView() = default;

const std::string& PlatformWebView::id() const noexcept { return core_->id; }
std::expected<void, QelError> PlatformWebView::set_bounds(Rect) { return {}; }
std::expected<void, QelError> PlatformWebView::set_visible(bool) { return {}; }
std::expected<void, QelError> PlatformWebView::focus_parent() { return {}; }
std::expected<void, QelError> PlatformWebView::evaluate_script(std::string_view) { return {}; }
std::expected<void, QelError> PlatformWebView::evaluate_script_with_callback(std::string_view, ScriptCallback) {
  return {};
}
std::expected<void, QelError> PlatformWebView::set_keyboard_routing(KeyboardRouting) { return {}; }
std::expected<void, QelError> PlatformWebView::set_scale_factor(double) { return {}; }
std::expected<void, QelError> PlatformWebView::focus_web_view() { return {}; }
std::expected<void, QelError> PlatformWebView::set_zoom(double) { return {}; }
std::expected<void, QelError> PlatformWebView::reload_page() { return {}; }
std::expected<void, QelError> PlatformWebView::navigate_to_url(std::string_view) { return {}; }
std::expected<void, QelError> PlatformWebView::show_html(std::string_view) { return {}; }
std::expected<void, QelError> PlatformWebView::show_inspector() { return {}; }
std::expected<void, QelError> PlatformWebView::close_inspector() { return {}; }
std::expected<void, QelError> PlatformWebView::clear_browsing_data() { return {}; }
std::string PlatformWebView::current_url() const { return {}; }
bool PlatformWebView::is_connected() const noexcept { return false; }
std::uint64_t PlatformWebView::plug_window() const noexcept { return 0; }
int PlatformWebView::helper_pid() const noexcept { return 0; }

std::expected<PlatformWebView, QelError> build_web_view(WebViewBuilder builder, WindowHandle) {
  if (builder.error_) {
    return std::unexpected(*builder.error_);
  }
  return std::unexpected(QelError::helper_unavailable("not built in this version"));
}

}  // namespace zev_qel
