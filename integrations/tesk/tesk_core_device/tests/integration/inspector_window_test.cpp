// The inspector editor of a device bundle in a real window: a small CLAP host of this test
// loads the bundle, opens the editor in an X11 window of a private Xvfb and serves the
// plug-in's fds and timers from its own poll loop. A slider moved through the page changes
// the parameter the host reads back; a value the host sets moves the slider.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/gui.h"
#include "clap/ext/params.h"
#include "clap/ext/posix_fd_support.h"
#include "clap/ext/thread_check.h"
#include "clap/ext/timer_support.h"
#include "clap/factory/plugin_factory.h"
#include "clap/host.h"
#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/xvfb.hpp"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLevel = 1;

// Bounds of the waits, sized for a loaded machine with two cores as the editors' window tests
// have them: a new editor's page can take more than 15 s there before it even starts loading,
// and an answer to a click several seconds. A wait ends as soon as what it waits for is there.
constexpr std::chrono::milliseconds kPageStart = 60s;  // the page has loaded and drawn its rows
constexpr std::chrono::milliseconds kAnswer = 20s;     // the page or the host answered what the test did

// The host: its main loop is this test's thread.
class TestHost {
 public:
  TestHost() {
    host_.clap_version = CLAP_VERSION;
    host_.host_data = this;
    host_.name = "inspector window test";
    host_.vendor = "Marrowick";
    host_.url = "";
    host_.version = "1.0";
    host_.get_extension = get_extension;
    host_.request_restart = [](const clap_host_t*) {};
    host_.request_process = [](const clap_host_t*) {};
    host_.request_callback = [](const clap_host_t* h) { self(h)->callback_requested_ = true; };
  }
  const clap_host_t* clap() const { return &host_; }
  void set_plugin(const clap_plugin_t* plugin) {
    plugin_ = plugin;
    fd_ext_ = static_cast<const clap_plugin_posix_fd_support_t*>(plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    timer_ext_ = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
  }

  // One turn of the host's loop: waits at most `wait` for a registered fd or timer.
  void pump(std::chrono::milliseconds wait) {
    if (callback_requested_) {
      callback_requested_ = false;
      plugin_->on_main_thread(plugin_);
    }
    auto now = Clock::now();
    for (auto& [id, timer] : timers_) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::max(timer.next - now, Clock::duration::zero())));
    }
    std::vector<pollfd> set;
    for (auto [fd, flags] : fds_) {
      short events = 0;
      events |= (flags & CLAP_POSIX_FD_READ) ? POLLIN : 0;
      events |= (flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0;
      set.push_back({fd, events, 0});
    }
    if (::poll(set.data(), set.size(), static_cast<int>(wait.count())) > 0) {
      for (const auto& entry : set) {
        if (entry.revents != 0 && fds_.contains(entry.fd) && fd_ext_) {
          clap_posix_fd_flags_t flags = 0;
          flags |= (entry.revents & POLLIN) ? CLAP_POSIX_FD_READ : 0;
          flags |= (entry.revents & POLLOUT) ? CLAP_POSIX_FD_WRITE : 0;
          flags |= (entry.revents & (POLLERR | POLLHUP)) ? CLAP_POSIX_FD_ERROR : 0;
          fd_ext_->on_fd(plugin_, entry.fd, flags);
        }
      }
    }
    now = Clock::now();
    std::vector<clap_id> due;
    for (auto& [id, timer] : timers_) {
      if (timer.next <= now) {
        timer.next = now + timer.period;
        due.push_back(id);
      }
    }
    for (clap_id id : due) {
      if (timer_ext_ && timers_.contains(id)) {
        timer_ext_->on_timer(plugin_, id);
      }
    }
  }
  void run_for(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      pump(10ms);
    }
  }

 private:
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point next;
  };
  static TestHost* self(const clap_host_t* host) { return static_cast<TestHost*>(host->host_data); }

  static const void* get_extension(const clap_host_t*, const char* id) {
    static const clap_host_posix_fd_support_t fd_support{
        [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
          return self(h)->fds_.insert_or_assign(fd, flags).second;
        },
        [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
          self(h)->fds_[fd] = flags;
          return true;
        },
        [](const clap_host_t* h, int fd) { return self(h)->fds_.erase(fd) == 1; }};
    static const clap_host_timer_support_t timer_support{
        [](const clap_host_t* h, std::uint32_t period_ms, clap_id* id) {
          auto* host = self(h);
          *id = host->next_timer_++;
          host->timers_[*id] = {std::chrono::milliseconds(std::max<std::uint32_t>(period_ms, 1)), Clock::now()};
          return true;
        },
        [](const clap_host_t* h, clap_id id) { return self(h)->timers_.erase(id) == 1; }};
    static const clap_host_gui_t gui{[](const clap_host_t*) {}, [](const clap_host_t*, std::uint32_t, std::uint32_t) {
                                       return true;
                                     },
                                     [](const clap_host_t*) { return true; }, [](const clap_host_t*) { return true; },
                                     [](const clap_host_t*, bool) {}};
    static const clap_host_params_t params{[](const clap_host_t*, clap_param_rescan_flags) {},
                                           [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                           [](const clap_host_t*) {}};
    static const clap_host_thread_check_t thread_check{[](const clap_host_t*) { return true; },
                                                       [](const clap_host_t*) { return false; }};
    const std::string_view name(id);
    if (name == CLAP_EXT_POSIX_FD_SUPPORT) return &fd_support;
    if (name == CLAP_EXT_TIMER_SUPPORT) return &timer_support;
    if (name == CLAP_EXT_GUI) return &gui;
    if (name == CLAP_EXT_PARAMS) return &params;
    if (name == CLAP_EXT_THREAD_CHECK) return &thread_check;
    return nullptr;
  }

  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_posix_fd_support_t* fd_ext_ = nullptr;
  const clap_plugin_timer_support_t* timer_ext_ = nullptr;
  std::map<int, clap_posix_fd_flags_t> fds_;
  std::map<clap_id, Timer> timers_;
  clap_id next_timer_ = 1;
  bool callback_requested_ = false;
};

