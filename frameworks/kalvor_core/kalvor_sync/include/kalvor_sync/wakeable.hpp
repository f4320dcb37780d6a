// The contract between things that finish later (a worker-pool job, a GUI-thread wait) and
// the coroutine task type that the GUI-thread run loop drives.
//
// A Wakeable result source can be asked whether it is ready, can be given one waker that it
// calls exactly once when the result arrives (at once, on the caller's thread, when it is
// already there), and hands its result over once with take(). The run loop's task type
// awaits any Wakeable by registering a waker that posts the task's resumption to the loop,
// so a coroutine always resumes on its own thread:
//
//     kalvor_worker_pool::JobHandle<Settings> job = pool.spawn([] { return read_settings(); });
//     auto settings = co_await std::move(job);   // inside a zev_run_loop task
#pragma once

#include <concepts>
#include <functional>
#include <utility>

namespace kalvor_sync {

template <class A>
concept Wakeable = requires(A& source, std::function<void()> waker) {
  { source.is_ready() } -> std::convertible_to<bool>;
  source.set_waker(std::move(waker));
  source.take();
};

}  // namespace kalvor_sync
