#include "zev_qel/web_view.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform_os/folders.hpp"
#include "platform_os/unique_fd.hpp"
#include "protocol.hpp"
#include "stopped_notice.hpp"
#include "tesk_log/log.hpp"
#include "zev_host_loop/host_loop.hpp"
#include "zev_qel/origin.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace zev_qel {

namespace proto = protocol;
using proto::Type;

namespace detail {

struct PendingScript {
  std::string text;
  std::optional<ScriptCallback> callback;
};

// The helper process that the web views of this process share (one per helper program): it
// was started with the first web view's socket and a control socket, over which the sockets
// of further web views are passed. It ends when the control socket closes, once the last web
// view that uses it has let go of it; one that does not end is ended.
class HelperProcess {
 public:
  HelperProcess(pid_t pid, platform_os::UniqueFd control, platform_os::UniqueFd pidfd, platform_os::UniqueFd release,
                std::shared_ptr<std::atomic<bool>> ended, std::string program)
      : pid(pid),
        control(std::move(control)),
        pidfd(std::move(pidfd)),
        release(std::move(release)),
        ended(std::move(ended)),
        program(std::move(program)) {}
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess();

  // Hands a web view's socket to the helper; false when it cannot take it (it has gone).
  bool take(int socket);
  // Ends the helper at once (it misbehaved).
  void kill() const noexcept;

  const pid_t pid;
  // Closed in the destructor's order: the control socket first (that ends the helper), then the
  // release eventfd once it is written.
  platform_os::UniqueFd control;
  platform_os::UniqueFd pidfd;    // empty where the system has none
  platform_os::UniqueFd release;  // tells the thread that watches the helper to end it
  const std::shared_ptr<std::atomic<bool>> ended;
  const std::string program;
};

class WebViewCore : public std::enable_shared_from_this<WebViewCore> {
 public:
  std::string id;
  WebViewConfig config;
  PlatformOptions platform;
  platform_os::UniqueFd socket;
  std::shared_ptr<HelperProcess> helper;
  zev_host_loop::FdWatch watch;
  proto::FrameBuffer input;
  std::deque<std::vector<std::uint8_t>> output;
  std::size_t output_offset = 0;
  // Bytes in `output` not yet written to the socket.
  std::size_t output_bytes = 0;
  // Scheme answers made on other threads reach the main thread through its run loop, which
  // stays up while the web view lives.
  std::thread::id main_thread;
  std::optional<zev_run_loop::RunLoopGuard> run_loop;
  bool connected = false;
  bool writing = false;
  std::uint64_t plug_window = 0;
  double scale = 1.0;
  // None: the whole of the host's window.
  std::optional<Rect> bounds;
  std::string current_url;
  // Open until the first commit: scripts evaluated before it, in order, with their callbacks.
  std::optional<std::vector<PendingScript>> pending = std::vector<PendingScript>{};
  std::size_t pending_bytes = 0;
  std::uint64_t next_eval = 1;
  std::unordered_map<std::uint64_t, ScriptCallback> eval_callbacks;
  // Scheme requests that are still waiting for their answer.
  std::set<std::uint64_t> live_requests;
  std::unordered_map<std::string, std::shared_ptr<UriSchemeProtocol>> schemes;
  // The host's window, and what it shows once the helper has ended.
  std::uint64_t parent = 0;
  std::optional<StoppedNotice> stopped_notice;
  std::unique_ptr<detail::StoppedNoticeWindow> notice_window;

  ~WebViewCore() { close_connection(false); }
  void send(std::vector<std::uint8_t> frame);
  void evaluate(std::string_view script, std::optional<ScriptCallback> callback);
  void flush();
  void on_readable();
  void handle(const proto::Frame& frame);
  void end(std::string_view why);
  void close_connection(bool log);
  void evaluate_now(std::string_view script, std::optional<ScriptCallback> callback);
};

struct ResponderTarget {
  std::weak_ptr<WebViewCore> core;
  std::string web_view_id;
  std::uint64_t request = 0;
  std::thread::id main_thread;
  zev_run_loop::RunLoopSender main_thread_sender;
};

}  // namespace detail

namespace {

using detail::WebViewCore;

std::atomic<std::uint32_t> next_web_view_number{1};

// Web-view id -> the live web view; a scheme answer reaches only the web view that asked.
std::mutex registry_mutex;
std::unordered_map<std::string, std::weak_ptr<WebViewCore>>& registry() {
  static auto* map = new std::unordered_map<std::string, std::weak_ptr<WebViewCore>>();
  return *map;
}

bool registered(const std::string& id, const std::shared_ptr<WebViewCore>& core) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(id);
  return it != registry().end() && it->second.lock() == core;
}

std::filesystem::path default_helper_path() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&default_helper_path), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return {};
  return std::filesystem::path(resolved).parent_path() / "zev_qel_helper";
}

