#include "marrowick_gui_bridge/browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "handshake.hpp"
#include "kalvor_json/writer.hpp"
#include "platform_os/unique_fd.hpp"
#include "tesk_log/log.hpp"
#include "websocket_frames.hpp"
#include "zev/command.hpp"

namespace marrowick_gui_bridge {

using kalvor_json::Json;
using Clock = std::chrono::steady_clock;
using platform_os::UniqueFd;

namespace {

constexpr std::string_view kClosedChannel = "sending on a closed channel";
constexpr std::size_t kReadChunkBytes = 128 * 1024;
constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

std::string errno_text(int error) { return std::system_category().message(error); }

bool would_block(int error) noexcept { return error == EAGAIN || error == EWOULDBLOCK; }

// Sends without waiting: the bytes taken (0 when the socket would block) or the error.
std::expected<std::size_t, std::string> send_some(int fd, std::string_view first, std::string_view second = {}) {
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = second.empty() ? 1 : 2;
  while (true) {
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    if (would_block(errno)) return 0;
    return std::unexpected(errno_text(errno));
  }
}

// Receives without waiting into `buffer`: the bytes read, 0 at the end of the stream, none
// when nothing is there, or the error.
std::expected<std::optional<std::size_t>, std::string> receive_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
    if (errno == EINTR) continue;
    if (would_block(errno)) return std::optional<std::size_t>();
    return std::unexpected(errno_text(errno));
  }
}

