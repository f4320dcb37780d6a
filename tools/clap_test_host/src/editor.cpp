#include "clap_test_host/editor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "clap_test_host/processes.hpp"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

extern char** environ;

namespace clap_test_host {

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's processor time so far, in milliseconds.
double thread_cpu_ms() { return std::chrono::duration<double, std::milli>(thread_cpu_time()).count(); }

// Runs imagemagick's import on our window; no shell.
Result<void> screenshot(Display* display, Window window, const std::string& path) {
  XSync(display, False);
  std::string program = "import";
  std::string display_name = DisplayString(display);
  std::string id = fmt::format("{:#x}", window);
  std::string flag_display = "-display", flag_window = "-window";
  std::string out = path;
  char* argv[] = {program.data(), flag_display.data(), display_name.data(), flag_window.data(), id.data(), out.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "import", nullptr, nullptr, argv, environ) != 0) {
    return std::unexpected(Error{"imagemagick's import could not be started"});
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(Error{"import failed"});
  return {};
}

// Whether a plug-in log line from the `from`-th on contains `text`.
bool log_contains(const Host& host, const std::string& text, std::size_t from) {
  const auto lines = host.log_lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return true;
  }
  return false;
}

// The number of child windows of `window` (mapped or not).
int child_windows(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &n)) return 0;
  if (children != nullptr) XFree(children);
  return static_cast<int>(n);
}

// Audio as a host with a playing engine drives it: activate and deactivate on the main thread;
// start_processing, process paced to the block period, and stop_processing on an audio thread
// of its own, every instance in turn in each block (the same signal into each). A failed
// process call ends the thread and is reported as misbehaviour at stop.
//
// Each block has one period from its start to be done, as a sound card's buffer gives; a block
// done later is an overrun (the card would have played a gap).
class LiveAudio {
 public:
  static Result<std::unique_ptr<LiveAudio>> create(std::vector<Instance*> instances, const EditorOptions& options) {
    auto generator = SignalGenerator::parse(*options.signal, options.rate);
    if (!generator) return std::unexpected(Error{generator.error()});
    std::vector<Track> tracks;
    for (Instance* instance : instances) {
      auto processor = BlockProcessor::make(*instance, options.block, false);
      if (!processor) return std::unexpected(processor.error());
      tracks.push_back({instance, std::move(*processor)});
    }
    return std::unique_ptr<LiveAudio>(
        new LiveAudio(std::move(tracks), std::move(*generator), options.rate, options.block, options.realtime));
  }
  LiveAudio(const LiveAudio&) = delete;
  LiveAudio& operator=(const LiveAudio&) = delete;
  ~LiveAudio() { stop(); }

  // Main thread.
  Result<void> start() {
    if (running()) return {};
    for (Track& track : tracks_) {
      if (auto activated = track.instance->activate(rate_, 1, block_); !activated) return activated;
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return {};
  }
  // Main thread: ends the audio thread (after its stop_processing) and deactivates.
  void stop() {
    if (!running()) return;
    thread_.request_stop();
    thread_.join();
    for (Track& track : tracks_) {
      track.instance->host().set_audio_thread(std::nullopt);
      track.instance->deactivate();
    }
    if (failure_) tracks_.front().instance->host().report_misbehaviour(failure_->message);
    failure_.reset();
  }
  bool running() const noexcept { return thread_.joinable(); }
  std::uint64_t blocks() const noexcept { return blocks_.load(); }

  // What the audio thread did from one mark to the next (any thread).
  struct Counts {
    std::uint64_t blocks = 0;
    std::uint64_t overruns = 0;
    double cpu_ms = 0;        // the audio thread's CPU time
    double longest_ms = 0;    // the longest block, from its due time to its end
  };
  Counts counts() const noexcept {
    return {blocks_.load(), overruns_.load(), static_cast<double>(cpu_ns_.load()) / 1e6,
            static_cast<double>(longest_ns_.load()) / 1e6};
  }
  // Starts a new longest-block measurement.
  void reset_longest() noexcept { longest_ns_.store(0); }
  double period_ms() const noexcept { return 1000.0 * block_ / rate_; }
  // Whether the audio thread got real-time scheduling (SCHED_FIFO), as hosts ask for.
  bool realtime() const noexcept { return realtime_.load(); }

 private:
  struct Track {
    Instance* instance;
    BlockProcessor processor;
  };
  LiveAudio(std::vector<Track> tracks, SignalGenerator generator, double rate, std::uint32_t block, bool realtime)
      : tracks_(std::move(tracks)), generator_(std::move(generator)), rate_(rate), block_(block), scratch_(block),
        ask_realtime_(realtime) {}

  void run(std::stop_token stop) {
    if (ask_realtime_) {
      sched_param param{};
      param.sched_priority = 20;
      realtime_.store(::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0);
    }
    for (Track& track : tracks_) track.instance->host().set_audio_thread(std::this_thread::get_id());
    std::size_t started = 0;
    for (; started < tracks_.size(); ++started) {
      const clap_plugin_t* plugin = tracks_[started].instance->plugin();
      if (!plugin->start_processing(plugin)) {
        failure_ = Error{"plugin.start_processing returned false"};
        break;
      }
    }
    using namespace std::chrono;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(block_ / rate_));
    const auto cpu_start = thread_cpu_time();
    auto next = steady_clock::now();
    while (!stop.stop_requested() && !failure_) {
      generator_.fill(scratch_);
      for (Track& track : tracks_) {
        for (std::size_t c = 0; c < track.processor.input_channels(); ++c) {
          for (std::uint32_t i = 0; i < block_; ++i) track.processor.set_input(c, i, scratch_[i]);
        }
        if (auto ran = track.processor.run(steady_time_, block_, {}); !ran) {
          failure_ = ran.error();
          break;
        }
      }
      steady_time_ += block_;
      blocks_.fetch_add(1);
      const auto done = steady_clock::now();
      const auto took = duration_cast<nanoseconds>(done - next).count();
      if (took > longest_ns_.load()) longest_ns_.store(took);
      if (done > next + period) overruns_.fetch_add(1);
      cpu_ns_.store((thread_cpu_time() - cpu_start).count());
      // Keep the sound card's pace; after a stall, start counting afresh instead of racing.
      next += period;
      if (done - next > 8 * period) next = done;
      std::this_thread::sleep_until(next);
    }
    for (std::size_t i = 0; i < started; ++i) {
      const clap_plugin_t* plugin = tracks_[i].instance->plugin();
      plugin->stop_processing(plugin);
    }
  }

