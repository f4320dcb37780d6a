/*
 * Exercises a mutex that becomes poisoned when an exception unwinds its holder, from plain access
 * through poisoning and clearing to a non-blocking attempt. Each test builds its own mutex, so no
 * state passes between them. Both lock() and try_lock() return either a guard or an error.
 */
#include "kalvor_sync/poisonable_mutex.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(PoisonableMutex, GuardGivesAccessAndReleases) {
  kalvor_sync::PoisonableMutex<int> mutex{"counter lock", 1};
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    **guard += 41;
  }
  // The inner block has ended the first guard's life, so this thread can lock again; 1 + 41 = 42
  // shows that the write reached the guarded value.
  EXPECT_EQ(**mutex.lock(), 42);
}

TEST(PoisonableMutex, UnwindingHolderPoisonsAndErrorNamesTheLock) {
  kalvor_sync::PoisonableMutex<int> mutex{"CoreDevice mutex"};
  // The guard dies during unwinding, before the macro catches the exception.
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(mutex.is_poisoned());
  auto again = mutex.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "CoreDevice mutex poisoned");
  auto tried = mutex.try_lock();
  ASSERT_FALSE(tried.has_value());
  EXPECT_EQ(tried.error().kind, kalvor_sync::TryLockFailure::Poisoned);
  // The lock itself is free: a caller that goes on can still take it.
  { auto forced = mutex.lock_ignoring_poison(); }
  mutex.clear_poison();
  EXPECT_TRUE(mutex.lock().has_value());
}

TEST(PoisonableMutex, NormalReleaseInsideCatchDoesNotPoison) {
  kalvor_sync::PoisonableMutex<> mutex{"quiet lock"};
  try {
    throw std::runtime_error("unrelated");
  } catch (...) {
    auto guard = mutex.lock();  // taken and released while an exception is handled, not unwinding
  }
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonableMutex, TryLockReportsBusyFromAnotherThread) {
  kalvor_sync::PoisonableMutex<> mutex{"processor lock"};
  auto held = mutex.lock();
  ASSERT_TRUE(held.has_value());
  // The guard in held outlives join(), so the other thread meets a taken lock.
  std::thread other([&] {
    auto tried = mutex.try_lock();
    ASSERT_FALSE(tried.has_value());
    EXPECT_EQ(tried.error().kind, kalvor_sync::TryLockFailure::WouldBlock);
  });
  other.join();
}

}  // namespace
