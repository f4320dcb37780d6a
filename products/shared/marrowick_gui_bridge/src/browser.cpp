#include "marrowick_gui_bridge/browser.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "json_kind.hpp"
#include "kalvor_json/writer.hpp"
#include "tesk_log/log.hpp"
#include "zev/command.hpp"

namespace marrowick_gui_bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using kalvor_json::Json;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr std::string_view kClosedChannel = "sending on a closed channel";
constexpr std::size_t kMaxHandshakeHeaderBytes = 16 * 1024;

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The top-level member names of an object text given more than once among the three.
std::optional<std::string> duplicate_invoke_member(std::string_view text) {
  kalvor_json::PullReader reader(text);
  auto token = reader.next();
  if (!token || *token != kalvor_json::Token::ObjectStart) {
    return std::nullopt;
  }
  std::array<bool, 3> seen{};
  constexpr std::array<std::string_view, 3> names{"id", "command", "args"};
  while (true) {
    token = reader.next();
    if (!token || *token != kalvor_json::Token::Key) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (reader.text() == names[i]) {
        if (seen[i]) {
          return std::string(names[i]);
        }
        seen[i] = true;
      }
    }
    if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
}

std::expected<Invoke, std::string> invoke_from(const Json& id, const Json& command, Json args) {
  if (!id.is_number_unsigned() || id.get<std::uint64_t>() > 0xFFFFFFFFull) {
    return std::unexpected(fmt::format("invalid value: {}, expected u32", json_kind(id)));
  }
  if (!command.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string", json_kind(command)));
  }
  return Invoke{static_cast<std::uint32_t>(id.get<std::uint64_t>()), command.get<std::string>(), std::move(args)};
}


}  // namespace

std::expected<Invoke, std::string> parse_invoke(std::string_view text) {
  kalvor_json::ReadOptions options;
  options.max_bytes = kMaxIncomingMessageBytes;
  options.duplicate_keys = kalvor_json::DuplicateKeys::LastWins;
  auto document = kalvor_json::read(text, options);
  if (!document) {
    return std::unexpected(document.error().display());
  }
  if (document->is_array()) {
    if (document->size() < 2) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct Invoke with 3 elements", document->size()));
    }
    if (document->size() > 3) {
      return std::unexpected(fmt::format("trailing elements: invalid length {}, expected 3", document->size()));
    }
    return invoke_from((*document)[0], (*document)[1], document->size() == 3 ? (*document)[2] : Json(nullptr));
  }
  if (!document->is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct Invoke", json_kind(*document)));
  }
  if (auto duplicate = duplicate_invoke_member(text)) {
    return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  }
  for (const char* member : {"id", "command"}) {
    if (!document->contains(member)) {
      return std::unexpected(fmt::format("missing field `{}`", member));
    }
  }
  const auto args = document->find("args");
  return invoke_from(document->at("id"), document->at("command"), args == document->end() ? Json(nullptr) : *args);
}

