// One editor window's web view: its data folder, its frontend (an inline HTML document, a
// URL, or a ZIP archive served over a custom scheme) and its command registry, with the
// operations the editor runtime needs (show, hide, size, scale).
//
//     tesk_zev_gui::ZevWebViewSessionConfig config{
//         .frontend = tesk_zev_gui::GuiFrontend::zip("zev-plugin", "zev-plugin://localhost/", archive),
//         .parent = parent, .plugin_id = "com.example.plugin", .width = 960, .height = 480};
//     auto session = tesk_zev_gui::ZevWebViewSession::create(config, registry);
//     if (!session) return session.error();   // "failed to build webview", ...
//     (*session)->set_size(1000, 600);
//
// Sizes are logical points; the host's scale is handed to the web view and never changes
// them. Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tesk_zev_gui/types.hpp"
#include "zev/builder.hpp"
#include "zev/page_load.hpp"

namespace tesk_zev_gui {

inline constexpr std::string_view kSessionLogTarget = "tesk_zev_gui::session";

struct HtmlFrontend {
  std::string document;
};
struct UrlFrontend {
  std::string url;
};
struct ZipFrontend {
  std::string scheme;
  std::string start_url;
  std::span<const std::uint8_t> archive;  // borrowed: outlives the web view
};

struct GuiFrontend {
  std::variant<HtmlFrontend, UrlFrontend, ZipFrontend> value;
  static GuiFrontend html(std::string document) { return {HtmlFrontend{std::move(document)}}; }
  static GuiFrontend url(std::string url) { return {UrlFrontend{std::move(url)}}; }
  static GuiFrontend zip(std::string scheme, std::string start_url, std::span<const std::uint8_t> archive) {
    return {ZipFrontend{std::move(scheme), std::move(start_url), archive}};
  }
};

struct ZevWebViewSessionConfig {
  GuiFrontend frontend;
  ParentWindowHandle parent;
  std::string plugin_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool devtools = false;
};

class ZevWebViewSession {
 public:
  // `factory` builds the platform web view (tests); empty: the web-view wrapper's.
  static std::expected<std::unique_ptr<ZevWebViewSession>, PluginError> create(
      const ZevWebViewSessionConfig& config, std::shared_ptr<zev::CommandRegistry> commands,
      zev::WebViewFactory factory = {});
  ~ZevWebViewSession();
  ZevWebViewSession(const ZevWebViewSession&) = delete;
  ZevWebViewSession& operator=(const ZevWebViewSession&) = delete;

  GuiResult show();
  GuiResult hide();
  // The stored size follows only a size the web view took, so the record always matches
  // what the view shows.
  GuiResult set_size(std::uint32_t width, std::uint32_t height);
  GuiResult set_scale(double scale);
  std::shared_ptr<zev::PageLoadMonitor> page_load() const { return page_load_; }
  // The page is gone for good (its helper ended): only a new session shows it again.
  bool ended() const { return webview_ && webview_->ended(); }
  // What the host's window shows once the page is gone.
  void set_stopped_notice(zev::StoppedNotice notice) {
    if (webview_) webview_->set_stopped_notice(std::move(notice));
  }

  tesk_clap_adapter::GuiSize requested_size() const noexcept { return {requested_width_, requested_height_}; }
  double scale() const noexcept { return scale_; }

 private:
  ZevWebViewSession() = default;
  GuiResult apply_bounds(std::uint32_t width, std::uint32_t height);

  std::optional<zev::ZevWebView> webview_;
  std::shared_ptr<zev::PageLoadMonitor> page_load_;
  std::shared_ptr<zev::ZevWebContext> web_context_;
  std::shared_ptr<zev::CommandRegistry> commands_;
  double scale_ = 1.0;
  std::uint32_t requested_width_ = 0;
  std::uint32_t requested_height_ = 0;
};

// Letters, digits, "-" and "." stay; every other character (not byte) becomes "_".
std::string sanitize_plugin_id(std::string_view plugin_id);
// <application data root>/<q.o.a>/webview/<sanitized id> for an id of at least three parts
// when the root is known; otherwise <private temporary folder>/<sanitized id>/webview/data.
// The session's root is the maker's cache folder (platform_os::maker_folder, Cache).
std::filesystem::path gui_data_folder(std::string_view plugin_id,
                                      const std::optional<std::filesystem::path>& application_data_root,
                                      const std::filesystem::path& temp);
std::string escape_html(std::string_view text);
std::string escape_js_string(std::string_view text);

}  // namespace tesk_zev_gui
