/*
 * Sends numbered JSON messages from the host to a callback in the page. A small record travels
 * inside the evaluated script; a large payload is parked in the process-wide ChannelDataStore, and
 * the script makes the page fetch it by a random id. serve_channel_fetch answers that fetch,
 * handing each payload out once and only to the web view it was parked for. Unfetched payloads
 * expire, through sweeps made by the store's own calls or by a run-loop timer. Closing a channel
 * sends an end record carrying the next free index, which tells the page how many messages came
 * before it.
 */
#include "zev/channel.hpp"

#include <algorithm>
#include <charconv>
#include <random>

#include "zev/command.hpp"

namespace zev {

std::string ChannelError::display() const {
  switch (kind) {
    case Kind::WebView:
      return fmt::format("WebView error: {}", text);
    case Kind::Closed:
      return "WebView is closed";
    case Kind::Json:
      return fmt::format("JSON serialization error: {}", text);
    case Kind::NotFound:
      return fmt::format("Channel {} not found", id);
    case Kind::AlreadyClosed:
      return "Channel already closed";
    case Kind::InvalidId:
      return fmt::format("Invalid channel ID format: {}", text);
  }
  return "Channel error";
}

namespace {

ChannelError invalid_token(std::string_view token) { return {ChannelError::Kind::InvalidId, std::string(token)}; }

// Closed keeps its own kind so that callers can tell it apart; other errors become WebView with
// their text.
ChannelError from_web_view_error(const ZevError& error) {
  if (error.kind == ZevError::Kind::Closed) {
    return {ChannelError::Kind::Closed};
  }
  return {ChannelError::Kind::WebView, error.display()};
}

// A decimal unsigned 32-bit number, one leading "+" allowed.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is removed here. "+7" gives 7, while "++7"
  // still fails the digit check.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still be too large: 4294967296 is one past the 32-bit maximum and is refused.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The message goes in verbatim, so it must already be valid JSON: message 5 at index 0 gives
// {"message":5,"index":0}.
std::string message_record(std::string_view message_json, std::uint32_t index) {
  std::string record;
  // The fixed text takes 21 characters and the index at most 10, so 32 extra bytes avoid a second
  // allocation.
  record.reserve(std::max<std::size_t>(128, message_json.size() + 32));
  record += "{\"message\":";
  record += message_json;
  record += ",\"index\":";
  record += std::to_string(index);
  record += '}';
  return record;
}

}  // namespace

// The prefix alone is refused, as is anything after it that is not a 32-bit decimal number; the
// error carries the whole token.
std::expected<std::uint32_t, ChannelError> parse_channel_token(std::string_view token) {
  if (token.size() <= kChannelTokenPrefix.size() || !token.starts_with(kChannelTokenPrefix)) {
    return std::unexpected(invalid_token(token));
  }
  auto id = parse_u32(token.substr(kChannelTokenPrefix.size()));
  if (!id) {
    return std::unexpected(invalid_token(token));
  }
  return *id;
}

// Ends the channel held so far before taking over the other one. The other is left without an
// index, so its destructor sends no second end record.
ZevChannel& ZevChannel::operator=(ZevChannel&& other) noexcept {
  if (this != &other) {
    close_zev_channel(*this);
    webview_ = std::move(other.webview_);
    index_ = std::move(other.index_);
    id_ = other.id_;
  }
  return *this;
}

ZevChannel::~ZevChannel() { close_zev_channel(*this); }

// The index doubles as the open flag: once it is reset, further closes do nothing and sends return
// Closed. A failed end record is ignored, because the channel closes either way.
void close_zev_channel(ZevChannel& channel) {
  if (channel.index_) {
    (void)channel.send_end();
  }
  channel.webview_ = {};
  channel.index_.reset();
}

std::uint32_t ZevChannel::sent() const {
  if (!index_) {
    return 0;
  }
  std::lock_guard lock(index_->mutex);
  return index_->next;
}

// The index is taken only when the record reached the web view or its run loop; the lock
// keeps the order of indices the order in which sends were handed over.
std::expected<void, ChannelError> ZevChannel::send_json_text(std::string_view message_json) const {
  if (!index_) {
    return std::unexpected(ChannelError{ChannelError::Kind::Closed});
  }
  std::lock_guard lock(index_->mutex);
  auto index = index_->next;
  auto record = message_record(message_json, index);
  std::expected<void, ChannelError> sent;
  // The limit applies to the whole record, wrapper included, not just to the message.
  if (record.size() < kMaxInlineRecordBytes) {
    sent = execute_callback(record);
  } else {
    sent = send_large_data(std::string(message_json), index);
  }
  // A failed send leaves the index free for the next message, so the page sees no gap in the
  // numbering.
  if (sent) {
    ++index_->next;
  }
  return sent;
}

std::expected<void, ChannelError> ZevChannel::execute_callback(std::string_view record_json) const {
  auto evaluated = webview_.evaluate_script(channel_callback_script(id_, record_json));
  if (!evaluated) {
    return std::unexpected(from_web_view_error(evaluated.error()));
  }
  return {};
}

// Parks the payload before evaluating the script, since on the run-loop thread the script runs at
// once and the page may ask for the data straight away.
std::expected<void, ChannelError> ZevChannel::send_large_data(std::string payload, std::uint32_t index) const {
  if (!webview_.is_alive()) {
    return std::unexpected(ChannelError{ChannelError::Kind::Closed});
  }
  auto data_id = new_channel_data_id();
  ChannelDataStore::global().put(data_id, webview_.web_view_id(), std::move(payload));
  auto evaluated = webview_.evaluate_script_with_payload(channel_fetch_script(data_id, id_, index), data_id);
  if (!evaluated) {
    // Does no harm if the dispatch has already dropped the payload, as removing an unknown id has
    // no effect.
    ChannelDataStore::global().remove(data_id);
    return std::unexpected(from_web_view_error(evaluated.error()));
  }
  return {};
}

// The end record uses the next index without taking it: after messages 0, 1 and 2 it carries index
// 3.
std::expected<void, ChannelError> ZevChannel::send_end() const {
  if (!index_) {
    return std::unexpected(ChannelError{ChannelError::Kind::Closed});
  }
  std::uint32_t end = 0;
  {
    std::lock_guard lock(index_->mutex);
    end = index_->next;
  }
  return execute_callback(fmt::format("{{\"end\":true,\"index\":{}}}", end));
}

std::string channel_callback_script(std::uint32_t channel_id, std::string_view record_json) {
  return fmt::format("window.__ZEV_INTERNALS__.runCallback({}, {})", channel_id, record_json);
}

// Doubled braces are fmt's escape for literal ones. The index is written into the script now, so
// the message keeps its place in the order however long the fetch takes. The data id goes between
// quotes unescaped, which holds for the hex ids made below.
std::string channel_fetch_script(std::string_view data_id, std::uint32_t channel_id, std::uint32_t index) {
  return fmt::format(
      "window.__ZEV_INTERNALS__.fetchChannelData('{}', {{'{}': '{}'}})\n"
      "                .then((response) => window.__ZEV_INTERNALS__.runCallback({}, {{ message: response, index: {} }}))\n"
      "                .catch(console.error)",
      kChannelFetchCommand, kChannelDataIdHeader, data_id, channel_id, index);
}

// Two 64-bit numbers padded to 16 digits each give exactly the 32 lower-case hex digits that
// is_data_id accepts. Each thread has its own generator, so no lock is needed.
std::string new_channel_data_id() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return fmt::format("{:016x}{:016x}", generator(), generator());
}