std::int64_t round_half_away(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int64_t>(r);
}

struct PixelRect {
  std::int32_t x, y;
  std::uint32_t width, height;
};

// Bounds in pixels; negative, non-finite or absurd sizes and positions are refused.
std::expected<PixelRect, QelError> to_pixels(const Rect& rect, double scale) {
  double x = 0, y = 0, w = 0, h = 0;
  if (const auto* p = std::get_if<LogicalPosition>(&rect.position)) {
    x = p->x * scale;
    y = p->y * scale;
  } else {
    const auto& q = std::get<PhysicalPosition>(rect.position);
    x = q.x;
    y = q.y;
  }
  if (const auto* s = std::get_if<LogicalSize>(&rect.size)) {
    w = s->width * scale;
    h = s->height * scale;
  } else {
    const auto& s2 = std::get<PhysicalSize>(rect.size);
    w = s2.width;
    h = s2.height;
  }
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) {
    return std::unexpected(QelError::invalid_bounds("not a finite number"));
  }
  if (w < 0 || h < 0) return std::unexpected(QelError::invalid_bounds(fmt::format("negative size {} x {}", w, h)));
  const auto limit = static_cast<double>(kMaxViewPixels);
  if (std::round(w) > limit || std::round(h) > limit) {
    return std::unexpected(QelError::invalid_bounds(fmt::format("size {} x {} above {} pixels", w, h, kMaxViewPixels)));
  }
  if (std::abs(x) > limit || std::abs(y) > limit) {
    return std::unexpected(QelError::invalid_bounds(fmt::format("position {}, {} out of range", x, y)));
  }
  return PixelRect{static_cast<std::int32_t>(round_half_away(x)), static_cast<std::int32_t>(round_half_away(y)),
                   static_cast<std::uint32_t>(round_half_away(w)), static_cast<std::uint32_t>(round_half_away(h))};
}

void write_routing(proto::Writer& out, const KeyboardRouting& routing) {
  for (const auto* list : {&routing.key_rules, &routing.key_equivalent_rules}) {
    out.u32(static_cast<std::uint32_t>(list->size()));
    for (const KeyRule& rule : *list) {
      out.u16(rule.key_code).u8(rule.shift).u8(rule.control).u8(rule.option).u8(rule.command).u8(rule.any_modifiers);
      out.u8(static_cast<std::uint8_t>(rule.route)).u8(rule.deliver_as_key_down);
    }
  }
  out.u8(static_cast<std::uint8_t>(routing.key_equivalent_default_route));
  out.u8(routing.key_equivalent_default_as_key_down);
  out.u8(static_cast<std::uint8_t>(routing.key_default_route));
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::uint8_t> response_frame(std::uint64_t request, const HttpResponse& response) {
  proto::Writer out(Type::SchemeResponse);
  out.u64(request).u16(response.status);
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : response.headers) {
    const std::string key = lower(name);
    // The body's own length is sent; a value the page cannot receive is left out.
    if (key == "content-length" || !is_valid_header_name(key) || !is_valid_header_value(value)) continue;
    headers.emplace_back(key, value);
  }
  out.u32(static_cast<std::uint32_t>(headers.size()));
  for (const auto& [name, value] : headers) out.str(name).str(value);
  out.bytes(response.body_bytes());
  return out.finish();
}

// Sends the answer of a live request (or nothing when it is no longer live). Main thread.
std::expected<void, QelError> send_answer(const std::shared_ptr<WebViewCore>& core, const std::string& web_view_id,
                                          std::uint64_t request, std::vector<std::uint8_t> frame) {
  if (!core || !registered(web_view_id, core) || !core->live_requests.contains(request) || !core->connected) {
    return std::unexpected(QelError::custom_protocol_task_invalid());
  }
  core->live_requests.erase(request);
  core->send(std::move(frame));
  return {};
}

std::expected<void, QelError> respond_to(const detail::ResponderTarget& target, const HttpResponse& response) {
  auto core = target.core.lock();
  if (!core || !core->live_requests.contains(target.request)) {
    return std::unexpected(QelError::custom_protocol_task_invalid());
  }
  return send_answer(core, target.web_view_id, target.request, response_frame(target.request, response));
}

// How long a helper that was told to close may take to go, before it is sent SIGTERM, and
// how long it then has before SIGKILL. A helper in good health goes within a few milliseconds
// of its turn, but on a machine with two busy cores its turn can be some hundred away.
constexpr auto kHelperGrace = std::chrono::seconds(1);
constexpr auto kHelperTermWait = std::chrono::seconds(1);
constexpr auto kHelperKillWait = std::chrono::seconds(5);

