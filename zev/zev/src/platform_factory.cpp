// The framework's web views on the web-view wrapper.
#include "zev/builder.hpp"

#if ZEV_HAS_QEL
#include "zev_qel/web_view.hpp"
#endif

namespace zev {

#if ZEV_HAS_QEL

namespace {

// Logical and physical units are carried over as they are, with no scaling here. Position and size
// are converted separately, so one may be logical while the other is physical.
zev_qel::Rect to_qel(const Rect& rect) {
  zev_qel::Rect out;
  out.position = std::visit(
      [](const auto& p) -> std::variant<zev_qel::LogicalPosition, zev_qel::PhysicalPosition> {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, LogicalPosition>) {
          return zev_qel::LogicalPosition{p.x, p.y};
        } else {
          return zev_qel::PhysicalPosition{p.x, p.y};
        }
      },
      rect.position);
  out.size = std::visit(
      [](const auto& s) -> std::variant<zev_qel::LogicalSize, zev_qel::PhysicalSize> {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, LogicalSize>) {
          return zev_qel::LogicalSize{s.width, s.height};
        } else {
          return zev_qel::PhysicalSize{s.width, s.height};
        }
      },
      rect.size);
  return out;
}

// Flattens the wrapper's error into its display text, the only error form that WebViewPlatform
// results carry.
WebViewPlatform::Result result_of(const std::expected<void, zev_qel::QelError>& result) {
  if (!result) {
    return std::unexpected(result.error().display());
  }
  return {};
}

// Adapts the wrapper's view to the WebViewPlatform interface. It owns the view, so destroying this
// object destroys the view with it.
class QelWebView final : public WebViewPlatform {
 public:
  explicit QelWebView(zev_qel::PlatformWebView view) : view_(std::move(view)) {}
  std::string_view id() const override { return view_.id(); }
  Result set_bounds(const Rect& bounds) override { return result_of(view_.set_bounds(to_qel(bounds))); }
  Result set_scale(double scale) override { return result_of(view_.set_scale_factor(scale)); }
  Result set_visible(bool visible) override { return result_of(view_.set_visible(visible)); }
  // The view counts as ended once the wrapper reports that it is no longer connected.
  bool ended() const override { return !view_.is_connected(); }
  void set_stopped_notice(StoppedNotice notice) override {
    zev_qel::StoppedNotice out;
    // The notice is taken by value, so its texts and the reopen action can be moved out instead of
    // copied.
    for (auto& text : notice.texts) {
      out.texts.push_back({std::move(text.language), std::move(text.title), std::move(text.body)});
    }
    out.reopen = std::move(notice.reopen);
    view_.set_stopped_notice(std::move(out));
  }
  Result focus_parent() override { return result_of(view_.focus_parent()); }
  Result evaluate_script(std::string script) override { return result_of(view_.evaluate_script(script)); }
  Result set_keyboard_routing(zev_qel::KeyboardRouting routing) override {
    return result_of(view_.set_keyboard_routing(std::move(routing)));
  }

 private:
  zev_qel::PlatformWebView view_;
};

HttpRequest from_qel(zev_qel::HttpRequest request) {
  return HttpRequest{std::move(request.method), std::move(request.uri), std::move(request.headers),
                     std::string(request.body_text())};
}

// The body is copied byte by byte into a vector because the wrapper takes bytes where the
// framework holds another container.
zev_qel::HttpResponse to_qel(HttpResponse response) {
  zev_qel::HttpResponse out;
  out.status = response.status;
  out.headers = std::move(response.headers);
  out.body = std::vector<std::uint8_t>(response.body.begin(), response.body.end());
  return out;
}

}  // namespace