// The host's side of one flush: one parameter value.
struct OneValue {
  clap_event_param_value_t event{};
  clap_input_events_t list{};
  explicit OneValue(clap_id id, double value) {
    event.header = {sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = id;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    list.ctx = this;
    list.size = [](const clap_input_events_t*) -> std::uint32_t { return 1; };
    list.get = [](const clap_input_events_t* l, std::uint32_t) -> const clap_event_header_t* {
      return &static_cast<const OneValue*>(l->ctx)->event.header;
    };
  }
};

// What the host hears in its flushes of the plug-in's own edits of one parameter, in order:
// gesture begins and ends and values (an edit made in the editor is a gesture with its values
// inside it).
struct HeardEdits {
  clap_id param_id;
  std::vector<std::uint16_t> types;
  clap_output_events_t list{};
  explicit HeardEdits(clap_id id) : param_id(id) {
    list.ctx = this;
    list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* header) {
      auto* self = static_cast<HeardEdits*>(l->ctx);
      if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
      if (header->type == CLAP_EVENT_PARAM_VALUE &&
          reinterpret_cast<const clap_event_param_value_t*>(header)->param_id == self->param_id) {
        self->types.push_back(header->type);
      } else if ((header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END) &&
                 reinterpret_cast<const clap_event_param_gesture_t*>(header)->param_id == self->param_id) {
        self->types.push_back(header->type);
      }
      return true;
    };
  }
  bool ended() const { return std::ranges::find(types, CLAP_EVENT_PARAM_GESTURE_END) != types.end(); }
  // Values heard after the first gesture's end.
  std::size_t values_after_end() const {
    const auto end = std::ranges::find(types, CLAP_EVENT_PARAM_GESTURE_END);
    return end == types.end() ? 0 : static_cast<std::size_t>(std::count(end, types.end(), CLAP_EVENT_PARAM_VALUE));
  }
};