  std::vector<Track> tracks_;
  SignalGenerator generator_;
  double rate_;
  std::uint32_t block_;
  std::vector<float> scratch_;
  bool ask_realtime_ = false;
  std::int64_t steady_time_ = 0;
  std::atomic<std::uint64_t> blocks_{0};
  std::atomic<std::uint64_t> overruns_{0};
  std::atomic<std::int64_t> cpu_ns_{0};
  std::atomic<std::int64_t> longest_ns_{0};
  std::atomic<bool> realtime_{false};
  std::optional<Error> failure_;  // written by the audio thread, read after joining it
  std::jthread thread_;
};

// Under the address sanitizer the strict walk goes on after a registration change, as the
// real hosts' walks do, and the sanitizer reports the freed entry; elsewhere it stops there
// (the change is already reported as misbehaviour) instead of running into undefined behaviour.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kStepOnAfterChange = true;
#else
constexpr bool kStepOnAfterChange = false;
#endif

// The host's main loop: serves the fds and timers that each plug-in instance registered with
// its own host (one `Host` per instance, as each instance gets its own clap_host), its
// callback requests, restarts and flushes, and the X connection.
class Loop {
 public:
  // `params_file`: the first instance's parameters are written there whenever they change;
  // `strict`: the tables are walked while the plug-in is called, as real hosts do (see above).
  Loop(Display* display, EditorReport& report, LiveAudio* audio, std::optional<std::string> params_file = std::nullopt,
       bool strict = false)
      : display_(display), report_(report), audio_(audio), strict_(strict), params_file_(std::move(params_file)) {}

  // How long the loop sleeps at most when nothing is due: the editor mode looks at its own
  // conditions (a log line, a file, a scheduled kill) that often; the measuring mode sleeps
  // until something is due, as a host's main loop does, and looks once a second for requests
  // the audio thread made (which wake nobody).
  void set_idle_tick(std::chrono::milliseconds tick) { idle_tick_ = tick; }
  // `wakeups_file`: holds "wakeups <n>" (see EditorReport::wakeups), written anew whenever it changes.
  void set_wakeups_file(std::optional<std::string> file) { wakeups_file_ = std::move(file); }

  void add(Instance& instance) {
    Peer peer{&instance, instance.plugin(), &instance.host()};
    const clap_plugin_t* plugin = peer.plugin;
    peer.fd_ext = static_cast<const clap_plugin_posix_fd_support_t*>(plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    peer.timer_ext = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    peer.callbacks_seen = peer.host->requests().callback.load();
    peer.flushes_seen = peer.host->requests().params_request_flush.load();
    peer.restarts_seen = peer.host->requests().restart.load();
    peers_.push_back(peer);
  }

  // What the host does with the X events of its windows (between plug-in calls).
  void set_event_handler(std::function<void(const XEvent&)> handler) { on_event_ = std::move(handler); }

  // Serves the host loop until `until` or `done()`.
  template <class Done>
  void run(Clock::time_point until, Done done) {
    while (Clock::now() < until && !done()) step(until);
  }

  // Callbacks are measured from 500 ms after a show until the editor closes.
  void shown(Clock::time_point when) { measure_from_ = when + std::chrono::milliseconds(500); }
  void closing() { measure_from_.reset(); }
  std::vector<CallbackTime> longest() const {
    std::vector<CallbackTime> out;
    for (const auto& [kind, call] : longest_) out.push_back(call);
    return out;
  }
  // Makes one plug-in call and keeps its length when it is measured: the loop's callbacks from
  // 500 ms after a show until the editor closes; with `always`, also outside that time (the
  // closing calls, gui.hide and gui.destroy). The wall time is what the host's UI waits; the
  // thread's CPU time tells work from being descheduled on a loaded machine, and its voluntary
  // context switches tell a call that waited (on a lock, a blocking system call) from one that
  // was only preempted.
  template <class Call>
  void timed(const char* kind, Call call, bool always = false) {
    const long waits_start = thread_waits();
    const double cpu_start = thread_cpu_ms();
    const auto start = Clock::now();
    call();
    const auto end = Clock::now();
    const double cpu = thread_cpu_ms() - cpu_start;
    const long waits = thread_waits() - waits_start;
    if (always || (measure_from_ && start >= *measure_from_)) {
      const double ms = std::chrono::duration<double, std::milli>(end - start).count();
      auto& longest = longest_[kind];
      if (ms > longest.ms) longest = {kind, ms, cpu, waits};
      most_cpu_ = std::max(most_cpu_, cpu);
      most_waits_ = std::max(most_waits_, waits);
    }
  }
  // The most CPU time any one measured callback took.
  double most_cpu() const noexcept { return most_cpu_; }
  // The most times any one measured callback gave up the thread.
  long most_waits() const noexcept { return most_waits_; }

 private:
  static long thread_waits() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  }

  static clap_posix_fd_flags_t flags_of(short revents) {
    clap_posix_fd_flags_t flags = 0;
    if (revents & (POLLIN | POLLHUP)) flags |= CLAP_POSIX_FD_READ;
    if (revents & POLLOUT) flags |= CLAP_POSIX_FD_WRITE;
    if (revents & (POLLERR | POLLHUP)) flags |= CLAP_POSIX_FD_ERROR;
    return flags;
  }

  struct Peer {
    Instance* instance;
    const clap_plugin_t* plugin;
    Host* host;
    const clap_plugin_posix_fd_support_t* fd_ext = nullptr;
    const clap_plugin_timer_support_t* timer_ext = nullptr;
    int callbacks_seen = 0;
    int flushes_seen = 0;
    int restarts_seen = 0;
  };

  void call_on_fd(Peer& peer, int fd, clap_posix_fd_flags_t flags) {
    auto& loop = peer.host->main_loop();
    ++report_.fd_calls;
    loop.in_on_fd = true;
    timed("on_fd", [&] { peer.fd_ext->on_fd(peer.plugin, fd, flags); });
    loop.in_on_fd = false;
  }
  void call_on_timer(Peer& peer, clap_id id) {
    auto& loop = peer.host->main_loop();
    ++report_.timer_calls;
    loop.in_on_timer = true;
    timed("on_timer", [&] { peer.timer_ext->on_timer(peer.plugin, id); });
    loop.in_on_timer = false;
  }

