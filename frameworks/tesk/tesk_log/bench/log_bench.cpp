// Costs of the framework log: a real-time ring write (what the audio thread pays), a
// queued file-log line (what any other thread pays while the writer runs), and the rate
// the writer thread sustains, above which the 4096-line queue fills and lines are dropped.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "tesk_log/file_logger.hpp"
#include "tesk_log/rt.hpp"
#include "tesk_log/rt_ring.hpp"

namespace {

namespace fs = std::filesystem;

struct BenchFolder {
  BenchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tesk_log_bench.XXXXXX";
    path = ::mkdtemp(pattern.data());
    null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  ~BenchFolder() {
    ::close(null_fd);
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
  int null_fd;
};

// A file log in a fresh folder with its writer thread running, and a logger that feeds it.
struct BenchLog {
  BenchLog() { log->add_writer_user(); }
  ~BenchLog() { log->remove_writer_user(); }

  BenchFolder folder;
  tesk_log::RtLogRing ring;
  std::shared_ptr<tesk_log::FileLoggerState> log = tesk_log::FileLoggerState::create(
      tesk_log::LogConfig::in_folder(folder.path, "Bench"), {.stderr_fd = folder.null_fd, .ring = &ring});
  tesk_log::FileLogger logger{log, tesk_log::LevelFilter::parse(std::nullopt), false};
};

void BM_RtRingWrite(benchmark::State& state) {
  tesk_log::RtLogRing ring;
  ring.enable();
  int frame = 0;
  for (auto _ : state) {
    char buffer[256];
    const auto result = fmt::format_to_n(buffer, sizeof buffer, "process overran: frames={} port={}", ++frame, 2);
    ring.write(tesk_log::Level::Warn, "tesk_clap_adapter::process", std::string_view(buffer, result.size));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtRingWrite);

void BM_QueuedFileLine(benchmark::State& state) {
  BenchLog bench;
  int n = 0;
  for (auto _ : state) {
    bench.logger.log(tesk_log::Level::Info, "kestrane_core_device::settings", fmt::format("saved settings {}", ++n));
  }
  state.SetItemsProcessed(state.iterations());
  (void)bench.log->flush_pending();
}
BENCHMARK(BM_QueuedFileLine);

// Fills the queue to capacity, then measures how fast the writer empties it.
void BM_WriterThroughput(benchmark::State& state) {
  BenchLog bench;
  for (auto _ : state) {
    for (std::size_t i = 0; i < tesk_log::kLogQueueCapacity; ++i) {
      bench.logger.log(tesk_log::Level::Info, "kestrane_core_device::settings", "saved settings to the settings file");
    }
    (void)bench.log->flush_pending();
  }
  state.SetItemsProcessed(state.iterations() * tesk_log::kLogQueueCapacity);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * tesk_log::kLogQueueCapacity),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterThroughput)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
