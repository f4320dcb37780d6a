/*
 * Runs FileLoggerState and its FileLogger handles against real folders, with the clock,
 * environment, real-time ring and standard error replaced so that output can be compared exactly.
 * A line is written by the calling thread until add_writer_user() starts the writer thread; from
 * then on it is queued, and the file may be read only after a flush or once the writer has ended.
 * WriterGate holds that thread at a known point, which makes overflow and timeouts repeatable. The
 * remaining tests cover archiving, pruning, collecting and what happens when a file or standard
 * error cannot be used.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/log_test_support.hpp"
#include "tesk_log/file_logger.hpp"
#include "tesk_log/line_format.hpp"
#include "tesk_log/rt_ring.hpp"

namespace fs = std::filesystem;

namespace tesk_log {
namespace {

using testing::fixed_time;
using testing::read_file;
using testing::read_lines;
using testing::set_mtime;
using testing::write_file;

// Matches only Info lines of target "test": the second space after INFO pads the level to five
// characters. Lines of other levels are spelled out where they are expected.
const std::string kHeader = "[2024-05-01T09:30:12Z INFO  test] ";

// Blocks the writer thread before its first queued line until released.
class WriterGate {
 public:
  // The returned function keeps a pointer to the gate, so the gate must outlive any writer that
  // may still call it. Only the first call blocks; later ones see used_ and return at once.
  std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(mutex_);
      if (used_) return;
      used_ = true;
      entered_ = true;
      cv_.notify_all();
      // Waiting gives up mutex_, without which wait_entered() and release() could not get in. The
      // predicate also covers a release() that came before the hook ran.
      cv_.wait(lock, [this] { return released_; });
    };
  }
  // Returns once the writer has taken its first line and is held in the hook, so the queue behind
  // it is empty unless the test has logged more.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a waiter cannot check the flag, miss the notification and then sleep
    // for good.
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool used_ = false;
  bool entered_ = false;
  bool released_ = false;
};

// Reads the names of this process's threads from Linux's /proc. The kernel ends each comm file
// with a newline, which has to go before names are compared.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    auto name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

class FileLoggerTest : public testing::LogFolderTest {
 protected:
  // Fills in whatever the test left open. The clock and the ring are always replaced, while a
  // descriptor other than 2 or an environment lookup given by the test is kept.
  std::shared_ptr<FileLoggerState> make_state(LogConfig config, FileLoggerOptions options = {}) {
    options.now = fixed_time;
    options.ring = &ring_;
    if (options.stderr_fd == 2) options.stderr_fd = stderr_fd_;
    if (!options.environment) {
      // The path is copied into the lambda, so the lookup does not depend on a temporary. Names
      // other than HOME read as unset, which keeps the settings of the machine out of the result.
      options.environment = [home = (root_ / "home").string()](const char* name) -> std::optional<std::string> {
        return std::string_view(name) == "HOME" ? std::optional<std::string>(home) : std::nullopt;
      };
    }
    return FileLoggerState::create(std::move(config), std::move(options));
  }
  // An absent filter text means Info and above, so the tests do not depend on the filter variable
  // of the environment.
  static FileLogger logger_for(std::shared_ptr<FileLoggerState> state) {
    return FileLogger(std::move(state), LevelFilter::parse(std::nullopt), false);
  }
  fs::path live() const { return logs_ / "Kestrane Latest.log"; }
  // Goes through the formatter instead of a literal because the stamp is in local time and differs
  // with the machine's zone.
  std::string stamp() const { return format_log_file_stamp(fixed_time()); }

  // States hold a plain pointer to this ring, so none may outlive the fixture.
  RtLogRing ring_;
};

TEST_F(FileLoggerTest, FirstStartCreatesTheFoldersAndWritesBothSinks) {
  auto state = make_state(LogConfig::default_folder("Kestrane"));
  auto logger = logger_for(state);
  logger.log(Level::Info, "test", "hello");
  logger.log(Level::Debug, "test", "filtered out");
  // The last argument lets a record past the filter: the Debug line before it is held back, this
  // one is written.
  logger.log(Level::Debug, "test", "forced", true);

  const fs::path folder = root_ / "home/.local/state/Marrowick/Kestrane";
  const std::string expected = kHeader + "hello\n[2024-05-01T09:30:12Z DEBUG test] forced\n";
  EXPECT_EQ(read_file(folder / "Kestrane Latest.log"), expected);
  EXPECT_EQ(captured_stderr(), expected);
  // One entry only: on a first start there is no earlier live file, so no archive may appear.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
  // The state reports the resolved path, so the expected one is resolved too; otherwise a link
  // above the test folder would make them differ.
  EXPECT_EQ(state->live_path(), fs::canonical(folder / "Kestrane Latest.log"));
  // Folders made for the log are the user's alone.
  for (const fs::path& made : {root_ / "home/.local", folder.parent_path(), folder}) {
    // The mask leaves the nine permission bits, and owner_all among them means mode 0700.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
}

// Opening the live file moves the previous one to a stamped name. A taken name gets a suffix, and
// when no name is left the old file stays and is appended to, so neither run loses its lines.
TEST_F(FileLoggerTest, ArchivesThePreviousLiveFileAtFirstOpening) {
  struct Case {
    int taken;  // existing archive names of the same stamp: none, the plain one, all 1000
    std::string expected_archive;
    bool appended;
  };
  const Case cases[] = {
      {0, "Kestrane " + stamp() + ".log", false},
      {1, "Kestrane " + stamp() + "-1.log", false},
      {1000, "", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(logs_);
    fs::create_directories(logs_);
    // The cases share one standard error file. The descriptor keeps its offset, so emptying the
    // file without the seek that follows would leave a gap of zero bytes before the next message.
    write_file(stderr_path_, "");
    ::lseek(stderr_fd_, 0, SEEK_SET);
    // The plain name counts as the first, so 1000 taken names are the plain one and -1 to -999.
    // With one taken, only the plain name is gone and -1 is the next free.
    for (int n = 0; n < c.taken; ++n) {
      const auto name = n == 0 ? "Kestrane " + stamp() + ".log" : fmt::format("Kestrane {}-{}.log", stamp(), n);
      write_file(logs_ / name, "taken");
    }
    write_file(live(), "previous run\n");

    logger_for(make_state(LogConfig::in_folder(logs_, "Kestrane"))).log(Level::Info, "test", "new run");

    if (c.appended) {
      EXPECT_EQ(read_file(live()), "previous run\n" + kHeader + "new run\n");
      // The failure is reported before the record that caused the opening, and that record still
      // reaches both sinks.
      EXPECT_EQ(captured_stderr(),
                fmt::format("Failed to archive latest log file '{}': failed to find a unique archived log file "
                            "name for 'Kestrane' after 1000 attempts\n{}new run\n",
                            live().string(), kHeader));
    } else {
      EXPECT_EQ(read_file(logs_ / c.expected_archive), "previous run\n");
      EXPECT_EQ(read_file(live()), kHeader + "new run\n");
    }
  }
}

TEST_F(FileLoggerTest, PrunesOnlyItsOwnOldestArchivesDownToThirty) {
  fs::create_directories(logs_);
  std::vector<std::string> archives;
  // 7 and 33 share no factor, so (i * 7) % 33 gives each age from 0 to 32 once but out of order:
  // 0, 7, 14, 21, 28, 2 and so on.
  for (int i = 0; i < 33; ++i) {
    archives.push_back(fmt::format("Kestrane 2024{:04}_000000_000.log", 1000 + (i * 7) % 33));
    write_file(logs_ / archives.back(), "old");
    set_mtime(logs_ / archives.back(), 1'000'000 + (i * 7) % 33);  // age follows the name, not creation order
  }
  // Near misses of the archive pattern: a longer application name, no stamp, another extension,
  // another application. They get the oldest times of all, so pruning by age alone would delete
  // them first.
  const std::vector<std::string> foreign = {"Kestrane Pro 20240101_000000_000.log", "Kestrane notes.log",
                                            "Kestrane 20240101_000000_000.txt", "Other 20240101_000000_000.log",
                                            "Kestrane Pro Latest.log"};
  for (const auto& name : foreign) {
    write_file(logs_ / name, "not ours");
    set_mtime(logs_ / name, 10);
  }
  // Becomes the 34th archive. Its stamp sorts before 20241000 by name, yet it must survive, which
  // shows that age is taken from the modification time.
  write_file(live(), "previous run\n");

  logger_for(make_state(LogConfig::in_folder(logs_, "Kestrane"))).log(Level::Info, "test", "x");

  // 33 archives plus the one just made: the four oldest go.
  for (int age = 0; age < 33; ++age) {
    EXPECT_EQ(fs::exists(logs_ / fmt::format("Kestrane 2024{:04}_000000_000.log", 1000 + age)), age >= 4) << age;
  }
  EXPECT_TRUE(fs::exists(logs_ / ("Kestrane " + stamp() + ".log")));
  for (const auto& name : foreign) {
    EXPECT_EQ(read_file(logs_ / name), "not ours") << name;
  }
}

// A link in place of the live file makes the opening fail, so the file it points to is neither
// written nor emptied.
TEST_F(FileLoggerTest, LiveFileLinkIsNeverFollowed) {
  fs::create_directories(logs_);
  write_file(root_ / "victim", "precious");
  fs::create_symlink(root_ / "victim", logs_ / "app.log");

  auto state = make_state(LogConfig::file(logs_ / "app.log"));
  logger_for(state).log(Level::Info, "test", "x");

  EXPECT_EQ(read_file(root_ / "victim"), "precious");
  // Only the start is compared, since the reason after the colon is not fixed by this test.
  EXPECT_TRUE(captured_stderr().starts_with(fmt::format("Failed to open log file '{}': ", (logs_ / "app.log").string())));
  EXPECT_EQ(state->collect_recent(30, 5'242'880).error().display(), "tesk_log is not writing to a log file");
}

TEST_F(FileLoggerTest, WriterThreadKeepsOrderAndFlushWaitsForEarlierLines) {
  auto state = make_state(LogConfig::in_folder(logs_, "Kestrane"));
  auto logger = logger_for(state);
  // Refused because no writer runs. The record written to the ring later still gets seq=0, so this
  // one did not even use up a number.
  ring_.write(Level::Error, "rt", "before any writer");
  EXPECT_FALSE(ring_.accepting());

  state->add_writer_user();
  EXPECT_TRUE(state->writer_running());
  EXPECT_TRUE(ring_.accepting());
  EXPECT_EQ(std::ranges::count(thread_names(), std::string(kLogWriterThreadName)), 1);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    // 1000 lines stay below the queue's capacity of 4096, so none may be dropped however slow the
    // writer is.
    logger.log(Level::Info, "test", fmt::format("line {}", i));
    expected += fmt::format("{}line {}\n", kHeader, i);
  }
  ASSERT_TRUE(state->flush_pending().has_value());
  EXPECT_EQ(read_file(live()), expected);
  ring_.write(Level::Warn, "rt", "from the audio thread");
  expected += fmt::format("[{} WARN rt] [rt] seq=0 from the audio thread\n", stamp());
  // A flush covers the ring as well as the queue. Ring lines carry the local stamp and an unpadded
  // level, hence the different header.
  ASSERT_TRUE(state->flush_pending().has_value());
  EXPECT_EQ(read_file(live()), expected);

  // The only user leaves, so the writer has to be gone on return, with the ring closed again.
  state->remove_writer_user();
  EXPECT_FALSE(state->writer_running());
  EXPECT_FALSE(ring_.accepting());
  EXPECT_EQ(std::ranges::count(thread_names(), std::string(kLogWriterThreadName)), 0);
  // Without a writer the caller writes the line itself, so the file is read without a flush.
  logger.log(Level::Info, "test", "synchronous again");
  EXPECT_EQ(read_file(live()), expected + kHeader + "synchronous again\n");
  EXPECT_TRUE(state->flush_pending().has_value());
}

TEST_F(FileLoggerTest, StalledWriterDropsExcessLinesAndSaysHowMany) {
  WriterGate gate;
  auto state = make_state(LogConfig::in_folder(logs_, "Kestrane"), {.before_queued_line = gate.hook()});
  auto logger = logger_for(state);
  state->add_writer_user();
  logger.log(Level::Info, "test", "first");
  // Without this wait "first" might still sit in the queue and take one of its 4096 places, and
  // the count of dropped lines would be 905 instead of 904.
  gate.wait_entered();
  for (int i = 0; i < 5000; ++i) {
    logger.log(Level::Info, "test", fmt::format("line {}", i));
  }
  gate.release();
  ASSERT_TRUE(state->flush_pending().has_value());
  state->remove_writer_user();

  const auto lines = read_lines(live());
  ASSERT_EQ(lines.size(), 2u + kLogQueueCapacity);
  EXPECT_EQ(lines[0], kHeader + "first");
  EXPECT_EQ(lines[1], "[tesk_log] dropped 904 async file log records");
  EXPECT_EQ(lines[2], kHeader + "line 0");
  EXPECT_EQ(lines.back(), kHeader + "line 4095");
}

TEST_F(FileLoggerTest, FlushAndStopGiveUpOnAStuckWriter) {
  WriterGate gate;
  auto state = make_state(LogConfig::in_folder(logs_, "Kestrane"),
                          {.flush_timeout = std::chrono::milliseconds(20),
                           .stop_timeout = std::chrono::milliseconds(20),
                           .before_queued_line = gate.hook()});
  state->add_writer_user();
  logger_for(state).log(Level::Info, "test", "stuck");
  gate.wait_entered();

  // The writer sits in the hook and cannot answer, so the flush ends with TimedOut after its 20 ms
  // instead of hanging.
  const auto flushed = state->flush_pending();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().kind, LogErrorKind::TimedOut);
  state->remove_writer_user();  // returns although the writer cannot finish
  EXPECT_FALSE(state->writer_running());
  // Written directly by the caller while the earlier line is still held, so the two may land in
  // either order and the checks below only search for them.
  logger_for(state).log(Level::Info, "test", "after");

  gate.release();
  std::weak_ptr<FileLoggerState> watch = state;
  // The test's own reference has to go first, or watch would never expire and the loop would not
  // end. Waiting for the expiry also keeps gate and ring_ alive for as long as the writer holds
  // the state.
  state.reset();
  while (!watch.expired()) {
    std::this_thread::yield();  // the abandoned writer ends by itself once it can write
  }
  const std::string text = read_file(live());
  EXPECT_NE(text.find(kHeader + "stuck\n"), std::string::npos);
  EXPECT_NE(text.find(kHeader + "after\n"), std::string::npos);
}

// Each fault hits standard error twice, once from the calling thread and once from the writer, and
// the file must hold both lines every time.
TEST_F(FileLoggerTest, BrokenStandardErrorNeverCostsTheFileItsLines) {
  enum class Fault { ClosedPipe, ClosedDescriptor, FullPipe };
  for (const Fault fault : {Fault::ClosedPipe, Fault::ClosedDescriptor, Fault::FullPipe}) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    int fd = pipe_fds[1];
    if (fault == Fault::ClosedPipe) {
      ::close(pipe_fds[0]);
      // -1 marks an end as closed, so the cleanup at the bottom does not close the same number
      // twice.
      pipe_fds[0] = -1;
    } else if (fault == Fault::ClosedDescriptor) {
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      pipe_fds[0] = pipe_fds[1] = -1;
    } else {
      // Fill the pipe, then leave it blocking with nobody reading.
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      // In non-blocking mode the write fails once the pipe is full, which ends the loop. Clearing
      // the flag afterwards gives the logger a descriptor on which a plain write would wait
      // forever.
      const std::string chunk(4096, 'x');
      while (::write(fd, chunk.data(), chunk.size()) > 0) {
      }
      ::fcntl(fd, F_SETFL, 0);
    }
    fs::remove_all(logs_);
    // make_state() keeps this descriptor because it is not 2. The short timeout bounds what the
    // full pipe can cost each line.
    auto state = make_state(LogConfig::in_folder(logs_, "Kestrane"),
                            {.stderr_fd = fd, .stderr_timeout = std::chrono::milliseconds(10)});
    auto logger = logger_for(state);
    logger.log(Level::Info, "test", "direct");
    state->add_writer_user();
    logger.log(Level::Info, "test", "queued");
    EXPECT_TRUE(state->flush_pending().has_value());
    state->remove_writer_user();

    EXPECT_EQ(read_file(live()), kHeader + "direct\n" + kHeader + "queued\n") << static_cast<int>(fault);
    sigset_t pending;
    ::sigpending(&pending);
    // A write to a pipe without a reader raises SIGPIPE. Delivered, it would by default have ended
    // the test program; held back but not consumed, it would show up here.
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
    for (int end : pipe_fds) {
      if (end >= 0) ::close(end);
    }
  }
}

TEST_F(FileLoggerTest, CollectsTheLiveFileThenArchivesWithinTheLimits) {
  fs::create_directories(logs_);
  const std::map<std::string, std::pair<std::size_t, std::int64_t>> archives = {
      {"Kestrane 20240103_000000_000.log", {50, 3000}},  // newest
      {"Kestrane 20240102_000000_000.log", {500, 2000}},
      {"Kestrane 20240101_000000_000.log", {20, 1000}},  // oldest
  };
  for (const auto& [name, info] : archives) {
    write_file(logs_ / name, std::string(info.first, 'a'));
    // Times agree with the dates in the names, while the sizes of 50, 500 and 20 bytes are chosen
    // for the byte limit below.
    set_mtime(logs_ / name, info.second);
  }
  write_file(logs_ / "Kestrane Pro 20240104_000000_000.log", "other product");
  // Has an archive's name with the latest date but is a link, so it must not be collected.
  fs::create_symlink(root_ / "stderr.txt", logs_ / "Kestrane 20240105_000000_000.log");

  auto state = make_state(LogConfig::in_folder(logs_, "Kestrane"));
  logger_for(state).log(Level::Info, "test", "x");
  const fs::path live_path = *state->live_path();
  const std::uint64_t live_size = fs::file_size(live_path);
  const fs::path newest = logs_ / "Kestrane 20240103_000000_000.log";
  const fs::path middle = logs_ / "Kestrane 20240102_000000_000.log";
  const fs::path oldest = logs_ / "Kestrane 20240101_000000_000.log";

  struct Case {
    std::uint32_t max_files;
    std::uint64_t max_bytes;
    std::vector<fs::path> expected;
  };
  // The live file comes back even with a limit of zero files or one byte, and it counts towards
  // max_files. With live_size + 70 bytes the newest (50) fits, the middle one (500) is skipped
  // without ending the search, and the oldest (20) fills the rest exactly.
  const Case cases[] = {
      {30, 5'242'880, {live_path, newest, middle, oldest}},
      {0, 5'242'880, {live_path}},
      {2, 5'242'880, {live_path, newest}},
      {30, live_size + 50 + 20, {live_path, newest, oldest}},
      {30, 1, {live_path}},
  };
  for (const auto& c : cases) {
    const auto collected = state->collect_recent(c.max_files, c.max_bytes);
    ASSERT_TRUE(collected.has_value()) << collected.error().display();
    EXPECT_EQ(*collected, c.expected) << c.max_files << " " << c.max_bytes;
  }
}

// With no variable set there is no folder to derive. That is not an error for the logger: lines
// still reach standard error and a flush succeeds, while collecting files reports the lack of one.
TEST_F(FileLoggerTest, WithoutAFolderLinesGoToStandardErrorOnly) {
  auto state = make_state(LogConfig::default_folder("Kestrane"),
                          {.environment = [](const char*) { return std::optional<std::string>(); }});
  auto logger = logger_for(state);
  logger.log(Level::Warn, "test", "nowhere to go");
  EXPECT_EQ(captured_stderr(), "[2024-05-01T09:30:12Z WARN  test] nowhere to go\n");
  EXPECT_EQ(state->live_path(), std::nullopt);
  EXPECT_EQ(state->collect_recent(30, 5'242'880).error().display(), "tesk_log is not writing to a log file");
  EXPECT_TRUE(state->flush_pending().has_value());
}

}  // namespace
}  // namespace tesk_log
