// A minimal single-threaded executor and coroutine task for awaiting Wakeables in tests,
// standing in for the GUI run loop: wakers post the task's resumption to the executor's
// queue, and the test thread runs the queue.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "kalvor_sync/wakeable.hpp"

namespace kalvor_worker_pool::testing {

class TestExecutor {
 public:
  void post(std::function<void()> step) {
    // Notified under the lock: the executor may be gone as soon as the step has run.
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    ready_.notify_one();
  }

  // Runs posted steps on this thread until `done` holds.
  template <class Done>
  void run_until(Done done) {
    while (!done()) {
      std::function<void()> step;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !steps_.empty(); });
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      step();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> steps_;
};

// A fire-and-forget coroutine that runs on a TestExecutor.
struct TestTask {
  struct promise_type {
    TestTask get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

// Awaits any Wakeable by posting the resumption to the executor.
template <kalvor_sync::Wakeable W>
struct Awaiting {
  TestExecutor& executor;
  W source;
  bool await_ready() { return source.is_ready(); }
  void await_suspend(std::coroutine_handle<> handle) {
    source.set_waker([this, handle] { executor.post([handle] { handle.resume(); }); });
  }
  auto await_resume() { return source.take(); }
};

template <kalvor_sync::Wakeable W>
Awaiting<W> on(TestExecutor& executor, W&& source) {
  return Awaiting<W>{executor, std::forward<W>(source)};
}

// Waits on this thread for a Wakeable's result (for tests only).
template <kalvor_sync::Wakeable W>
auto wait_for_result(W& source) {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  source.set_waker([&] {
    std::lock_guard lock(mutex);
    woken = true;
    cv.notify_one();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return woken; });
  return source.take();
}

}  // namespace kalvor_worker_pool::testing