  // Forgiving: the ready fds and due timers are collected first, and each is called only
  // while it is still registered.
  void serve(Peer& peer, const std::vector<pollfd>& set, const std::vector<Peer*>& owners) {
    auto& loop = peer.host->main_loop();
    for (std::size_t i = 1; i < set.size(); ++i) {
      if (owners[i] != &peer || set[i].revents == 0 || !loop.fds.contains(set[i].fd)) continue;
      if (peer.fd_ext != nullptr) call_on_fd(peer, set[i].fd, flags_of(set[i].revents));
    }
    const auto now = Clock::now();
    std::vector<clap_id> due;
    for (auto& [id, timer] : loop.timers) {
      if (timer.next <= now) {
        due.push_back(id);
        timer.next = now + std::chrono::milliseconds(timer.period_ms);
      }
    }
    for (clap_id id : due) {
      if (peer.timer_ext != nullptr && loop.timers.contains(id)) call_on_timer(peer, id);
    }
  }

  // As qtractor and the VST3 SDK's editorhost do: the tables are walked while the plug-in is
  // called, the walk steps from the entry it called, and a timer's next due time is written
  // after its call.
  void serve_strictly(Peer& peer, const std::vector<pollfd>& set) {
    auto& loop = peer.host->main_loop();
    const std::size_t complaints = peer.host->misbehaviour().size();
    auto changed = [&] { return !kStepOnAfterChange && peer.host->misbehaviour().size() != complaints; };
    for (auto it = loop.fds.begin(); peer.fd_ext != nullptr && it != loop.fds.end(); ++it) {
      const auto ready = std::find_if(set.begin() + 1, set.end(), [&](const pollfd& p) { return p.fd == it->first; });
      if (ready == set.end() || ready->revents == 0) continue;
      call_on_fd(peer, it->first, flags_of(ready->revents));
      if (changed()) return;
    }
    const auto now = Clock::now();
    for (auto it = loop.timers.begin(); peer.timer_ext != nullptr && it != loop.timers.end(); ++it) {
      auto& timer = it->second;
      if (timer.next > now) continue;
      call_on_timer(peer, it->first);
      if (changed()) return;
      timer.next = now + std::chrono::milliseconds(timer.period_ms);
    }
  }

  void step(Clock::time_point until) {
    std::vector<pollfd> set{{ConnectionNumber(display_), POLLIN, 0}};
    std::vector<Peer*> owners{nullptr};
    auto wake = std::min(until, Clock::now() + idle_tick_);
    for (Peer& peer : peers_) {
      auto& loop = peer.host->main_loop();
      for (auto [fd, flags] : loop.fds) {
        short events = 0;
        if (flags & CLAP_POSIX_FD_READ) events |= POLLIN;
        if (flags & CLAP_POSIX_FD_WRITE) events |= POLLOUT;
        set.push_back({fd, events, 0});
        owners.push_back(&peer);
      }
      for (const auto& [id, timer] : loop.timers) wake = std::min(wake, timer.next);
    }
    set.push_back({main_loop_wake_fd(), POLLIN, 0});
    owners.push_back(nullptr);
    // Rounded up: a timer is never served before it is due.
    auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    // Events Xlib has read already wait in its queue, not on the socket.
    if (XPending(display_) > 0) timeout = 0;
    ::poll(set.data(), set.size(), static_cast<int>(std::max<long>(timeout, 0)));
    if (set.back().revents != 0) {
      eventfd_t ignored = 0;
      (void)::eventfd_read(main_loop_wake_fd(), &ignored);
    }
    const int calls_before = report_.fd_calls + report_.timer_calls + report_.main_thread_calls;
    for (Peer& peer : peers_) {
      if (strict_) {
        serve_strictly(peer, set);
      } else {
        serve(peer, set, owners);
      }
      serve_requests(peer);
    }
    // A pass in which the plug-in was called is one time the plug-in woke the host's thread.
    if (report_.fd_calls + report_.timer_calls + report_.main_thread_calls != calls_before) {
      ++report_.wakeups;
      write_wakeups_file();
    }
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // The keys the host's own window gets (the editor's, while it has the keyboard, do not
      // come here), for tests of the keyboard's hand-back.
      if (event.type == KeyPress) {
        const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
        std::cout << fmt::format("editor: host key {}\n", name != nullptr ? name : "?") << std::flush;
      }
      if (on_event_) on_event_(event);
    }
    write_params_file();
  }

  // The instance's callback requests, restarts and flushes.
  void serve_requests(Peer& peer) {
    auto& requests = peer.host->requests();
    const int callbacks = requests.callback.load();
    if (callbacks != peer.callbacks_seen) {
      peer.callbacks_seen = callbacks;
      ++report_.main_thread_calls;
      timed("on_main_thread", [&] { peer.plugin->on_main_thread(peer.plugin); });
    }
    // A restart request: deactivate and activate again, as a host does, and play on.
    const int restarts = requests.restart.load();
    if (restarts != peer.restarts_seen) {
      peer.restarts_seen = restarts;
      if (audio_ != nullptr && audio_->running()) {
        audio_->stop();
        if (auto started = audio_->start(); !started) {
          peer.host->report_misbehaviour(fmt::format("restart: {}", started.error().message));
        }
        ++report_.audio_restarts;
      }
    }
    // Without audio the host answers a flush request with params.flush, as a host with a
    // stopped engine does; this takes the edits the editor made. With audio the next process
    // call takes them.
    const int flushes = requests.params_request_flush.load();
    if (flushes != peer.flushes_seen && (audio_ == nullptr || !audio_->running())) {
      peer.flushes_seen = flushes;
      ++report_.flush_calls;
      if (auto flushed = peer.instance->flush_params({}); !flushed) {
        peer.host->report_misbehaviour(fmt::format("params.flush: {}", flushed.error().message));
      }
    }
  }

  // The parameters as the host reads them now, into the params file when they changed; written
  // beside it and renamed over it, so that a reader never sees half of it.
  void write_params_file() {
    if (!params_file_ || peers_.empty()) return;
    auto text = peers_.front().instance->describe_params();
    if (!text || *text == params_written_) return;
    const std::string partial = *params_file_ + ".partial";
    {
      std::ofstream out(partial, std::ios::trunc);
      out << *text;
      if (!out) return;
    }
    std::error_code failed;
    std::filesystem::rename(partial, *params_file_, failed);
    if (!failed) params_written_ = std::move(*text);
  }

  void write_wakeups_file() {
    if (!wakeups_file_) return;
    const std::string partial = *wakeups_file_ + ".partial";
    {
      std::ofstream out(partial, std::ios::trunc);
      out << "wakeups " << report_.wakeups << "\n";
      if (!out) return;
    }
    std::error_code ignored;
    std::filesystem::rename(partial, *wakeups_file_, ignored);
  }

  std::function<void(const XEvent&)> on_event_;
  std::chrono::milliseconds idle_tick_{20};
  std::optional<std::string> wakeups_file_;
  Display* display_;
  EditorReport& report_;
  LiveAudio* audio_ = nullptr;
  bool strict_ = false;
  std::vector<Peer> peers_;
  std::optional<std::string> params_file_;
  std::string params_written_;
  std::optional<Clock::time_point> measure_from_;
  std::map<std::string, CallbackTime> longest_;
  double most_cpu_ = 0;
  long most_waits_ = 0;
};

