// The browser bridge: an open editor's commands offered to an ordinary web browser over a
// WebSocket on 127.0.0.1, for developers (behind the "enable_gui_bridge" settings switch).
//
//     auto bridge = marrowick_gui_bridge::GuiBrowserBridge::start(run_loop, "com.example.plugin", commands);
//     if (!bridge) { log(bridge.error().display()); }   // the editor runs without
//     (*bridge)->url();   // "ws://127.0.0.1:41234/?token=<uuid>", also in the connection file
//
// One browser at a time holding the bridge's token (a random version-4 UUID, new per
// bridge, never logged) sends {"id","command","args"} and gets {"id","result"} or
// {"error","id"} back, plus {"channel","message"} for subscriptions. The handshake also
// checks Host (127.0.0.1 or localhost at the bridge's port) and Origin (none, a loopback
// one or the embedded page's own), so no other web site in the user's browser can drive
// the plug-in.
//
// Everything runs on the GUI thread: a 10 ms run-loop timer polls the non-blocking sockets
// and never waits. A tick does a bounded amount of work: at most 32 frames of the browser
// (of any kind), at most about 2 ms of reading (at least one frame), a bounded number of new
// connections, one step of each pending handshake, and a bounded drain of closing sockets.
// A browser message holds at most 32 KiB (every command of the editor's page fits many times
// over), so that reading, running and answering one stays well within a tick.
//
// Many handshakes are served at once, each within 5 s (2 s for a connection that sends
// nothing); when too many are pending the oldest is dropped, so connections held open by
// another process cannot keep a browser out. Every refused request gets an HTTP answer (400,
// 403, 404, 408, 426 or 431). A browser that closed its side of the connection is let go at
// the next tick, whatever it left unread. Sockets are closed gracefully: the last answer or
// close frame goes out, then writing is shut down and the peer's bytes are read and thrown
// away for at most 1 s. When the editor closes, a connected browser gets the close frame 1001
// "The plugin GUI was closed".
//
// Replies are written as they are made, and the browser's requests wait while more than
// 2 MiB wait for it. A browser is cut off (close code 1008 with a reason) for what it does:
// it sends faster than the bridge reads (its input has waited behind full ticks for more than
// 1 s and more than a burst of 4096 frames came ahead of the bridge's reading; a burst of
// ordinary requests is answered in full however long the bridge takes over them), or it
// takes none of its replies (more than 2 MiB waiting for more than 2 s, or more than 8 MiB of
// channel messages).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvor_json/reader.hpp"
#include "marrowick_gui_bridge/connection_file.hpp"
#include "tesk_zev_gui/command_registry.hpp"
#include "tesk_zev_gui/gui_session.hpp"
#include "tesk_zev_gui/runtime.hpp"
#include "zev_run_loop_timer/run_loop_timer.hpp"

