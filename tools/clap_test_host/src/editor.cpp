#include "clap_test_host/editor.hpp"

#include <poll.h>
#include <time.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

extern char** environ;

namespace clap_test_host {

namespace {

using Clock = std::chrono::steady_clock;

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

// The child processes of this process that are running, stopped or not yet reaped.
std::vector<pid_t> our_children() {
  std::vector<pid_t> out;
  std::error_code error;
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == self) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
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
// of its own. A failed process call ends the thread and is reported as misbehaviour at stop.
class LiveAudio {
 public:
  static Result<std::unique_ptr<LiveAudio>> create(Instance& instance, const EditorOptions& options) {
    auto generator = SignalGenerator::parse(*options.signal, options.rate);
    if (!generator) return std::unexpected(Error{generator.error()});
    auto processor = BlockProcessor::make(instance, options.block, false);
    if (!processor) return std::unexpected(processor.error());
    return std::unique_ptr<LiveAudio>(
        new LiveAudio(instance, std::move(*generator), std::move(*processor), options.rate, options.block));
  }
  LiveAudio(const LiveAudio&) = delete;
  LiveAudio& operator=(const LiveAudio&) = delete;
  ~LiveAudio() { stop(); }

  // Main thread.
  Result<void> start() {
    if (running()) return {};
    if (auto activated = instance_.activate(rate_, 1, block_); !activated) return activated;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return {};
  }
  // Main thread: ends the audio thread (after its stop_processing) and deactivates.
  void stop() {
    if (!running()) return;
    thread_.request_stop();
    thread_.join();
    instance_.host().set_audio_thread(std::nullopt);
    instance_.deactivate();
    if (failure_) instance_.host().report_misbehaviour(failure_->message);
    failure_.reset();
  }
  bool running() const noexcept { return thread_.joinable(); }
  std::uint64_t blocks() const noexcept { return blocks_.load(); }

 private:
  LiveAudio(Instance& instance, SignalGenerator generator, BlockProcessor processor, double rate, std::uint32_t block)
      : instance_(instance), generator_(std::move(generator)), processor_(std::move(processor)), rate_(rate),
        block_(block), scratch_(block) {}

  void run(std::stop_token stop) {
    const clap_plugin_t* plugin = instance_.plugin();
    instance_.host().set_audio_thread(std::this_thread::get_id());
    if (!plugin->start_processing(plugin)) {
      failure_ = Error{"plugin.start_processing returned false"};
      return;
    }
    using namespace std::chrono;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(block_ / rate_));
    auto next = steady_clock::now();
    while (!stop.stop_requested()) {
      generator_.fill(scratch_);
      for (std::size_t c = 0; c < processor_.input_channels(); ++c) {
        for (std::uint32_t i = 0; i < block_; ++i) processor_.set_input(c, i, scratch_[i]);
      }
      if (auto ran = processor_.run(steady_time_, block_, {}); !ran) {
        failure_ = ran.error();
        break;
      }
      steady_time_ += block_;
      blocks_.fetch_add(1);
      // Keep the sound card's pace; after a stall, start counting afresh instead of racing.
      next += period;
      const auto now = steady_clock::now();
      if (now - next > 8 * period) next = now;
      std::this_thread::sleep_until(next);
    }
    plugin->stop_processing(plugin);
  }

  Instance& instance_;
  SignalGenerator generator_;
  BlockProcessor processor_;
  double rate_;
  std::uint32_t block_;
  std::vector<float> scratch_;
  std::int64_t steady_time_ = 0;
  std::atomic<std::uint64_t> blocks_{0};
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

class Loop {
 public:
  Loop(Instance& instance, Host& host, Display* display, EditorReport& report, LiveAudio* audio,
       std::optional<std::string> params_file, bool strict)
      : instance_(instance),
        plugin_(instance.plugin()),
        host_(host),
        display_(display),
        report_(report),
        audio_(audio),
        strict_(strict),
        params_file_(std::move(params_file)) {
    fd_ext_ = static_cast<const clap_plugin_posix_fd_support_t*>(plugin_->get_extension(plugin_, CLAP_EXT_POSIX_FD_SUPPORT));
    timer_ext_ = static_cast<const clap_plugin_timer_support_t*>(plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
    callbacks_seen_ = host.requests().callback.load();
    flushes_seen_ = host.requests().params_request_flush.load();
    restarts_seen_ = host.requests().restart.load();
  }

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
  static double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  }