// The embedding window that a GTK 2 host gives a plug-in (Ardour gives one to a VST3 editor):
// a window inside the host's own that adopts the first window placed in it (created in it or
// reparented into it) as its client and is destroyed when that client is destroyed or leaves
// it, taking everything else inside along. It selects no key events: keys that reach it are
// lost, as they are in the real one. Only the host's thread uses it.
class EmbeddingSocket {
 public:
  EmbeddingSocket(Display* display, Window host_window) : display_(display), host_window_(host_window) {}
  EmbeddingSocket(const EmbeddingSocket&) = delete;
  EmbeddingSocket& operator=(const EmbeddingSocket&) = delete;
  ~EmbeddingSocket() { destroy(); }

  // The socket to give the plug-in, made anew when the last one went, filling the host's window.
  Window window(std::uint32_t width, std::uint32_t height) {
    if (socket_ != 0) return socket_;
    socket_ = XCreateSimpleWindow(display_, host_window_, 0, 0, std::max(width, 1u), std::max(height, 1u), 0, 0,
                                  0x606060);
    XSelectInput(display_, socket_, SubstructureNotifyMask | StructureNotifyMask);
    XMapWindow(display_, socket_);
    XSync(display_, False);
    client_ = 0;
    return socket_;
  }
  Window current() const noexcept { return socket_; }
  void resize(std::uint32_t width, std::uint32_t height) {
    if (socket_ != 0) XResizeWindow(display_, socket_, std::max(width, 1u), std::max(height, 1u));
  }
  // Follows what happens inside; true when the client went and took the socket with it.
  bool follow(const XEvent& event) {
    if (socket_ == 0) return false;
    switch (event.type) {
      case CreateNotify:
        if (event.xcreatewindow.parent == socket_ && client_ == 0) client_ = event.xcreatewindow.window;
        return false;
      case ReparentNotify:
        if (event.xreparent.event != socket_) return false;
        if (event.xreparent.parent == socket_) {
          if (client_ == 0) client_ = event.xreparent.window;
          return false;
        }
        return event.xreparent.window == client_ && client_ != 0 && (destroy(), true);
      case DestroyNotify:
        return event.xdestroywindow.event == socket_ && event.xdestroywindow.window == client_ && client_ != 0 &&
               (destroy(), true);
      default:
        return false;
    }
  }

 private:
  void destroy() {
    if (socket_ == 0) return;
    XDestroyWindow(display_, socket_);
    XSync(display_, False);
    socket_ = 0;
    client_ = 0;
  }

  Display* display_;
  Window host_window_;
  Window socket_ = 0;
  Window client_ = 0;
};

// The X display that DISPLAY names, closed when it goes.
using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;
Result<DisplayHandle> open_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(Error{"no X display (DISPLAY is not set or not reachable)"});
  return DisplayHandle(display, &XCloseDisplay);
}

}  // namespace