namespace marrowick_gui_bridge {

inline constexpr std::string_view kBrowserLogTarget = "marrowick_gui_bridge::browser";

inline constexpr std::size_t kMaxIncomingMessageBytes = 32 * 1024;
// Above this much waiting for the browser, its requests wait; for longer than the grace it
// is cut off. Channel messages are refused (and the browser cut off) above the hard cap.
inline constexpr std::size_t kMaxOutgoingBytes = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kBacklogGrace{2};
inline constexpr std::size_t kMaxOutgoingBacklogBytes = 8 * 1024 * 1024;
// Frames of every kind, and command tasks completed, per tick; and the tick's reading time.
inline constexpr std::size_t kMessagesPerTick = 32;
inline constexpr std::chrono::microseconds kTickBudget{2000};
// A browser whose ticks end with its input not all read for longer than this, and that sent
// more than a burst of frames ahead of the bridge's reading meanwhile, sends faster than the
// bridge reads: it is closed with 1008.
inline constexpr std::chrono::seconds kUnreadGrace{1};
inline constexpr std::size_t kBurstFrames = 4096;
inline constexpr std::size_t kAcceptsPerTick = 32;
inline constexpr std::size_t kMinAcceptsPerTick = 8;
inline constexpr std::size_t kMaxPendingHandshakes = 64;
inline constexpr std::chrono::seconds kHandshakeLimit{5};
inline constexpr std::chrono::seconds kSilentHandshakeLimit{2};
// Closing sockets: at most this many, each for at most this long, and the bytes read from
// all of them (and thrown away) per tick.
inline constexpr std::size_t kMaxClosingSockets = 64;
inline constexpr std::chrono::seconds kClosingLimit{1};
inline constexpr std::size_t kDrainBytesPerTick = 128 * 1024;
inline constexpr std::chrono::milliseconds kPollInterval{10};
inline constexpr std::uint16_t kRejectedCloseCode = 4001;
inline constexpr std::string_view kRejectedCloseReason = "Another browser is already connected to this plugin GUI";
// The close frame a connected browser gets when the editor closes (and its bridge with it).
inline constexpr std::uint16_t kEditorClosedCloseCode = 1001;
inline constexpr std::string_view kEditorClosedCloseReason = "The plugin GUI was closed";
inline constexpr std::string_view kInvalidTokenBody = "Invalid GUI token";

// One browser message: {"id": u32, "command": text, "args": any} or [id, command, args].
struct Invoke {
  std::uint32_t id = 0;
  std::string command;
  kalvor_json::Json args;
};
std::expected<Invoke, std::string> parse_invoke(std::string_view text);

// The channel number of a "__CHANNEL__:<u32>" argument, or the browser's error text.
std::expected<std::uint32_t, std::string> get_channel_argument(const kalvor_json::Json& args);

// A new random version-4 UUID in lower-case hyphenated form (the kernel's random source).
std::string new_bridge_token();

class BrowserBridgeState;

// What the last tick did (for tests and measurements).
struct BridgeTickStats {
  std::size_t frames = 0;              // frames read from the browser
  std::size_t accepted = 0;            // new connections
  std::size_t pending_handshakes = 0;  // after the tick
  std::size_t closing = 0;             // sockets closing gracefully, after the tick
  std::size_t waiting = 0;             // bytes waiting for the browser (not yet with the kernel)
  std::chrono::nanoseconds took{};
};

class GuiBrowserBridge final : public tesk_zev_gui::GuiBrowserBridgeHandle {
 public:
  // Listens, publishes the connection file in `connection_dir` (none: no file) and starts
  // the poll timer on `run_loop` (null: no timer; the caller calls `poll`). Fails, listening
  // no more, when the connection file cannot be written.
  static std::expected<std::unique_ptr<GuiBrowserBridge>, BridgeIoError> start(
      const tesk_zev_gui::RunLoopHandle& run_loop, std::string_view plugin_id,
      std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry,
      std::optional<std::filesystem::path> connection_dir = std::nullopt);
  ~GuiBrowserBridge() override;
  GuiBrowserBridge(const GuiBrowserBridge&) = delete;
  GuiBrowserBridge& operator=(const GuiBrowserBridge&) = delete;

  // One tick; never waits, never fails.
  void poll();

  const std::string& url() const noexcept;
  std::uint16_t port() const noexcept;
  const std::optional<std::filesystem::path>& connection_file() const noexcept { return connection_file_; }
  bool has_browser() const noexcept;
  bool stale_sweep_done() const noexcept;
  const BridgeTickStats& last_tick() const noexcept;
  // Tests only: a shorter time for a handshake than the 5 s browsers get, and another
  // reading time per tick than 2 ms.
  void set_handshake_limit_for_testing(std::chrono::milliseconds limit);
  void set_tick_budget_for_testing(std::chrono::microseconds budget);

 private:
  GuiBrowserBridge() = default;
  std::optional<std::filesystem::path> connection_file_;
  std::unique_ptr<BrowserBridgeState> state_;
  std::unique_ptr<zev_run_loop_timer::RunLoopTimer> timer_;
};

}  // namespace marrowick_gui_bridge
