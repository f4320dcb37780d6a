/*
 * Gathers the settings for one web view, builds it once, and works out content types for page
 * assets. The setters store into one State and return the builder for chaining, so a duplicate
 * scheme is only noted there and surfaces when build runs. build turns the State into a request,
 * hands it to the factory, wraps the result in a ZevWebView, applies the keyboard routing and last
 * gives the command registry its dispatch. The origin object is shared with the request handlers,
 * so build fills it in before the factory runs.
 */
#include "zev/builder.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "zev/initialization.hpp"
#include "zev_qel/origin.hpp"

namespace zev {

struct ZevWebViewBuilder::State {
  WebViewOptions options;
  std::shared_ptr<ZevWebContext> context;
  KeyboardRoutingConfig keyboard_routing;
  std::shared_ptr<ZevCommandHandler> registry;
  std::vector<std::pair<std::string, UriSchemeProtocol>> schemes;
  std::optional<std::string> deferred_error;
  // Shared because the channel handler is made in the constructor, before the origin is known, and
  // has to see the value that build writes later.
  std::shared_ptr<EditorOrigin> origin = std::make_shared<EditorOrigin>();
  WebViewFactory factory;
  // Set by the first call of build, even one that then fails.
  bool built = false;
};

// Registers the channel scheme before a caller can add any, so a caller's handler for the same
// scheme counts as the duplicate and makes build fail. The handler looks the origin up at each
// fetch instead of copying it here, where it is not yet set.
ZevWebViewBuilder::ZevWebViewBuilder(std::shared_ptr<ZevWebContext> context) : state_(std::make_unique<State>()) {
  state_->context = std::move(context);
  state_->options.accept_first_mouse = true;
  std::weak_ptr<const EditorOrigin> origin = state_->origin;
  with_custom_protocol(std::string(kChannelScheme),
                       [origin](std::string_view web_view_id, const HttpRequest& request, HttpResponder responder) {
                         auto editor = origin.lock();
                         serve_channel_fetch(web_view_id, request, responder, editor ? editor->value : std::string());
                       });
}

// Defaulted here, where State is a complete type, as the unique_ptr needs to destroy it. A
// moved-from builder has no State, so it may only be destroyed or assigned to.
ZevWebViewBuilder::ZevWebViewBuilder(ZevWebViewBuilder&&) noexcept = default;
ZevWebViewBuilder& ZevWebViewBuilder::operator=(ZevWebViewBuilder&&) noexcept = default;
ZevWebViewBuilder::~ZevWebViewBuilder() = default;

ZevWebViewBuilder& ZevWebViewBuilder::with_command_handler(std::shared_ptr<ZevCommandHandler> registry) {
  state_->registry = std::move(registry);
  return *this;
}

ZevWebViewBuilder& ZevWebViewBuilder::with_url(std::string url) {
  state_->options.url = std::move(url);
  return *this;
}

ZevWebViewBuilder& ZevWebViewBuilder::with_html(std::string html) {
  state_->options.html = std::move(html);
  return *this;
}

// The first handler of a scheme stays in place; a second one is dropped and turns into an error
// from build. Names are compared exactly, including case.
ZevWebViewBuilder& ZevWebViewBuilder::with_custom_protocol(std::string scheme, UriSchemeProtocol handler) {
  auto& schemes = state_->schemes;
  if (std::any_of(schemes.begin(), schemes.end(), [&](const auto& entry) { return entry.first == scheme; })) {
    // Keeps the first duplicate's message; later ones do not overwrite it.
    if (!state_->deferred_error) {
      state_->deferred_error = fmt::format("Duplicate custom protocol '{}' registered on the WebViewBuilder", scheme);
    }
    return *this;
  }
  schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

ZevWebViewBuilder& ZevWebViewBuilder::with_keyboard_routing(KeyboardRoutingConfig routing) {
  state_->keyboard_routing = std::move(routing);
  return *this;
}

// Runs the edit at once on the stored options, so it can override earlier setters such as
// with_url, and later setters can override it.
ZevWebViewBuilder& ZevWebViewBuilder::with_options(const std::function<void(WebViewOptions&)>& edit) {
  edit(state_->options);
  return *this;
}

ZevWebViewBuilder& ZevWebViewBuilder::with_factory(WebViewFactory factory) {
  state_->factory = std::move(factory);
  return *this;
}

const WebViewOptions& ZevWebViewBuilder::options() const { return state_->options; }

// The script depends on whether a command handler is set, so call this after with_command_handler.
// A successful build releases the handler, and the answer then is the one for a builder without
// it.
std::vector<std::string> ZevWebViewBuilder::initialization_scripts() const {
  return {get_initialization_scripts(state_->registry != nullptr)};
}

std::expected<ZevWebView, ZevError> ZevWebViewBuilder::build(ParentWindow parent) {
  auto& state = *state_;
  if (state.built) {
    return std::unexpected(ZevError::web_view("the builder was already used"));
  }
  // Marked before anything can fail: a builder is used up by its first attempt, since the schemes
  // are moved out of it below.
  state.built = true;
  if (state.deferred_error) {
    return std::unexpected(ZevError::web_view(*state.deferred_error));
  }

  WebViewRequest request;
  request.initialization_scripts = initialization_scripts();
  auto monitor = PageLoadMonitor::create();
  request.page_load_handler = [monitor](PageLoadPhase phase, std::string_view) { monitor->record(phase); };
  if (state.registry) {
    request.ipc_handler = make_ipc_handler(state.registry, state.origin);
  }
  // The page's own origin: the only one whose messages and fetches are served.
  if (state.options.url) {
    // The URL decides when both a URL and inline HTML are set; with neither, the origin keeps its
    // initial value.
    state.origin->value = zev_qel::url_origin(*state.options.url);
  } else if (state.options.html) {
    state.origin->value = std::string(kInlineHtmlOrigin);
  }
  request.options = state.options;
  request.context = state.context;
  request.custom_schemes = std::move(state.schemes);
  request.parent = parent;

  auto factory = state.factory ? state.factory : platform_web_view_factory();
  auto platform = factory(std::move(request));
  if (!platform) {
    return std::unexpected(ZevError::web_view(platform.error()));
  }
  auto web_view = ZevWebView::create(std::move(*platform), std::move(monitor));
  if (!web_view) {
    return std::unexpected(web_view.error());
  }
  // On failure the local web view goes out of scope here, which releases it, and the registry
  // never receives a dispatch.
  if (auto routed = apply_keyboard_routing(*web_view, state.keyboard_routing); !routed) {
    return std::unexpected(routed.error());
  }
  // Done last, so the registry only learns of a web view that was built completely. The builder
  // then drops its own reference to the registry.
  if (state.registry) {
    state.registry->set_webview(web_view->dispatch());
    state.registry.reset();
  }
  return web_view;
}

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// File extensions of the files a page is made of, with their registered types.
constexpr std::array<MimeEntry, 48> kMimeTypes = {{
    {"aac", "audio/aac"},         {"avif", "image/avif"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},         {"cjs", "application/node"},
    {"css", "text/css"},          {"csv", "text/csv"},
    {"gif", "image/gif"},         {"gz", "application/gzip"},
    {"htm", "text/html"},         {"html", "text/html"},
    {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},        {"js", "text/javascript"},
    {"json", "application/json"}, {"map", "application/json"},
    {"md", "text/markdown"},      {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},         {"ogg", "audio/ogg"},
    {"otf", "font/otf"},          {"pdf", "application/pdf"},
    {"png", "image/png"},         {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"}, {"ttf", "font/ttf"},
    {"txt", "text/plain"},        {"wasm", "application/wasm"},
    {"wav", "audio/wav"},         {"weba", "audio/webm"},
    {"webm", "video/webm"},       {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},       {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},          {"zip", "application/zip"},
    {"7z", "application/x-7z-compressed"},
    {"eot", "application/vnd.ms-fontobject"},
    {"jsonld", "application/ld+json"},
    {"mpeg", "video/mpeg"},       {"rtf", "application/rtf"},
    {"tif", "image/tiff"},        {"tiff", "image/tiff"},
}};

// True for text types and for XML, JSON and JavaScript under any top-level type. For
// "image/svg+xml" the subtype is "svg+xml" and its suffix "xml", so the answer is true;
// "application/wasm" has no suffix and gives false.
bool needs_charset(std::string_view type) {
  auto slash = type.find('/');
  auto top = type.substr(0, slash);
  auto sub = slash == std::string_view::npos ? std::string_view() : type.substr(slash + 1);
  auto plus = sub.rfind('+');
  auto suffix = plus == std::string_view::npos ? std::string_view() : sub.substr(plus + 1);
  return top == "text" || sub == "xml" || sub == "json" || sub == "javascript" || suffix == "xml" || suffix == "json";
}

}  // namespace

// Only the last path segment counts, and only what follows its last dot: "a/Index.HTML" gives
// "text/html; charset=utf-8" and "x.tar.gz" gives "application/gzip". Unknown extensions fall back
// to the octet-stream type.
std::string asset_content_type(std::string_view path) {
  auto name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = name.rfind('.');
  std::string_view type = "application/octet-stream";
  // A leading dot (".env"), a trailing dot ("name.") or no dot at all means no extension.
  if (dot != std::string_view::npos && dot != 0 && dot + 1 < name.size()) {
    std::string extension;
    for (char c : name.substr(dot + 1)) {
      // The cast matters: std::tolower is undefined for negative values, which a plain char can
      // hold for non-ASCII bytes.
      extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const auto& entry : kMimeTypes) {
      if (entry.extension == extension) {
        type = entry.type;
        break;
      }
    }
  }
  if (needs_charset(type)) {
    return fmt::format("{}; charset=utf-8", type);
  }
  return std::string(type);
}

}  // namespace zev
