#include "platform_os/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform_os {
namespace {

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsOnceWhateverEndsIt) {
  int a = -1;
  {
    UniqueFd holder(open_null());
    a = holder.get();
    ASSERT_TRUE(holder);
    EXPECT_TRUE(is_open(a));
  }
  EXPECT_FALSE(is_open(a)) << "destroyed";

  UniqueFd first(open_null());
  UniqueFd second(open_null());
  const int b = first.get();
  const int c = second.get();
  first = std::move(second);  // the one it held goes, the moved one stays open
  EXPECT_FALSE(is_open(b));
  EXPECT_EQ(first.get(), c);
  EXPECT_FALSE(second.valid());
  EXPECT_TRUE(is_open(c));

  UniqueFd third(std::move(first));
  EXPECT_EQ(third.get(), c);
  EXPECT_EQ(first.get(), -1);
  auto& same = third;
  third = std::move(same);  // moving into itself keeps it
  EXPECT_TRUE(is_open(c));

  const int d = open_null();
  third.reset(d);
  EXPECT_FALSE(is_open(c)) << "reset";
  third.reset(d);  // the same descriptor again is kept, not closed
  EXPECT_TRUE(is_open(d));
  third.reset();
  EXPECT_FALSE(is_open(d));
  EXPECT_FALSE(third);
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpAndCloseReportsItsFailure) {
  UniqueFd holder(open_null());
  const int fd = holder.release();
  EXPECT_FALSE(holder.valid());
  EXPECT_TRUE(is_open(fd));
  holder.reset(fd);
  EXPECT_EQ(holder.close(), 0);
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(holder.close(), 0) << "an empty holder";

  // A descriptor that is not open: the close fails with EBADF, and the holder is empty.
  UniqueFd stale(fd);
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale.valid());
  EXPECT_EQ(UniqueFd(-5).get(), -1) << "any negative number is nothing";
}

}  // namespace
}  // namespace platform_os
