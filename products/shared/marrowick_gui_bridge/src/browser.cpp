/*
 * Runs a WebSocket server on the loopback interface through which one browser at a time sends
 * commands to a running editor. GuiBrowserBridge::start opens the listener, writes the connection
 * file if it is given a directory, and starts a timer if it is given a run loop; otherwise the
 * owner drives the server through poll. After that, socket work happens in ticks: the connected
 * browser is served, handshakes advance and may yield a new browser, then closing sockets drain. A
 * socket is owned by one stage at a time and is moved on to the next.
 */
#include "marrowick_gui_bridge/browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "closing_sockets.hpp"
#include "connected_browser.hpp"
#include "pending_handshakes.hpp"
#include "platform_os/unique_fd.hpp"
#include "socket_io.hpp"
#include "tesk_log/log.hpp"
#include "websocket_frames.hpp"

namespace marrowick_gui_bridge {

using Clock = std::chrono::steady_clock;
using platform_os::UniqueFd;

// The server: its listener and token, and one tick's steps over its three slots, each of them
// a class of its own: A, the connected browser (connected_browser.hpp); B, new connections and
// their handshakes (pending_handshakes.hpp); C, sockets on their way out (closing_sockets.hpp).
// A handshake that completes while a browser is connected is turned away with 4001.
class BrowserBridgeState {
 public:
  BrowserBridgeState(std::string plugin_id, std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry)
      : plugin_id_(std::move(plugin_id)), registry_(std::move(registry)) {}

  // The editor is closing: a connected browser is told so.
  ~BrowserBridgeState() {
    // Done in the destructor body, before members are destroyed, so the browser object still has
    // its socket and writer for the goodbye.
    if (connection_) connection_->close_for_editor();
  }

  std::expected<void, BridgeIoError> listen() {
    const auto failure = [](int error) {
      return std::unexpected(BridgeIoError{errno_text(error), error});
    };
    // Kept in a local until every call has succeeded, so a failure on the way closes the
    // descriptor and leaves listener_ unset.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener) return failure(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so several editors can listen side by side;
    // getsockname below reads back the choice.
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failure(errno);
    if (::listen(listener.get(), SOMAXCONN) != 0) return failure(errno);
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return failure(errno);
    listener_ = std::move(listener);
    port_ = ntohs(address.sin_port);
    // The same string goes into the URL and to the handshakes, so what is handed out and what is
    // expected cannot differ.
    const std::string expected_query = fmt::format("token={}", new_bridge_token());
    url_ = fmt::format("ws://127.0.0.1:{}/?{}", port_, expected_query);
    // The handshakes get the bare descriptor while listener_ keeps owning it, so the listener must
    // have been moved into the member first.
    handshakes_.emplace(listener_.get(), port_, expected_query, closing_);
    // Limits that were set before listening had no handshakes to go to and take effect here.
    handshakes_->set_limits(handshake_limit_, silent_limit_);
    return {};
  }

  void start_sweep(const std::filesystem::path& dir, std::string_view own_file_name) {
    sweep_.start(dir, own_file_name);
  }

  void tick() noexcept {
    // An exception leaving this noexcept method would terminate the whole host process, so it is
    // logged and the next tick carries on.
    try {
      tick_once();
    } catch (const std::exception& error) {
      TESK_LOG_WARN(kBrowserLogTarget, "GUI browser bridge poll failed: {}", error.what());
    } catch (...) {
      TESK_LOG_WARN(kBrowserLogTarget, "GUI browser bridge poll failed");
    }
  }

  const std::string& url() const noexcept { return url_; }
  std::uint16_t port() const noexcept { return port_; }
  bool has_browser() const noexcept { return connection_ != nullptr; }
  bool sweep_done() const noexcept { return sweep_.done(); }
  const BridgeTickStats& last_tick() const noexcept { return stats_; }

  void set_handshake_limit(Clock::duration limit) {
    handshake_limit_ = limit;
    // The silent limit never exceeds the overall one: a limit shorter than kSilentHandshakeLimit
    // becomes the silent limit too, a longer one leaves it at kSilentHandshakeLimit.
    silent_limit_ = std::min<Clock::duration>(kSilentHandshakeLimit, limit);
    if (handshakes_) handshakes_->set_limits(handshake_limit_, silent_limit_);
  }
  void set_tick_budget(Clock::duration budget) { tick_budget_ = budget; }

 private:
  // Needs a successful listen first, because handshakes_ is dereferenced without a check.
  void tick_once() {
    const auto start = Clock::now();
    stats_ = {};
    // The browser comes first, so that a connection ending in this tick makes room for a handshake
    // completing in the same tick.
    serve_browser(start);
    // The clock is read again for each step, since serving the browser may have taken a good part
    // of the tick.
    take_new_connections(Clock::now());
    closing_.advance(Clock::now());
    if (!sweep_.done()) sweep_.poll();
    // Taken after the steps, so these figures show what is left over for the next tick.
    stats_.pending_handshakes = handshakes_->size();
    stats_.closing = closing_.size();
    stats_.waiting = connection_ ? connection_->waiting() : 0;
    stats_.took = Clock::now() - start;
  }

  // A: the connected browser, within the tick's reading time.
  void serve_browser(Clock::time_point start) {
    if (!connection_) return;
    if (auto end = connection_->serve(start, tick_budget_, stats_)) end_connection(*end);
  }

  void end_connection(const ConnectionEnd& end) {
    if (end.closed_by_browser) {
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connection closed: {}", end.text);
    } else {
      TESK_LOG_WARN(kBrowserLogTarget, "GUI browser connection dropped: {}", end.text);
    }
    std::string last_bytes;
    // finish fills last_bytes and gives the socket back, so it has to run before the browser
    // object is destroyed.
    UniqueFd socket = connection_->finish(end, last_bytes);
    connection_.reset();
    // An end without a close frame leaves last_bytes empty; the socket then closes at once unless
    // unread input remains.
    closing_.close_gracefully(std::move(socket), std::move(last_bytes), Clock::now(), !end.close_frame.empty());
  }

