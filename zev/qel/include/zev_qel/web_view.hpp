// The web-view wrapper: one web page inside the host's window.
//
// On Linux the page is drawn by WebKitGTK in a helper process of ours (zev_qel_helper,
// shipped beside the plug-in library) and embedded into the host's X11 window; everything
// on the plug-in side runs on the host's main thread in the host loop's fd and timer
// callbacks (zev_host_loop), and never blocks it. A web view is built from options in a
// `WebViewBuilder`:
//
//     auto context = std::make_shared<zev_qel::WebContext>(data_folder);
//     auto builder = zev_qel::WebViewBuilder(context)
//                        .with_url("zev-plugin://localhost/")
//                        .with_custom_protocol("zev-plugin", serve_archive)
//                        .with_ipc_handler([](zev_qel::HttpRequest message) { ... })
//                        .with_page_load_handler([](zev_qel::PageLoadPhase phase, std::string_view url) { ... });
//     auto view = zev_qel::build_web_view(std::move(builder), zev_qel::WindowHandle::x11(parent_window_id));
//     if (!view) return log(view.error().display());
//     view->set_bounds(zev_qel::Rect::logical(0, 0, 960, 480));
//     view->evaluate_script("window.dispatchEvent(new Event('host-ready'))");
//
// Scripts evaluated before the first page has committed wait in a queue and run, in order,
// right after the commit. A script evaluated after the helper has gone is answered at once
// without a value. The helper's window lies in a window of this process in the host's (see
// `HostWindowPin`). Dropping the `PlatformWebView` closes the editor in the helper, which
// ends with the last editor of the process; one that does not end is sent SIGTERM after a
// second and SIGKILL a second later, and is reaped on a thread of its own. A page whose
// helper or web process ends leaves the stopped notice (`set_stopped_notice`) in its place.
//
// What waits for the helper is bounded: passing a bound ends that editor with a logged error
// (as a malformed frame from the helper does), its waiting scripts answered without a value.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zev_qel/error.hpp"
#include "zev_qel/http.hpp"
#include "zev_qel/keyboard_routing.hpp"

namespace zev_qel {

inline constexpr std::string_view kLogTarget = "zev_qel::web_view";

// ---- geometry -------------------------------------------------------------------------

struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Position and size of a web view in its parent window. Logical units are multiplied by the
// view's scale factor (the host's GUI scale) to give pixels; physical units are pixels.
struct Rect {
  std::variant<LogicalPosition, PhysicalPosition> position = LogicalPosition{};
  std::variant<LogicalSize, PhysicalSize> size = LogicalSize{200, 200};