// Whether `pid` ended (and was reaped) within `wait`.
bool reaped_within(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reaps a helper that was told to close (its control socket closed); one that does not go
// (stopped or hung) is ended.
void reap_helper(pid_t pid, const std::string& program) {
  if (reaped_within(pid, kHelperGrace)) return;
  TESK_LOG_WARN(kLogTarget, "zev web view helper {} (pid {}) did not end within {} ms; sending SIGTERM", program, pid,
                kHelperGrace.count());
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);  // a stopped helper acts on the SIGTERM at once
  if (reaped_within(pid, kHelperTermWait)) return;
  TESK_LOG_WARN(kLogTarget, "zev web view helper {} (pid {}) did not end on SIGTERM; sending SIGKILL", program, pid);
  ::kill(pid, SIGKILL);
  if (reaped_within(pid, kHelperKillWait)) return;
  TESK_LOG_ERROR(kLogTarget, "zev web view helper {} (pid {}) did not end on SIGKILL; left to the system", program, pid);
}

// The live helper process of each helper program. Main thread only.
std::map<std::string, std::weak_ptr<detail::HelperProcess>>& helper_processes() {
  static auto* map = new std::map<std::string, std::weak_ptr<detail::HelperProcess>>();
  return *map;
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
  platform_os::UniqueFd pidfd;  // a copy for the web views' side
};

// Starts `program` with `view_socket` as fd 3 and `control` as fd 4 (every other inherited fd
// closed), then stays with it until it has ended and been reaped: the helper ends with the
// thread that started it (so that it goes with a host that dies), and a host may end the thread
// that opened its first editor while later ones still use the helper. When `release` is
// signalled (the last web view let go) the helper is reaped, or ended if it does not go.
// The host's thread never waits for a helper.
void run_helper(std::string program, int view_socket, int control, platform_os::UniqueFd release,
                std::shared_ptr<std::atomic<bool>> ended, std::promise<Spawned> started) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, view_socket, 3);
  posix_spawn_file_actions_adddup2(&actions, control, 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigfillset(&default_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {program.data(), nullptr};
  // The helper and WebKit's processes get the folders the plug-in uses: a relative XDG value
  // would have them write caches into the host's working folder.
  const auto environment = platform_os::child_environment();
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environment.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    release.reset();
    started.set_value(Spawned{-1, rc, {}});
    return;
  }
  // The helper cannot be reaped before this: its pid stays its own while the pidfd is made.
  platform_os::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  started.set_value(Spawned{pid, 0, platform_os::UniqueFd(pidfd ? ::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0) : -1)});
  for (;;) {
    pollfd fds[2] = {{release.get(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    // Without a pidfd the helper's end is looked for now and then.
    const int n = ::poll(fds, pidfd ? 2 : 1, pidfd ? -1 : 200);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    int status = 0;
    if ((pidfd && fds[1].revents != 0) || !pidfd) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno == ECHILD)) {
        // It ended on its own (killed, crashed): no web view can give it another.
        ended->store(true);
        pid = -1;
        break;
      }
    }
  }
  if (pid > 0) {
    ended->store(true);
    reap_helper(pid, program);
  }
  pidfd.reset();
  release.reset();
}

// Starts a helper for `program` with its first web view's socket.
std::expected<std::shared_ptr<detail::HelperProcess>, QelError> start_helper(const std::string& program, int view_socket) {
  int control_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control_pair) != 0) {
    return std::unexpected(QelError::io_error(std::strerror(errno)));
  }
  platform_os::UniqueFd control(control_pair[0]);
  platform_os::UniqueFd helper_control(control_pair[1]);  // the helper's end, its fd 4
  platform_os::UniqueFd release(::eventfd(0, EFD_CLOEXEC));
  platform_os::UniqueFd release_copy(release ? ::fcntl(release.get(), F_DUPFD_CLOEXEC, 0) : -1);
  if (!release_copy) return std::unexpected(QelError::io_error(std::strerror(errno)));
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::promise<Spawned> promise;
  auto future = promise.get_future();
  try {
    // The thread owns the copy; when it cannot start, the copy is closed with it.
    std::thread(run_helper, program, view_socket, helper_control.get(), std::move(release_copy), ended,
                std::move(promise))
        .detach();
  } catch (const std::system_error& e) {
    return std::unexpected(QelError::helper_unavailable(fmt::format("no thread to start it: {}", e.what())));
  }
  // posix_spawn returns once the helper runs; its fds are its own by then.
  Spawned spawned = future.get();
  helper_control.reset();
  if (spawned.pid < 0) return std::unexpected(QelError::helper_unavailable(std::strerror(spawned.error)));
  TESK_LOG_DEBUG(kLogTarget, "zev web view helper {} started (pid {})", program, spawned.pid);
  return std::make_shared<detail::HelperProcess>(spawned.pid, std::move(control), std::move(spawned.pidfd),
                                                 std::move(release), std::move(ended), program);
}

}  // namespace

