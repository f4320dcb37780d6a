// Helpers for the file-log tests: a private HOME and TMPDIR per test, a file that stands
// in for standard error, a fixed clock and file reading.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tesk_log::testing {

std::string read_file(const std::filesystem::path& path);
std::vector<std::string> read_lines(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view text);
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);

// 2024-05-01T09:30:12.345Z
std::chrono::system_clock::time_point fixed_time();

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root_;
  std::filesystem::path logs_;
  std::filesystem::path stderr_path_;
  int stderr_fd_ = -1;

  std::string captured_stderr() const { return read_file(stderr_path_); }

 private:
  std::string old_home_;
  std::string old_tmpdir_;
  bool had_home_ = false;
  bool had_tmpdir_ = false;
};

}  // namespace tesk_log::testing
