#include "support_test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace marrowick_support_file::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void write_sized(const fs::path& path, std::uint64_t size, char fill) {
  write_file(path, std::string(static_cast<std::size_t>(size), fill));
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

namespace {
void save(const char* name, std::optional<std::string>& slot) {
  if (const char* value = std::getenv(name)) slot = value;
}
void restore(const char* name, const std::optional<std::string>& slot) {
  if (slot) {
    ::setenv(name, slot->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}
}  // namespace

void SupportFolderTest::SetUp() {
  char pattern[] = "/tmp/marrowick_support_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  root_ = pattern;
  home_ = root_ / "home";
  reports_ = root_ / "reports";
  fs::create_directories(home_);
  fs::create_directories(root_ / "tmp");
  fs::create_directories(reports_);
  save("HOME", old_home_);
  save("TMPDIR", old_tmpdir_);
  save(kOverrideVariable, old_override_);
  save("TZ", old_tz_);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  ::unsetenv(kOverrideVariable);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

void SupportFolderTest::TearDown() {
  restore("HOME", old_home_);
  restore("TMPDIR", old_tmpdir_);
  restore(kOverrideVariable, old_override_);
  restore("TZ", old_tz_);
  ::tzset();
  fs::remove_all(root_);
}

void SupportFolderTest::use_report_override() const { ::setenv(kOverrideVariable, reports_.c_str(), 1); }

}  // namespace marrowick_support_file::testing