  // B: new connections; a completed handshake becomes the browser, or is turned away while
  // one is connected (which is not disturbed).
  void take_new_connections(Clock::time_point now) {
    // Handshakes get half the browser's reading time in addition to it: with a budget of 4 ms, 2
    // ms more. If two complete in one tick, the first becomes the browser and the second is turned
    // away, as connection_ is checked anew for each.
    for (auto& completed : handshakes_->advance(now, tick_budget_ / 2, stats_)) {
      if (!connection_) {
        // Bytes received along with the handshake seed the browser's input, so frames sent right
        // behind it are not lost.
        connection_ = std::make_unique<ConnectedBrowser>(std::move(completed.socket), registry_, completed.received);
        TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connected");
        continue;
      }
      TESK_LOG_INFO(kBrowserLogTarget, "GUI browser connection rejected: {}", kRejectedCloseReason);
      closing_.close_gracefully(std::move(completed.socket), ws::close_frame(kRejectedCloseCode, kRejectedCloseReason),
                                now, true);
    }
  }

  std::string plugin_id_;
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::string url_;
  // Declared before the handshakes and the browser, which hand it their sockets.
  ClosingSockets closing_;
  std::optional<PendingHandshakes> handshakes_;
  // Null while no browser is connected; this is what decides whether a completed handshake is
  // accepted.
  std::unique_ptr<ConnectedBrowser> connection_;
  StaleConnectionSweep sweep_;
  BridgeTickStats stats_;
  Clock::duration handshake_limit_ = kHandshakeLimit;
  Clock::duration silent_limit_ = kSilentHandshakeLimit;
  Clock::duration tick_budget_ = kTickBudget;
};

// ---- the bridge ----------------------------------------------------------------------------

std::expected<std::unique_ptr<GuiBrowserBridge>, BridgeIoError> GuiBrowserBridge::start(
    const tesk_zev_gui::RunLoopHandle& run_loop, std::string_view plugin_id,
    std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry, std::optional<std::filesystem::path> connection_dir) {
  if (!registry) {
    return std::unexpected(BridgeIoError{"no command registry", 0});
  }
  auto state = std::make_unique<BrowserBridgeState>(std::string(plugin_id), std::move(registry));
  // Socket failures come back as values, but string work can throw; both reach the caller as a
  // BridgeIoError, with error number 0 where there is no errno.
  try {
    if (auto listening = state->listen(); !listening) {
      return std::unexpected(listening.error());
    }
  } catch (const std::exception& error) {
    return std::unexpected(BridgeIoError{error.what(), 0});
  }
  const std::string& url = state->url();
  // Cut at the question mark, which keeps the token out of the log.
  TESK_LOG_INFO(kBrowserLogTarget, "GUI browser bridge [{}]: {}", plugin_id, url.substr(0, url.find('?')));

  std::unique_ptr<GuiBrowserBridge> bridge(new GuiBrowserBridge());
  if (connection_dir) {
    const ConnectionInfo info{static_cast<std::uint32_t>(::getpid()), std::string(plugin_id), state->port(), url};
    auto written = write_connection_file(*connection_dir, info);
    if (!written) {
      // Nobody could learn the token: the listener closes again.
      TESK_LOG_WARN(kBrowserLogTarget, "Failed to write GUI browser connection file: {}", written.error().display());
      return std::unexpected(BridgeIoError{
          fmt::format("no connection file ({})", written.error().display()), written.error().error_number});
    }
    TESK_LOG_INFO(kBrowserLogTarget, "GUI browser bridge [{}]: connection file {}", plugin_id, written->string());
    // Remembered so that the destructor can remove the file.
    bridge->connection_file_ = *written;
    state->start_sweep(*connection_dir, written->filename().string());
  }
  bridge->state_ = std::move(state);
  if (run_loop) {
    // The callback holds a bare pointer into state_, so state_ is set before this and must outlive
    // the timer.
    bridge->timer_ = std::make_unique<zev_run_loop_timer::RunLoopTimer>(
        kPollInterval, [state = bridge->state_.get()] { state->tick(); });
    bridge->timer_->start(run_loop);
  }
  return bridge;
}

// The order matters: the timer goes first because its callback uses the state; then the state,
// which says goodbye to the browser and closes the listener; the connection file is removed last.
GuiBrowserBridge::~GuiBrowserBridge() {
  if (timer_) {
    timer_->stop();
    timer_.reset();
  }
  state_.reset();
  if (connection_file_) {
    remove_connection_file(*connection_file_);
  }
}

// The same tick the timer runs. Each bridge returned by start has its state_ set, so these
// forwarding methods do without a null check.
void GuiBrowserBridge::poll() { state_->tick(); }
const std::string& GuiBrowserBridge::url() const noexcept { return state_->url(); }
std::uint16_t GuiBrowserBridge::port() const noexcept { return state_->port(); }
bool GuiBrowserBridge::has_browser() const noexcept { return state_->has_browser(); }
bool GuiBrowserBridge::stale_sweep_done() const noexcept { return state_->sweep_done(); }
const BridgeTickStats& GuiBrowserBridge::last_tick() const noexcept { return state_->last_tick(); }
void GuiBrowserBridge::set_handshake_limit_for_testing(std::chrono::milliseconds limit) {
  state_->set_handshake_limit(limit);
}
void GuiBrowserBridge::set_tick_budget_for_testing(std::chrono::microseconds budget) {
  state_->set_tick_budget(budget);
}

}  // namespace marrowick_gui_bridge
