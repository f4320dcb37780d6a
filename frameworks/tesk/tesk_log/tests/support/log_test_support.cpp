/*
 * Gives each test its own folder tree and points HOME and TMPDIR into it, so code that looks those
 * up stays out of the user's real folders. SetUp builds the tree, saves the old values and opens
 * the stderr file; TearDown closes it, restores the variables and deletes the tree. The
 * environment is shared by the whole process, so these tests must not run on parallel threads.
 */
#include "support/log_test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace tesk_log::testing {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A missing or empty file both give an empty string.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  // A final newline adds no extra entry: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::chrono::system_clock::time_point fixed_time() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1714555812345LL));
}

void LogFolderTest::SetUp() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp overwrites the X characters in place, so the string must be writable and afterwards
  // holds the real folder name.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tesk_log_test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  // Only the path is set here; the folder does not exist yet.
  logs_ = root_ / "logs";
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "tmp");
  if (const char* home = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = home;
  }
  if (const char* tmp = std::getenv("TMPDIR")) {
    had_tmpdir_ = true;
    old_tmpdir_ = tmp;
  }
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  stderr_path_ = root_ / "stderr.txt";
  stderr_fd_ = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(stderr_fd_, 0);
}

void LogFolderTest::TearDown() {
  if (stderr_fd_ >= 0) {
    ::close(stderr_fd_);
  }
  had_home_ ? (void)::setenv("HOME", old_home_.c_str(), 1) : (void)::unsetenv("HOME");
  had_tmpdir_ ? (void)::setenv("TMPDIR", old_tmpdir_.c_str(), 1) : (void)::unsetenv("TMPDIR");
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

}  // namespace tesk_log::testing