WebViewFactory platform_web_view_factory() {
  // The request is taken by value because its scripts and handlers are moved into the builder
  // below. Failures come back as display text rather than as the wrapper's own error type.
  return [](WebViewRequest request) -> std::expected<std::unique_ptr<WebViewPlatform>, std::string> {
    // Without a context in the request, the web context gets no data directory.
    auto context = std::make_shared<zev_qel::WebContext>(request.context ? request.context->data_directory
                                                                          : std::optional<std::filesystem::path>());
    auto builder = zev_qel::WebViewBuilder(std::move(context))
                       .with_bounds(to_qel(request.options.bounds))
                       .with_visible(request.options.visible)
                       .with_accept_first_mouse(request.options.accept_first_mouse)
                       .with_devtools(request.options.devtools)
                       .with_transparent(request.options.transparent);
    // The setters change the builder in place (assigning it to itself would empty it).
    if (request.options.url) {
      std::move(builder).with_url(*request.options.url);
    }
    if (request.options.html) {
      std::move(builder).with_html(*request.options.html);
    }
    // An empty path leaves the builder's own helper setting untouched.
    if (!request.options.helper_path.empty()) {
      builder.platform_options().helper_path = request.options.helper_path;
    }
    // Scripts are added in the order of the request, which matters when a later one relies on what
    // an earlier one set up.
    for (auto& script : request.initialization_scripts) {
      std::move(builder).with_initialization_script(std::move(script), true);
    }
    for (auto& [scheme, handler] : request.custom_schemes) {
      std::move(builder).with_custom_protocol(
          scheme, [handler = std::move(handler)](const std::string& web_view_id, zev_qel::HttpRequest qel_request,
                                                 zev_qel::UriSchemeResponder qel_responder) {
            // The answer may come after this callback has returned, so the responder moves into
            // shared ownership and lives as long as the closure that answers. Responding consumes
            // it, and the `is_used` check makes a second answer do nothing.
            auto responder = std::make_shared<zev_qel::UriSchemeResponder>(std::move(qel_responder));
            handler(web_view_id, from_qel(std::move(qel_request)), [responder](HttpResponse response) {
              if (!responder->is_used()) {
                std::move(*responder).respond(to_qel(std::move(response)));
              }
            });
          });
    }
    // With no handler set, none is registered with the builder; the page-load handler below is
    // treated the same way.
    if (request.ipc_handler) {
      std::move(builder).with_ipc_handler(
          [handler = std::move(request.ipc_handler)](zev_qel::HttpRequest message) {
            // Both arguments are good only for the duration of this call, since `message` is local
            // to it. A handler that works later has to copy them, as make_ipc_handler does with
            // the body.
            handler(message.body_text(), message.uri);
          });
    }
    if (request.page_load_handler) {
      std::move(builder).with_page_load_handler(
          [handler = std::move(request.page_load_handler)](zev_qel::PageLoadPhase phase, std::string_view url) {
            // The wrapper's Started maps to Started, and any other phase is passed on as Finished.
            handler(phase == zev_qel::PageLoadPhase::Started ? PageLoadPhase::Started : PageLoadPhase::Finished, url);
          });
    }
    // The builder is consumed here, so every option has to be set before this point.
    auto view = zev_qel::build_web_view(std::move(builder), zev_qel::WindowHandle::x11(request.parent.x11_window));
    if (!view) {
      return std::unexpected(view.error().display());
    }
    return std::make_unique<QelWebView>(std::move(*view));
  };
}

// Checks the wrapper's helper without creating a view, so a caller can learn the reason for a
// failure before asking for one.
std::expected<void, std::string> platform_web_view_available() {
  if (auto usable = zev_qel::check_helper(); !usable) return std::unexpected(usable.error().display());
  return {};
}

#else

// Without the wrapper in the build no web view can be made.
WebViewFactory platform_web_view_factory() {
  // The factory itself can still be obtained in such a build; the failure shows up when it is
  // called.
  return [](WebViewRequest) -> std::expected<std::unique_ptr<WebViewPlatform>, std::string> {
    return std::unexpected(std::string("the window handle kind is not supported"));
  };
}

std::expected<void, std::string> platform_web_view_available() {
  return std::unexpected(std::string("this build has no web view"));
}

#endif

}  // namespace zev
