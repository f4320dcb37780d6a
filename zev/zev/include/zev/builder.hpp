// The one way the system creates a web view.
//
// A builder wraps the wrapper's web-view builder and adds what every web view of the
// framework has: the "zev-channel" data-fetch scheme, accept-first-mouse, the injected page
// scripts, the "ipc" handler feeding the command registry, page-load tracking and keyboard
// routing. `build` runs on the host's GUI thread, where the run loop is initialized.
//
//     auto context = zev::ZevWebContext::create(data_folder);
//     auto web_view = zev::ZevWebViewBuilder(context)
//                         .with_commands(registry)
//                         .with_custom_protocol("zev-plugin", serve_archive)
//                         .with_url("zev-plugin://localhost/")
//                         .build(parent_window);
//     if (!web_view) return fail(web_view.error().display());
#pragma once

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

#include "zev/channel.hpp"
#include "zev/command.hpp"
#include "zev/error.hpp"
#include "zev/invoke.hpp"
#include "zev/keyboard.hpp"
#include "zev/webview.hpp"

namespace zev {


// The web context of one editor session: its data folder.
struct ZevWebContext {
  std::optional<std::filesystem::path> data_directory;
  static std::shared_ptr<ZevWebContext> create(std::optional<std::filesystem::path> data_directory) {
    return std::make_shared<ZevWebContext>(ZevWebContext{std::move(data_directory)});
  }
};

// A custom-scheme handler: called on the GUI thread with the web view's id, the request and
// a responder that must be called exactly once.
using UriSchemeProtocol = std::function<void(std::string_view web_view_id, const HttpRequest& request,
                                             HttpResponder responder)>;

// The host's window that the web view is placed in (an X11 window id).
struct ParentWindow {
  std::uint64_t x11_window = 0;
};

// What the wrapper is asked to build; the options callers may set directly.
struct WebViewOptions {
  Rect bounds{LogicalPosition{0, 0}, LogicalSize{200, 200}};
  bool visible = true;
  bool accept_first_mouse = true;
  bool devtools = false;
  bool transparent = false;
  std::optional<std::string> url;
  std::optional<std::string> html;
  // The wrapper's helper program; empty: its default place.
  std::filesystem::path helper_path;
};

// Everything the wrapper is given to build one web view.
struct WebViewRequest {
  WebViewOptions options;
  std::shared_ptr<ZevWebContext> context;
  // Document-start scripts of the main frame, in order, after the wrapper's own "ipc" script.
  std::vector<std::string> initialization_scripts;
  std::vector<std::pair<std::string, UriSchemeProtocol>> custom_schemes;
  IpcHandler ipc_handler;  // empty: page messages are not handled
  std::function<void(PageLoadPhase phase, std::string_view url)> page_load_handler;
  ParentWindow parent;
};

// Builds the platform web view; the wrapper's error text on failure.
using WebViewFactory =
    std::function<std::expected<std::unique_ptr<WebViewPlatform>, std::string>(WebViewRequest request)>;

// The factory of the web-view wrapper (the helper process's web view).
WebViewFactory platform_web_view_factory();
// Keeps what that factory places in the host's window `x11_window` for its web views (a
// window of the plug-in's own between the host's window and the helper's) from one web view
// to the next, for as long as the handle returned lives: the editor's whole life in that
// window. Made and dropped on the thread that builds the web views; empty where there is
// nothing to keep.
std::shared_ptr<void> keep_parent_window(std::uint64_t x11_window);
// Whether that factory can build a web view here (its helper program is in place); the
// wrapper's error text when not. Any thread.
std::expected<void, std::string> platform_web_view_available();

class ZevWebViewBuilder {
 public:
  explicit ZevWebViewBuilder(std::shared_ptr<ZevWebContext> context = nullptr);
  ZevWebViewBuilder(ZevWebViewBuilder&&) noexcept;
  ZevWebViewBuilder& operator=(ZevWebViewBuilder&&) noexcept;
  ~ZevWebViewBuilder();

  // Attaches the registry: its page-message handler is installed and `window.invoke` injected.
  ZevWebViewBuilder& with_command_handler(std::shared_ptr<ZevCommandHandler> registry);
  ZevWebViewBuilder& with_commands(std::shared_ptr<ZevCommandHandler> registry) {
    return with_command_handler(std::move(registry));
  }
  ZevWebViewBuilder& with_url(std::string url);
  ZevWebViewBuilder& with_html(std::string html);
  // A scheme registered twice (including "zev-channel") fails the build with
  // "WebView error: Duplicate custom protocol '{}' registered on the WebViewBuilder".
  ZevWebViewBuilder& with_custom_protocol(std::string scheme, UriSchemeProtocol handler);
  ZevWebViewBuilder& with_keyboard_routing(KeyboardRoutingConfig routing);
  ZevWebViewBuilder& with_options(const std::function<void(WebViewOptions&)>& edit);
  // Another way to build the platform web view (tests).
  ZevWebViewBuilder& with_factory(WebViewFactory factory);

  const WebViewOptions& options() const;
  // The scripts the web view will get, in order (the framework's joined text last).
  std::vector<std::string> initialization_scripts() const;

  // Consumes the builder's settings; a second build fails.
  std::expected<ZevWebView, ZevError> build(ParentWindow parent);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The content type of a served file, by its extension; text, xml, json and javascript types
// get "; charset=utf-8".
std::string asset_content_type(std::string_view path);
inline std::string content_type_for_path(std::string_view path) { return asset_content_type(path); }

}  // namespace zev