std::expected<std::uint32_t, std::string> get_channel_argument(const Json& args) {
  if (!args.is_object() || !args.contains("channel")) {
    return std::unexpected(std::string("Missing argument 'channel'"));
  }
  const Json& channel = args.at("channel");
  if (!channel.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string", json_kind(channel)));
  }
  constexpr std::string_view prefix = "__CHANNEL__:";
  std::string_view text = channel.get_ref<const std::string&>();
  if (!text.starts_with(prefix)) {
    return std::unexpected(std::string("Invalid channel token"));
  }
  text.remove_prefix(prefix.size());
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::unexpected(std::string("cannot parse integer from empty string"));
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::unexpected(std::string("invalid digit found in string"));
    }
  }
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::string new_bridge_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No kernel random source at all: refuse to run with a guessable token.
      throw std::runtime_error(fmt::format("getrandom failed: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

std::expected<void, std::string> check_gui_handshake(std::string_view target, std::string_view expected_query,
                                                     std::string_view host, std::optional<std::string_view> origin,
                                                     std::uint16_t port) {
  const std::string port_text = fmt::format(":{}", port);
  const bool host_ok = host.ends_with(port_text) &&
                       (host.substr(0, host.size() - port_text.size()) == "127.0.0.1" ||
                        iequals(host.substr(0, host.size() - port_text.size()), "localhost"));
  if (!host_ok) {
    return std::unexpected(std::string("Invalid Host"));
  }
  if (origin) {
    bool origin_ok = *origin == "zev-plugin://localhost";
    for (std::string_view scheme : {"http://", "https://"}) {
      if (!origin_ok && origin->starts_with(scheme)) {
        std::string_view rest = origin->substr(scheme.size());
        std::string_view name = rest;
        if (rest.starts_with("[::1]")) {
          name = "[::1]";
          rest.remove_prefix(5);
        } else {
          const auto colon = rest.find(':');
          name = rest.substr(0, colon);
          rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        }
        const bool loopback = name == "127.0.0.1" || name == "[::1]" || iequals(name, "localhost");
        const bool port_ok = rest.empty() || (rest.size() > 1 && rest[0] == ':' &&
                                              rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos);
        origin_ok = loopback && port_ok;
      }
    }
    if (!origin_ok) {
      return std::unexpected(std::string("Origin not allowed"));
    }
  }
  const auto mark = target.find('?');
  if (mark == std::string_view::npos || !constant_time_equal(target.substr(mark + 1), expected_query)) {
    return std::unexpected(std::string(kInvalidTokenBody));
  }
  return {};
}

// ---- the server ----------------------------------------------------------------------------

namespace {

// What waits for the browser: serialized messages, bounded in bytes. Producers may be on
// any thread; the GUI thread takes from it.
class OutgoingQueue {
 public:
  // False when the queue has closed (the connection ended, or the browser stopped reading).
  bool push(const Json& value) {
    auto text = kalvor_json::write(value);
    if (!text) {
      return true;  // nothing writable to send; dropped like a message nobody reads
    }
    std::lock_guard lock(mutex_);
    if (closed_) {
      return false;
    }
    if (bytes_ + text->size() > kMaxOutgoingBytes) {
      overflowed_ = true;
      closed_ = true;
      messages_.clear();
      bytes_ = 0;
      return false;
    }
    bytes_ += text->size();
    messages_.push_back(std::move(*text));
    return true;
  }
  std::optional<std::string> pop() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) {
      return std::nullopt;
    }
    std::string text = std::move(messages_.front());
    messages_.pop_front();
    bytes_ -= text.size();
    return text;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    messages_.clear();
    bytes_ = 0;
  }
  bool overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> messages_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  bool overflowed_ = false;
};

class BrowserChannelSink final : public tesk_zev_gui::GuiChannelSink {
 public:
  BrowserChannelSink(std::shared_ptr<OutgoingQueue> queue, std::uint32_t channel)
      : queue_(std::move(queue)), channel_(channel) {}
  tesk_zev_gui::GuiSendResult send(const Json& message) override {
    if (!queue_->push(Json{{"channel", channel_}, {"message", message}})) {
      return std::unexpected(Json(std::string(kClosedChannel)));
    }
    return {};
  }

 private:
  std::shared_ptr<OutgoingQueue> queue_;
  std::uint32_t channel_;
};

// Resumes the command tasks of one connection inside the bridge's ticks; wakers may fire
// on any thread and only queue the resumption.
class TaskDriver final : public zev_run_loop::Driver {
 public:
  void schedule_resume(std::coroutine_handle<> handle) override {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      woken_.push_back(handle);
    }
  }
  std::vector<std::coroutine_handle<>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(woken_, {});
  }
  void put_back(std::vector<std::coroutine_handle<>> handles) {
    std::lock_guard lock(mutex_);
    woken_.insert(woken_.begin(), handles.begin(), handles.end());
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    woken_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::coroutine_handle<>> woken_;
  bool closed_ = false;
};

struct InvokeTask {
  std::uint32_t id = 0;
  zev_run_loop::Task<zev::CommandResult> future;
};

struct PendingHandshake : std::enable_shared_from_this<PendingHandshake> {
  explicit PendingHandshake(tcp::socket accepted) : socket(std::move(accepted)) {}

  enum class Stage { Reading, Refusing, Accepting, Done, Failed };
  tcp::socket socket;
  Clock::time_point started = Clock::now();
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  http::response<http::string_body> refusal;
  std::optional<websocket::stream<tcp::socket>> ws;
  Stage stage = Stage::Reading;
  std::string failure;
  bool dropped = false;

  void drop() {
    dropped = true;
    error_code ignored;
    if (ws) {
      beast::get_lowest_layer(*ws).close(ignored);
    } else {
      socket.close(ignored);
    }
  }
};

