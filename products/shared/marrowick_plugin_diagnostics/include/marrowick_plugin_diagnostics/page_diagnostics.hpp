// What the editor's page says about itself, and a watchdog for a page that never gets
// there. One `PageDiagnostics` per editor runtime, used on the GUI thread only:
//
//     auto page = PageDiagnostics::create(client, instance);       // stage webview_requested
//     registry.add(client.config().page_diagnostic_command,        // "kestrane.page_diagnostic"
//                  [page](Json args) { return page->handle(args); });
//     page->set_page_web_view([view] { return view->page_load(); });
//     page->on_show(run_loop);   // arms the 10 s watchdog of visible time
//     page->on_hide();           // pauses it
//
// The page sends {event:"html"|"script"|"rendered"} as it loads and {event:"error", kind,
// file, line, column, detail} for front-end errors (at most five per page). A page that has
// not rendered after 10 s of visible time is reported once; if it renders after that, its
// late arrival is reported once too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "marrowick_plugin_diagnostics/client.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace marrowick_plugin_diagnostics {

inline constexpr zev_run_loop::Duration page_load_timeout = std::chrono::seconds(10);
inline constexpr std::uint8_t page_error_limit = 5;
inline constexpr std::size_t page_detail_max_chars = 2048;

// Reads the web view's own load state.
using PageLoadReader = std::function<PageLoad()>;

class PageDiagnostics : public std::enable_shared_from_this<PageDiagnostics> {
 public:
  static std::shared_ptr<PageDiagnostics> create(DiagnosticsClient& client, InstanceDiagnostics instance);

  // The page's message; always answers {"ok": true}.
  nlohmann::json handle(const nlohmann::json& arguments);
  void set_page_web_view(PageLoadReader page_load);
  void on_show(const std::shared_ptr<zev_run_loop::RunLoopLocal>& run_loop);
  void on_hide();

  PageLoadStage stage() const noexcept { return stage_; }
  std::uint8_t error_count() const noexcept { return error_count_; }
  bool timeout_reported() const noexcept { return timeout_reported_; }
  bool visible() const noexcept { return visible_since_.has_value(); }

  PageDiagnostics(DiagnosticsClient& client, InstanceDiagnostics instance);

 private:
  void watchdog_fired();
  zev_run_loop::Duration visible_elapsed() const;
  std::uint64_t elapsed_ms() const;
  zev_run_loop::Instant now() const;

  DiagnosticsClient& client_;
  InstanceDiagnostics instance_;
  PageLoadStage stage_ = PageLoadStage::WebviewRequested;
  std::uint8_t error_count_ = 0;
  zev_run_loop::Duration visible_total_{0};
  std::optional<zev_run_loop::Instant> visible_since_;
  bool timeout_reported_ = false;
  zev_run_loop::Handle watchdog_;
  PageLoadReader page_load_;
  std::weak_ptr<zev_run_loop::RunLoopLocal> run_loop_;
};

}  // namespace marrowick_plugin_diagnostics
