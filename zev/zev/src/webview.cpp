/*
 * Owns a platform web view and lets any thread ask for work on it while the work itself runs on
 * the thread that created it. ZevWebView holds the strong reference to a shared cell, and
 * WebViewDispatch handles hold weak ones, so a dispatch never keeps the view alive. Each posted
 * operation goes through dispatch_operation, which runs it at once on the run-loop thread or sends
 * it there, and run_now then makes the call and logs a failure. Scripts that announce a parked
 * payload also carry its id, so the payload can be dropped when the script cannot be posted.
 */
#include "zev/webview.hpp"

#include <atomic>
#include <functional>
#include <utility>

#include "tesk_log/log.hpp"
#include "zev/channel.hpp"

namespace zev {

namespace detail {

// The shared state behind one web view. `owner` is the creating thread and the one allowed to
// touch or destroy `web_view`; `id` is shared separately so that it can outlive the cell.
struct WebViewCell {
  std::thread::id owner;
  // Raised around a call into the web view and lowered afterwards, so it is above zero while one
  // is running.
  std::int64_t borrow_count = 0;
  std::unique_ptr<WebViewPlatform> web_view;
  std::shared_ptr<const std::string> id;
};

}  // namespace detail

namespace {

using Operation = std::move_only_function<WebViewPlatform::Result(WebViewPlatform&)>;
using Cell = detail::WebViewCell;

void log_wrong_thread(std::string_view what) {
  TESK_LOG_ERROR(kWebViewLogTarget, "zev WebView {} refused off its owner thread", what);
}

// The web view may only be released on the thread that made it. A last reference dropped
// anywhere else hands the release to the run loop; where that cannot reach the owner thread
// the web view is left alone (and logged) rather than torn down on the wrong thread.
class DeferredRelease {
 public:
  explicit DeferredRelease(std::unique_ptr<Cell> cell) : cell_(std::move(cell)) {}
  // The moved-from object holds no cell, so its destructor neither logs nor releases anything.
  DeferredRelease(DeferredRelease&&) noexcept = default;
  DeferredRelease& operator=(DeferredRelease&&) = delete;
  ~DeferredRelease() {
    if (cell_ && cell_->owner != std::this_thread::get_id()) {
      log_wrong_thread("release");
      (void)cell_.release();
    }
  }
  // Runs as the posted task: on the owner thread it destroys the cell, and on any other thread it
  // leaves the cell to the destructor.
  void operator()() {
    if (cell_ && cell_->owner == std::this_thread::get_id()) {
      cell_.reset();
    }
  }