struct BrowserConnection : std::enable_shared_from_this<BrowserConnection> {
  explicit BrowserConnection(websocket::stream<tcp::socket> stream) : ws(std::move(stream)) {}

  websocket::stream<tcp::socket> ws;
  beast::flat_buffer read_buffer;
  std::deque<std::string> inbox;
  bool reading = false;
  std::optional<error_code> read_error;
  std::shared_ptr<OutgoingQueue> outgoing = std::make_shared<OutgoingQueue>();
  std::string writing;
  bool write_in_flight = false;
  std::optional<error_code> write_error;
  std::shared_ptr<const void> alive = std::make_shared<int>(0);
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry;
  std::shared_ptr<TaskDriver> driver = std::make_shared<TaskDriver>();
  std::list<InvokeTask> tasks;
  bool dropped = false;

  void drop() {
    dropped = true;
    outgoing->close();
    driver->close();
    tasks.clear();
    alive.reset();
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }
};

struct ClosingConnection {
  std::shared_ptr<websocket::stream<tcp::socket>> ws;
  Clock::time_point rejected;
  std::shared_ptr<bool> done;
};

void apply_settings(websocket::stream<tcp::socket>& ws) {
  ws.read_message_max(kMaxIncomingMessageBytes);
  ws.write_buffer_bytes(128 * 1024);
  ws.auto_fragment(false);
  ws.text(true);
}

bool is_closed_error(const error_code& error) {
  return error == websocket::error::closed || error == asio::error::operation_aborted ||
         error == asio::error::bad_descriptor;
}

}  // namespace

class BrowserBridgeState {
 public:
  BrowserBridgeState(std::string plugin_id, std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry)
      : plugin_id_(std::move(plugin_id)), registry_(std::move(registry)) {}

  ~BrowserBridgeState() {
    if (connection_) connection_->drop();
    if (handshake_) handshake_->drop();
    for (auto& closing : closing_) {
      error_code ignored;
      beast::get_lowest_layer(*closing.ws).close(ignored);
    }
    error_code ignored;
    acceptor_.close(ignored);
    // Let the cancelled operations finish while everything they refer to is alive.
    io_.restart();
    io_.poll();
  }

  std::expected<void, BridgeIoError> listen() {
    error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (!error) acceptor_.non_blocking(true, error);
    if (error) {
      error_code ignored;
      acceptor_.close(ignored);
      return std::unexpected(BridgeIoError{error.message(), error.value()});
    }
    auto local = acceptor_.local_endpoint(error);
    if (error) {
      return std::unexpected(BridgeIoError{error.message(), error.value()});
    }
    port_ = local.port();
    token_ = new_bridge_token();
    expected_query_ = fmt::format("token={}", token_);
    url_ = fmt::format("ws://127.0.0.1:{}/?{}", port_, expected_query_);
    return {};
  }

  void start_sweep(const std::filesystem::path& dir, std::string_view own_file_name) {
    sweep_.start(dir, own_file_name);
  }

  void tick() noexcept {
    try {
      tick_once();
    } catch (const std::exception& error) {
      TESK_LOG_WARN(kBrowserLogTarget, "GUI browser bridge poll failed: {}", error.what());
    } catch (...) {
      TESK_LOG_WARN(kBrowserLogTarget, "GUI browser bridge poll failed");
    }
  }

  void tick_once() {
    run_ready();
    if (connection_) serve_connection();
    accept_and_handshake();
    retain_closing();
    run_ready();
    if (!sweep_.done()) sweep_.poll();
  }

  const std::string& url() const noexcept { return url_; }
  std::uint16_t port() const noexcept { return port_; }
  bool has_browser() const noexcept { return connection_ != nullptr; }
  bool sweep_done() const noexcept { return sweep_.done(); }

 private:
  void run_ready() {
    io_.restart();
    io_.poll();
  }

  // ---- A: the connected browser
  // Reads until a tick's batch is waiting; the tick resumes reading after taking it.
  static void start_read(const std::shared_ptr<BrowserConnection>& conn) {
    if (conn->reading || conn->dropped || conn->read_error) return;
    conn->reading = true;
    conn->ws.async_read(conn->read_buffer, [conn](error_code error, std::size_t) {
      conn->reading = false;
      if (conn->dropped) return;
      if (error) {
        conn->read_error = error;
        return;
      }
      if (conn->ws.got_text()) {
        conn->inbox.push_back(beast::buffers_to_string(conn->read_buffer.data()));
      }
      conn->read_buffer.consume(conn->read_buffer.size());
      if (conn->inbox.size() < kMessagesPerTick) {
        start_read(conn);
      }
    });
  }