// A flush with no input events.
struct NoEvents {
  clap_input_events_t list{};
  NoEvents() {
    list.size = [](const clap_input_events_t*) -> std::uint32_t { return 0; };
    list.get = [](const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t* { return nullptr; };
  }
};

// Where the Level slider's blue fill ends, as a fraction of its track (from the left end of
// the track to its right end on the slider's row); none when no fill is seen.
constexpr int kTrackLeft = 29;
constexpr int kTrackRight = 491;
constexpr int kTrackRow = 115;

std::optional<double> slider_fraction(const kalvor_test_support::Pixels& pixels) {
  int last = -1;
  for (int x = kTrackLeft - 5; x <= kTrackRight + 5 && x < pixels.width; ++x) {
    const std::uint32_t rgb = pixels.at(x, kTrackRow);
    const int r = static_cast<int>(rgb >> 16);
    const int g = static_cast<int>((rgb >> 8) & 0xff);
    const int b = static_cast<int>(rgb & 0xff);
    if (b > 160 && r < 120 && g > 80) {
      last = x;
    }
  }
  if (last < 0) {
    return std::nullopt;
  }
  return static_cast<double>(last - kTrackLeft) / (kTrackRight - kTrackLeft);
}

void click(const std::string& display, std::uint64_t window, int x, int y) {
  auto done = kalvor_test_support::run_program(
      {"/usr/bin/xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click", "1",
       "mousemove", "--window", std::to_string(window), "500", "600"},
      {{"DISPLAY", display}});
  ASSERT_EQ(done.exit_code, 0) << done.err;
}

class InspectorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = kalvor_test_support::XvfbServer::start(800, 800);
    if (!server) {
      GTEST_SKIP() << server.error();
    }
    xvfb_.emplace(std::move(*server));
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    shots_ = fs::path(::testing::TempDir()) / "inspector_window";
    fs::create_directories(shots_);
  }
  void TearDown() override {
    if (xvfb_) {
      xvfb_->stop();
    }
  }

  std::optional<kalvor_test_support::Pixels> shot(std::uint64_t window, const std::string& name) {
    auto png = kalvor_test_support::screenshot_window(*xvfb_, window, shots_ / (name + ".png"));
    if (!png) {
      return std::nullopt;
    }
    auto pixels = kalvor_test_support::read_image_pixels(*png);
    return pixels ? std::optional(std::move(*pixels)) : std::nullopt;
  }
  // Serves the host's loop and photographs the window until a picture shows what `ready` looks
  // for, for at most `timeout`; the last picture either way (none when none could be taken).
  std::optional<kalvor_test_support::Pixels> shot_when(TestHost& host, std::uint64_t window, const std::string& name,
                                                       const std::function<bool(const kalvor_test_support::Pixels&)>& ready,
                                                       std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    std::optional<kalvor_test_support::Pixels> pixels;
    do {
      host.run_for(100ms);
      pixels = shot(window, name);
    } while (!(pixels && ready(*pixels)) && Clock::now() < until);
    return pixels;
  }

  std::optional<kalvor_test_support::XvfbServer> xvfb_;
  fs::path shots_;
};

