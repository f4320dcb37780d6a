/*
 * Counts allocations by replacing the global operator new and delete, and passes real-time scopes
 * on to the sanitizer runtime when it is linked. The new operators end in counted_alloc, which
 * raises a thread-local count while that thread is armed; AllocationCounter arms the thread and
 * reports the growth since its start. As this state is per thread, it needs no lock.
 */
#include "kalvor_rt_check/realtime.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

// Present only when the real-time sanitizer runtime is linked in.
extern "C" {
// A weak symbol without a definition has a null address, so the program links without the
// sanitizer and each call needs a null test first.
void __rtsan_realtime_enter() __attribute__((weak));
void __rtsan_realtime_exit() __attribute__((weak));
}

namespace kalvor_rt_check {
namespace {

thread_local std::uint64_t t_allocations = 0;
thread_local bool t_armed = false;

void* counted_alloc(std::size_t size, std::size_t align) {
  if (t_armed) ++t_allocations;
  // malloc(0) may return null, which operator new would take for a failure.
  if (size == 0) size = 1;
  void* p = nullptr;
  // The forms without an alignment pass 0 and so take the malloc path.
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, align, size) != 0) {
    p = nullptr;
  }
  return p;
}

}  // namespace

bool realtime_sanitizer_active() noexcept { return __rtsan_realtime_enter != nullptr; }

ScopedRealtime::ScopedRealtime() noexcept {
  if (__rtsan_realtime_enter != nullptr) __rtsan_realtime_enter();
}
ScopedRealtime::~ScopedRealtime() {
  if (__rtsan_realtime_exit != nullptr) __rtsan_realtime_exit();
}

// Keeps the earlier armed state, so that the end of an inner counter leaves an outer one counting.
// Counters must therefore end in reverse order, on the thread that made them.
AllocationCounter::AllocationCounter() noexcept : start_(t_allocations), was_armed_(t_armed) { t_armed = true; }
AllocationCounter::~AllocationCounter() { t_armed = was_armed_; }
std::uint64_t AllocationCounter::count() const noexcept { return t_allocations - start_; }

}  // namespace kalvor_rt_check

// The replaced global allocation functions; they live in this object file so that every
// program that uses the counter gets them, exported so that shared libraries use them too.
#define KALVOR_RT_EXPORT __attribute__((visibility("default")))
KALVOR_RT_EXPORT void* operator new(std::size_t size) {
  if (void* p = kalvor_rt_check::counted_alloc(size, 0)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array is counted once.
KALVOR_RT_EXPORT void* operator new[](std::size_t size) { return ::operator new(size); }
KALVOR_RT_EXPORT void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = kalvor_rt_check::counted_alloc(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
KALVOR_RT_EXPORT void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
KALVOR_RT_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return kalvor_rt_check::counted_alloc(size, 0); }
KALVOR_RT_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return kalvor_rt_check::counted_alloc(size, 0); }
// free accepts memory from both malloc and posix_memalign, so all delete forms can be the same.
KALVOR_RT_EXPORT void operator delete(void* p) noexcept { std::free(p); }
KALVOR_RT_EXPORT void operator delete[](void* p) noexcept { std::free(p); }
KALVOR_RT_EXPORT void operator delete(void* p, std::size_t) noexcept { std::free(p); }
KALVOR_RT_EXPORT void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
KALVOR_RT_EXPORT void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
KALVOR_RT_EXPORT void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
KALVOR_RT_EXPORT void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
KALVOR_RT_EXPORT void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