// What waits for the browser: serialized messages, counted in bytes until they have left
// through the socket. Replies are made on the GUI thread only while little waits, so they
// are always taken; channel messages may come from any thread and close the queue once
// more than the hard cap would wait.
class OutgoingQueue {
 public:
  bool push_reply(std::string text) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    bytes_ += text.size();
    messages_.push_back(std::move(text));
    return true;
  }
  bool push_channel(const Json& value) {
    auto text = kalvor_json::write(value);
    if (!text) {
      return true;  // nothing writable to send; dropped like a message nobody reads
    }
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (bytes_ + text->size() > kMaxOutgoingBacklogBytes) {
      overflowed_ = true;
      closed_ = true;
      messages_.clear();
      return false;
    }
    bytes_ += text->size();
    messages_.push_back(std::move(*text));
    return true;
  }
  // The next message; its bytes stay counted until `sent` reports them gone.
  std::optional<std::string> pop() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    std::string text = std::move(messages_.front());
    messages_.pop_front();
    return text;
  }
  void sent(std::size_t count) {
    std::lock_guard lock(mutex_);
    bytes_ -= std::min(bytes_, count);
  }
  std::size_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    messages_.clear();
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
    if (!queue_->push_channel(Json{{"channel", channel_}, {"message", message}})) {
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


// An accepted connection whose opening handshake is still going on.
struct PendingHandshake {
  UniqueFd socket;
  Clock::time_point accepted;
  RequestHeadReader head;
  std::string response;  // the 101 once the head is read and accepted
  std::size_t sent = 0;
  bool answering = false;
  bool over = false;
};

// A socket on its way out. What is still to be written goes first (an HTTP refusal, the end
// of a frame and a close frame); then writing is shut down, and what the peer still sends is
// read and thrown away until it closes too or the time is up. Closing a socket with unread
// input would reset the connection and could destroy the last answer on its way.
struct ClosingSocket {
  UniqueFd socket;
  Clock::time_point since;
  std::string unsent;
  bool ends_with_close_frame = false;
  std::size_t sent = 0;
  bool shut = false;
};

struct BrowserConnection {
  explicit BrowserConnection(UniqueFd accepted) : socket(std::move(accepted)) {}

  UniqueFd socket;
  ws::FrameReader reader{kMaxIncomingMessageBytes, kMaxFrameBytes};
  // Received bytes; those from `input_at` to `input_size` are not framed yet.
  std::unique_ptr<char[]> input = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
  std::size_t input_size = 0;
  std::size_t input_at = 0;
  std::shared_ptr<OutgoingQueue> outgoing = std::make_shared<OutgoingQueue>();
  // Control frames (pongs, the close frame) go out between messages, before queued ones.
  std::deque<std::string> control;
  std::size_t control_bytes = 0;
  // The frame being written: header and payload, and how much of both has left.
  std::string out_header;
  std::string out_payload;
  std::size_t out_sent = 0;
  bool out_active = false;
  bool out_is_control = false;
  std::optional<Clock::time_point> backlog_since;
  // Since when ticks have ended with the browser's input not all read.
  std::optional<Clock::time_point> unread_since;
  std::shared_ptr<const void> alive = std::make_shared<int>(0);
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry;
  std::shared_ptr<TaskDriver> driver = std::make_shared<TaskDriver>();
  std::list<InvokeTask> tasks;

  std::size_t backlog() const { return outgoing->bytes() + control_bytes; }

  void add_control(std::string frame) {
    control_bytes += frame.size();
    control.push_back(std::move(frame));
  }

  // What is left of the frame being written: it must be completed before a close frame.
  std::string unsent_frame() {
    if (!out_active) return {};
    std::string rest = out_sent < out_header.size() ? out_header.substr(out_sent) : std::string();
    rest.append(out_payload, out_sent > out_header.size() ? out_sent - out_header.size() : 0);
    out_active = false;
    return rest;
  }

  // Bytes the browser sent that have not been read yet: in the socket, and received but not
  // framed yet.
  std::size_t unread() const {
    int queued = 0;
    if (::ioctl(socket.get(), FIONREAD, &queued) != 0 || queued < 0) queued = 0;
    return static_cast<std::size_t>(queued) + (input_size - input_at);
  }

  // Writes until the socket would block; the error when it failed.
  std::optional<std::string> flush() {
    while (true) {
      if (!out_active) {
        if (!control.empty()) {
          out_header = std::move(control.front());
          control.pop_front();
          out_payload.clear();
          out_is_control = true;
        } else if (auto next = outgoing->pop()) {
          out_header = ws::frame_header(ws::Opcode::Text, next->size());
          out_payload = std::move(*next);
          out_is_control = false;
        } else {
          return std::nullopt;
        }
        out_sent = 0;
        out_active = true;
      }
      const std::string_view header = std::string_view(out_header).substr(std::min(out_sent, out_header.size()));
      const std::size_t payload_at = out_sent > out_header.size() ? out_sent - out_header.size() : 0;
      auto sent = send_some(socket.get(), header.empty() ? std::string_view(out_payload).substr(payload_at) : header,
                            header.empty() ? std::string_view() : std::string_view(out_payload));
      if (!sent) return sent.error();
      if (*sent == 0) return std::nullopt;
      const std::size_t header_part = std::min(*sent, header.size());
      if (out_is_control) {
        control_bytes -= std::min(control_bytes, *sent);
      } else {
        outgoing->sent(*sent - header_part);
      }
      out_sent += *sent;
      if (out_sent == out_header.size() + out_payload.size()) {
        out_active = false;
        out_payload = std::string();
      }
    }
  }

  void drop() {
    outgoing->close();
    driver->close();
    tasks.clear();
    alive.reset();
    socket.reset();
  }
};

}  // namespace

class BrowserBridgeState {
 public:
  BrowserBridgeState(std::string plugin_id, std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry)
      : plugin_id_(std::move(plugin_id)), registry_(std::move(registry)) {}

  ~BrowserBridgeState() {
    if (connection_) connection_->drop();
  }

