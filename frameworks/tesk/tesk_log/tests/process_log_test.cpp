// The process-wide log, exercised in a fresh process per test (death-test style), so that
// its once-per-process installation does not depend on the order of tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/log_test_support.hpp"
#include "tesk_log/file_logger.hpp"
#include "tesk_log/rt.hpp"
#include "tesk_log/rt_ring.hpp"

namespace fs = std::filesystem;

namespace tesk_log {
namespace {

// Stands in for the gtest assertions inside a child process, whose recorded failures would not
// reach the parent. A failed check names itself on standard error and ends the child with status
// 1, which EXPECT_EXIT sees as the wrong exit code. The loop form makes it a single statement.
#define CHILD_CHECK(condition)                                           \
  do {                                                                   \
    if (!(condition)) {                                                  \
      std::fprintf(stderr, "check failed: %s line %d\n", #condition, __LINE__); \
      std::_Exit(1);                                                     \
    }                                                                    \
  } while (0)

class ProcessLogTest : public testing::LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    // The "threadsafe" style starts the test program anew for the child, which runs the test from
    // its beginning, this SetUp included. The default style only forks, so the child would inherit
    // a log already installed in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// Only the first installation counts: the second, with another configuration, returns the same
// state. Four lines must reach the file, since the filtered Debug record and the real-time record
// sent before the writer hold are both missing. The kept real-time record has seq=0, so the
// refused one took no number.
TEST_F(ProcessLogTest, InstalledLogFiltersWritesAndTakesRealTimeRecordsOnlyWithAWriter) {
  // Environment and installed log change in the child alone. It reaches status 0 only after its
  // last check, so an early end cannot pass for success.
  const fs::path logs = logs_;
  EXPECT_EXIT(
      {
        ::setenv(kLogDirVariable, logs.c_str(), 1);
        ::unsetenv(kLogFilterVariable);
        ::unsetenv(kLogStyleVariable);
        CHILD_CHECK(!log_level_enabled(Level::Error, "t"));  // nothing before installation
        CHILD_CHECK(flush_pending_logs_blocking().has_value());

        auto state = install_file_logger(LogConfig::default_folder("Kestrane"));
        CHILD_CHECK(state != nullptr);
        CHILD_CHECK(install_file_logger(LogConfig::disabled()) == state);
        CHILD_CHECK(log_level_enabled(Level::Info, "t") && !log_level_enabled(Level::Debug, "t"));
        TESK_LOG_INFO("process::test", "installed {}", 1);
        TESK_LOG_DEBUG("process::test", "filtered {}", 2);
        log_always(Level::Debug, "process::test", "quirk noticed");

        CHILD_CHECK(!rt_log_enabled(Level::Error, "rt"));
        write_rt_log(Level::Error, "rt", "dropped {}", 1);
        CHILD_CHECK(rt_log_ring()->write_counter() == 0);

        auto hold = take_writer_hold(state);
        CHILD_CHECK(rt_log_enabled(Level::Info, "rt") && !rt_log_enabled(Level::Debug, "rt"));
        TESK_LOG_WARN("process::test", "queued");
        CHILD_CHECK(flush_pending_logs_blocking().has_value());
        write_rt_log(Level::Warn, "rt", "kept {}", 2);
        CHILD_CHECK(flush_pending_logs_blocking().has_value());
        release_writer_hold(std::move(hold));
        CHILD_CHECK(!rt_log_enabled(Level::Error, "rt"));

        const auto files = collect_recent_log_files(30, 5'242'880);
        CHILD_CHECK(files.has_value() && files->size() == 1);
        const auto lines = testing::read_lines(files->front());
        CHILD_CHECK(lines.size() == 4);
        CHILD_CHECK(lines[0].ends_with(" INFO  process::test] installed 1"));
        CHILD_CHECK(lines[1].ends_with(" DEBUG process::test] quirk noticed"));
        CHILD_CHECK(lines[2].ends_with(" WARN  process::test] queued"));
        CHILD_CHECK(lines[3].ends_with(" WARN rt] [rt] seq=0 kept 2"));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// An empty variable is not the same as an unset one: it admits Error and nothing lower. With file
// logging disabled there is still a state, and the filter still answers, but collecting files
// fails because there is none.
TEST_F(ProcessLogTest, EmptyFilterAdmitsErrorsOnly) {
  EXPECT_EXIT(
      {
        ::setenv(kLogFilterVariable, "", 1);
        auto state = install_file_logger(LogConfig::disabled());
        CHILD_CHECK(state != nullptr);
        CHILD_CHECK(log_level_enabled(Level::Error, "a") && !log_level_enabled(Level::Warn, "a"));
        CHILD_CHECK(!collect_recent_log_files(30, 5'242'880).has_value());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk_log
