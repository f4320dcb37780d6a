/*
 * Creates and drives a web view embedded in a host window, and works out the folder its data lives
 * in. create picks the data folder from the plugin id, opens a web context on it, points a builder
 * at an HTML document, a URL or a zip archive, and moves the built view into the session. show,
 * hide, set_size and set_scale then act on that view and share the last accepted width and height,
 * so that a change of scale can reapply them. The escaping helpers serve the error page that
 * create loads when a URL cannot be reached.
 */
#include "tesk_zev_gui/session.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <vector>

#include "gui_log.hpp"
#include "platform_os/folders.hpp"
#include "tesk_zev_gui/url_probe.hpp"
#include "tesk_zev_gui/zip_frontend.hpp"

namespace tesk_zev_gui {

namespace {


// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  if (lead >= 0xE0) {
    return 3;
  }
  if (lead >= 0xC2 && lead < 0xE0) {
    return 2;
  }
  return 1;
}

// Empty parts are kept, so "a..b" gives "a", "", "b" and an empty text gives one empty part; the
// result is never empty. The parts are views into `text`, which has to outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

std::string spaces_to_dashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), ' ', '-');
  return out;
}

GuiResult fail(const char* text) { return std::unexpected(PluginError::static_message(text)); }

}  // namespace

// Turns the id into one path component: ASCII letters, digits, '-' and '.' stay, and anything else
// becomes '_'. A multi-byte character gives a single '_', so "Zoë Synth" becomes "Zo__Synth": one
// for the two bytes of "ë" and one for the space.
std::string sanitize_plugin_id(std::string_view plugin_id) {
  std::string out;
  for (std::size_t i = 0; i < plugin_id.size();) {
    const auto c = static_cast<unsigned char>(plugin_id[i]);
    if (c < 0x80) {
      out += (std::isalnum(c) || c == '-' || c == '.') ? static_cast<char>(c) : '_';
      ++i;
    } else {
      out += '_';
      // The cap keeps `i` from running past the end when the id stops in the middle of a sequence.
      i += std::min(utf8_length(c), plugin_id.size() - i);
    }
  }
  return out;
}

// An id of three or more dotted parts gets a per-application folder under the data root. For
// "com.My Company.Some.Synth" the parts from the third on join to "Some-Synth", the bundle is
// "com.My-Company.Some-Synth", and the result is
// root/com.My-Company.Some-Synth/webview/com.My_Company.Some.Synth. A shorter id, or a missing
// root, falls back to the temp folder. The path is only computed here; create makes the folders.
std::filesystem::path gui_data_folder(std::string_view plugin_id,
                                      const std::optional<std::filesystem::path>& application_data_root,
                                      const std::filesystem::path& temp) {
  const std::string sanitized = sanitize_plugin_id(plugin_id);
  const auto parts = split_dots(plugin_id);
  if (parts.size() >= 3 && application_data_root) {
    std::string application;
    for (std::size_t i = 2; i < parts.size(); ++i) {
      if (i > 2) {
        application += '-';
      }
      application += parts[i];
    }
    // Empty for an id such as "a.b.", whose third part has no text; that id takes the temp folder
    // as well.
    if (!application.empty()) {
      std::string bundle;
      for (const std::string& part :
           {std::string(parts[0]), spaces_to_dashes(parts[1]), spaces_to_dashes(application)}) {
        // Skipping empty parts avoids a leading or doubled dot: ".b.c" gives the bundle "b.c".
        if (part.empty()) {
          continue;
        }
        if (!bundle.empty()) {
          bundle += '.';
        }
        bundle += part;
      }
      return *application_data_root / bundle / "webview" / sanitized;
    }
  }
  return temp / sanitized / "webview" / "data";
}