namespace detail {

HelperProcess::~HelperProcess() {
  // The helper ends at the control socket's end; the thread that watches it reaps it.
  control.reset();
  const std::uint64_t one = 1;
  if (::write(release.get(), &one, sizeof one) != sizeof one) {
    TESK_LOG_ERROR(kLogTarget, "zev web view helper (pid {}): cannot tell its watcher to end it; killing it", pid);
    kill();
  }
  release.reset();
  pidfd.reset();
}

void HelperProcess::kill() const noexcept {
  if (ended->load()) return;
  if (pidfd) {
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  } else {
    ::kill(pid, SIGKILL);
  }
}

bool HelperProcess::take(int socket) { return !ended->load() && proto::pass_socket(control.get(), socket); }

}  // namespace detail

void UriSchemeResponder::respond(HttpResponse response) && {
  auto target = std::move(target_);
  if (!target) return;
  if (std::this_thread::get_id() == target->main_thread) {
    (void)respond_to(*target, response);  // a request that is gone is answered into nothing
    return;
  }
  // Off the main thread: the frame (the body's copy) is made here; the main thread sends it,
  // in the order the answers came, unless the web view has closed by then.
  auto frame = response_frame(target->request, response);
  (void)target->main_thread_sender.send(
      [core = std::move(target->core), id = std::move(target->web_view_id), request = target->request,
       frame = std::move(frame)]() mutable { (void)send_answer(core.lock(), id, request, std::move(frame)); });
}

namespace detail {

void WebViewCore::send(std::vector<std::uint8_t> frame) {
  if (!connected) return;
  if (output_bytes + frame.size() > kMaxQueuedOutputBytes) {
    TESK_LOG_ERROR(kLogTarget, "zev web view {}: {} bytes wait for the web view helper, more than {}; it does not read",
                   id, output_bytes + frame.size(), kMaxQueuedOutputBytes);
    end("the web view helper stopped reading");
    return;
  }
  output_bytes += frame.size();
  output.push_back(std::move(frame));
  flush();
}

void WebViewCore::flush() {
  while (connected && !output.empty()) {
    auto& front = output.front();
    const ssize_t n = ::send(socket.get(), front.data() + output_offset, front.size() - output_offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      end("the socket to the web view helper failed");
      return;
    }
    output_offset += static_cast<std::size_t>(n);
    output_bytes -= static_cast<std::size_t>(n);
    if (output_offset == front.size()) {
      output.pop_front();
      output_offset = 0;
    }
  }
  const bool want_write = connected && !output.empty();
  if (want_write != writing && watch) {
    writing = want_write;
    watch.modify(zev_host_loop::kFdRead | (want_write ? zev_host_loop::kFdWrite : 0));
  }
}

void WebViewCore::close_connection(bool log) {
  if (!socket) return;
  if (log) TESK_LOG_DEBUG(kLogTarget, "zev web view {}: closing its helper", id);
  // The helper ends itself once no web view uses it any more (at once for the last one, which
  // lets go of it first); else it takes this web view's window out of the host's window at
  // the socket's end, which it sees once the host has let go of the socket (at once outside
  // the host's callbacks).
  helper.reset();
  if (watch) {
    watch.release_and_close();
    (void)socket.release();  // the host loop closes it once the host has let go of it
  } else {
    socket.reset();
  }
  connected = false;
  output.clear();
  output_offset = 0;
  output_bytes = 0;
  live_requests.clear();
  eval_callbacks.clear();
  pending.reset();
  pending_bytes = 0;
}

void WebViewCore::end(std::string_view why) {
  if (!socket) return;
  auto self = shared_from_this();  // a callback below may drop the web view
  TESK_LOG_WARN(kLogTarget, "zev web view {}: {}; the editor's page is gone", id, why);
  // A helper that misbehaved is ended, unless other web views still use it (they find out for
  // themselves).
  if (helper && helper.use_count() == 1) helper->kill();
  // Whoever waits for a script's result is answered without a value.
  std::vector<ScriptCallback> waiting;
  for (auto& [eval, callback] : eval_callbacks) waiting.push_back(std::move(callback));
  if (pending) {
    for (auto& script : *pending) {
      if (script.callback) waiting.push_back(std::move(*script.callback));
    }
  }
  close_connection(false);
  if (stopped_notice && !notice_window) notice_window = StoppedNoticeWindow::open(parent, scale, std::move(*stopped_notice), id);
  for (auto& callback : waiting) callback(std::string());
  if (platform.content_process_terminated_handler) (*platform.content_process_terminated_handler)();
}

void WebViewCore::on_readable() {
  auto self = shared_from_this();  // a handler may drop the web view meanwhile
  std::uint8_t buffer[65536];
  for (;;) {
    if (!socket) return;
    const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      end("the web view helper ended");
      return;
    }
    input.append(buffer, static_cast<std::size_t>(n));
    for (;;) {
      bool error = false;
      auto frame = input.next(error);
      if (error) {
        end("the web view helper sent an oversized frame");
        return;
      }
      if (!frame) break;
      handle(*frame);
      if (!socket) return;
    }
  }
}