Result<EditorReport> run_editor(Instance& instance, Host& host, const EditorOptions& options) {
  if (!host.is_main_thread()) return std::unexpected(Error{"the editor must run on the host's main thread"});
  const clap_plugin_t* plugin = instance.plugin();
  const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  if (gui == nullptr) return std::unexpected(Error{"the plug-in offers no clap.gui"});
  if (!gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false)) {
    return std::unexpected(Error{"the plug-in does not support embedded X11 windows"});
  }
  auto opened = open_display();
  if (!opened) return std::unexpected(opened.error());
  Display* display = opened->get();

  std::unique_ptr<LiveAudio> audio;
  if (options.signal) {
    auto created = LiveAudio::create({&instance}, options);
    if (!created) return std::unexpected(created.error());
    audio = std::move(*created);
  }

  EditorReport report;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, options.width, options.height, 0, 0,
                                      0x808080);
  XStoreName(display, window, "Kestrane Test Host editor");
  XSelectInput(display, window, StructureNotifyMask | KeyPressMask);
  XMapWindow(display, window);
  XSync(display, False);
  report.window = window;
  std::cout << fmt::format("editor: window {:#x} ({} x {})\n", window, options.width, options.height);
  struct WindowCloser {
    Display* d;
    Window w;
    ~WindowCloser() { XDestroyWindow(d, w); }
  } window_closer{display, window};

  Loop loop(display, report, audio.get(), options.params_file, options.strict);
  loop.set_wakeups_file(options.wakeups_file);
  loop.add(instance);
  // Strictly, the plug-in's parent is an embedding socket inside the host's window.
  std::optional<EmbeddingSocket> socket;
  if (options.strict) socket.emplace(display, window);

  // The window's size as the plug-in knows it, and the sizes the host gave its window itself
  // whose ConfigureNotify has not come back yet.
  std::uint32_t width = options.width, height = options.height;
  std::deque<std::pair<std::uint32_t, std::uint32_t>> own_sizes;
  bool editor_open = false;
  auto resize_window = [&](std::uint32_t w, std::uint32_t h) {
    own_sizes.emplace_back(w, h);
    XResizeWindow(display, window, w, h);
    if (socket) socket->resize(w, h);
    XSync(display, False);
    width = w;
    height = h;
  };
  // As hosts do: the window is resized before the request is answered.
  host.set_resize_handler([&](std::uint32_t w, std::uint32_t h) {
    if (options.refuse_resize || w == 0 || h == 0 || w > 16384 || h > 16384) {
      std::cout << fmt::format("editor: refused the plug-in's resize to {} x {}\n", w, h);
      return false;
    }
    resize_window(w, h);
    std::cout << fmt::format("editor: window resized to {} x {} as the plug-in asked\n", w, h);
    return true;
  });
  // A size given to the window from outside (a window manager, a user) goes to the plug-in,
  // and the window takes the size the plug-in adjusted it to.
  loop.set_event_handler([&](const XEvent& event) {
    if (socket && socket->follow(event)) {
      std::cout << "editor: the plug-in's window left the host's embedding socket, which went with it\n";
      if (editor_open) {
        host.report_misbehaviour("the plug-in's window in the host's embedding socket went while the editor was open; "
                                 "the socket went with it (as a GTK 2 host's does), and the editor has nothing to "
                                 "draw in");
      }
    }
    if (event.type != ConfigureNotify || event.xconfigure.window != window) return;
    const auto w = static_cast<std::uint32_t>(event.xconfigure.width);
    const auto h = static_cast<std::uint32_t>(event.xconfigure.height);
    if (socket) socket->resize(w, h);
    if (auto own = std::find(own_sizes.begin(), own_sizes.end(), std::pair(w, h)); own != own_sizes.end()) {
      own_sizes.erase(own_sizes.begin(), own + 1);
      return;
    }
    if ((w == width && h == height) || !editor_open) return;
    std::uint32_t aw = w, ah = h;
    if (!gui->can_resize(plugin) || !gui->adjust_size(plugin, &aw, &ah)) {
      aw = width;
      ah = height;
    }
    bool sized = false;
    loop.timed("gui.set_size", [&] { sized = gui->set_size(plugin, aw, ah); }, true);
    std::cout << fmt::format("editor: window resized from outside to {} x {}; the plug-in took {} x {}{}\n", w, h, aw,
                             ah, sized ? "" : " (set_size failed)");
    if (aw != w || ah != h) {
      resize_window(aw, ah);
    } else {
      width = aw;
      height = ah;
    }
  });
  if (audio) {
    if (auto started = audio->start(); !started) return std::unexpected(started.error());
    std::cout << fmt::format("editor: audio {} at {} Hz in blocks of {}\n", *options.signal, options.rate, options.block);
  }
  // Audio plays from before the first opening until after the last closing, as in a session.
  struct AudioStopper {
    LiveAudio* audio;
    ~AudioStopper() {
      if (audio != nullptr) audio->stop();
    }
  } audio_stopper{audio.get()};

  Clock::time_point shown_at = Clock::now();
  auto open = [&]() -> Result<void> {
    if (!gui->create(plugin, CLAP_WINDOW_API_X11, false)) return std::unexpected(Error{"gui.create failed"});
    auto fail = [&](const char* what) -> Result<void> {
      gui->destroy(plugin);
      return std::unexpected(Error{what});
    };
    if (!gui->set_scale(plugin, options.scale)) std::cout << "editor: the plug-in ignores the host's scale\n";
    uint32_t plugin_width = 0, plugin_height = 0;
    if (gui->get_size(plugin, &plugin_width, &plugin_height)) {
      std::cout << fmt::format("editor: plug-in size {} x {}\n", plugin_width, plugin_height);
    }
    if (!gui->set_size(plugin, width, height)) return fail("gui.set_size failed");
    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = socket ? socket->window(width, height) : window;
    if (!gui->set_parent(plugin, &parent)) return fail("gui.set_parent failed");
    if (!gui->show(plugin)) return fail("gui.show failed");
    ++report.openings;
    editor_open = true;
    shown_at = Clock::now();
    loop.shown(shown_at);
    report.fds_at_show = static_cast<int>(host.main_loop().fds.size());
    std::cout << "editor: shown\n";
    return {};
  };
  int closings = 0;
  auto close = [&] {
    if (options.stop_helper) {
      for (pid_t child : child_processes(::getpid())) ::kill(child, SIGSTOP);
      std::cout << "editor: the plug-in's child processes stopped\n";
    }
    bool hidden = false;
    loop.timed("gui.hide", [&] { hidden = gui->hide(plugin); }, true);
    if (!hidden) std::cout << "editor: gui.hide failed\n";
    loop.run(Clock::now() + std::chrono::milliseconds(100), [] { return false; });
    loop.closing();
    editor_open = false;
    loop.timed("gui.destroy", [&] { gui->destroy(plugin); }, true);
    report.fds_after_destroy = std::max(report.fds_after_destroy, static_cast<int>(host.main_loop().fds.size()));
    report.timers_after_destroy = std::max(report.timers_after_destroy, static_cast<int>(host.main_loop().timers.size()));
    // The host goes on: its loop keeps running while the editor's remains go away.
    const auto destroyed = Clock::now();
    std::optional<double> window_left, children_gone;
    auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - destroyed).count(); };
    loop.run(destroyed + std::chrono::seconds(4), [&] {
      const Window holder = socket && socket->current() != 0 ? socket->current() : window;
      if (!window_left && child_windows(display, holder) == 0) window_left = since();
      if (!children_gone && child_processes(::getpid()).empty()) children_gone = since();
      return window_left && children_gone;
    });
    const double left = window_left.value_or(-1), gone = children_gone.value_or(-1);
    std::cout << fmt::format("editor: after gui.destroy the host's window was empty after {:.0f} ms and the plug-in's "
                             "child processes were gone after {:.0f} ms\n",
                             left, gone);
    // The slowest closing counts; one that did not finish within the wait is the slowest.
    auto slower = [](double seen, double now) { return (seen < 0 || now < 0) ? std::min(seen, now) : std::max(seen, now); };
    report.window_left_ms = closings == 0 ? left : slower(report.window_left_ms, left);
    report.children_gone_ms = closings == 0 ? gone : slower(report.children_gone_ms, gone);
    ++closings;
  };

  // The helper's death, its web process's, and a hide and show: at their times after the last
  // show, or when a test asks for them.
  auto kill_helper = [&] {
    const auto children = child_processes(::getpid());
    for (pid_t child : children) ::kill(child, SIGKILL);
    std::cout << fmt::format("editor: killed the plug-in's {} child processes\n", children.size());
  };
  auto kill_web_process = [&] {
    std::size_t killed = 0;
    for (const auto& process : process_tree(::getpid())) {
      if (process.parent != ::getpid() && process.name.starts_with("WebKitWebProces")) {
        killed += ::kill(process.pid, SIGKILL) == 0 ? 1 : 0;
      }
    }
    std::cout << fmt::format("editor: killed {} web processes below the plug-in's\n", killed);
  };
  auto hide_show = [&] {
    bool hidden = false, shown = false;
    loop.timed("gui.hide", [&] { hidden = gui->hide(plugin); }, true);
    loop.run(Clock::now() + std::chrono::milliseconds(100), [] { return false; });
    loop.timed("gui.show", [&] { shown = gui->show(plugin); }, true);
    std::cout << fmt::format("editor: hidden{} and shown again{}\n", hidden ? "" : " (gui.hide failed)",
                             shown ? "" : " (gui.show failed)");
  };
  auto take_commands = [&] {
    if (!options.commands_file || !std::filesystem::exists(*options.commands_file)) return;
    std::vector<std::string> commands;
    {
      std::ifstream in(*options.commands_file);
      for (std::string line; std::getline(in, line);) commands.push_back(line);
    }
    std::error_code ignored;
    std::filesystem::remove(*options.commands_file, ignored);
    for (const auto& command : commands) {
      if (command == "kill-helper") {
        kill_helper();
      } else if (command == "kill-web-process") {
        kill_web_process();
      } else if (command == "hide-show") {
        hide_show();
      } else if (!command.empty()) {
        std::cout << fmt::format("editor: unknown command \"{}\"\n", command);
      }
    }
  };
  bool killed = false, reshown = false;
  auto seconds_since_show = [&] { return std::chrono::duration<double>(Clock::now() - shown_at).count(); };
  auto scheduled = [&] {
    if (options.kill_helper_after && !killed && seconds_since_show() >= *options.kill_helper_after) {
      killed = true;
      kill_helper();
    }
    if (options.hide_show_after && !reshown && seconds_since_show() >= *options.hide_show_after) {
      reshown = true;
      hide_show();
    }
    if (editor_open) take_commands();
  };
  auto file_exists = [&] {
    scheduled();
    std::error_code ignored;
    return options.until_file && std::filesystem::exists(*options.until_file, ignored);
  };
  if (auto opened = open(); !opened) return std::unexpected(opened.error());
  if (options.reopen_after) {
    loop.run(Clock::now() + std::chrono::milliseconds(static_cast<long>(*options.reopen_after * 1000)), file_exists);
    if (options.until_file) {
      std::error_code ignored;
      std::filesystem::remove(*options.until_file, ignored);
    }
    close();
    std::cout << "editor: closed, opening again\n";
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
  }
  // The awaited log line must come from the last opening.
  const std::size_t log_mark = host.log_lines().size();

  const auto start = Clock::now();
  auto until = start + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000));
  if (options.until_file) {
    loop.run(until, file_exists);
  } else if (options.until_log) {
    loop.run(until, [&] {
      scheduled();
      return log_contains(host, *options.until_log, log_mark);
    });
    report.reached_log = log_contains(host, *options.until_log, log_mark);
    std::cout << (report.reached_log ? "editor: page ready\n" : "editor: the awaited log line did not come\n");
    // Let the helper draw what it loaded.
    loop.run(std::min(until, Clock::now() + std::chrono::milliseconds(700)), [] { return false; });
  } else {
    loop.run(until, [&] {
      scheduled();
      return false;
    });
  }
  if (options.screenshot) {
    if (auto shot = screenshot(display, window, *options.screenshot); !shot) {
      std::cout << "editor: " << shot.error().message << "\n";
    } else {
      std::cout << "editor: screenshot " << *options.screenshot << "\n";
    }
  }
  report.final_width = width;
  report.final_height = height;
  std::cout << fmt::format("editor: window size at close {} x {}\n", width, height);
  close();
  if (audio) {
    audio->stop();
    report.audio_blocks = audio->blocks();
    std::cout << fmt::format("editor: audio stopped after {} blocks, {} restarts\n", report.audio_blocks,
                             report.audio_restarts);
  }
  report.longest_after_start = loop.longest();
  {
    CallbackTime worst;
    for (const auto& kind : report.longest_after_start) {
      std::cout << fmt::format("editor: longest {} after the first 500 ms: {:.2f} ms ({:.2f} ms on the CPU, {} waits)\n",
                               kind.kind, kind.ms, kind.cpu_ms, kind.waits);
      if (kind.ms >= worst.ms) worst = kind;
    }
    std::cout << fmt::format("editor: longest main-thread callback after the first 500 ms: {:.2f} ms ({})\n", worst.ms,
                             worst.kind.empty() ? "none" : worst.kind);
    report.most_callback_cpu_ms = loop.most_cpu();
    std::cout << fmt::format("editor: most CPU time in one main-thread callback after the first 500 ms: {:.2f} ms\n",
                             report.most_callback_cpu_ms);
    report.most_callback_waits = loop.most_waits();
    std::cout << fmt::format("editor: most waits in one main-thread callback after the first 500 ms: {}\n",
                             report.most_callback_waits);
  }
  std::cout << fmt::format("editor: destroyed; on_fd {} times, on_timer {} times, on_main_thread {} times in {} wake-ups "
                           "of the host's thread, params.flush {} times; {} fds and {} timers left registered\n",
                           report.fd_calls, report.timer_calls, report.main_thread_calls, report.wakeups, report.flush_calls,
                           report.fds_after_destroy, report.timers_after_destroy);
  return report;
}

}  // namespace clap_test_host