// Works byte by byte in one pass, so the '&' of an entity it has just written is not escaped
// again. Both quote characters are covered, which makes the result usable in attribute values as
// well as in text.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Makes text fit between double quotes in an inline script; a single quote passes through
// unchanged, so the literal has to use double quotes. '<', '>' and '&' become hex escapes because
// the HTML parser looks for "</script>" before the script is parsed, even inside a string.
std::string escape_js_string(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '&':
        out += "\\x26";
        break;
      case '<':
        out += "\\x3C";
        break;
      case '>':
        out += "\\x3E";
        break;
      default:
        // U+2028 and U+2029 end a line in older script grammars.
        if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // The loop's own step adds the third byte of the sequence.
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Runs in a fixed order: folder, context, builder options, frontend, build, and only then the
// session object, so a failure on the way returns without a half-made session. Details of a failed
// archive or build go to the log, while the caller gets a short general message. With a URL
// frontend the call can block for as long as the probe takes.
std::expected<std::unique_ptr<ZevWebViewSession>, PluginError> ZevWebViewSession::create(
    const ZevWebViewSessionConfig& config, std::shared_ptr<zev::CommandRegistry> commands,
    zev::WebViewFactory factory) {
  ZEV_GUI_DEBUG(kSessionLogTarget, "creating zev WebView session: plugin_id={}, width={}, height={}", config.plugin_id,
                config.width, config.height);
  auto temp = platform_os::private_temp_dir("zev-gui");
  const auto root = platform_os::maker_folder(platform_os::UserFolder::Cache);
  const std::filesystem::path folder = gui_data_folder(config.plugin_id, root ? std::optional(*root) : std::nullopt,
                                                       temp ? *temp : std::filesystem::path());
  // Without a private temp folder the fallback path starts from an empty path and comes out
  // relative, like "id/webview/data". It is refused here, as it would otherwise land in the host's
  // current directory.
  if (folder.is_relative() || !platform_os::create_user_folders(folder)) {
    return std::unexpected(PluginError::message("failed to create GUI data directory"));
  }
  ZEV_GUI_DEBUG(kSessionLogTarget, "using GUI data directory: {}", folder.string());
  auto context = zev::ZevWebContext::create(folder);

  zev::ZevWebViewBuilder builder(context);
  builder.with_commands(commands).with_options([&](zev::WebViewOptions& options) {
    // Sizes are the host window's pixels; the scale only zooms the page.
    options.bounds = zev::Rect{zev::LogicalPosition{0, 0}, zev::PhysicalSize{config.width, config.height}};
    options.visible = true;
    options.devtools = config.devtools;
  });
  if (factory) {
    builder.with_factory(std::move(factory));
  }
  if (const auto* html = std::get_if<HtmlFrontend>(&config.frontend.value)) {
    ZEV_GUI_DEBUG(kSessionLogTarget, "configuring zev WebView session HTML frontend");
    builder.with_html(html->document);
  } else if (const auto* url = std::get_if<UrlFrontend>(&config.frontend.value)) {
    ZEV_GUI_DEBUG(kSessionLogTarget, "configuring zev WebView session URL frontend: url={}", url->url);
    auto probe = probe_url(url->url);
    if (probe.failed) {
      ZEV_GUI_WARN(kSessionLogTarget, "zev WebView URL probe failed: url={}, target={}, error={}", url->url, probe.target,
                   probe.error);
      // A failed probe does not fail the session: the view opens on a page that shows the error
      // and offers a retry.
      builder.with_html(url_error_page(url->url, probe.target, probe.error));
    } else {
      builder.with_url(url->url);
    }
  } else {
    const auto& zip = std::get<ZipFrontend>(config.frontend.value);
    ZEV_GUI_DEBUG(kSessionLogTarget, "configuring zev WebView session zip frontend: url={}", zip.start_url);
    // Opened before the view is built, so a broken archive is reported as an error from create and
    // not as a page that fails to load.
    auto state = ZipFrontendState::open(zip.archive);
    if (!state) {
      ZEV_GUI_WARN(kSessionLogTarget, "zev WebView zip frontend: archive refused: {}", state.error());
      return std::unexpected(PluginError::message("failed to serve GUI assets"));
    }
    builder.with_custom_protocol(zip.scheme, zip_frontend_handler(std::move(*state)));
    builder.with_url(zip.start_url);
  }
  auto built = builder.build(zev::ParentWindow{config.parent.handle});
  if (!built) {
    ZEV_GUI_WARN(kSessionLogTarget, "zev WebView build failed: {}", built.error());
    return std::unexpected(PluginError::message("failed to build webview"));
  }
  ZEV_GUI_DEBUG(kSessionLogTarget, "creating zev WebView session completed");
  std::unique_ptr<ZevWebViewSession> session(new ZevWebViewSession());
  // Has to be taken before the next line moves `built` away.
  session->page_load_ = built->page_load_monitor();
  session->webview_.emplace(std::move(*built));
  session->web_context_ = std::move(context);
  session->commands_ = std::move(commands);
  session->requested_width_ = config.width;
  session->requested_height_ = config.height;
  return session;
}

// The view goes first, while the context, the page load monitor and the commands it was built with
// are still held by the session. The explicit resets fix this order whatever the order of the
// member declarations.
ZevWebViewSession::~ZevWebViewSession() {
  ZEV_GUI_DEBUG(kSessionLogTarget, "dropping zev WebView session");
  webview_.reset();
  ZEV_GUI_DEBUG(kSessionLogTarget, "dropping zev WebView session: webview dropped");
  web_context_.reset();
  ZEV_GUI_DEBUG(kSessionLogTarget, "dropping zev WebView session: web context dropped");
  page_load_.reset();
  commands_.reset();
}

// Without a view there is nothing to show, and the call succeeds; hide and apply_bounds treat that
// case the same way.
GuiResult ZevWebViewSession::show() {
  ZEV_GUI_DEBUG(kSessionLogTarget, "showing zev WebView session");
  if (webview_ && !webview_->set_visible(true)) {
    return fail("failed to show webview");
  }
  return {};
}

GuiResult ZevWebViewSession::hide() {
  ZEV_GUI_DEBUG(kSessionLogTarget, "hiding zev WebView session");
  if (webview_ && !webview_->set_visible(false)) {
    return fail("failed to hide webview");
  }
  return {};
}

// Places the view at the window's origin with a size in physical pixels. It leaves the remembered
// size alone; set_size updates that itself.
GuiResult ZevWebViewSession::apply_bounds(std::uint32_t width, std::uint32_t height) {
  if (!webview_) {
    return {};
  }
  const zev::Rect bounds{zev::LogicalPosition{0, 0}, zev::PhysicalSize{width, height}};
  if (!webview_->set_bounds(bounds)) {
    return fail("failed to resize webview");
  }
  return {};
}

GuiResult ZevWebViewSession::set_size(std::uint32_t width, std::uint32_t height) {
  ZEV_GUI_DEBUG(kSessionLogTarget,
                "setting zev WebView size: requested_width={}, requested_height={}, applied_width={}, "
                "applied_height={}",
                width, height, static_cast<double>(width), static_cast<double>(height));
  if (auto applied = apply_bounds(width, height); !applied) {
    return applied;
  }
  // Stored only after the view took the bounds, so set_scale never reapplies a size that was
  // refused.
  requested_width_ = width;
  requested_height_ = height;
  return {};
}

GuiResult ZevWebViewSession::set_scale(double scale) {
  ZEV_GUI_DEBUG(kSessionLogTarget, "setting zev WebView scale: scale={}", scale);
  // isnormal turns away zero, NaN, infinities and subnormal values; the second test turns away
  // negative ones. What remains is a positive factor that the page size can be divided by.
  if (!std::isnormal(scale) || scale < 0) {
    return std::unexpected(PluginError::message("invalid GUI scale"));
  }
  scale_ = scale;
  // The page is laid out at the window's pixels divided by the scale and drawn at the scale;
  // the bounds stay the same pixels.
  if (webview_ && !webview_->set_scale(scale)) {
    return fail("failed to resize webview");
  }
  // Sends the unchanged pixel size again after the zoom: at 800x600 and scale 2 the bounds stay
  // 800x600 and the page is laid out at 400x300.
  return apply_bounds(requested_width_, requested_height_);
}

}  // namespace tesk_zev_gui