void WebViewCore::evaluate_now(std::string_view script, std::optional<ScriptCallback> callback) {
  if (!connected) {
    // Ended meanwhile (say, by a bound passed while the queue was replayed).
    if (callback) (*callback)(std::string());
    return;
  }
  std::uint64_t eval = 0;
  if (callback) {
    if (eval_callbacks.size() >= kMaxUnansweredScripts) {
      TESK_LOG_ERROR(kLogTarget, "zev web view {}: {} scripts wait for their results; the web view helper does not answer",
                     id, eval_callbacks.size());
      end("the web view helper stopped answering");
      (*callback)(std::string());
      return;
    }
    eval = next_eval++;
    eval_callbacks.emplace(eval, std::move(*callback));
  }
  send(proto::Writer(Type::Evaluate).u64(eval).str(script).finish());
}

void WebViewCore::evaluate(std::string_view script, std::optional<ScriptCallback> callback) {
  if (!connected) {
    // The helper is gone: nothing will run the script; whoever waits is answered now.
    if (callback) (*callback)(std::string());
    return;
  }
  if (!pending) {
    evaluate_now(script, std::move(callback));
    return;
  }
  if (pending->size() >= kMaxPendingScripts || pending_bytes + script.size() > kMaxPendingScriptBytes) {
    TESK_LOG_ERROR(kLogTarget,
                   "zev web view {}: more than {} scripts or {} bytes wait for the first page, which does not come",
                   id, kMaxPendingScripts, kMaxPendingScriptBytes);
    end("the editor's page did not start");
    if (callback) (*callback)(std::string());
    return;
  }
  pending_bytes += script.size();
  pending->push_back({std::string(script), std::move(callback)});
}

void WebViewCore::handle(const proto::Frame& frame) {
  proto::Reader in(frame.payload);
  switch (frame.type) {
    case Type::Ready: {
      plug_window = in.u64();
      (void)in.u32();
      if (!in.done()) break;
      TESK_LOG_DEBUG(kLogTarget, "zev web view {}: embedded as X window {:#x}", id, plug_window);
      return;
    }
    case Type::SchemeRequest: {
      const auto request_id = in.u64();
      const auto scheme = in.str();
      HttpRequest request;
      request.method = in.str();
      request.uri = in.str();
      const auto n = in.count();
      bool formable = is_valid_method(request.method) && is_valid_uri(request.uri);
      for (std::uint32_t i = 0; i < n && !in.failed(); ++i) {
        auto name = lower(in.str());
        auto value = in.str();
        formable = formable && is_valid_header_name(name) && is_valid_header_value(value);
        request.headers.emplace_back(std::move(name), std::move(value));
      }
      request.body = in.bytes();
      if (!in.done()) break;
      live_requests.insert(request_id);
      auto target = std::make_shared<ResponderTarget>(
          ResponderTarget{weak_from_this(), id, request_id, main_thread, run_loop->local()->new_sender()});
      if (!formable) {
        // Answered at once, through the same guard as every other answer.
        HttpResponse not_found;
        not_found.status = 404;
        (void)respond_to(*target, not_found);
        return;
      }
      auto it = schemes.find(scheme);
      if (it == schemes.end()) return;  // no handler: the request stays open
      auto handler = it->second;
      (*handler)(id, std::move(request), UriSchemeResponder(std::move(target)));
      return;
    }
    case Type::Ipc: {
      HttpRequest message;
      message.method = "POST";
      message.uri = in.str();
      const auto body = in.str();
      if (!in.done()) break;
      message.body.assign(body.begin(), body.end());
      if (config.page_message_handler && is_valid_uri(message.uri)) (*config.page_message_handler)(std::move(message));
      return;
    }
    case Type::PageLoad: {
      const auto phase = in.u8();
      auto url = in.str();
      if (!in.done() || phase > 1) break;
      current_url = url;
      if (config.page_load_handler) (*config.page_load_handler)(static_cast<PageLoadPhase>(phase), url);
      if (phase == 0 && pending) {
        // The first commit: everything evaluated so far runs now, in order, none dropped.
        auto queued = std::move(*pending);
        pending.reset();
        pending_bytes = 0;
        for (auto& script : queued) evaluate_now(script.text, std::move(script.callback));
      }
      return;
    }
    case Type::EvalResult: {
      const auto eval = in.u64();
      const bool has = in.flag();
      auto json = in.str();
      if (!in.done()) break;
      if (auto it = eval_callbacks.find(eval); it != eval_callbacks.end()) {
        auto callback = std::move(it->second);
        eval_callbacks.erase(it);
        callback(has ? std::move(json) : std::string());
      }
      return;
    }
    case Type::Title: {
      auto title = in.str();
      if (!in.done()) break;
      if (config.title_handler) (*config.title_handler)(title);
      return;
    }
    case Type::ProcessTerminated: {
      (void)in.u8();
      if (!in.done()) break;
      TESK_LOG_WARN(kLogTarget, "zev web view {}: the page's web process ended", id);
      if (platform.content_process_terminated_handler) (*platform.content_process_terminated_handler)();
      return;
    }
    case Type::NavigationRequest: {
      const auto request_id = in.u64();
      const auto url = in.str();
      if (!in.done()) break;
      const bool allow = config.navigation_filter ? (*config.navigation_filter)(url) : true;
      send(proto::Writer(Type::NavigationDecision).u64(request_id).u8(allow ? 1 : 0).finish());
      return;
    }
    case Type::DownloadRequest: {
      const auto request_id = in.u64();
      const auto url = in.str();
      std::filesystem::path path = in.str();
      if (!in.done()) break;
      const bool accept = config.download_start_handler ? (*config.download_start_handler)(url, path) : false;
      send(proto::Writer(Type::DownloadDecision).u64(request_id).u8(accept ? 1 : 0).str(path.string()).finish());
      return;
    }
    case Type::DownloadDone: {
      const auto url = in.str();
      (void)in.str();
      const bool success = in.flag();
      if (!in.done()) break;
      if (config.download_done_handler) (*config.download_done_handler)(url, std::nullopt, success);
      return;
    }
    case Type::NewWindow: {
      auto url = in.str();
      if (!in.done()) break;
      if (config.new_window_callback) (void)(*config.new_window_callback)(std::move(url), RequestedWindowFeatures{});
      return;
    }
    case Type::KeyForwarded: {
      (void)in.u16();
      if (!in.done()) break;
      return;
    }
    case Type::Drag: {
      const auto kind = in.u8();
      const auto x = in.i32();
      const auto y = in.i32();
      std::vector<std::string> paths(in.count());
      for (auto& p : paths) p = in.str();
      if (!in.done() || kind > 3) break;
      if (config.drop_handler) {
        DragDropEvent event = DragDropExited{};
        if (kind == 0) event = DragDropEntered{std::move(paths), x, y};
        if (kind == 1) event = DragDropUpdated{x, y};
        if (kind == 2) event = DragDropDropped{std::move(paths), x, y};
        (void)(*config.drop_handler)(std::move(event));
      }
      return;
    }
    default:
      break;
  }
  TESK_LOG_ERROR(kLogTarget, "zev web view {}: malformed frame of type {} from the web view helper",
                 id, static_cast<int>(frame.type));
  end("the web view helper sent a malformed frame");
}

}  // namespace detail

