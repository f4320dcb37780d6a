/*
 * Collects the settings for a web view in config_ through chained calls, and looks up scheme names
 * that a WebContext already holds. Each with_ method needs an rvalue builder, changes it in place
 * and returns a reference to that same object, so a chain copies no builder. A repeated setting
 * replaces the earlier value, except that scripts accumulate and a scheme keeps its first handler.
 * A duplicate scheme does not break the chain: it is stored in error_ and the calls after it still
 * take effect.
 */
#include <algorithm>

#include "zev_qel/web_view.hpp"

namespace zev_qel {

// Matches the whole name exactly, so "App" is not found when only "app" is registered.
bool WebContext::is_custom_protocol_registered(std::string_view name) const {
  return std::find(registered_schemes_.begin(), registered_schemes_.end(), name) != registered_schemes_.end();
}

// Delegates with a null context so that the default download handler is installed here too.
WebViewBuilder::WebViewBuilder() : WebViewBuilder(nullptr) {}

WebViewBuilder::WebViewBuilder(std::shared_ptr<WebContext> context) {
  config_.web_context = std::move(context);
  // Until with_download_started_handler replaces it, this default returns true for every download
  // and leaves the path as it was given.
  config_.download_start_handler = DownloadStartedHandler([](std::string_view, std::filesystem::path&) { return true; });
}

WebViewBuilder&& WebViewBuilder::with_custom_protocol(std::string name, UriSchemeProtocol handler) && {
  // Only the first duplicate is kept: adding "app" twice and then "img" twice leaves the error for
  // "app", and both schemes keep the handler they were first given.
  if (config_.scheme_handlers.contains(name)) {
    if (!error_) {
      error_ = QelError::duplicate_custom_protocol(std::move(name));
    }
  } else {
    config_.scheme_handlers.emplace(std::move(name), std::move(handler));
  }
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_ipc_handler(IpcHandler handler) && {
  config_.page_message_handler = std::move(handler);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_page_load_handler(PageLoadHandler handler) && {
  config_.page_load_handler = std::move(handler);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_url(std::string url) && {
  config_.start_url = std::move(url);
  // Headers go with one URL, so a new URL drops those set before it; with_url_headers therefore
  // has to follow with_url in the chain.
  config_.start_url_headers.reset();
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_url_headers(HeaderList headers) && {
  config_.start_url_headers = std::move(headers);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_html(std::string html) && {
  config_.start_html = std::move(html);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_initialization_script(std::string text, bool main_frame_only) && {
  // An empty script is skipped; the others are kept in the order they were added.
  if (!text.empty()) {
    config_.page_scripts.push_back(PageScript{std::move(text), main_frame_only});
  }
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_accept_first_mouse(bool accept) && {
  config_.accepts_first_click = accept;
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_bounds(Rect bounds) && {
  config_.initial_bounds = bounds;
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_visible(bool visible) && {
  config_.initially_visible = visible;
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_devtools(bool enabled) && {
  config_.inspector_enabled = enabled;
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_user_agent(std::string user_agent) && {
  config_.custom_user_agent = std::move(user_agent);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_transparent(bool transparent) && {
  if (transparent) {
    config_.under_page_color = Rgba{0, 0, 0, 0};
  } else {
    // Turning transparency off leaves the colour unset instead of choosing an opaque one.
    config_.under_page_color.reset();
  }
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_id(std::string id) && {
  config_.web_view_id = std::move(id);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_drop_handler(DropHandler handler) && {
  config_.drop_handler = std::move(handler);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_navigation_handler(NavigationHandler handler) && {
  config_.navigation_filter = std::move(handler);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_download_started_handler(DownloadStartedHandler handler) && {
  config_.download_start_handler = std::move(handler);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_download_completed_handler(DownloadCompletedHandler handler) && {
  config_.download_done_handler = std::move(handler);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_title_changed_handler(TitleChangedHandler handler) && {
  config_.title_handler = std::move(handler);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_new_window_callback(NewWindowCallback callback) && {
  config_.new_window_callback = std::move(callback);
  return std::move(*this);
}

}  // namespace zev_qel