namespace clap_test_host {

namespace {

struct Usage {
  double cpu_ms = 0;
  double rss_kb = 0;
  double pss_kb = 0;
  int processes = 0;
  void add(double cpu, const ProcessSample& sample) {
    cpu_ms += cpu;
    rss_kb += sample.rss_kb;
    pss_kb += sample.pss_kb;
    ++processes;
  }
};

std::string usage_text(const Usage& usage, double seconds) {
  return fmt::format("processes={} cpu={:.1f}% rss_mb={:.1f} pss_mb={:.1f}", usage.processes,
                     usage.cpu_ms / (seconds * 10.0), usage.rss_kb / 1024.0, usage.pss_kb / 1024.0);
}

// How often the calling thread left the CPU, by itself (a wait) or not: each return to it is a
// wake-up.
long main_thread_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The X server's process, when the display is reached over a local socket; 0 otherwise.
pid_t x_server_pid(Display* display) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return 0;
  return peer.pid;
}

}  // namespace

Result<MeasureReport> run_measure(Bundle& bundle, const std::string& plugin_id, const MeasureOptions& options,
                                  std::ostream& out) {
  const int instances = std::max({options.instances, options.editors, 1});
  auto opened = open_display();
  if (!opened) return std::unexpected(opened.error());
  Display* display = opened->get();
  int damage_event = 0, damage_error = 0;
  const bool damage = XDamageQueryExtension(display, &damage_event, &damage_error);

  // One host per instance, as each instance gets a clap_host of its own; all on this thread.
  std::vector<std::unique_ptr<Host>> hosts;
  std::vector<std::unique_ptr<Instance>> plugins;
  struct Dropper {
    std::vector<std::unique_ptr<Instance>>& plugins;
    ~Dropper() { plugins.clear(); }
  } dropper{plugins};
  for (int i = 0; i < instances; ++i) {
    hosts.push_back(std::make_unique<Host>());
    hosts.back()->set_offer_main_loop(options.editor.offer_main_loop);
    auto instance = Instance::create(bundle, *hosts.back(), plugin_id);
    if (!instance) return std::unexpected(instance.error());
    plugins.push_back(std::move(*instance));
  }

  MeasureReport report;
  EditorReport loop_report;
  std::unique_ptr<LiveAudio> audio;
  if (options.editor.signal) {
    std::vector<Instance*> all;
    for (auto& plugin : plugins) all.push_back(plugin.get());
    auto created = LiveAudio::create(std::move(all), options.editor);
    if (!created) return std::unexpected(created.error());
    audio = std::move(*created);
  }
  Loop loop(display, loop_report, audio.get());
  loop.set_idle_tick(std::chrono::seconds(1));
  for (auto& plugin : plugins) loop.add(*plugin);

  // The editors' windows side by side, two to a row.
  struct Editor {
    Instance* instance;
    const clap_plugin_gui_t* gui;
    Window window = 0;
    Damage damage = 0;
    std::uint64_t drawn = 0;
    double drawn_pixels = 0;
    bool open = false;
  };
  std::vector<Editor> editors;
  struct WindowCloser {
    Display* d;
    std::vector<Editor>& editors;
    ~WindowCloser() {
      for (auto& e : editors) {
        if (e.damage != 0) XDamageDestroy(d, e.damage);
        if (e.window != 0) XDestroyWindow(d, e.window);
      }
    }
  } window_closer{display, editors};
  std::uint32_t width = options.editor.width, height = options.editor.height;
  for (int i = 0; i < options.editors; ++i) {
    Instance& instance = *plugins[static_cast<std::size_t>(i)];
    const clap_plugin_t* plugin = instance.plugin();
    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    if (gui == nullptr || !gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false)) {
      return std::unexpected(Error{"the plug-in offers no embedded X11 editor"});
    }
    if (i == 0 && options.plugin_size && gui->create(plugin, CLAP_WINDOW_API_X11, false)) {
      std::uint32_t w = 0, h = 0;
      if (gui->get_size(plugin, &w, &h) && w > 0 && h > 0) {
        width = w;
        height = h;
      }
      gui->destroy(plugin);
    }
    const int x = static_cast<int>(width) * (i % 2), y = static_cast<int>(height) * (i / 2);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0x808080);
    XStoreName(display, window, fmt::format("Kestrane Test Host editor {}", i + 1).c_str());
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    editors.push_back({&instance, gui, window});
    // Every drawing into the window or the editor's windows inside it.
    if (damage) editors.back().damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  }
  XSync(display, False);
  bool counting = false;
  // While counting, each drawing's area too: what was damaged since the last report, fetched
  // from the server (one round trip per report, made by the host's thread).
  const XserverRegion parts = damage ? XFixesCreateRegion(display, nullptr, 0) : 0;
  struct RegionDropper {
    Display* d;
    XserverRegion region;
    ~RegionDropper() {
      if (region != 0) XFixesDestroyRegion(d, region);
    }
  } region_dropper{display, parts};
  loop.set_event_handler([&](const XEvent& event) {
    if (!damage || event.type != damage_event + XDamageNotify) return;
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    for (auto& e : editors) {
      if (e.damage != notify.damage) continue;
      if (!counting) {
        XDamageSubtract(display, e.damage, None, None);
        continue;
      }
      XDamageSubtract(display, e.damage, None, parts);
      ++e.drawn;
      int count = 0;
      XRectangle* rects = XFixesFetchRegion(display, parts, &count);
      for (int r = 0; r < count; ++r) e.drawn_pixels += static_cast<double>(rects[r].width) * rects[r].height;
      if (rects != nullptr) XFree(rects);
    }
  });

  if (audio) {
    if (auto started = audio->start(); !started) return std::unexpected(started.error());
  }
  struct AudioStopper {
    LiveAudio* audio;
    ~AudioStopper() {
      if (audio != nullptr) audio->stop();
    }
  } audio_stopper{audio.get()};

  for (auto& e : editors) {
    if (&e != &editors.front() && options.stagger > 0) {
      loop.run(Clock::now() + std::chrono::milliseconds(static_cast<long>(options.stagger * 1000)), [] { return false; });
    }
    const clap_plugin_t* plugin = e.instance->plugin();
    if (!e.gui->create(plugin, CLAP_WINDOW_API_X11, false)) return std::unexpected(Error{"gui.create failed"});
    e.open = true;
    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = e.window;
    if (!e.gui->set_scale(plugin, options.editor.scale) && options.editor.scale != 1.0) {
      out << "measure: the plug-in ignores the host's scale\n";
    }
    if (!e.gui->set_size(plugin, width, height) || !e.gui->set_parent(plugin, &parent) ||
        !e.gui->show(plugin)) {
      return std::unexpected(Error{"the editor could not be opened"});
    }
  }
  struct EditorCloser {
    std::vector<Editor>& editors;
    ~EditorCloser() {
      for (auto& e : editors) {
        if (!e.open) continue;
        e.gui->hide(e.instance->plugin());
        e.gui->destroy(e.instance->plugin());
      }
    }
  } editor_closer{editors};

  loop.run(Clock::now() + std::chrono::milliseconds(static_cast<long>(options.settle * 1000)), [] { return false; });
  if (options.unmap) {
    // As a host that is minimised or on another workspace: its windows are unmapped.
    for (auto& e : editors) XUnmapWindow(display, e.window);
    XSync(display, False);
    loop.run(Clock::now() + std::chrono::seconds(1), [] { return false; });
  }

  report.load_before = load_average();
  const pid_t x_server = x_server_pid(display);
  const auto x_before = x_server > 0 ? process_tree(x_server) : std::vector<ProcessSample>{};
  const auto before = process_tree(::getpid());
  const double main_before = thread_cpu_ms();
  const long switches_before = main_thread_switches();
  const auto audio_before = audio ? audio->counts() : LiveAudio::Counts{};
  const EditorReport calls_before = loop_report;
  if (audio) audio->reset_longest();
  counting = true;
  const auto start = Clock::now();
  loop.run(start + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000)), [] { return false; });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  counting = false;
  const auto after = process_tree(::getpid());
  const auto x_after = x_server > 0 ? process_tree(x_server) : std::vector<ProcessSample>{};
  const double main_cpu = thread_cpu_ms() - main_before;
  const long switches = main_thread_switches() - switches_before;
  const auto audio_after = audio ? audio->counts() : LiveAudio::Counts{};
  report.load_after = load_average();

  out << fmt::format("measure: instances={} editors={} audio={} seconds={:.1f} settle={:.1f} unmapped={} size={}x{}\n",
                     instances, options.editors, options.editor.signal.value_or("none"), seconds, options.settle,
                     options.unmap ? "yes" : "no", width, height);
  out << fmt::format("measure: machine cores={} load_before=\"{}\" load_after=\"{}\"\n", std::thread::hardware_concurrency(),
                     report.load_before, report.load_after);
  Usage host, children, all;
  for (const ProcessSample& p : after) {
    // A process that started during the measured time counts from its start.
    double cpu = p.cpu_ms;
    for (const ProcessSample& q : before) {
      if (q.pid == p.pid) cpu -= q.cpu_ms;
    }
    out << fmt::format("measure: process pid={} name={} cpu={:.1f}% rss_mb={:.1f} pss_mb={:.1f}\n", p.pid, p.name,
                       cpu / (seconds * 10.0), p.rss_kb / 1024.0, p.pss_kb / 1024.0);
    (p.pid == ::getpid() ? host : children).add(cpu, p);
    all.add(cpu, p);
    report.processes.push_back({p.name, cpu / (seconds * 10.0), p.rss_kb / 1024.0, p.pss_kb / 1024.0});
  }
  const double audio_cpu = (audio_after.cpu_ms - audio_before.cpu_ms) / (seconds * 10.0);
  // What the host process spends besides the plug-in's audio processing: its main thread (the
  // editors' host side) and the plug-in's other threads.
  report.host_besides_audio_cpu = std::max(0.0, host.cpu_ms / (seconds * 10.0) - audio_cpu);
  out << fmt::format("measure: host {} main_thread_cpu={:.1f}% audio_thread_cpu={:.1f}% besides_audio_cpu={:.2f}%\n",
                     usage_text(host, seconds), main_cpu / (seconds * 10.0), audio_cpu, report.host_besides_audio_cpu);
  report.wakeups_per_s = (loop_report.wakeups - calls_before.wakeups) / seconds;
  report.main_thread_switches_per_s = static_cast<double>(switches) / seconds;
  out << fmt::format("measure: host_loop on_fd={} on_timer={} on_main_thread={} wakeups_per_s={:.1f} "
                     "main_thread_switches_per_s={:.1f}\n",
                     loop_report.fd_calls - calls_before.fd_calls, loop_report.timer_calls - calls_before.timer_calls,
                     loop_report.main_thread_calls - calls_before.main_thread_calls, report.wakeups_per_s,
                     report.main_thread_switches_per_s);
  if (!x_after.empty()) {
    double x_cpu = x_after.front().cpu_ms;
    if (!x_before.empty() && x_before.front().pid == x_after.front().pid) x_cpu -= x_before.front().cpu_ms;
    report.x_server_cpu = x_cpu / (seconds * 10.0);
    out << fmt::format("measure: x_server pid={} name={} cpu={:.2f}%\n", x_after.front().pid, x_after.front().name,
                       report.x_server_cpu);
  } else {
    out << "measure: x_server unknown (not a local connection)\n";
  }
  out << fmt::format("measure: editor_processes {}\n", usage_text(children, seconds));
  out << fmt::format("measure: all {}\n", usage_text(all, seconds));
  report.host_cpu = host.cpu_ms / (seconds * 10.0);
  report.editor_cpu = children.cpu_ms / (seconds * 10.0);
  report.editor_rss_mb = children.rss_kb / 1024.0;
  report.editor_pss_mb = children.pss_kb / 1024.0;
  if (audio) {
    report.audio_blocks = audio_after.blocks - audio_before.blocks;
    report.overruns = audio_after.overruns - audio_before.overruns;
    out << fmt::format("measure: audio blocks={} overruns={} period_ms={:.2f} longest_block_ms={:.2f} realtime={}\n",
                       report.audio_blocks, report.overruns, audio->period_ms(), audio_after.longest_ms,
                       audio->realtime() ? "yes" : "no");
  }
  if (damage) {
    std::string drawn;
    std::uint64_t events = 0;
    double pixels = 0;
    for (auto& e : editors) {
      drawn += fmt::format("{}{}", drawn.empty() ? "" : ",", e.drawn);
      report.drawn.push_back(e.drawn);
      events += e.drawn;
      pixels += e.drawn_pixels;
    }
    out << fmt::format("measure: drawn per editor window={}\n", drawn.empty() ? "-" : drawn);
    if (!editors.empty()) {
      const double window_pixels = static_cast<double>(width) * height;
      report.damage_per_s = static_cast<double>(events) / editors.size() / seconds;
      report.damaged_percent = events == 0 ? 0 : 100.0 * pixels / static_cast<double>(events) / window_pixels;
      out << fmt::format("measure: damage per_s={:.1f} area_percent={:.1f} (per editor window: drawings per second and "
                         "the part of the window each repainted)\n",
                         report.damage_per_s, report.damaged_percent);
    }
  }
  if (options.unmap) {
    for (auto& e : editors) XMapWindow(display, e.window);
    XSync(display, False);
  }
  out.flush();
  return report;
}

}  // namespace clap_test_host