TEST_F(InspectorWindow, ASliderMovedInThePageAndAValueSetByTheHostMeetInTheMiddle) {
  void* library = ::dlopen(INSPECTOR_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const auto* entry = static_cast<const clap_plugin_entry_t*>(::dlsym(library, "clap_entry"));
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->init(INSPECTOR_BUNDLE_PATH));
  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  TestHost host;
  const clap_plugin_t* plugin = factory->create_plugin(factory, host.clap(), "com.marrowick.test.inspector");
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(plugin->init(plugin));
  host.set_plugin(plugin);
  const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  ASSERT_NE(gui, nullptr) << "a device with an editor offers clap.gui";
  ASSERT_NE(params, nullptr);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 520, 680, 0, 0, 0);
  XMapWindow(display, window);
  XFlush(display);

  EXPECT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
  EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, true));
  ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(gui->set_scale(plugin, 1.0));
  ASSERT_TRUE(gui->set_size(plugin, 520, 680));
  clap_window_t parent{};
  parent.api = CLAP_WINDOW_API_X11;
  parent.x11 = window;
  ASSERT_TRUE(gui->set_parent(plugin, &parent));
  ASSERT_TRUE(gui->show(plugin));

  // The page is up once its parameter rows are drawn, with the Level slider placed at the
  // device's value.
  constexpr std::uint32_t kRowColour = 0x1c1f23;
  const auto near = [](const kalvor_test_support::Pixels& pixels, double fraction) {
    const auto at = slider_fraction(pixels);
    return at && std::abs(*at - fraction) < 0.04;
  };
  auto loaded = shot_when(host, window, "loaded", [&](const kalvor_test_support::Pixels& pixels) {
    return pixels.count(kRowColour) > 5000 && near(pixels, 0.25);
  }, kPageStart);
  ASSERT_TRUE(loaded && loaded->count(kRowColour) > 5000) << "the inspector page did not appear; see " << shots_;
  auto start = slider_fraction(*loaded);
  ASSERT_TRUE(start);
  EXPECT_NEAR(*start, 0.25, 0.04);

  auto read_level = [&] {
    double value = -1;
    EXPECT_TRUE(params->get_value(plugin, kLevel, &value));
    return value;
  };
  EXPECT_DOUBLE_EQ(read_level(), 0.25);

  // The user clicks the track at three quarters: the page edits the parameter.
  click(xvfb_->display(), window, kTrackLeft + (kTrackRight - kTrackLeft) * 3 / 4, kTrackRow);
  // The edit is over once the host has heard its gesture end (the host flushes as the plug-in
  // asks it to); the host sets a value of its own only then, not in the middle of the edit.
  double level = 0;
  HeardEdits heard(kLevel);
  const NoEvents none;
  for (const auto until = Clock::now() + kAnswer;
       (std::abs((level = read_level()) - 0.75) > 0.03 || !heard.ended()) && Clock::now() < until;) {
    host.run_for(100ms);
    params->flush(plugin, &none.list, &heard.list);
  }
  EXPECT_NEAR(level, 0.75, 0.03) << "the page's edit did not reach the host";
  EXPECT_TRUE(heard.ended()) << "the page's edit did not end";
  auto edited = shot_when(host, window, "edited_in_page", [&](const kalvor_test_support::Pixels& pixels) {
    return near(pixels, 0.75);
  }, kAnswer);
  ASSERT_TRUE(edited);
  EXPECT_NEAR(slider_fraction(*edited).value_or(-1), 0.75, 0.04);

  // The host sets the value: the slider follows.
  OneValue change(kLevel, 0.2);
  clap_output_events_t out{};
  out.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
  params->flush(plugin, &change.list, &out);
  EXPECT_DOUBLE_EQ(read_level(), 0.2);
  // On a loaded machine the page's next refresh and its drawing can take seconds.
  const auto set_by_host = shot_when(host, window, "set_by_host", [&](const kalvor_test_support::Pixels& pixels) {
    return near(pixels, 0.2);
  }, kAnswer);
  const std::optional<double> followed = set_by_host ? slider_fraction(*set_by_host) : std::nullopt;
  EXPECT_NEAR(followed.value_or(-1), 0.2, 0.04) << "the slider did not follow the host; see " << shots_;
  // The page sent no value after its gesture's end: such a value would reach the host as an edit
  // outside the user's gesture and could undo the value the host set after the edit.
  params->flush(plugin, &none.list, &heard.list);
  EXPECT_EQ(heard.values_after_end(), 0u);
  EXPECT_DOUBLE_EQ(read_level(), 0.2);

  gui->hide(plugin);
  gui->destroy(plugin);
  host.run_for(300ms);  // the editor closes on the host's loop, before its window goes
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  plugin->destroy(plugin);
  entry->deinit();
}

}  // namespace
