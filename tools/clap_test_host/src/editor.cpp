#include "clap_test_host/editor.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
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

bool log_contains(const Host& host, const std::string& text) {
  for (const auto& line : host.log_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class Loop {
 public:
  Loop(Instance& instance, Host& host, Display* display, EditorReport& report)
      : instance_(instance), plugin_(instance.plugin()), host_(host), display_(display), report_(report) {
    fd_ext_ = static_cast<const clap_plugin_posix_fd_support_t*>(plugin_->get_extension(plugin_, CLAP_EXT_POSIX_FD_SUPPORT));
    timer_ext_ = static_cast<const clap_plugin_timer_support_t*>(plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
    callbacks_seen_ = host.requests().callback.load();
    flushes_seen_ = host.requests().params_request_flush.load();
  }

  // Serves the host loop until `until` or `done()`.
  template <class Done>
  void run(Clock::time_point until, Done done) {
    while (Clock::now() < until && !done()) step(until);
  }

 private:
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
    for (std::size_t i = 1; i < set.size(); ++i) {
      if (set[i].revents == 0 || !loop.fds.contains(set[i].fd)) continue;
      clap_posix_fd_flags_t flags = 0;
      if (set[i].revents & (POLLIN | POLLHUP)) flags |= CLAP_POSIX_FD_READ;
      if (set[i].revents & POLLOUT) flags |= CLAP_POSIX_FD_WRITE;
      if (set[i].revents & (POLLERR | POLLHUP)) flags |= CLAP_POSIX_FD_ERROR;
      if (fd_ext_ != nullptr) {
        ++report_.fd_calls;
        fd_ext_->on_fd(plugin_, set[i].fd, flags);
      }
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
      if (timer_ext_ != nullptr && loop.timers.contains(id)) {
        ++report_.timer_calls;
        timer_ext_->on_timer(plugin_, id);
      }
    }
    const int callbacks = host_.requests().callback.load();
    if (callbacks != callbacks_seen_) {
      callbacks_seen_ = callbacks;
      ++report_.main_thread_calls;
      plugin_->on_main_thread(plugin_);
    }
    // No audio runs here, so the host answers a flush request with params.flush, as a host
    // with a stopped engine does; this takes the edits the editor made.
    const int flushes = host_.requests().params_request_flush.load();
    if (flushes != flushes_seen_) {
      flushes_seen_ = flushes;
      ++report_.flush_calls;
      if (auto flushed = instance_.flush_params({}); !flushed) {
        host_.report_misbehaviour(fmt::format("params.flush: {}", flushed.error().message));
      }
    }
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  Instance& instance_;
  const clap_plugin_t* plugin_;
  Host& host_;
  Display* display_;
  EditorReport& report_;
  const clap_plugin_posix_fd_support_t* fd_ext_ = nullptr;
  const clap_plugin_timer_support_t* timer_ext_ = nullptr;
  int callbacks_seen_ = 0;
  int flushes_seen_ = 0;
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

  EditorReport report;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, options.width, options.height, 0, 0,
                                      0x808080);
  XStoreName(display, window, "Kestrane Test Host editor");
  XSelectInput(display, window, StructureNotifyMask | KeyPressMask);
  XMapWindow(display, window);
  XSync(display, False);
  report.window = window;
  std::cout << fmt::format("editor: window {:#x} ({} x {})\n", window, options.width, options.height);

  Loop loop(instance, host, display, report);
  if (!gui->create(plugin, CLAP_WINDOW_API_X11, false)) return std::unexpected(Error{"gui.create failed"});
  auto fail = [&](const char* what) -> Result<EditorReport> {
    gui->destroy(plugin);
    return std::unexpected(Error{what});
  };
  if (!gui->set_scale(plugin, options.scale)) std::cout << "editor: the plug-in ignores the host's scale\n";
  uint32_t width = 0, height = 0;
  if (gui->get_size(plugin, &width, &height)) std::cout << fmt::format("editor: plug-in size {} x {}\n", width, height);
  if (!gui->set_size(plugin, options.width, options.height)) return fail("gui.set_size failed");
  clap_window_t parent{};
  parent.api = CLAP_WINDOW_API_X11;
  parent.x11 = window;
  if (!gui->set_parent(plugin, &parent)) return fail("gui.set_parent failed");
  if (!gui->show(plugin)) return fail("gui.show failed");
  report.fds_at_show = static_cast<int>(host.main_loop().fds.size());
  std::cout << "editor: shown\n";

  const auto start = Clock::now();
  auto until = start + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000));
  if (options.until_log) {
    loop.run(until, [&] { return log_contains(host, *options.until_log); });
    report.reached_log = log_contains(host, *options.until_log);
    std::cout << (report.reached_log ? "editor: page ready\n" : "editor: the awaited log line did not come\n");
    // Let the helper draw what it loaded.
    loop.run(std::min(until, Clock::now() + std::chrono::milliseconds(700)), [] { return false; });
  } else {
    loop.run(until, [] { return false; });
  }
  if (options.screenshot) {
    if (auto shot = screenshot(display, window, *options.screenshot); !shot) {
      std::cout << "editor: " << shot.error().message << "\n";
    } else {
      std::cout << "editor: screenshot " << *options.screenshot << "\n";
    }
  }
  if (!gui->hide(plugin)) std::cout << "editor: gui.hide failed\n";
  loop.run(Clock::now() + std::chrono::milliseconds(100), [] { return false; });
  gui->destroy(plugin);
  report.fds_after_destroy = static_cast<int>(host.main_loop().fds.size());
  report.timers_after_destroy = static_cast<int>(host.main_loop().timers.size());
  std::cout << fmt::format("editor: destroyed; on_fd {} times, on_timer {} times, on_main_thread {} times, params.flush {} times; "
                           "{} fds and {} timers left registered\n",
                           report.fd_calls, report.timer_calls, report.main_thread_calls, report.flush_calls, report.fds_after_destroy,
                           report.timers_after_destroy);
  XDestroyWindow(display, window);
  return report;
}

}  // namespace clap_test_host
