// The handles of one built web view.
//
// A web view may only be touched on the thread that built it, the host's GUI thread where
// the run loop runs. `ZevWebView` owns it there (with one count of the run loop and the
// page-load monitor); `WebViewDispatch` is a weak handle that may be copied to and used from
// any thread: its operations run at once on the run-loop thread and are posted to the run
// loop from any other thread. Failures of the web view's own operations are logged (target
// `zev::webview`) and never returned; only a closed web view or a missing run loop is.
//
//     zev::ZevWebView web_view = *builder.build(parent);      // on the GUI thread
//     zev::WebViewDispatch dispatch = web_view.dispatch();     // copy it anywhere
//     std::thread([dispatch] {
//       dispatch.post_set_visible(false);                      // runs later on the GUI thread
//       dispatch.evaluate_script("document.title = 'hi'");
//     }).detach();
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "zev/error.hpp"
#include "zev/keyboard.hpp"
#include "zev/page_load.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace zev {

inline constexpr std::string_view kWebViewLogTarget = "zev::webview";

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Position and size of a web view inside its parent, each logical or physical pixels.
struct Rect {
  std::variant<LogicalPosition, PhysicalPosition> position = LogicalPosition{};
  std::variant<LogicalSize, PhysicalSize> size = LogicalSize{};
  bool operator==(const Rect&) const = default;
};

// What the host's window shows once the process that drew the page has ended: a short
// notice, until the web view is dropped.
struct StoppedNotice {
  struct Text {
    std::string language;  // the text's language tag, for the choice of font
    std::string title;
    std::string body;
  };
  // Tried in order: the first that the fonts at hand can draw completely is shown.
  std::vector<Text> texts;
  // Asked on the owner thread when the user wants the editor back (the notice clicked, or the
  // host's window shown again after it had been hidden).
  std::move_only_function<void()> reopen;
};

// The built web view as the framework sees it: the wrapper's platform web view behind one
// interface. Every call happens on the thread that built it. A failing call returns the
// wrapper's error text.
class WebViewPlatform {
 public:
  using Result = std::expected<void, std::string>;
  virtual ~WebViewPlatform() = default;
  // The web view's id; custom-scheme requests name their web view by it.
  virtual std::string_view id() const = 0;
  virtual Result set_bounds(const Rect& bounds) = 0;
  // The host's GUI scale: logical bounds become scale times as many pixels and the page is
  // zoomed by it.
  virtual Result set_scale(double scale) = 0;
  virtual Result set_visible(bool visible) = 0;
  virtual Result focus_parent() = 0;
  virtual Result evaluate_script(std::string script) = 0;
  virtual Result set_keyboard_routing(zev_qel::KeyboardRouting routing) = 0;
  // Whether the page is gone for good (the process that drew it ended); a new web view is
  // needed to show the page again.
  virtual bool ended() const { return false; }
  // What the host's window shows once the page is gone (see StoppedNotice); none by default.
  virtual void set_stopped_notice(StoppedNotice) {}
};

namespace detail {
struct WebViewCell;
}

class WebViewDispatch;

class ZevWebView {
 public:
  // On the run-loop thread: takes one count of the run loop. `NoRunLoop` off it (the web
  // view and the monitor given are released at once).
  static std::expected<ZevWebView, ZevError> create(std::unique_ptr<WebViewPlatform> web_view,
                                                    std::shared_ptr<PageLoadMonitor> page_load);
  ZevWebView(ZevWebView&&) noexcept = default;
  ZevWebView& operator=(ZevWebView&& other) noexcept;
  ZevWebView(const ZevWebView&) = delete;
  ZevWebView& operator=(const ZevWebView&) = delete;
  // Releases the web view (on its owner thread: dropped elsewhere, the release is posted to
  // the run loop), then the monitor, then the run-loop count.
  ~ZevWebView();

  WebViewDispatch dispatch() const;
  std::shared_ptr<PageLoadMonitor> page_load_monitor() const { return page_load_; }
  std::string_view id() const;

  // The GUI host's operations on its own web view, through the dispatch rules.
  std::expected<void, ZevError> set_bounds(const Rect& bounds) const;
  std::expected<void, ZevError> set_scale(double scale) const;
  std::expected<void, ZevError> set_visible(bool visible) const;
  std::expected<void, ZevError> set_keyboard_routing(KeyboardRoutingConfig routing) const;
  // On the owner thread: whether the page is gone for good (see WebViewPlatform::ended).
  bool ended() const;
  // On the owner thread: what the host's window shows once the page is gone.
  void set_stopped_notice(StoppedNotice notice) const;

 private:
  ZevWebView(std::shared_ptr<detail::WebViewCell> inner, std::shared_ptr<PageLoadMonitor> page_load,
             zev_run_loop::RunLoopGuard run_loop);
  void release() noexcept;
  friend std::expected<void, ZevError> apply_keyboard_routing(const ZevWebView&, const KeyboardRoutingConfig&);

  std::shared_ptr<detail::WebViewCell> inner_;
  std::shared_ptr<PageLoadMonitor> page_load_;
  std::optional<zev_run_loop::RunLoopGuard> run_loop_;
};

// On the owner thread: gives the web view the routing at once; a wrapper failure is
// returned as `ZevError::WebView`.
std::expected<void, ZevError> apply_keyboard_routing(const ZevWebView& web_view, const KeyboardRoutingConfig& config);

// A weak handle of one web view, for any thread. An empty dispatch acts as a closed one.
class WebViewDispatch {
 public:
  WebViewDispatch() = default;

  std::expected<void, ZevError> post_set_bounds(Rect bounds) const;
  std::expected<void, ZevError> post_set_scale(double scale) const;
  std::expected<void, ZevError> post_set_visible(bool visible) const;
  std::expected<void, ZevError> post_focus_parent() const;
  std::expected<void, ZevError> evaluate_script(std::string script) const;
  // As `evaluate_script`; the channel payload parked under `payload_id` is dropped when the
  // script cannot reach the web view (closed, gone before the posted script ran, or the
  // post refused).
  std::expected<void, ZevError> evaluate_script_with_payload(std::string script, std::string payload_id) const;
  std::expected<void, ZevError> post_set_keyboard_routing(KeyboardRoutingConfig routing) const;
  bool is_alive() const noexcept;
  // The web view's id (empty for an empty dispatch); any thread.
  const std::string& web_view_id() const noexcept;

 private:
  friend class ZevWebView;
  WebViewDispatch(std::weak_ptr<detail::WebViewCell> cell, std::shared_ptr<const std::string> id)
      : cell_(std::move(cell)), id_(std::move(id)) {}

  std::weak_ptr<detail::WebViewCell> cell_;
  std::shared_ptr<const std::string> id_;
};

}  // namespace zev