ChannelDataStore& ChannelDataStore::global() {
  // Never deleted, so code still running during static destruction can use it.
  static auto* store = new ChannelDataStore();  // lives as long as the process
  return *store;
}

// A null clock brings back the steady clock.
void ChannelDataStore::set_clock(std::shared_ptr<platform_run_loop::Clock> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// Takes the lock itself, for callers that do not hold it; now() is for those that do.
platform_run_loop::Instant ChannelDataStore::now_locked() {
  std::lock_guard lock(mutex_);
  return now();
}

platform_run_loop::Instant ChannelDataStore::now() const {
  return clock_ ? clock_->now() : platform_run_loop::steady_clock()->now();
}

// The caller holds the lock. An entry whose expiry equals the given time is already gone.
void ChannelDataStore::sweep(platform_run_loop::Instant at) {
  std::erase_if(entries_, [at](const auto& entry) { return entry.second.expires <= at; });
}

void ChannelDataStore::put(std::string id, std::string web_view_id, std::string payload) {
  std::lock_guard lock(mutex_);
  auto at = now();
  sweep(at);
  entries_.insert_or_assign(std::move(id), Entry{std::move(web_view_id), std::move(payload),
                                                  platform_run_loop::add_saturating(at, kChannelDataLifetime)});
}

// Hands a payload out once: it is erased on success, so a second fetch of the same id finds
// nothing. A request from another web view also gets nothing, but leaves the entry for its owner.
std::optional<std::string> ChannelDataStore::take(std::string_view id, std::string_view web_view_id) {
  std::lock_guard lock(mutex_);
  sweep(now());
  auto found = entries_.find(std::string(id));
  if (found == entries_.end() || found->second.web_view_id != web_view_id) {
    return std::nullopt;
  }
  auto payload = std::move(found->second.payload);
  entries_.erase(found);
  return payload;
}

void ChannelDataStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  entries_.erase(std::string(id));
}