  static Rect logical(double x, double y, double width, double height) {
    return Rect{LogicalPosition{x, y}, LogicalSize{width, height}};
  }
  static Rect physical(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return Rect{PhysicalPosition{x, y}, PhysicalSize{width, height}};
  }
};

// The largest edge of a web view in pixels; larger bounds are refused.
inline constexpr std::int64_t kMaxViewPixels = 16384;

// ---- bounds of what waits for the helper ------------------------------------------------

// Scripts (and their bytes) evaluated before the first page commits.
inline constexpr std::size_t kMaxPendingScripts = 4096;
inline constexpr std::size_t kMaxPendingScriptBytes = 8u * 1024u * 1024u;
// Bytes queued for the helper's socket that it has not read yet (the largest answer the
// editor's archive gives is under 2 MB).
inline constexpr std::size_t kMaxQueuedOutputBytes = 32u * 1024u * 1024u;
// Scripts sent with a result callback whose result has not come back.
inline constexpr std::size_t kMaxUnansweredScripts = 16384;

// ---- parent window --------------------------------------------------------------------

enum class WindowHandleKind : std::uint8_t { Cocoa = 0, Win32 = 1, X11 = 2, Wayland = 3 };

struct WindowHandle {
  WindowHandleKind kind = WindowHandleKind::X11;
  // The X11 window id (X11); the platform pointer value for other kinds.
  std::uint64_t handle = 0;
  static WindowHandle x11(std::uint64_t window) { return WindowHandle{WindowHandleKind::X11, window}; }
};

// ---- callables ------------------------------------------------------------------------

enum class PageLoadPhase : std::uint8_t { Started = 0, Finished = 1 };

// (phase, the page's URL). Started when a navigation commits, Finished when it finishes.
using PageLoadHandler = std::move_only_function<void(PageLoadPhase, std::string_view)>;
// (URL) -> allow. Asked for navigations that stay on the editor's origin only: every frame
// is kept on that origin whatever this answers.
using NavigationHandler = std::move_only_function<bool(std::string_view)>;
// (URL, destination that it may change) -> accept.
using DownloadStartedHandler = std::move_only_function<bool(std::string_view, std::filesystem::path&)>;
// (URL, path when known, success).
using DownloadCompletedHandler =
    std::function<void(std::string_view, const std::optional<std::filesystem::path>&, bool)>;
using TitleChangedHandler = std::move_only_function<void(std::string_view)>;
using ProcessTerminatedHandler = std::move_only_function<void()>;
// The result of a script as JSON text (empty when the script gave nothing or threw).
using ScriptCallback = std::move_only_function<void(std::string)>;

struct RequestedWindowFeatures {
  std::optional<std::pair<double, double>> size;
  std::optional<std::pair<double, double>> position;
};
enum class NewWindowDecision : std::uint8_t { OpenWindow = 0, Refuse = 2 };
using NewWindowCallback = std::move_only_function<NewWindowDecision(std::string, RequestedWindowFeatures)>;

struct DragDropEntered {
  std::vector<std::string> paths;
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct DragDropUpdated {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct DragDropDropped {
  std::vector<std::string> paths;
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct DragDropExited {};
using DragDropEvent = std::variant<DragDropEntered, DragDropUpdated, DragDropDropped, DragDropExited>;
// true: the handler took this step of the drag and the page does not see it.
using DropHandler = std::move_only_function<bool(DragDropEvent)>;

// ---- after the helper ended -----------------------------------------------------------

// What the host's window shows once the web view's page is gone (its helper or the page's web
// process crashed or was killed), until the web view is dropped: a short notice drawn by the
// plug-in process itself, in the web view's holder window.
struct StoppedNotice {
  struct Text {
    // The text's language tag ("en", "ja", "zh-Hans", ...), for the choice of font.
    std::string language;
    std::string title;
    std::string body;
  };
  // Tried in order: the first whose characters the fonts at hand can all draw is shown (say,
  // the user's language, then English).
  std::vector<Text> texts;
  // Asked when the user wants the editor back: the notice was clicked, or the host's window
  // was shown again after it had been hidden (hosts that keep the editor while its window is
  // closed). Main thread, inside the host loop's fd callback.
  std::move_only_function<void()> reopen;
};

// ---- options --------------------------------------------------------------------------

// One web-view session's context: its data folder (website data, caches, local storage).
class WebContext {
 public:
  explicit WebContext(std::optional<std::filesystem::path> data_directory = std::nullopt)
      : data_directory_(std::move(data_directory)) {}
  const std::optional<std::filesystem::path>& data_directory() const noexcept { return data_directory_; }
  bool is_custom_protocol_registered(std::string_view name) const;

 private:
  std::optional<std::filesystem::path> data_directory_;
  std::vector<std::string> registered_schemes_;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

enum class InactiveScheduling : std::uint8_t { Disabled, Suspend, Throttle };

struct PageScript {
  std::string text;
  bool main_frame_only = true;
};

struct WebViewConfig {
  std::optional<std::string> web_view_id;
  std::shared_ptr<WebContext> web_context;
  std::optional<Rect> initial_bounds = Rect::logical(0, 0, 200, 200);
  std::optional<std::string> start_url;
  std::optional<HeaderList> start_url_headers;
  std::optional<std::string> start_html;
  std::vector<PageScript> page_scripts;
  std::optional<std::string> custom_user_agent;
  bool initially_visible = true;
  bool inspector_enabled = false;
  bool ephemeral_data_store = false;
  // The colour behind the page; alpha 0 gives a transparent background.
  std::optional<Rgba> under_page_color;
  std::optional<InactiveScheduling> inactive_scheduling;
  bool media_autoplay = true;
  bool page_javascript_disabled = false;
  bool accepts_first_click = false;
  bool swipe_navigation = false;
  std::map<std::string, UriSchemeProtocol, std::less<>> scheme_handlers;
  std::optional<IpcHandler> page_message_handler;
  std::optional<DropHandler> drop_handler;
  std::optional<NavigationHandler> navigation_filter;
  std::optional<DownloadStartedHandler> download_start_handler;
  std::optional<DownloadCompletedHandler> download_done_handler;
  std::optional<NewWindowCallback> new_window_callback;
  std::optional<TitleChangedHandler> title_handler;
  std::optional<PageLoadHandler> page_load_handler;
};

struct PlatformOptions {
  std::optional<std::array<std::uint8_t, 16>> data_store_uuid;
  bool link_preview = true;
  std::optional<ProcessTerminatedHandler> content_process_terminated_handler;
  // The helper executable; empty: zev_qel_helper beside the library that holds this code.
  std::filesystem::path helper_path;
};

class WebViewBuilder {
 public:
  // Defaults: bounds 200 x 200 logical at (0, 0), visible, accept-first-click false, no
  // scripts, no schemes, no handlers except a download handler that accepts every download.
  WebViewBuilder();
  explicit WebViewBuilder(std::shared_ptr<WebContext> context);

  WebViewBuilder&& with_custom_protocol(std::string name, UriSchemeProtocol handler) &&;
  WebViewBuilder&& with_ipc_handler(IpcHandler handler) &&;
  WebViewBuilder&& with_page_load_handler(PageLoadHandler handler) &&;
  WebViewBuilder&& with_url(std::string url) &&;
  WebViewBuilder&& with_url_headers(HeaderList headers) &&;
  WebViewBuilder&& with_html(std::string html) &&;
  // An empty text is not added.
  WebViewBuilder&& with_initialization_script(std::string text, bool main_frame_only = true) &&;
  WebViewBuilder&& with_accept_first_mouse(bool accept) &&;
  WebViewBuilder&& with_bounds(Rect bounds) &&;
  WebViewBuilder&& with_visible(bool visible) &&;
  WebViewBuilder&& with_devtools(bool enabled) &&;
  WebViewBuilder&& with_user_agent(std::string user_agent) &&;
  WebViewBuilder&& with_transparent(bool transparent) &&;
  WebViewBuilder&& with_id(std::string id) &&;
  WebViewBuilder&& with_drop_handler(DropHandler handler) &&;
  WebViewBuilder&& with_navigation_handler(NavigationHandler handler) &&;
  WebViewBuilder&& with_download_started_handler(DownloadStartedHandler handler) &&;
  WebViewBuilder&& with_download_completed_handler(DownloadCompletedHandler handler) &&;
  WebViewBuilder&& with_title_changed_handler(TitleChangedHandler handler) &&;
  WebViewBuilder&& with_new_window_callback(NewWindowCallback callback) &&;

  WebViewConfig& config() noexcept { return config_; }
  PlatformOptions& platform_options() noexcept { return platform_; }
  // The first error recorded by a builder operation.
  const std::optional<QelError>& error() const noexcept { return error_; }

 private:
  friend class PlatformWebView;
  friend std::expected<class PlatformWebView, QelError> build_web_view(WebViewBuilder builder, WindowHandle parent);
  WebViewConfig config_;
  PlatformOptions platform_;
  std::optional<QelError> error_;
};

// ---- the built web view ---------------------------------------------------------------

namespace detail {
class WebViewCore;
}

class PlatformWebView {
 public:
  PlatformWebView(PlatformWebView&&) noexcept;
  PlatformWebView& operator=(PlatformWebView&&) noexcept;
  PlatformWebView(const PlatformWebView&) = delete;
  PlatformWebView& operator=(const PlatformWebView&) = delete;
  // Closes the web view: its scheme handlers and page-message handler are removed, and its
  // helper process ends. Main thread only.
  ~PlatformWebView();

  const std::string& id() const noexcept;

  // Used by the framework (main thread only):
  std::expected<void, QelError> set_bounds(Rect bounds);
  std::expected<void, QelError> set_visible(bool visible);
  // Gives the keyboard back to the host's window.
  std::expected<void, QelError> focus_parent();
  std::expected<void, QelError> evaluate_script(std::string_view script);
  std::expected<void, QelError> evaluate_script_with_callback(std::string_view script, ScriptCallback callback);
  std::expected<void, QelError> set_keyboard_routing(KeyboardRouting routing);
  // The host's GUI scale (1.0 by default): logical bounds are multiplied by it and the page
  // is zoomed by it.
  std::expected<void, QelError> set_scale_factor(double scale);

  // Offered besides:
  std::expected<void, QelError> focus_web_view();
  std::expected<void, QelError> set_zoom(double factor);
  std::expected<void, QelError> reload_page();
  std::expected<void, QelError> navigate_to_url(std::string_view url);
  std::expected<void, QelError> show_html(std::string_view html);
  std::expected<void, QelError> show_inspector();
  std::expected<void, QelError> close_inspector();
  std::expected<void, QelError> clear_browsing_data();
  // The last committed URL of the page (empty before the first commit).
  std::string current_url() const;

  // What the host's window shows once the page is gone (at once, when it already is). Its fonts
  // are chosen from here on, off the host's thread.
  void set_stopped_notice(StoppedNotice notice);
  // The notice's X11 window while it is shown, else 0.
  std::uint64_t stopped_notice_window() const noexcept;

  // Whether the helper is running and connected; false after it ended.
  bool is_connected() const noexcept;
  // The X11 window the page is drawn in (0 until the helper has embedded it).
  std::uint64_t plug_window() const noexcept;
  // The helper's process id (0 when none).
  int helper_pid() const noexcept;

 private:
  friend std::expected<PlatformWebView, QelError> build_web_view(WebViewBuilder builder, WindowHandle parent);
  explicit PlatformWebView(std::shared_ptr<detail::WebViewCore> core);
  std::shared_ptr<detail::WebViewCore> core_;
};

// ---- the editor's window in the host's window ------------------------------------------

namespace detail {
struct HostWindowPinState;
}

// A web view built into a host's window is placed in a window of this process there (its
// holder), never straight into the host's window: a host that adopts the first window placed
// in its own and goes with it (a GTK 2 socket) then keeps its window when the helper or the
// page's web process ends. A pin keeps that holder, once a web view has made it, for as long
// as the pin lives, across web views dropped and built again into the same window: the
// editor's whole life in the host's window (from the host's set_parent to its destroy).
// Main thread.
class HostWindowPin {
 public:
  HostWindowPin() = default;
  explicit HostWindowPin(std::shared_ptr<detail::HostWindowPinState> state);
  HostWindowPin(HostWindowPin&&) noexcept;
  HostWindowPin& operator=(HostWindowPin&&) noexcept;
  HostWindowPin(const HostWindowPin&) = delete;
  HostWindowPin& operator=(const HostWindowPin&) = delete;
  ~HostWindowPin();

 private:
  std::shared_ptr<detail::HostWindowPinState> state_;
};

// A pin for the holder in `parent` (an empty one for other kinds of window). Main thread.
HostWindowPin pin_host_window(WindowHandle parent);

// Whether a web view can be built here: its helper executable (`helper_path`, or
// zev_qel_helper beside the library that holds this code) is there and may be run. The error
// names the path. Any thread.
std::expected<void, QelError> check_helper(const std::filesystem::path& helper_path = {});

// Builds the web view inside `parent` and starts loading its page. Main thread only (the
// thread that attached the host loop); returns as soon as the helper is started: the page
// appears when the helper has drawn it.
std::expected<PlatformWebView, QelError> build_web_view(WebViewBuilder builder, WindowHandle parent);

}  // namespace zev_qel