  std::expected<void, BridgeIoError> listen() {
    const auto failure = [](int error) {
      return std::unexpected(BridgeIoError{errno_text(error), error});
    };
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener) return failure(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failure(errno);
    if (::listen(listener.get(), SOMAXCONN) != 0) return failure(errno);
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return failure(errno);
    listener_ = std::move(listener);
    port_ = ntohs(address.sin_port);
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

  // A: the connected browser, within the tick's budget; B: new connections and their
  // handshakes; C: closing sockets.
  void tick_once() {
    const auto start = Clock::now();
    stats_ = {};
    if (connection_) serve_connection(start);
    accept_and_handshake(Clock::now());
    retain_closing(Clock::now());
    if (!sweep_.done()) sweep_.poll();
    stats_.pending_handshakes = handshakes_.size();
    stats_.closing = closing_.size();
    stats_.waiting = connection_ ? connection_->backlog() : 0;
    stats_.took = Clock::now() - start;
  }

  const std::string& url() const noexcept { return url_; }
  std::uint16_t port() const noexcept { return port_; }
  bool has_browser() const noexcept { return connection_ != nullptr; }
  bool sweep_done() const noexcept { return sweep_.done(); }
  const BridgeTickStats& last_tick() const noexcept { return stats_; }

  void set_handshake_limit(Clock::duration limit) {
    handshake_limit_ = limit;
    silent_limit_ = std::min<Clock::duration>(kSilentHandshakeLimit, limit);
  }
  void set_tick_budget(Clock::duration budget) { tick_budget_ = budget; }

 private:
  // ---- A: the connected browser

  // How a tick's reading ended.
  enum class Reading {
    Drained,  // everything the socket had was read
    Budget,   // the tick's frames or time were used up
    Waiting,  // too much waits for the browser: its requests wait until it has taken it
    Ended,    // the connection ended
  };

  // Ends the connection. `close_frame`, when given, is its last frame: only what is left of
  // the frame being written goes before it, nothing that waits behind it.
  void end_connection(const std::string& text, bool closed, std::string close_frame = {}) {
    if (closed) {
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connection closed: {}", text);
    } else {
      TESK_LOG_WARN(kBrowserLogTarget, "GUI browser connection dropped: {}", text);
    }
    std::string unsent;
    if (!close_frame.empty()) unsent = connection_->unsent_frame() + close_frame;
    UniqueFd socket = std::move(connection_->socket);
    connection_->drop();
    connection_.reset();
    close_gracefully(std::move(socket), std::move(unsent), Clock::now(), !close_frame.empty());
  }

  void end_for_policy(const std::string& text) {
    end_connection(text, false, ws::close_frame(ws::kClosePolicyViolation, {}));
  }

  void serve_connection(Clock::time_point start) {
    auto& conn = *connection_;
    if (!check_backlog(conn)) return;
    if (auto failure = conn.flush()) return end_connection(*failure, false);
    // A browser that closed its side is served this tick's share and then let go: whatever
    // it left unread is thrown away without being read.
    const bool peer_closed = has_closed_its_side(conn.socket.get());
    const Reading reading = read_frames(conn, start + tick_budget_);
    if (reading == Reading::Ended) return;
    if (auto failure = drive_tasks(conn)) return end_connection(*failure, false);
    if (auto failure = conn.flush()) return end_connection(*failure, false);
    if (peer_closed) {
      return end_connection(
          fmt::format("the browser closed its side of the connection ({} bytes it sent were not read)", conn.unread()),
          true);
    }
    if (!check_unread(conn, reading)) return;
    check_backlog(conn);
  }

  static bool has_closed_its_side(int fd) {
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // A browser whose input has not all been read at the end of its ticks for longer than the
  // grace sends more than the bridge can read. Ticks that stopped reading because the browser
  // does not take its replies are its backlog's business, not this.
  bool check_unread(BrowserConnection& conn, Reading reading) {
    if (reading != Reading::Budget) {
      conn.unread_since.reset();
      return true;
    }
    const auto now = Clock::now();
    if (!conn.unread_since) conn.unread_since = now;
    if (now - *conn.unread_since <= kUnreadGrace) return true;
    end_for_policy(fmt::format("the browser sends more than the bridge reads (input left unread for more than {} s)",
                               std::chrono::duration_cast<std::chrono::seconds>(kUnreadGrace).count()));
    return false;
  }

  // A browser that does not take what waits for it is cut off when the channel messages
  // for it pass the hard cap, or when more than the bound has waited for too long.
  bool check_backlog(BrowserConnection& conn) {
    if (conn.outgoing->overflowed()) {
      end_connection(fmt::format("the browser is not reading (more than {} bytes waiting for it)",
                                 kMaxOutgoingBacklogBytes),
                     false);
      return false;
    }
    const std::size_t backlog = conn.backlog();
    if (backlog <= kMaxOutgoingBytes) {
      conn.backlog_since.reset();
      return true;
    }
    const auto now = Clock::now();
    if (!conn.backlog_since) conn.backlog_since = now;
    if (now - *conn.backlog_since > kBacklogGrace) {
      end_connection(fmt::format("the browser is not reading ({} bytes waiting for it for more than {} s)", backlog,
                                 std::chrono::duration_cast<std::chrono::seconds>(kBacklogGrace).count()),
                     false);
      return false;
    }
    return true;
  }

  // Reads and handles frames, each of them counted, until the socket has nothing more, the
  // tick's frames or time are used up (after at least one frame), or too much waits for the
  // browser.
  Reading read_frames(BrowserConnection& conn, Clock::time_point deadline) {
    std::size_t frames = 0;
    while (true) {
      if (frames >= kMessagesPerTick) return Reading::Budget;
      if (conn.backlog() > kMaxOutgoingBytes) return Reading::Waiting;
      if (frames > 0 && Clock::now() >= deadline) return Reading::Budget;
      if (conn.input_at == conn.input_size) {
        conn.input_at = 0;
        auto got = receive_some(conn.socket.get(), conn.input.get(), kReadChunkBytes);
        conn.input_size = got && *got ? **got : 0;
        if (!got) {
          end_connection(got.error(), false);
          return Reading::Ended;
        }
        if (!*got) return Reading::Drained;
        if (**got == 0) {
          end_connection("the browser ended the stream without a close frame", false);
          return Reading::Ended;
        }
      }
      std::string_view rest(conn.input.get() + conn.input_at, conn.input_size - conn.input_at);
      auto frame = conn.reader.next(rest);
      conn.input_at = conn.input_size - rest.size();
      if (!frame) {
        end_connection(frame.error().text, false, ws::close_frame(frame.error().close_code, {}));
        return Reading::Ended;
      }
      if (!*frame) continue;
      ++frames;
      ++stats_.frames;
      if (!handle_frame(conn, std::move(**frame))) return Reading::Ended;
    }
  }

  bool handle_frame(BrowserConnection& conn, ws::Frame frame) {
    switch (frame.kind) {
      case ws::Frame::Kind::TextMessage: {
        auto invoke = parse_invoke(frame.payload);
        if (!invoke) {
          end_for_policy(fmt::format("invalid GUI browser message: {}", invoke.error()));
          return false;
        }
        start_invoke(conn, std::move(*invoke));
        if (std::exchange(reply_failed_, false)) {
          end_connection(std::string(kClosedChannel), false);
          return false;
        }
        // Replies leave as they are made, so that several large ones never pile up.
        if (auto failure = conn.flush()) {
          end_connection(*failure, false);
          return false;
        }
        return true;
      }
      case ws::Frame::Kind::Ping:
        conn.add_control(ws::frame_header(ws::Opcode::Pong, frame.payload.size()) + frame.payload);
        return true;
      case ws::Frame::Kind::Close:
        end_connection("Connection closed normally", true,
                       frame.close_code == 0 ? ws::frame_header(ws::Opcode::Close, 0)
                                             : ws::close_frame(frame.close_code, {}));
        return false;
      case ws::Frame::Kind::Pong:
      case ws::Frame::Kind::Data:
        return true;
    }
    return true;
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
    auto text = kalvor_json::write(reply);
    if (!text) {
      text = kalvor_json::write(Json{{"error", "reply could not be written"}, {"id", id}});
    }
    if (text && !conn.outgoing->push_reply(std::move(*text))) {
      reply_failed_ = true;
    }
  }

  // Resumes woken tasks while little waits for the browser; the failure that ends the
  // connection, if any.
  std::optional<std::string> drive_tasks(BrowserConnection& conn) {
    if (conn.backlog() > kMaxOutgoingBytes) return std::nullopt;
    auto woken = conn.driver->take();
    std::size_t completed = 0;
    std::size_t i = 0;
    for (; i < woken.size() && completed < kMessagesPerTick && conn.backlog() <= kMaxOutgoingBytes; ++i) {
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
      if (auto failure = conn.flush()) return failure;
    }
    if (i < woken.size()) {
      conn.driver->put_back({woken.begin() + static_cast<std::ptrdiff_t>(i), woken.end()});
    }
    if (std::exchange(reply_failed_, false) && !conn.outgoing->overflowed()) {
      return std::string(kClosedChannel);
    }
    return std::nullopt;
  }

  // ---- B: new connections and their handshakes

  // Accepting is bounded by count and time (a few connections always get in). Every pending
  // handshake takes one step per tick, the newest first; its work is bounded by the size of
  // a request head, which each connection sends only once.
  void accept_and_handshake(Clock::time_point now) {
    const auto deadline = now + tick_budget_ / 2;
    for (std::size_t accepted = 0;
         accepted < kAcceptsPerTick && (accepted < kMinAcceptsPerTick || Clock::now() < deadline); ++accepted) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (!would_block(errno)) {
          TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connection could not be accepted: {}", errno_text(errno));
        }
        break;
      }
      if (handshakes_.size() >= kMaxPendingHandshakes) {
        // Whoever holds many connections open only ever pushes out their own oldest one.
        PendingHandshake oldest = std::move(handshakes_.front());
        handshakes_.pop_front();
        refuse_handshake(std::move(oldest),
                         http_refusal(503, fmt::format("Dropped for a newer connection ({} pending)", kMaxPendingHandshakes)),
                         now);
      }
      handshakes_.push_back(PendingHandshake{UniqueFd(fd), now});
      ++stats_.accepted;
    }
    for (std::size_t i = handshakes_.size(); i-- > 0;) {
      handshakes_[i].over = !advance_handshake(handshakes_[i], now);
    }
    std::erase_if(handshakes_, [](const PendingHandshake& hs) { return hs.over; });
  }