PlatformWebView::PlatformWebView(std::shared_ptr<detail::WebViewCore> core) : core_(std::move(core)) {}
PlatformWebView::PlatformWebView(PlatformWebView&&) noexcept = default;
PlatformWebView& PlatformWebView::operator=(PlatformWebView&&) noexcept = default;

PlatformWebView::~PlatformWebView() {
  if (!core_) return;
  {
    std::lock_guard lock(registry_mutex);
    if (auto it = registry().find(core_->id); it != registry().end() && it->second.lock() == core_) {
      registry().erase(it);
    }
  }
  core_->config.page_message_handler.reset();
  core_->close_connection(true);
}

const std::string& PlatformWebView::id() const noexcept { return core_->id; }

std::expected<void, QelError> PlatformWebView::set_bounds(Rect bounds) {
  auto pixels = to_pixels(bounds, core_->scale);
  if (!pixels) return std::unexpected(pixels.error());
  core_->bounds = bounds;
  core_->send(proto::Writer(Type::SetBounds).i32(pixels->x).i32(pixels->y).u32(pixels->width).u32(pixels->height)
                  .u8(0).f64(core_->scale).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::set_scale_factor(double scale) {
  if (!std::isfinite(scale) || scale <= 0 || scale > 16) {
    return std::unexpected(QelError::invalid_bounds(fmt::format("scale {}", scale)));
  }
  const double old = core_->scale;
  core_->scale = scale;
  if (!core_->bounds) {
    core_->send(proto::Writer(Type::SetBounds).i32(0).i32(0).u32(0).u32(0).u8(1).f64(scale).finish());
    return {};
  }
  if (auto applied = set_bounds(*core_->bounds); !applied) {
    core_->scale = old;
    return applied;
  }
  return {};
}

std::expected<void, QelError> PlatformWebView::set_visible(bool visible) {
  core_->send(proto::Writer(Type::SetVisible).u8(visible ? 1 : 0).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::focus_parent() {
  core_->send(proto::Writer(Type::FocusParent).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::focus_web_view() {
  core_->send(proto::Writer(Type::FocusWebView).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::evaluate_script(std::string_view script) {
  auto core = core_;  // a callback may drop this web view
  core->evaluate(script, std::nullopt);
  return {};
}

std::expected<void, QelError> PlatformWebView::evaluate_script_with_callback(std::string_view script,
                                                                             ScriptCallback callback) {
  auto core = core_;
  core->evaluate(script, std::move(callback));
  return {};
}

std::expected<void, QelError> PlatformWebView::set_keyboard_routing(KeyboardRouting routing) {
  proto::Writer out(Type::KeyRouting);
  write_routing(out, routing);
  core_->send(out.finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::set_zoom(double factor) {
  if (!std::isfinite(factor) || factor <= 0) return std::unexpected(QelError::invalid_bounds("zoom"));
  core_->send(proto::Writer(Type::SetZoom).f64(factor).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::reload_page() {
  core_->send(proto::Writer(Type::Navigate).u8(0).str("").finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::navigate_to_url(std::string_view url) {
  core_->send(proto::Writer(Type::Navigate).u8(1).str(url).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::show_html(std::string_view html) {
  core_->send(proto::Writer(Type::Navigate).u8(2).str(html).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::show_inspector() {
  core_->send(proto::Writer(Type::Inspector).u8(1).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::close_inspector() {
  core_->send(proto::Writer(Type::Inspector).u8(0).finish());
  return {};
}

std::expected<void, QelError> PlatformWebView::clear_browsing_data() {
  core_->send(proto::Writer(Type::ClearData).finish());
  return {};
}

std::string PlatformWebView::current_url() const { return core_->current_url; }
bool PlatformWebView::is_connected() const noexcept { return core_->connected; }
void PlatformWebView::set_stopped_notice(StoppedNotice notice) {
  if (core_->socket || core_->notice_window) {
    core_->stopped_notice = std::move(notice);
    return;
  }
  core_->notice_window = detail::StoppedNoticeWindow::open(core_->parent, core_->scale, std::move(notice), core_->id);
}
std::uint64_t PlatformWebView::stopped_notice_window() const noexcept {
  return core_->notice_window ? core_->notice_window->window() : 0;
}
std::uint64_t PlatformWebView::plug_window() const noexcept { return core_->plug_window; }
int PlatformWebView::helper_pid() const noexcept { return core_->helper ? core_->helper->pid : -1; }

std::expected<void, QelError> check_helper(const std::filesystem::path& helper_path) {
  const std::filesystem::path helper = helper_path.empty() ? default_helper_path() : helper_path;
  if (helper.empty()) return std::unexpected(QelError::helper_unavailable("the plug-in's own folder is unknown"));
  if (::access(helper.c_str(), X_OK) != 0) {
    return std::unexpected(QelError::helper_unavailable(
        fmt::format("{} is {}", helper.string(), errno == ENOENT ? "missing" : "not executable")));
  }
  return {};
}

std::expected<PlatformWebView, QelError> build_web_view(WebViewBuilder builder, WindowHandle parent) {
  if (builder.error_) return std::unexpected(*builder.error_);
  if (!zev_host_loop::HostLoop::is_main_thread()) return std::unexpected(QelError::not_on_main_thread());
  if (parent.kind != WindowHandleKind::X11) return std::unexpected(QelError::unsupported_window_handle_kind());
  if (parent.handle == 0) return std::unexpected(QelError::window_handle_unavailable("the window handle is not available"));

  auto core = std::make_shared<WebViewCore>();
  core->config = std::move(builder.config_);
  core->platform = std::move(builder.platform_);
  auto& config = core->config;
  core->id = config.web_view_id ? *config.web_view_id : std::to_string(next_web_view_number.fetch_add(1));
  if (core->id.find('\0') != std::string::npos) {
    return std::unexpected(QelError::window_handle_unavailable("a web view id must not contain NUL"));
  }
  // Without bounds the web view takes the whole of the host's window.
  PixelRect pixels_or_fill{0, 0, 0, 0};
  if (config.initial_bounds) {
    auto pixels = to_pixels(*config.initial_bounds, core->scale);
    if (!pixels) return std::unexpected(pixels.error());
    pixels_or_fill = *pixels;
  }
  core->bounds = config.initial_bounds;
  core->parent = parent.handle;
  for (const auto& [name, handler] : config.scheme_handlers) {
    if (!proto::is_registrable_scheme(name)) return std::unexpected(QelError::scheme_registration_failed(name));
  }
  const PixelRect* pixels = &pixels_or_fill;

  if (auto usable = check_helper(core->platform.helper_path); !usable) return std::unexpected(usable.error());
  const std::filesystem::path helper =
      core->platform.helper_path.empty() ? default_helper_path() : core->platform.helper_path;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::unexpected(QelError::io_error(std::strerror(errno)));
  }
  platform_os::UniqueFd view_socket(fds[0]);
  platform_os::UniqueFd helper_socket(fds[1]);  // the helper's end: passed on (a copy) or inherited
  // The helper already running for this program takes the web view, else a new one starts.
  const std::string program = helper.string();
  auto& running = helper_processes()[program];
  auto process = running.lock();
  if (!process || !process->take(helper_socket.get())) {
    auto started = start_helper(program, helper_socket.get());
    if (!started) return std::unexpected(started.error());
    process = std::move(*started);
    running = process;
  }
  helper_socket.reset();
  const pid_t pid = process->pid;
  core->socket = std::move(view_socket);
  core->helper = std::move(process);
  core->connected = true;
  ::fcntl(core->socket.get(), F_SETFL, ::fcntl(core->socket.get(), F_GETFL) | O_NONBLOCK);

  std::weak_ptr<WebViewCore> weak = core;
  auto watch = zev_host_loop::HostLoop::watch_fd(core->socket.get(), zev_host_loop::kFdRead,
                                                 [weak](zev_host_loop::FdEvents events) {
                                                   auto self = weak.lock();
                                                   if (!self) return;
                                                   if (events & zev_host_loop::kFdWrite) self->flush();
                                                   if (events & (zev_host_loop::kFdRead | zev_host_loop::kFdError)) {
                                                     self->on_readable();
                                                   }
                                                 });
  if (!watch) {
    core->close_connection(false);
    return std::unexpected(QelError::helper_unavailable(watch.error().display()));
  }
  core->watch = std::move(*watch);

  // Scheme answers made on other threads are sent by the main thread's run loop.
  core->main_thread = std::this_thread::get_id();
  auto run_loop = zev_run_loop::RunLoop::init();
  if (!run_loop) {
    core->close_connection(false);
    return std::unexpected(QelError::io_error(std::string(zev_run_loop::display(run_loop.error()))));
  }
  core->run_loop.emplace(std::move(*run_loop));

  // Frames of the editor's own origin only: its start URL's and its custom schemes'.
  std::vector<std::string> origins;
  if (config.start_url) {
    if (auto origin = url_origin(*config.start_url); !origin.empty()) origins.push_back(origin);
  }
  for (auto& [name, handler] : config.scheme_handlers) {
    origins.push_back(lower(name) + "://localhost");
    core->schemes.emplace(name, std::make_shared<UriSchemeProtocol>(std::move(handler)));
  }
  config.scheme_handlers.clear();

  proto::Writer out(Type::Create);
  out.u32(proto::kVersion).u64(parent.handle).i32(pixels->x).i32(pixels->y).u32(pixels->width).u32(pixels->height);
  out.u8(config.initial_bounds ? 0 : 1);
  out.f64(core->scale).u8(config.initially_visible).u8(config.inspector_enabled);
  const Rgba colour = config.under_page_color.value_or(Rgba{});
  out.u8(config.under_page_color.has_value()).u8(colour.red).u8(colour.green).u8(colour.blue).u8(colour.alpha);
  out.u8(config.custom_user_agent.has_value()).str(config.custom_user_agent.value_or(""));
  const auto data_dir = config.web_context && config.web_context->data_directory()
                            ? config.web_context->data_directory()->string()
                            : std::string();
  out.str(data_dir).u8(config.ephemeral_data_store).u8(config.page_javascript_disabled).u8(config.accepts_first_click);
  if (config.start_url) {
    out.u8(1).str(*config.start_url);
  } else if (config.start_html) {
    out.u8(2).str(*config.start_html);
  } else {
    out.u8(0).str("");
  }
  const HeaderList headers = config.start_url_headers.value_or(HeaderList{});
  out.u32(static_cast<std::uint32_t>(headers.size()));
  for (const auto& [name, value] : headers) out.str(name).str(is_valid_header_value(value) ? value : "");
  out.u32(static_cast<std::uint32_t>(config.page_scripts.size()));
  for (const auto& script : config.page_scripts) out.str(script.text).u8(script.main_frame_only);
  out.u32(static_cast<std::uint32_t>(core->schemes.size()));
  for (const auto& [name, handler] : core->schemes) out.str(name);
  out.u32(static_cast<std::uint32_t>(origins.size()));
  for (const auto& origin : origins) out.str(origin);
  out.u8(config.navigation_filter.has_value()).u8(config.download_start_handler.has_value());
  out.u8(config.new_window_callback.has_value()).u8(config.drop_handler.has_value());
  write_routing(out, KeyboardRouting{});
  core->send(out.finish());

  {
    std::lock_guard lock(registry_mutex);
    registry()[core->id] = core;  // a build with an id already present replaces that entry
  }
  TESK_LOG_DEBUG(kLogTarget, "zev web view {}: in the helper {} (pid {})", core->id, program, pid);
  return PlatformWebView(std::move(core));
}

}  // namespace zev_qel
