/*
 * Checks that nested allocation counters each see their own span, and that a real-time scope lets
 * arithmetic pass but stops an allocation.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kalvor_rt_check/realtime.hpp"

namespace {

TEST(AllocationCounter, CountsThisThreadsAllocationsWhileAlive) {
  kalvor_rt_check::AllocationCounter outer;
  auto a = std::make_unique<int>(1);
  {
    kalvor_rt_check::AllocationCounter inner;
    std::vector<int> v(100);
    EXPECT_EQ(inner.count(), 1U);
    v.reserve(50);  // within capacity
    EXPECT_EQ(inner.count(), 1U);
  }
  // The int and the vector's buffer make 2; the inner counter's end did not disarm this one.
  EXPECT_EQ(outer.count(), 2U);
}

TEST(ScopedRealtime, PlainArithmeticPassesAndAllocationStops) {
  std::vector<double> buffer(64, 1.0);
  {
    kalvor_rt_check::ScopedRealtime realtime;
    double sum = 0.0;
    for (double x : buffer) sum += x;
    buffer[0] = sum;
  }
  EXPECT_EQ(buffer[0], 64.0);
  if (!kalvor_rt_check::realtime_sanitizer_active()) GTEST_SKIP() << "real-time sanitizer not linked in this build";
  // The death test runs its block in a child process, so the stop does not end this program.
  EXPECT_DEATH(
      {
        kalvor_rt_check::ScopedRealtime realtime;
        auto p = std::make_unique<std::vector<int>>(10);
        buffer[1] = static_cast<double>(p->size());
      },
      "Real-time violation");
}

}  // namespace
