// Channels: ordered message streams from native code to a page `Channel`.
//
// The page passes a channel as a command argument ("__CHANNEL__:{id}"); the handler turns it
// into a `ZevChannel` with `CommandContext::channel` and keeps it. Each message carries an
// index so the page can restore the order. A message record of 8192 bytes or more does not
// travel inside script text: it is parked in the `ChannelDataStore` under a random 128-bit
// id and the page fetches it once over the "zev-channel" scheme. Destroying a channel sends
// the end marker. Channels may be used from any thread.
//
//     auto channel = context.channel("onEvent");
//     if (!channel) co_return std::unexpected(channel.error());
//     if (auto sent = zev::send_channel_message(*channel, event); !sent)
//       TESK_LOG_WARN("my_module", "event not sent: {}", sent.error());
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kalvor_json/reader.hpp"
#include "kalvor_json/writer.hpp"
#include "platform_run_loop/run_loop.hpp"
#include "zev/webview.hpp"

namespace zev {

using Json = kalvor_json::Json;

inline constexpr std::string_view kChannelScheme = "zev-channel";
inline constexpr std::string_view kChannelTokenPrefix = "__CHANNEL__:";
inline constexpr std::string_view kChannelDataIdHeader = "X-Channel-Data-Id";
inline constexpr std::string_view kChannelFetchCommand = "__zev_channel_fetch_data__";
// Records of this size or more are parked and fetched instead of evaluated inline.
inline constexpr std::size_t kMaxInlineRecordBytes = 8192;
// How long a parked payload waits for its fetch.
inline constexpr std::chrono::seconds kChannelDataLifetime{10};

struct ChannelError {
  enum class Kind : std::uint8_t { WebView, Closed, Json, NotFound, AlreadyClosed, InvalidId };
  Kind kind = Kind::Closed;
  std::string text;        // WebView: the web-view error text; Json: the converter's; InvalidId: the token
  std::uint32_t id = 0;    // NotFound

  // "WebView error: {}", "WebView is closed", "JSON serialization error: {}",
  // "Channel {} not found", "Channel already closed", "Invalid channel ID format: {}".
  std::string display() const;
  bool operator==(const ChannelError&) const = default;
};

// "__CHANNEL__:" and a decimal unsigned 32-bit id (one leading "+", leading zeros allowed).
std::expected<std::uint32_t, ChannelError> parse_channel_token(std::string_view token);

// The message counter of one channel: the next index, taken only by a send that reached the
// web view (or its run loop), so a failed send never leaves a hole in the page's order.
struct ChannelCounter {
  std::mutex mutex;
  std::uint32_t next = 0;
};

class ZevChannel {
 public:
  ZevChannel(std::uint32_t id, WebViewDispatch webview)
      : webview_(std::move(webview)), index_(std::make_shared<ChannelCounter>()), id_(id) {}
  ZevChannel(ZevChannel&& other) noexcept = default;
  ZevChannel& operator=(ZevChannel&& other) noexcept;
  ZevChannel(const ZevChannel&) = delete;
  ZevChannel& operator=(const ZevChannel&) = delete;
  // Sends the end marker (its failure is ignored) and lets go of the web view.
  ~ZevChannel();

  std::uint32_t id() const noexcept { return id_; }
  const WebViewDispatch& webview() const noexcept { return webview_; }
  // Indices taken so far (the end marker's index).
  std::uint32_t sent() const;

  // Sends one message given as JSON text (the record is built here).
  std::expected<void, ChannelError> send_json_text(std::string_view message_json) const;
  // Runs the page callback of this channel with a record given as JSON text.
  std::expected<void, ChannelError> execute_callback(std::string_view record_json) const;
  // Parks `payload` and has the page fetch it and deliver it with `index`.
  std::expected<void, ChannelError> send_large_data(std::string payload, std::uint32_t index) const;
  std::expected<void, ChannelError> send_end() const;

