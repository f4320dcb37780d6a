// The host thread's cost of the stopped editor's notice once a page has ended: its window made,
// its fonts opened and its text drawn (each finished: XSync), in a process whose font
// configuration has not been read yet, as in a host that draws no text with fontconfig. The
// time is the longest single piece, which one host callback runs (the notice takes a few);
// all_ms is all of them together.
//
//   cold: fontconfig's cache is empty, so its first use scans the fonts;
//   warm: the system's cache is there, and its first use reads it.
//
// With the choice of fonts made beforehand on a thread of its own (as the web view does once it
// knows the notice's texts), or made on the host's thread at that moment.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "kalvor_test_support/xvfb.hpp"
#include "stopped_notice.hpp"

#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#undef None
#undef Bool
#undef Status

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<zev_qel::StoppedNotice::Text> kTexts = {
    {"fr", "L’éditeur s’est arrêté", "Cliquez ici, ou fermez la fenêtre du plug-in et rouvrez-la, pour le retrouver."},
    {"en", "The editor stopped", "Click here, or close the plug-in window and open it again, to bring it back."}};

struct Screen {
  std::optional<kalvor_test_support::XvfbServer> xvfb;
  fs::path folder = fs::temp_directory_path() / ("zev_qel_notice_bench_" + std::to_string(::getpid()));
  bool ok = false;
  Screen() {
    auto server = kalvor_test_support::XvfbServer::start(1024, 768);
    if (!server) return;
    xvfb.emplace(std::move(*server));
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    ok = true;
  }
  ~Screen() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // The font configuration as a process finds it that has not read it yet: the system's, or
  // one whose cache folder is new and empty.
  void forget_fonts(bool cold, int round) {
    FcFini();
    if (!cold) {
      ::unsetenv("FONTCONFIG_FILE");
      return;
    }
    const fs::path config = folder / ("fonts_" + std::to_string(round) + ".conf");
    fs::create_directories(folder);
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>/usr/share/fonts</dir>\n"
                          << "<dir>/usr/local/share/fonts</dir>\n<cachedir>" << (folder / ("cache_" + std::to_string(round))).string()
                          << "</cachedir>\n<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n</fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
  }
};

void BM_StoppedNoticeOnTheHostsThread(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  const bool prepared = state.range(1) != 0;
  Screen screen;
  if (!screen.ok) {
    state.SkipWithError("no Xvfb");
    return;
  }
  int round = 0;
  double all_rounds = 0;
  for (auto _ : state) {
    screen.forget_fonts(cold, round++);
    Display* display = XOpenDisplay(nullptr);
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 960, 480, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    std::shared_ptr<zev_qel::detail::NoticeFonts> fonts;
    if (prepared) {
      fonts = zev_qel::detail::NoticeFonts::prepare(kTexts);
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (!fonts->chosen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    }
    // Each piece as the host's callbacks run it: the window made, then each step; the longest
    // is what the host waits for at once.
    double longest = 0, all = 0;
    auto timed = [&](auto piece) {
      const auto start = std::chrono::steady_clock::now();
      const bool more = piece();
      XSync(display, False);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      longest = std::max(longest, took);
      all += took;
      return more;
    };
    std::unique_ptr<zev_qel::detail::NoticeDrawing> notice;
    timed([&] {
      notice = zev_qel::detail::NoticeDrawing::create(display, parent, 960, 480, 1.0, kTexts, fonts, "bench");
      return notice != nullptr;
    });
    if (!notice) {
      state.SkipWithError("no notice");
      break;
    }
    while (timed([&] { return notice->step(); })) {
    }
    state.SetIterationTime(longest);
    all_rounds += all;
    notice.reset();
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }
  state.counters["all_ms"] = benchmark::Counter(all_rounds * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StoppedNoticeOnTheHostsThread)
    ->ArgNames({"cold", "prepared"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
