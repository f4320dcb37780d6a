// Checks for code that runs on the host's audio thread, for tests only.
//
// `ScopedRealtime` marks the calling thread as real-time for its lifetime: in test programs
// built with `kalvor_rt_test()` (CMake), the real-time sanitizer runtime then stops the
// program with a report on any allocation, lock or system call. Elsewhere it does nothing.
// `AllocationCounter` counts the calling thread's allocations through the global operator
// new while it lives (linking this library replaces operator new; never link it into the
// product).
//
//     kalvor_rt_check::AllocationCounter allocations;
//     {
//       kalvor_rt_check::ScopedRealtime realtime;
//       processor.process(block);
//     }
//     EXPECT_EQ(allocations.count(), 0U);
#pragma once

#include <cstdint>

namespace kalvor_rt_check {

// Whether the real-time sanitizer runtime is linked into this program.
bool realtime_sanitizer_active() noexcept;

class ScopedRealtime {
 public:
  ScopedRealtime() noexcept;
  ~ScopedRealtime();
  ScopedRealtime(const ScopedRealtime&) = delete;
  ScopedRealtime& operator=(const ScopedRealtime&) = delete;
};

class AllocationCounter {
 public:
  AllocationCounter() noexcept;
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  // Allocations made by this thread since construction.
  std::uint64_t count() const noexcept;

 private:
  std::uint64_t start_;
  bool was_armed_;
};

}  // namespace kalvor_rt_check