  static clap_posix_fd_flags_t flags_of(short revents) {
    clap_posix_fd_flags_t flags = 0;
    if (revents & (POLLIN | POLLHUP)) flags |= CLAP_POSIX_FD_READ;
    if (revents & POLLOUT) flags |= CLAP_POSIX_FD_WRITE;
    if (revents & (POLLERR | POLLHUP)) flags |= CLAP_POSIX_FD_ERROR;
    return flags;
  }

  void call_on_fd(int fd, clap_posix_fd_flags_t flags) {
    auto& loop = host_.main_loop();
    ++report_.fd_calls;
    loop.in_on_fd = true;
    timed("on_fd", [&] { fd_ext_->on_fd(plugin_, fd, flags); });
    loop.in_on_fd = false;
  }
  void call_on_timer(clap_id id) {
    auto& loop = host_.main_loop();
    ++report_.timer_calls;
    loop.in_on_timer = true;
    timed("on_timer", [&] { timer_ext_->on_timer(plugin_, id); });
    loop.in_on_timer = false;
  }

  // Forgiving: the ready fds and due timers are collected first, and each is called only
  // while it is still registered.
  void serve(const std::vector<pollfd>& set) {
    auto& loop = host_.main_loop();
    for (std::size_t i = 1; i < set.size(); ++i) {
      if (set[i].revents == 0 || !loop.fds.contains(set[i].fd)) continue;
      if (fd_ext_ != nullptr) call_on_fd(set[i].fd, flags_of(set[i].revents));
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
      if (timer_ext_ != nullptr && loop.timers.contains(id)) call_on_timer(id);
    }
  }

  // As qtractor and the VST3 SDK's editorhost do: the tables are walked while the plug-in is
  // called, the walk steps from the entry it called, and a timer's next due time is written
  // after its call.
  void serve_strictly(const std::vector<pollfd>& set) {
    auto& loop = host_.main_loop();
    const std::size_t complaints = host_.misbehaviour().size();
    auto changed = [&] { return !kStepOnAfterChange && host_.misbehaviour().size() != complaints; };
    for (auto it = loop.fds.begin(); fd_ext_ != nullptr && it != loop.fds.end(); ++it) {
      const auto ready = std::find_if(set.begin() + 1, set.end(), [&](const pollfd& p) { return p.fd == it->first; });
      if (ready == set.end() || ready->revents == 0) continue;
      call_on_fd(it->first, flags_of(ready->revents));
      if (changed()) return;
    }
    const auto now = Clock::now();
    for (auto it = loop.timers.begin(); timer_ext_ != nullptr && it != loop.timers.end(); ++it) {
      auto& timer = it->second;
      if (timer.next > now) continue;
      call_on_timer(it->first);
      if (changed()) return;
      timer.next = now + std::chrono::milliseconds(timer.period_ms);
    }
  }

