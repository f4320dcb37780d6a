// What an editor costs when nothing changes or nobody can see it, in the real window: with
// silent audio, once the page has settled nothing is drawn into the host's window, the page
// asks the plug-in for nothing, and the plug-in wakes the host's thread at most 10 times a
// second; when the host's window is unmapped (minimised, another workspace) or covered by
// another window, the page stops fetching telemetry and drawing, and starts again at once when
// it can be seen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "editor_window.hpp"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {

using namespace kestrane_editor_window;

constexpr const char* kAnsweredPoll = "device command kestrane.get_telemetry answered";
// The plug-in's line for a poll of a page at rest, which it answers only on a change.
constexpr const char* kWaitingPoll = "waits for a change";

// Counts how often a window (with the windows inside it) is drawn into, through X damage.
class DrawingCounter {
 public:
  DrawingCounter(const std::string& display, std::uint64_t window) {
    // The host's window (and with it the damage object) may be gone before this counter is.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr || !XDamageQueryExtension(display_, &event_base_, &error_base_)) return;
    damage_ = XDamageCreate(display_, static_cast<Window>(window), XDamageReportNonEmpty);
    XSync(display_, False);
  }
  ~DrawingCounter() {
    if (damage_ != 0) XDamageDestroy(display_, damage_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  DrawingCounter(const DrawingCounter&) = delete;
  DrawingCounter& operator=(const DrawingCounter&) = delete;

  bool ready() const { return damage_ != 0; }
  // The drawings into the window during `time` (what came before is dropped).
  int count_for(std::chrono::milliseconds time) {
    drain();
    int drawn = 0;
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      drawn += drain();
      std::this_thread::sleep_for(10ms);
    }
    return drawn + drain();
  }
  // Whether the window is drawn into within `bound` (what came before is dropped); true at the
  // first drawing.
  bool drawn_within(std::chrono::milliseconds bound) {
    drain();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (drain() > 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return drain() > 0;
  }

 private:
  int drain() {
    int drawn = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != event_base_ + XDamageNotify) continue;
      XDamageSubtract(display_, damage_, None, None);
      ++drawn;
    }
    XSync(display_, False);
    return drawn;
  }

  Display* display_ = nullptr;
  Damage damage_ = 0;
  int event_base_ = 0, error_base_ = 0;
};

class EditorRestTest : public EditorWindowTest {
 protected:
  std::size_t answered_polls() const { return count_of(sandbox_->log(), kAnsweredPoll); }

  // The test host's file of how often the plug-in has woken its main thread so far.
  fs::path wakeups_file() const { return sandbox_->dir() / "wakeups.txt"; }
  long wakeups() const {
    std::istringstream in(read_all(wakeups_file()));
    std::string word;
    long count = 0;
    in >> word >> count;
    return word == "wakeups" ? count : -1;
  }

  // Whether the page's last poll is one that waits for a change (the page is at rest), not one
  // answered at once: a page still starting on a loaded machine can also go quiet for a while.
  bool waiting_poll_last() const {
    const std::string text = sandbox_->log();
    const auto waiting = text.rfind(kWaitingPoll);
    const auto answered = text.rfind(kAnsweredPoll);
    return waiting != std::string::npos && (answered == std::string::npos || waiting > answered);
  }

  // Waits until no poll was answered for `still` (the page fetches nothing) and, with
  // `at_rest`, the page's last poll waits for a change; false when polls kept coming until
  // `timeout`.
  bool wait_until_polls_stop(std::chrono::milliseconds still, std::chrono::milliseconds timeout,
                             bool at_rest = false) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    auto seen = answered_polls();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      const auto now_seen = answered_polls();
      if (now_seen != seen || (at_rest && !waiting_poll_last())) {
        seen = now_seen;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= still) {
        return true;
      }
    }
    return false;
  }

  void close_editor() {
    sandbox_->finish();
    const auto& outcome = host_->join();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  }
};

TEST_F(EditorRestTest, WithSilentAudioASettledEditorDrawsAndFetchesNothingAndLetsTheHostSleep) {
  open_editor("960x480", {"--signal", "silence", "--wakeups-file", wakeups_file().string()});
  ASSERT_TRUE(sandbox_->wait_for_log(std::string(kAnsweredPoll) + " {\"telemetry\":{", kPageStart)) << sandbox_->log();
  park_pointer();
  const auto window = sandbox_->host_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_until_polls_stop(1500ms, kAnswer, true)) << "the page kept fetching telemetry while nothing changed";
  DrawingCounter drawing(sandbox_->display(), *window);
  ASSERT_TRUE(drawing.ready());
  const auto polls = answered_polls();
  // The host counts each pass of its loop that called the plug-in. Timers that come late on a
  // loaded machine only make fewer of them: the bound is the rate at rest, 10 a second, over
  // the time measured, with one for a pass that straddles each end.
  const long woken_before = wakeups();
  const auto from = std::chrono::steady_clock::now();
  EXPECT_EQ(drawing.count_for(2s), 0) << "the editor drew while nothing changed";
  const long woken = wakeups() - woken_before;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  ASSERT_GE(woken_before, 0) << "the test host wrote no count of wake-ups";
  EXPECT_LE(woken, static_cast<long>(10 * seconds) + 2)
      << "the plug-in woke the host's thread " << woken << " times in " << seconds << " s with nothing changing";
  EXPECT_EQ(answered_polls(), polls);
  close_editor();
}

TEST_F(EditorRestTest, AnEditorNobodyCanSeeStopsAndStartsAgainWhenSeen) {
  open_editor("960x480", {"--signal", "beat:6"});
  ASSERT_TRUE(sandbox_->wait_for_log(std::string(kAnsweredPoll) + " {\"telemetry\":{", kPageStart)) << sandbox_->log();
  park_pointer();
  const auto window = sandbox_->host_window();
  ASSERT_TRUE(window);
  const std::string id = std::to_string(*window);
  DrawingCounter drawing(sandbox_->display(), *window);
  ASSERT_TRUE(drawing.ready());
  EXPECT_TRUE(drawing.drawn_within(kAnswer)) << "the editor does not draw the music";

  // Unmapped, as a minimised host or one on another workspace.
  sandbox_->xdotool({"windowunmap", "--sync", id});
  EXPECT_TRUE(wait_until_polls_stop(1s, kAnswer)) << "the page went on fetching telemetry with its window unmapped";
  sandbox_->xdotool({"windowmap", "--sync", id});
  EXPECT_TRUE(sandbox_->wait_for_log(kAnsweredPoll, kAnswer, answered_polls() + 5)) << "the page did not start fetching again";
  EXPECT_TRUE(drawing.drawn_within(kAnswer)) << "the editor did not draw again";

  // Covered by a window of another program that hides all of it.
  Display* other = XOpenDisplay(sandbox_->display().c_str());
  ASSERT_NE(other, nullptr);
  const Window cover = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, kScreenWidth, kScreenHeight, 0, 0, 0);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(other, cover, CWOverrideRedirect, &attributes);
  XMapRaised(other, cover);
  XSync(other, False);
  EXPECT_TRUE(wait_until_polls_stop(1s, kAnswer)) << "the page went on fetching telemetry with its window covered";
  XDestroyWindow(other, cover);
  XCloseDisplay(other);
  EXPECT_TRUE(sandbox_->wait_for_log(kAnsweredPoll, kAnswer, answered_polls() + 5)) << "the page did not start fetching again";
  EXPECT_TRUE(drawing.drawn_within(kAnswer)) << "the editor did not draw again";
  close_editor();
}

}  // namespace