void ChannelDataStore::remove_web_view(std::string_view web_view_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [web_view_id](const auto& entry) { return entry.second.web_view_id == web_view_id; });
}

std::optional<platform_run_loop::Instant> ChannelDataStore::earliest_expiry() {
  std::lock_guard lock(mutex_);
  sweep(now());
  std::optional<platform_run_loop::Instant> earliest;
  for (const auto& [id, entry] : entries_) {
    if (!earliest || entry.expires < *earliest) {
      earliest = entry.expires;
    }
  }
  return earliest;
}

// Arms one timer for the payload that expires first and re-arms itself while any are left.
// Payloads share one lifetime, so one added later does not need an earlier timer. Does nothing on
// a thread without a run loop.
void ChannelDataStore::schedule_expiry() {
  auto local = zev_run_loop::RunLoop::current_local();
  if (!local) {
    return;
  }
  // A sweep armed on this run loop is still to come (one armed on an earlier run loop
  // went with it).
  if (sweep_armed_on_.lock() == *local) {
    return;
  }
  auto due = earliest_expiry();
  if (!due) {
    return;
  }
  sweep_armed_on_ = *local;
  // The clock is read again after the sweep, so the due time may just have passed; the delay is
  // then zero instead of negative.
  auto delay = std::max(platform_run_loop::Duration::zero(), *due - now_locked());
  sweep_timer_ = (*local)->schedule(delay, [this] {
    // Cleared first, or the call below would take this finished timer for one still pending and
    // return early.
    sweep_armed_on_.reset();
    schedule_expiry();  // sweeps, and waits for the next payload if one is left
  });
}

std::size_t ChannelDataStore::size() {
  std::lock_guard lock(mutex_);
  sweep(now());
  return entries_.size();
}

// Header names match without regard to case, and the first match wins. The returned view points
// into this request and must not outlive it.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  auto same = [name](std::string_view other) {
    return other.size() == name.size() && std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (const auto& [key, value] : headers) {
    if (same(key)) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

namespace {

// The path of a URI without scheme, authority, query or fragment.
std::string_view uri_path(std::string_view uri) {
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  return uri.substr(0, uri.find_first_of("?#"));
}

bool is_data_id(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The editor's own page may read the refusal, so its fetch fails with the status instead of
// a bare network error.
HttpResponse not_found(std::string_view editor_origin) {
  return HttpResponse{404, {{"Content-Length", "0"}, {"Access-Control-Allow-Origin", std::string(editor_origin)}}, {}};
}

}  // namespace

HttpResponse channel_data_response(std::string payload, std::string_view editor_origin) {
  HttpResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "application/json"},
                      {"Content-Length", std::to_string(payload.size())},
                      {"Access-Control-Allow-Origin", std::string(editor_origin)}};
  response.body = std::move(payload);
  return response;
}

// Calls the responder exactly once on each path. A wrong path, a missing or malformed id, and an
// expired, already taken or foreign payload all get the same 404, so the page cannot tell them
// apart.
void serve_channel_fetch(std::string_view web_view_id, const HttpRequest& request, const HttpResponder& responder,
                         std::string_view editor_origin) {
  // The data id travels in a custom header, so a browser asks with a preflight request before a
  // cross-origin fetch; without this answer it would not send the fetch itself.
  if (request.method == "OPTIONS") {
    responder(HttpResponse{200,
                           {{"Access-Control-Allow-Origin", std::string(editor_origin)},
                            {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                            {"Access-Control-Allow-Headers", "*"},
                            {"Content-Length", "0"}},
                           {}});
    return;
  }
  if (uri_path(request.uri) == "/fetch") {
    if (auto id = request.header(kChannelDataIdHeader); id && is_data_id(*id)) {
      if (auto payload = ChannelDataStore::global().take(*id, web_view_id)) {
        responder(channel_data_response(std::move(*payload), editor_origin));
        return;
      }
    }
  }
  responder(not_found(editor_origin));
}

// Turns a channel token among the command's arguments into a channel on the calling web view.
// Arguments that are not an object count as a missing argument, while a present null or number is
// reported as a wrong type.
std::expected<ZevChannel, std::string> CommandContext::channel(std::string_view name) const {
  auto missing = [&] { return detail::missing_argument(name, command); };
  if (!args.is_object()) {
    return std::unexpected(missing());
  }
  auto found = args.find(name);
  if (found == args.end()) {
    return std::unexpected(missing());
  }
  if (!found->is_string()) {
    return std::unexpected(
        detail::failed_to_deserialize(name, fmt::format("invalid type: {}, expected a string", found->type_name())));
  }
  auto id = parse_channel_token(found->get_ref<const std::string&>());
  if (!id) {
    return std::unexpected(detail::failed_to_deserialize(name, id.error().display()));
  }
  return ZevChannel(*id, webview);
}

}  // namespace zev