  static void pump_writes(const std::shared_ptr<BrowserConnection>& conn) {
    if (conn->write_in_flight || conn->dropped || conn->write_error) return;
    auto next = conn->outgoing->pop();
    if (!next) return;
    conn->writing = std::move(*next);
    conn->write_in_flight = true;
    conn->ws.async_write(asio::buffer(conn->writing), [conn](error_code error, std::size_t) {
      conn->write_in_flight = false;
      if (conn->dropped) return;
      if (error) {
        conn->write_error = error;
        return;
      }
      pump_writes(conn);
    });
  }

  void end_connection(const std::string& text, bool closed) {
    if (closed) {
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connection closed: {}", text);
    } else {
      TESK_LOG_WARN(kBrowserLogTarget, "GUI browser connection dropped: {}", text);
    }
    connection_->drop();
    connection_.reset();
  }

  void serve_connection() {
    auto conn = connection_;
    // 1. What the browser sent, at most one batch per tick.
    std::size_t taken = 0;
    while (!conn->inbox.empty() && taken < kMessagesPerTick) {
      std::string text = std::move(conn->inbox.front());
      conn->inbox.pop_front();
      ++taken;
      auto invoke = parse_invoke(text);
      if (!invoke) {
        end_connection(fmt::format("invalid GUI browser message: {}", invoke.error()), false);
        return;
      }
      start_invoke(*conn, std::move(*invoke));
    }
    if (conn->read_error) {
      const auto error = *conn->read_error;
      if (error == websocket::error::closed) {
        end_connection("Connection closed normally", true);
      } else {
        end_connection(error.message(), is_closed_error(error));
      }
      return;
    }
    start_read(conn);
    // 2. Command tasks that were woken.
    if (auto failure = drive_tasks(*conn)) {
      end_connection(*failure, false);
      return;
    }
    if (conn->outgoing->overflowed()) {
      end_connection(fmt::format("the browser is not reading (more than {} bytes waiting for it)", kMaxOutgoingBytes),
                     false);
      return;
    }
    // 3. and 4. Write what waits.
    if (conn->write_error) {
      end_connection(conn->write_error->message(), is_closed_error(*conn->write_error));
      return;
    }
    pump_writes(conn);
  }

  void start_invoke(BrowserConnection& conn, Invoke invoke) {
    const auto* entry = conn.registry->browser_commands().find(invoke.command);
    auto reply = [&](zev::CommandResult outcome) { queue_reply(conn, invoke.id, std::move(outcome)); };
    if (entry == nullptr || !entry->handler) {
      reply(std::unexpected(Json("Command unavailable in browser")));
      return;
    }
    std::optional<tesk_zev_gui::GuiChannel> channel;
    if (entry->kind == tesk_zev_gui::BrowserCommandKind::Subscription) {
      auto number = get_channel_argument(invoke.args);
      if (!number) {
        reply(std::unexpected(Json(number.error())));
        return;
      }
      channel = tesk_zev_gui::GuiChannel{conn.alive, std::make_shared<BrowserChannelSink>(conn.outgoing, *number),
                                         *number};
    }
    zev_run_loop::Task<zev::CommandResult> future;
    try {
      future = (*entry->handler)(std::move(invoke.args), std::move(channel));
    } catch (const std::exception& error) {
      reply(std::unexpected(Json(std::string(error.what()))));
      return;
    }
    if (!future) {
      reply(std::unexpected(Json("command gave no result")));
      return;
    }
    future.handle().promise().driver = conn.driver;
    future.handle().resume();
    if (future.done()) {
      reply(take_outcome(future));
      return;
    }
    conn.tasks.push_back(InvokeTask{invoke.id, std::move(future)});
  }

  static zev::CommandResult take_outcome(zev_run_loop::Task<zev::CommandResult>& future) {
    try {
      return future.take_result();
    } catch (const std::exception& error) {
      return std::unexpected(Json(std::string(error.what())));
    } catch (...) {
      return std::unexpected(Json("command failed"));
    }
  }

