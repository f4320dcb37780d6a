// The host thread's longest callback while the editor's page starts. The editor's web view
// is built as the GUI host builds it (the framework's web-view factory, the zip frontend over
// the real archive), with a stand-in helper that asks, all at once as the page does when it
// loads, for the start page and every asset, and then takes the answers. Every host-loop
// callback until the last answer has left is timed; the reported time of an iteration is the
// longest one (manual time). The aim: no callback on the host's thread above 10 ms.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <zip.h>

#include "kestrane_web_ui/web_ui.hpp"
#include "protocol.hpp"
#include "support/poll_port.hpp"
#include "tesk_zev_gui/zip_frontend.hpp"
#include "zev/builder.hpp"
#include "zev/webview.hpp"
#include "zev_host_loop/host_loop.hpp"

namespace {

namespace fs = std::filesystem;
namespace proto = zev_qel::protocol;
using Clock = std::chrono::steady_clock;

struct Entry {
  std::string path;
  std::uint64_t size = 0;
};

// The archive's start page and assets (what the page can ask for as it starts).
std::vector<Entry> page_entries() {
  const auto archive = kestrane_web_ui::kestrane_web_ui_archive();
  std::vector<Entry> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  ::zip* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (opened == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(opened, 0); ++i) {
    zip_stat_t stat;
    if (zip_stat_index(opened, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
    const std::string name = stat.name;
    if (name == "index.html" || name.starts_with("assets/")) entries.push_back({name, stat.size});
  }
  zip_discard(opened);
  return entries;
}

class HostThreadTimer {
 public:
  explicit HostThreadTimer(zev_qel_test::PollPort& port) : port_(port) {}
  // One poll of the registered fds, each ready one served and timed.
  void pump(std::chrono::milliseconds wait) {
    port_.pump(wait, [this](const std::function<void()>& call) {
      const double cpu_start = thread_cpu_ms();
      const auto start = Clock::now();
      call();
      longest_ = std::max(longest_, Clock::now() - start);
      most_cpu_ms_ = std::max(most_cpu_ms_, thread_cpu_ms() - cpu_start);
      ++callbacks_;
    });
  }
  Clock::duration longest() const noexcept { return longest_; }
  // The most CPU time of one callback: on a loaded machine the wall time also holds the time
  // the thread waited for a core.
  double most_cpu_ms() const noexcept { return most_cpu_ms_; }
  std::uint64_t callbacks() const noexcept { return callbacks_; }

 private:
  static double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  }
  double most_cpu_ms_ = 0;
  zev_qel_test::PollPort& port_;
  Clock::duration longest_{};
  std::uint64_t callbacks_ = 0;
};

void BM_PageStartLongestHostCallback(benchmark::State& state) {
  auto port = std::make_shared<zev_qel_test::PollPort>();
  auto attachment = zev_host_loop::HostLoop::attach(port);
  if (!attachment) {
    state.SkipWithError("no host loop");
    return;
  }
  const auto entries = page_entries();
  auto frontend = tesk_zev_gui::ZipFrontendState::open(kestrane_web_ui::kestrane_web_ui_archive());
  if (entries.empty() || !frontend) {
    state.SkipWithError("the archive could not be read");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / ("kestrane_page_start_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The helper's requests, as it sends them when the page loads.
  std::uint64_t body_bytes = 0;
  {
    std::ofstream out(dir / "frames", std::ios::binary);
    std::uint64_t id = 1;
    for (const auto& entry : entries) {
      const std::string uri = "zev-plugin://localhost/" + (entry.path == "index.html" ? std::string() : entry.path);
      const auto frame = proto::Writer(proto::Type::SchemeRequest).u64(id++).str("zev-plugin").str("GET").str(uri)
                             .u32(0).bytes({}).finish();
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
      body_bytes += entry.size;
    }
  }
  const fs::path received = dir / "received";
  const fs::path helper = dir / "helper.sh";
  std::ofstream(helper) << "#!/bin/sh\ncat '" << (dir / "frames").string() << "' >&3\nexec cat <&3 > '"
                        << received.string() << "'\n";
  fs::permissions(helper, fs::perms::owner_all);
  // Every answer carries at least its frame's fixed fields besides the body.
  const std::uint64_t all_answers = body_bytes + entries.size() * 23;

  std::uint64_t callbacks = 0;
  double worst_ms = 0;
  double most_cpu_ms = 0;
  for (auto _ : state) {
    zev::WebViewRequest request;
    request.options.url = "zev-plugin://localhost/";
    request.options.helper_path = helper;
    request.options.bounds = zev::Rect{zev::LogicalPosition{0, 0}, zev::LogicalSize{960, 480}};
    request.custom_schemes.emplace_back("zev-plugin", tesk_zev_gui::zip_frontend_handler(*frontend));
    request.parent = zev::ParentWindow{0x123};
    std::error_code ignored;
    fs::remove(received, ignored);
    auto view = zev::platform_web_view_factory()(std::move(request));
    if (!view) {
      state.SkipWithError("the web view could not be built");
      break;
    }
    HostThreadTimer timer(*port);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      timer.pump(std::chrono::milliseconds(5));
      struct stat st {};
      if (::stat(received.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= all_answers) break;
    }
    view->reset();
    const double ms = std::chrono::duration<double, std::milli>(timer.longest()).count();
    worst_ms = std::max(worst_ms, ms);
    most_cpu_ms = std::max(most_cpu_ms, timer.most_cpu_ms());
    callbacks += timer.callbacks();
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["most_cpu_ms"] = most_cpu_ms;
  state.counters["aim_ms"] = 10;
  state.counters["callbacks"] = benchmark::Counter(static_cast<double>(callbacks), benchmark::Counter::kAvgIterations);
  state.counters["answered_MB"] = static_cast<double>(body_bytes) / 1e6;
  attachment->release();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_PageStartLongestHostCallback)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
