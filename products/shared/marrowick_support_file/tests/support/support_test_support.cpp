/*
 * Builds the folders and environment each test starts from, and writes files of a chosen text,
 * size and age. SetUp must run before use_report_override, which needs reports_ to be filled in.
 */
#include "support_test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace marrowick_support_file::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void write_sized(const fs::path& path, std::uint64_t size, char fill) {
  write_file(path, std::string(static_cast<std::size_t>(size), fill));
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  // The first entry is the access time and the second the modification time. The flag below makes
  // a symbolic link change its own times and not its target's.
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void SupportFolderTest::SetUp() {
  // Without this check a failed enter would let SetUp go on with unusable paths.
  ASSERT_NO_FATAL_FAILURE(temp_.enter("marrowick_support"));
  root_ = temp_.root();
  home_ = temp_.home();
  reports_ = root_ / "reports";
  fs::create_directories(reports_);
  override_env_.emplace(kOverrideVariable);
  tz_env_.emplace("TZ");
  override_env_->unset();
  tz_env_->set("UTC");
  ::tzset();
}

void SupportFolderTest::TearDown() {
  // Both variables are released before tzset, which reads TZ again.
  override_env_.reset();
  tz_env_.reset();
  ::tzset();
  temp_.leave();
}

void SupportFolderTest::use_report_override() const { ::setenv(kOverrideVariable, reports_.c_str(), 1); }

}  // namespace marrowick_support_file::testing