  void queue_reply(BrowserConnection& conn, std::uint32_t id, zev::CommandResult outcome) {
    Json reply = outcome ? Json{{"id", id}, {"result", std::move(*outcome)}}
                         : Json{{"error", std::move(outcome.error())}, {"id", id}};
    if (!conn.outgoing->push(reply)) {
      reply_failed_ = true;
    }
  }

  // Resumes woken tasks; the failure that ends the connection, if any.
  std::optional<std::string> drive_tasks(BrowserConnection& conn) {
    auto woken = conn.driver->take();
    std::size_t completed = 0;
    std::size_t i = 0;
    for (; i < woken.size() && completed < kMessagesPerTick; ++i) {
      woken[i].resume();
      for (auto it = conn.tasks.begin(); it != conn.tasks.end();) {
        if (it->future.done()) {
          queue_reply(conn, it->id, take_outcome(it->future));
          it = conn.tasks.erase(it);
          ++completed;
        } else {
          ++it;
        }
      }
    }
    if (i < woken.size()) {
      conn.driver->put_back({woken.begin() + static_cast<std::ptrdiff_t>(i), woken.end()});
    }
    if (std::exchange(reply_failed_, false) && !conn.outgoing->overflowed()) {
      return std::string(kClosedChannel);
    }
    return std::nullopt;
  }

  // ---- B: new connections
  void accept_and_handshake() {
    if (!handshake_) {
      tcp::socket socket(io_);
      error_code error;
      acceptor_.accept(socket, error);
      if (error == asio::error::would_block || error == asio::error::try_again) {
        // nobody waiting
      } else if (error) {
        TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connection could not be accepted: {}", error.message());
      } else if (socket.non_blocking(true, error); error) {
        TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connection could not be made non-blocking: {}", error.message());
      } else {
        handshake_ = std::make_shared<PendingHandshake>(std::move(socket));
        begin_handshake(handshake_);
        run_ready();
      }
    }
    if (!handshake_) return;
    auto hs = handshake_;
    if (Clock::now() - hs->started > handshake_limit_) {
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake timed out");
      hs->drop();
      handshake_.reset();
      return;
    }
    if (hs->stage == PendingHandshake::Stage::Failed) {
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake failed: {}", hs->failure);
      hs->drop();
      handshake_.reset();
      return;
    }
    if (hs->stage != PendingHandshake::Stage::Done) return;
    handshake_.reset();
    if (!connection_) {
      connection_ = std::make_shared<BrowserConnection>(std::move(*hs->ws));
      connection_->registry = registry_;
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connected");
      start_read(connection_);
      return;
    }
    TESK_LOG_INFO(kBrowserLogTarget, "GUI browser connection rejected: {}", kRejectedCloseReason);
    ClosingConnection closing{std::make_shared<websocket::stream<tcp::socket>>(std::move(*hs->ws)), Clock::now(),
                              std::make_shared<bool>(false)};
    closing.ws->async_close(websocket::close_reason(static_cast<websocket::close_code>(kRejectedCloseCode), std::string(kRejectedCloseReason)),
                            [ws = closing.ws, done = closing.done](error_code) { *done = true; });
    closing_.push_back(std::move(closing));
  }

  void begin_handshake(const std::shared_ptr<PendingHandshake>& hs) {
    hs->parser.header_limit(kMaxHandshakeHeaderBytes);
    hs->parser.body_limit(0);
    http::async_read(hs->socket, hs->buffer, hs->parser, [this, hs](error_code error, std::size_t) {
      if (hs->dropped) return;
      if (error) {
        hs->stage = PendingHandshake::Stage::Failed;
        hs->failure = error.message();
        return;
      }
      const auto& request = hs->parser.get();
      const auto origin = request.find(http::field::origin);
      auto checked = check_gui_handshake(
          std::string_view(request.target().data(), request.target().size()), expected_query_,
          std::string_view(request[http::field::host].data(), request[http::field::host].size()),
          origin == request.end() ? std::nullopt
                                  : std::optional<std::string_view>(
                                        std::string_view(origin->value().data(), origin->value().size())),
          port_);
      if (!checked) {
        refuse(hs, checked.error());
        return;
      }
      hs->ws.emplace(std::move(hs->socket));
      apply_settings(*hs->ws);
      hs->stage = PendingHandshake::Stage::Accepting;
      hs->ws->async_accept(request, [hs](error_code accept_error) {
        if (hs->dropped) return;
        if (accept_error) {
          hs->stage = PendingHandshake::Stage::Failed;
          hs->failure = accept_error.message();
          return;
        }
        hs->stage = PendingHandshake::Stage::Done;
      });
    });
  }