 private:
  std::unique_ptr<Cell> cell_;
};

// The deleter of the shared cell, so it runs on whichever thread drops the last reference.
void release_cell(Cell* doomed) {
  if (doomed->owner == std::this_thread::get_id()) {
    delete doomed;
    return;
  }
  DeferredRelease release{std::unique_ptr<Cell>(doomed)};
  if (auto sender = zev_run_loop::RunLoop::sender()) {
    sender->send(std::move(release));  // refused: destroyed here, which logs
  }
}

void drop_payload(const std::optional<std::string>& payload_id) {
  if (payload_id) {
    ChannelDataStore::global().remove(*payload_id);
  }
}

// Runs one operation on the run-loop thread. A web view gone meanwhile makes it a no-op.
void run_now(const std::weak_ptr<Cell>& weak, std::string_view name, Operation& operation,
             const std::optional<std::string>& payload_id) {
  // The lock keeps the cell alive through the operation. If the operation itself drops the owning
  // ZevWebView, the web view is destroyed only when this function returns, not in the middle of
  // the call.
  auto cell = weak.lock();
  if (!cell) {
    drop_payload(payload_id);
    return;
  }
  if (cell->owner != std::this_thread::get_id()) {
    log_wrong_thread(name);
    return;
  }
  ++cell->borrow_count;
  WebViewPlatform::Result result;
  // An exception becomes an ordinary failure, so the borrow count is lowered and nothing escapes
  // into the run loop.
  try {
    result = operation(*cell->web_view);
  } catch (const std::exception& error) {
    result = std::unexpected(std::string(error.what()));
  }
  --cell->borrow_count;
  // The failure is only logged, because the caller may long since have been told that the
  // operation was accepted.
  if (!result) {
    TESK_LOG_ERROR(kWebViewLogTarget, "zev WebView {} failed: {}", name, result.error());
  }
  if (payload_id) {
    // The page may fetch the payload now; it waits for that only so long.
    ChannelDataStore::global().schedule_expiry();
  }
}

std::expected<void, ZevError> dispatch_operation(const std::weak_ptr<Cell>& weak, std::string_view name,
                                                 Operation operation,
                                                 std::optional<std::string> payload_id = std::nullopt) {
  // Success from this function means that the operation was run or queued, not that it worked. A
  // web view already gone is reported as Closed, while one that goes later turns the queued task
  // into a no-op.
  if (weak.expired()) {
    drop_payload(payload_id);
    return std::unexpected(ZevError::closed());
  }
  // On the run-loop thread the operation runs before this returns, so it can overtake operations
  // from other threads that are still queued.
  if (zev_run_loop::RunLoop::is_run_loop_thread()) {
    run_now(weak, name, operation, payload_id);
    return {};
  }
  auto sender = zev_run_loop::RunLoop::sender();
  // A refused post: nobody will fetch a payload parked for this script.
  std::optional<std::string> refused_payload = payload_id;
  // `name` is captured as a view, so it must refer to text that outlives the queued task; the
  // callers here pass string literals.
  if (!sender || !sender->send([weak, name, operation = std::move(operation), payload_id]() mutable {
        if (!zev_run_loop::RunLoop::current_local()) {
          return;
        }
        run_now(weak, name, operation, payload_id);
      })) {
    drop_payload(refused_payload);
    return std::unexpected(ZevError::no_run_loop());
  }
  return {};
}

// `web_view_id` returns a reference, so a handle without an id needs a lasting empty string to
// refer to.
const std::string kNoId;

}  // namespace

std::expected<ZevWebView, ZevError> ZevWebView::create(std::unique_ptr<WebViewPlatform> web_view,
                                                       std::shared_ptr<PageLoadMonitor> page_load) {
  // Checked before the guard is requested: the calling thread becomes the cell's owner, and posted
  // operations run on the run-loop thread, so the two have to be the same.
  if (!zev_run_loop::RunLoop::is_run_loop_thread()) {
    return std::unexpected(ZevError::no_run_loop());
  }
  auto guard = zev_run_loop::RunLoop::init();
  if (!guard) {
    return std::unexpected(ZevError::no_run_loop());
  }
  // The id is copied out before the next line moves `web_view` into the cell; a null web view
  // gives an empty id.
  auto id = std::make_shared<const std::string>(web_view ? std::string(web_view->id()) : std::string());
  std::shared_ptr<Cell> cell(new Cell{std::this_thread::get_id(), 0, std::move(web_view), id}, release_cell);
  return ZevWebView(std::move(cell), std::move(page_load), std::move(*guard));
}

ZevWebView::ZevWebView(std::shared_ptr<detail::WebViewCell> inner, std::shared_ptr<PageLoadMonitor> page_load,
                       zev_run_loop::RunLoopGuard run_loop)
    : inner_(std::move(inner)), page_load_(std::move(page_load)), run_loop_(std::move(run_loop)) {}

ZevWebView& ZevWebView::operator=(ZevWebView&& other) noexcept {
  if (this != &other) {
    // The old web view and its parked payloads go before the new members are taken over. The
    // self-assignment check keeps this from releasing the very view being assigned.
    release();
    inner_ = std::move(other.inner_);
    page_load_ = std::move(other.page_load_);
    run_loop_ = std::move(other.run_loop_);
  }
  return *this;
}

ZevWebView::~ZevWebView() { release(); }

void ZevWebView::release() noexcept {
  if (inner_) {
    // Keeps the id alive past the reset, which may destroy the cell, because the payload cleanup
    // still needs it.
    auto id = inner_->id;
    inner_.reset();
    // Payloads parked for this page can no longer be fetched.
    ChannelDataStore::global().remove_web_view(*id);
  }
  page_load_.reset();
  // The guard goes last, since release_cell may still have asked the run loop for a sender.
  run_loop_.reset();
}

// After a move there is no cell, and the empty handle returned here answers each operation with
// Closed.
WebViewDispatch ZevWebView::dispatch() const {
  if (!inner_) {
    return {};
  }
  return WebViewDispatch(inner_, inner_->id);
}

std::string_view ZevWebView::id() const { return inner_ ? std::string_view(*inner_->id) : std::string_view(); }

std::expected<void, ZevError> ZevWebView::set_bounds(const Rect& bounds) const {
  return dispatch().post_set_bounds(bounds);
}

std::expected<void, ZevError> ZevWebView::set_scale(double scale) const { return dispatch().post_set_scale(scale); }

std::expected<void, ZevError> ZevWebView::set_visible(bool visible) const {
  return dispatch().post_set_visible(visible);
}

std::expected<void, ZevError> ZevWebView::set_keyboard_routing(KeyboardRoutingConfig routing) const {
  return dispatch().post_set_keyboard_routing(std::move(routing));
}

// Unlike the posted variant, this applies the routing directly and returns the platform's own
// error to the caller. It has to be called on the owner thread; elsewhere it is logged and refused
// with NoRunLoop.
std::expected<void, ZevError> apply_keyboard_routing(const ZevWebView& web_view, const KeyboardRoutingConfig& config) {
  if (!web_view.inner_) {
    return std::unexpected(ZevError::closed());
  }
  auto& cell = *web_view.inner_;
  if (cell.owner != std::this_thread::get_id()) {
    log_wrong_thread("apply_keyboard_routing");
    return std::unexpected(ZevError::no_run_loop());
  }
  ++cell.borrow_count;
  auto result = cell.web_view->set_keyboard_routing(to_platform_routing(config));
  --cell.borrow_count;
  if (!result) {
    return std::unexpected(ZevError::web_view(result.error()));
  }
  return {};
}

std::expected<void, ZevError> WebViewDispatch::post_set_bounds(Rect bounds) const {
  return dispatch_operation(cell_, "set_bounds",
                            [bounds](WebViewPlatform& web_view) { return web_view.set_bounds(bounds); });
}

std::expected<void, ZevError> WebViewDispatch::post_set_scale(double scale) const {
  return dispatch_operation(cell_, "set_scale", [scale](WebViewPlatform& web_view) { return web_view.set_scale(scale); });
}

std::expected<void, ZevError> WebViewDispatch::post_set_visible(bool visible) const {
  return dispatch_operation(cell_, "set_visible",
                            [visible](WebViewPlatform& web_view) { return web_view.set_visible(visible); });
}

std::expected<void, ZevError> WebViewDispatch::post_focus_parent() const {
  return dispatch_operation(cell_, "focus_parent", [](WebViewPlatform& web_view) { return web_view.focus_parent(); });
}

std::expected<void, ZevError> WebViewDispatch::evaluate_script(std::string script) const {
  // The script is moved out when the operation runs, so the closure is good for a single run.
  return dispatch_operation(cell_, "evaluate_script", [script = std::move(script)](WebViewPlatform& web_view) mutable {
    return web_view.evaluate_script(std::move(script));
  });
}

// `payload_id` names data already parked in the ChannelDataStore. It is removed if the script
// cannot be posted, and its expiry is scheduled once the script has been handed to the web view.
std::expected<void, ZevError> WebViewDispatch::evaluate_script_with_payload(std::string script,
                                                                            std::string payload_id) const {
  return dispatch_operation(
      cell_, "evaluate_script",
      [script = std::move(script)](WebViewPlatform& web_view) mutable {
        return web_view.evaluate_script(std::move(script));
      },
      std::move(payload_id));
}

std::expected<void, ZevError> WebViewDispatch::post_set_keyboard_routing(KeyboardRoutingConfig routing) const {
  // The routing travels in the framework's form and is converted when the operation runs.
  return dispatch_operation(cell_, "set_keyboard_routing", [routing = std::move(routing)](WebViewPlatform& web_view) {
    return web_view.set_keyboard_routing(to_platform_routing(routing));
  });
}

// True can be out of date as soon as it is returned; posting an operation makes its own check.
bool WebViewDispatch::is_alive() const noexcept { return !cell_.expired(); }

bool ZevWebView::ended() const {
  // False also covers an empty handle and a call from another thread, so it does not prove that
  // the view is still running.
  return inner_ && inner_->owner == std::this_thread::get_id() && inner_->web_view && inner_->web_view->ended();
}

void ZevWebView::set_stopped_notice(StoppedNotice notice) const {
  // Off the owner thread or without a web view the notice is dropped, and the caller gets no sign
  // of it.
  if (inner_ && inner_->owner == std::this_thread::get_id() && inner_->web_view) {
    inner_->web_view->set_stopped_notice(std::move(notice));
  }
}

const std::string& WebViewDispatch::web_view_id() const noexcept { return id_ ? *id_ : kNoId; }

}  // namespace zev