 private:
  friend void close_zev_channel(ZevChannel& channel);
  WebViewDispatch webview_;
  std::shared_ptr<ChannelCounter> index_;
  std::uint32_t id_ = 0;
};

// Converts `message` to JSON and sends it. A message that cannot be converted fails with
// `Json` and takes no index.
template <class T>
std::expected<void, ChannelError> send_channel_message(const ZevChannel& channel, const T& message);

// The channel's destruction: end marker attempted, result ignored.
void close_zev_channel(ZevChannel& channel);

// A parked payload's id: 128 random bits, written as 32 lower-case hexadecimal digits.
std::string new_channel_data_id();

// The process-wide store of parked channel payloads. A payload is served once, only to the
// web view that parked it, and expires `kChannelDataLifetime` after parking (expired ones
// are swept whenever the store is used) or when its web view goes.
class ChannelDataStore {
 public:
  static ChannelDataStore& global();

  void put(std::string id, std::string web_view_id, std::string payload);
  // The payload, removed, when it is there, unexpired and was parked by `web_view_id`.
  std::optional<std::string> take(std::string_view id, std::string_view web_view_id);
  void remove(std::string_view id);
  void remove_web_view(std::string_view web_view_id);
  std::size_t size();

  // Tests move time with a fake clock; null restores the steady clock.
  void set_clock(std::shared_ptr<platform_run_loop::Clock> clock);

  // On the run-loop thread, after a fetch script went to its page: makes sure a sweep runs
  // when the oldest payload expires, so none outlives its time in a quiet editor.
  void schedule_expiry();

 private:
  struct Entry {
    std::string web_view_id;
    std::string payload;
    platform_run_loop::Instant expires;
  };
  void sweep(platform_run_loop::Instant now);
  platform_run_loop::Instant now() const;
  platform_run_loop::Instant now_locked();

  std::mutex mutex_;
  std::optional<platform_run_loop::Instant> earliest_expiry();

  std::unordered_map<std::string, Entry> entries_;
  std::shared_ptr<platform_run_loop::Clock> clock_;
  // The sweep timer; touched on the run-loop thread only.
  zev_run_loop::Handle sweep_timer_;
  std::weak_ptr<zev_run_loop::RunLoopLocal> sweep_armed_on_;
};

// A custom-scheme request and response as the web view's scheme handlers see them.
struct HttpRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header of that name, compared without case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using HttpResponder = std::function<void(HttpResponse)>;

// The "zev-channel" handler. `editor_origin` is what "Access-Control-Allow-Origin" names.
// Answers OPTIONS with the access-control headers, GET /fetch with the parked payload of the
// X-Channel-Data-Id header when `web_view_id` parked it, everything else with 404 (which the
// editor's page may read).
void serve_channel_fetch(std::string_view web_view_id, const HttpRequest& request, const HttpResponder& responder,
                         std::string_view editor_origin);
HttpResponse channel_data_response(std::string payload, std::string_view editor_origin);

// The scripts a channel evaluates.
std::string channel_callback_script(std::uint32_t channel_id, std::string_view record_json);
std::string channel_fetch_script(std::string_view data_id, std::uint32_t channel_id, std::uint32_t index);

template <class T>
std::expected<void, ChannelError> send_channel_message(const ZevChannel& channel, const T& message) {
  std::string text;
  try {
    Json value = message;
    auto written = kalvor_json::write(value);
    if (!written) {
      return std::unexpected(ChannelError{ChannelError::Kind::Json, written.error().display()});
    }
    text = std::move(*written);
  } catch (const std::exception& error) {
    return std::unexpected(ChannelError{ChannelError::Kind::Json, error.what()});
  }
  return channel.send_json_text(text);
}

}  // namespace zev

template <>
struct fmt::formatter<zev::ChannelError> : fmt::formatter<std::string_view> {
  auto format(const zev::ChannelError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