  static void refuse(const std::shared_ptr<PendingHandshake>& hs, const std::string& body) {
    hs->stage = PendingHandshake::Stage::Refusing;
    hs->refusal.version(11);
    hs->refusal.result(http::status::forbidden);
    hs->refusal.set(http::field::content_type, "text/plain; charset=utf-8");
    hs->refusal.set(http::field::connection, "close");
    hs->refusal.body() = body;
    hs->refusal.prepare_payload();
    http::async_write(hs->socket, hs->refusal, [hs, body](error_code error, std::size_t) {
      if (hs->dropped) return;
      error_code ignored;
      hs->socket.shutdown(tcp::socket::shutdown_send, ignored);
      hs->stage = PendingHandshake::Stage::Failed;
      hs->failure = error ? error.message() : fmt::format("refused with 403 \"{}\"", body);
    });
  }

  // ---- C: rejected second browsers
  void retain_closing() {
    const auto now = Clock::now();
    std::erase_if(closing_, [now](ClosingConnection& closing) {
      if (*closing.done || now - closing.rejected > kRejectedCloseLimit) {
        error_code ignored;
        beast::get_lowest_layer(*closing.ws).close(ignored);
        return true;
      }
      return false;
    });
  }

  std::string plugin_id_;
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::string token_;
  std::string expected_query_;
  std::string url_;
  std::shared_ptr<BrowserConnection> connection_;
  std::shared_ptr<PendingHandshake> handshake_;
  std::vector<ClosingConnection> closing_;
  StaleConnectionSweep sweep_;
  bool reply_failed_ = false;

 public:
  Clock::duration handshake_limit_ = kHandshakeLimit;
};

// ---- the bridge ----------------------------------------------------------------------------

std::expected<std::unique_ptr<GuiBrowserBridge>, BridgeIoError> GuiBrowserBridge::start(
    const tesk_zev_gui::RunLoopHandle& run_loop, std::string_view plugin_id,
    std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry, std::optional<std::filesystem::path> connection_dir) {
  if (!registry) {
    return std::unexpected(BridgeIoError{"no command registry", 0});
  }
  auto state = std::make_unique<BrowserBridgeState>(std::string(plugin_id), std::move(registry));
  try {
    if (auto listening = state->listen(); !listening) {
      return std::unexpected(listening.error());
    }
  } catch (const std::exception& error) {
    return std::unexpected(BridgeIoError{error.what(), 0});
  }
  const std::string& url = state->url();
  TESK_LOG_INFO(kBrowserLogTarget, "GUI browser bridge [{}]: {}", plugin_id, url.substr(0, url.find('?')));

  std::unique_ptr<GuiBrowserBridge> bridge(new GuiBrowserBridge());
  if (connection_dir) {
    const ConnectionInfo info{static_cast<std::uint32_t>(::getpid()), std::string(plugin_id), state->port(), url};
    auto written = write_connection_file(*connection_dir, info);
    if (!written) {
      TESK_LOG_WARN(kBrowserLogTarget, "Failed to write GUI browser connection file: {}", written.error().display());
    } else {
      TESK_LOG_INFO(kBrowserLogTarget, "GUI browser bridge [{}]: connection file {}", plugin_id, written->string());
      bridge->connection_file_ = *written;
      state->start_sweep(*connection_dir, written->filename().string());
    }
  }
  bridge->state_ = std::move(state);
  if (run_loop) {
    bridge->timer_ = std::make_unique<zev_run_loop_timer::RunLoopTimer>(
        kPollInterval, [state = bridge->state_.get()] { state->tick(); });
    bridge->timer_->start(run_loop);
  }
  return bridge;
}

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

void GuiBrowserBridge::poll() { state_->tick(); }
const std::string& GuiBrowserBridge::url() const noexcept { return state_->url(); }
std::uint16_t GuiBrowserBridge::port() const noexcept { return state_->port(); }
bool GuiBrowserBridge::has_browser() const noexcept { return state_->has_browser(); }
bool GuiBrowserBridge::stale_sweep_done() const noexcept { return state_->sweep_done(); }
void GuiBrowserBridge::set_handshake_limit_for_testing(std::chrono::milliseconds limit) {
  state_->handshake_limit_ = limit;
}

}  // namespace marrowick_gui_bridge