  void step(Clock::time_point until) {
    auto& loop = host_.main_loop();
    std::vector<pollfd> set{{ConnectionNumber(display_), POLLIN, 0}};
    for (auto [fd, flags] : loop.fds) {
      short events = 0;
      if (flags & CLAP_POSIX_FD_READ) events |= POLLIN;
      if (flags & CLAP_POSIX_FD_WRITE) events |= POLLOUT;
      set.push_back({fd, events, 0});
    }
    auto wake = std::min(until, Clock::now() + std::chrono::milliseconds(20));
    for (const auto& [id, timer] : loop.timers) wake = std::min(wake, timer.next);
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    ::poll(set.data(), set.size(), static_cast<int>(std::max<long>(timeout, 0)));
    if (strict_) {
      serve_strictly(set);
    } else {
      serve(set);
    }
    const int callbacks = host_.requests().callback.load();
    if (callbacks != callbacks_seen_) {
      callbacks_seen_ = callbacks;
      ++report_.main_thread_calls;
      timed("on_main_thread", [&] { plugin_->on_main_thread(plugin_); });
    }
    // A restart request: deactivate and activate again, as a host does, and play on.
    const int restarts = host_.requests().restart.load();
    if (restarts != restarts_seen_) {
      restarts_seen_ = restarts;
      if (audio_ != nullptr && audio_->running()) {
        audio_->stop();
        if (auto started = audio_->start(); !started) {
          host_.report_misbehaviour(fmt::format("restart: {}", started.error().message));
        }
        ++report_.audio_restarts;
      }
    }
    // Without audio the host answers a flush request with params.flush, as a host with a
    // stopped engine does; this takes the edits the editor made. With audio the next process
    // call takes them.
    const int flushes = host_.requests().params_request_flush.load();
    if (flushes != flushes_seen_ && (audio_ == nullptr || !audio_->running())) {
      flushes_seen_ = flushes;
      ++report_.flush_calls;
      if (auto flushed = instance_.flush_params({}); !flushed) {
        host_.report_misbehaviour(fmt::format("params.flush: {}", flushed.error().message));
      }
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

  // The parameters as the host reads them now, into the params file when they changed; written
  // beside it and renamed over it, so that a reader never sees half of it.
  void write_params_file() {
    if (!params_file_) return;
    auto text = instance_.describe_params();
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

 public:
  // What the host does with the X events of its window (between plug-in calls).
  void set_event_handler(std::function<void(const XEvent&)> handler) { on_event_ = std::move(handler); }

 private:
  std::function<void(const XEvent&)> on_event_;

  Instance& instance_;
  const clap_plugin_t* plugin_;
  Host& host_;
  Display* display_;
  EditorReport& report_;
  const clap_plugin_posix_fd_support_t* fd_ext_ = nullptr;
  const clap_plugin_timer_support_t* timer_ext_ = nullptr;
  LiveAudio* audio_ = nullptr;
  bool strict_ = false;
  std::optional<std::string> params_file_;
  std::string params_written_;
  int callbacks_seen_ = 0;
  int flushes_seen_ = 0;
  int restarts_seen_ = 0;
  std::optional<Clock::time_point> measure_from_;
  std::map<std::string, CallbackTime> longest_;
  double most_cpu_ = 0;
  long most_waits_ = 0;
};

}  // namespace

Result<EditorReport> run_editor(Instance& instance, Host& host, const EditorOptions& options) {
  if (!host.is_main_thread()) return std::unexpected(Error{"the editor must run on the host's main thread"});
  const clap_plugin_t* plugin = instance.plugin();
  const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  if (gui == nullptr) return std::unexpected(Error{"the plug-in offers no clap.gui"});
  if (!gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false)) {
    return std::unexpected(Error{"the plug-in does not support embedded X11 windows"});
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(Error{"no X display (DISPLAY is not set or not reachable)"});
  struct Closer {
    Display* d;
    ~Closer() { XCloseDisplay(d); }
  } closer{display};

  std::unique_ptr<LiveAudio> audio;
  if (options.signal) {
    auto created = LiveAudio::create(instance, options);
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

  Loop loop(instance, host, display, report, audio.get(), options.params_file, options.strict);

  // The window's size as the plug-in knows it, and the sizes the host gave its window itself
  // whose ConfigureNotify has not come back yet.
  std::uint32_t width = options.width, height = options.height;
  std::deque<std::pair<std::uint32_t, std::uint32_t>> own_sizes;
  bool editor_open = false;
  auto resize_window = [&](std::uint32_t w, std::uint32_t h) {
    own_sizes.emplace_back(w, h);
    XResizeWindow(display, window, w, h);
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
    if (event.type != ConfigureNotify || event.xconfigure.window != window) return;
    const auto w = static_cast<std::uint32_t>(event.xconfigure.width);
    const auto h = static_cast<std::uint32_t>(event.xconfigure.height);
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
    parent.x11 = window;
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
      for (pid_t child : our_children()) ::kill(child, SIGSTOP);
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
      if (!window_left && child_windows(display, window) == 0) window_left = since();
      if (!children_gone && our_children().empty()) children_gone = since();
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

  // The helper's death and a hide and show, at their times after the last show.
  bool killed = false, reshown = false;
  auto seconds_since_show = [&] { return std::chrono::duration<double>(Clock::now() - shown_at).count(); };
  auto scheduled = [&] {
    if (options.kill_helper_after && !killed && seconds_since_show() >= *options.kill_helper_after) {
      killed = true;
      const auto children = our_children();
      for (pid_t child : children) ::kill(child, SIGKILL);
      std::cout << fmt::format("editor: killed the plug-in's {} child processes\n", children.size());
    }
    if (options.hide_show_after && !reshown && seconds_since_show() >= *options.hide_show_after) {
      reshown = true;
      bool hidden = false, shown = false;
      loop.timed("gui.hide", [&] { hidden = gui->hide(plugin); }, true);
      loop.run(Clock::now() + std::chrono::milliseconds(100), [] { return false; });
      loop.timed("gui.show", [&] { shown = gui->show(plugin); }, true);
      std::cout << fmt::format("editor: hidden{} and shown again{}\n", hidden ? "" : " (gui.hide failed)",
                               shown ? "" : " (gui.show failed)");
    }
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
  std::cout << fmt::format("editor: destroyed; on_fd {} times, on_timer {} times, on_main_thread {} times, params.flush {} times; "
                           "{} fds and {} timers left registered\n",
                           report.fd_calls, report.timer_calls, report.main_thread_calls, report.flush_calls, report.fds_after_destroy,
                           report.timers_after_destroy);
  return report;
}

}  // namespace clap_test_host