  // A handshake that is refused: an HTTP answer for a peer that sent a request (or the start
  // of one), nothing for one that sent nothing.
  void refuse_handshake(PendingHandshake hs, const HttpRefusal& refusal, Clock::time_point now) {
    TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake failed: {}",
                   fmt::format("refused with {} \"{}\"", refusal.status, refusal.text));
    close_gracefully(std::move(hs.socket), hs.head.empty() ? std::string() : refusal_response(refusal), now);
  }

  // False when the handshake is over (dropped, refused or turned into a connection).
  bool advance_handshake(PendingHandshake& hs, Clock::time_point now) {
    const bool silent = hs.head.empty() && !hs.answering;
    if (now - hs.accepted > (silent ? silent_limit_ : handshake_limit_)) {
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake timed out");
      if (!hs.answering) {
        refuse_handshake(std::move(hs), http_refusal(408, "Request head not complete in time"), now);
      }
      return false;
    }
    const auto fail = [](std::string_view text) {
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake failed: {}", text);
      return false;
    };
    if (!hs.answering) {
      char chunk[4096];
      while (hs.head.state() == RequestHeadReader::State::Reading) {
        auto got = receive_some(hs.socket.get(), chunk, std::min(hs.head.wanted(), sizeof chunk));
        if (!got) return fail(got.error());
        if (!*got) break;
        if (**got == 0) return fail("the connection ended before its request");
        hs.head.feed(std::string_view(chunk, **got));
      }
      if (hs.head.state() == RequestHeadReader::State::Reading) return true;
      if (hs.head.state() == RequestHeadReader::State::Refused) {
        const HttpRefusal refusal = hs.head.refusal();
        refuse_handshake(std::move(hs), refusal, now);
        return false;
      }
      auto answer = answer_handshake(hs.head.request(), expected_query_, port_);
      if (!answer.upgraded) {
        TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser handshake failed: {}", answer.refusal);
        close_gracefully(std::move(hs.socket), std::move(answer.response), now);
        return false;
      }
      hs.response = std::move(answer.response);
      hs.answering = true;
    }
    while (hs.sent < hs.response.size()) {
      auto sent = send_some(hs.socket.get(), std::string_view(hs.response).substr(hs.sent));
      if (!sent) return fail(sent.error());
      if (*sent == 0) return true;
      hs.sent += *sent;
    }
    if (!connection_) {
      connection_ = std::make_shared<BrowserConnection>(std::move(hs.socket));
      connection_->registry = registry_;
      // Frames the browser sent right behind its request.
      const std::string_view rest = hs.head.rest();
      std::copy(rest.begin(), rest.end(), connection_->input.get());
      connection_->input_size = rest.size();
      TESK_LOG_DEBUG(kBrowserLogTarget, "GUI browser connected");
      return false;
    }
    TESK_LOG_INFO(kBrowserLogTarget, "GUI browser connection rejected: {}", kRejectedCloseReason);
    close_gracefully(std::move(hs.socket), ws::close_frame(kRejectedCloseCode, kRejectedCloseReason), now, true);
    return false;
  }

  // ---- C: closing sockets

  // A socket with nothing to write and nothing unread can close at once.
  void close_gracefully(UniqueFd socket, std::string unsent, Clock::time_point now, bool close_frame = false) {
    if (!socket) return;
    int unread = 0;
    if (unsent.empty() && ::ioctl(socket.get(), FIONREAD, &unread) == 0 && unread == 0) return;
    if (closing_.size() >= kMaxClosingSockets) closing_.pop_front();
    closing_.push_back(ClosingSocket{std::move(socket), now, std::move(unsent), close_frame});
    std::size_t budget = 0;
    if (!advance_closing(closing_.back(), now, budget)) closing_.pop_back();
  }

  void retain_closing(Clock::time_point now) {
    std::size_t budget = kDrainBytesPerTick;
    std::erase_if(closing_, [&](ClosingSocket& closing) { return !advance_closing(closing, now, budget); });
  }

  // False when the socket is done with: the peer closed too, an error, or its time is up.
  static bool advance_closing(ClosingSocket& closing, Clock::time_point now, std::size_t& budget) {
    if (now - closing.since > kClosingLimit) return false;
    if (closing.sent < closing.unsent.size()) {
      auto sent = send_some(closing.socket.get(), std::string_view(closing.unsent).substr(closing.sent));
      if (!sent) {
        if (closing.ends_with_close_frame) {
          TESK_LOG_DEBUG(kBrowserLogTarget, "Failed to queue GUI browser close frame: {}", sent.error());
        }
        return false;
      }
      closing.sent += *sent;
      if (closing.sent < closing.unsent.size()) return true;
    }
    if (!std::exchange(closing.shut, true)) {
      ::shutdown(closing.socket.get(), SHUT_WR);
      closing.unsent = std::string();
    }
    char chunk[16 * 1024];
    while (budget > 0) {
      auto got = receive_some(closing.socket.get(), chunk, std::min(budget, sizeof chunk));
      if (!got || (*got && **got == 0)) return false;
      if (!*got) return true;
      budget -= **got;
    }
    return true;
  }

  std::string plugin_id_;
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string expected_query_;
  std::string url_;
  std::shared_ptr<BrowserConnection> connection_;
  std::deque<PendingHandshake> handshakes_;
  std::deque<ClosingSocket> closing_;
  StaleConnectionSweep sweep_;
  BridgeTickStats stats_;
  bool reply_failed_ = false;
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
      // Nobody could learn the token: the listener closes again.
      TESK_LOG_WARN(kBrowserLogTarget, "Failed to write GUI browser connection file: {}", written.error().display());
      return std::unexpected(BridgeIoError{
          fmt::format("no connection file ({})", written.error().display()), written.error().error_number});
    }
    TESK_LOG_INFO(kBrowserLogTarget, "GUI browser bridge [{}]: connection file {}", plugin_id, written->string());
    bridge->connection_file_ = *written;
    state->start_sweep(*connection_dir, written->filename().string());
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
const BridgeTickStats& GuiBrowserBridge::last_tick() const noexcept { return state_->last_tick(); }
void GuiBrowserBridge::set_handshake_limit_for_testing(std::chrono::milliseconds limit) {
  state_->set_handshake_limit(limit);
}
void GuiBrowserBridge::set_tick_budget_for_testing(std::chrono::microseconds budget) {
  state_->set_tick_budget(budget);
}

}  // namespace marrowick_gui_bridge
