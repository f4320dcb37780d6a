// Waiting for work that can only run on the run-loop thread.
//
// `post_and_block_on_run_loop` runs a task on the run-loop thread and returns its result, from
// any thread, without ever deadlocking the run-loop thread:
//   - on the run-loop thread it drives the task with `RunLoopLocal::block_on`;
//   - on any other thread it posts the task and sleeps on a `BlockingVariable` until the
//     result arrives, the run loop ends (`NotInitialized`) or the time bound passes
//     (`TimedOut`; the result, if it comes later, is dropped).
//
//     auto shown = zev_run_loop::post_and_block_on_run_loop([session]() -> zev_run_loop::Task<bool> {
//       co_return session->show();
//     });
//     if (!shown) TESK_LOG_ERROR("...", "show failed: {}", shown.error());
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "tesk_log/log.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace zev_run_loop {

// The bound of GUI-thread waits: long enough for any show or visibility switch, short enough
// that a stuck GUI thread is reported instead of hanging the caller.
inline constexpr Duration kGuiWaitTimeout = std::chrono::seconds(5);

// A slot one thread fills while another waits for it.
template <class T>
class BlockingVariable {
 public:
  static std::shared_ptr<BlockingVariable> create() { return std::make_shared<BlockingVariable>(); }

  // Stores `value` (replacing one not yet taken) and wakes every waiter.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      value_.emplace(std::move(value));
    }
    ready_.notify_all();
  }

  // Waits until a value is there and takes it out.
  T get_blocking() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return value_.has_value(); });
    return take(lock);
  }

  // As `get_blocking`, giving up (empty) after `timeout`.
  std::optional<T> get_blocking_for(Duration timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return value_.has_value(); })) {
      return std::nullopt;
    }
    return take(lock);
  }

 private:
  T take(std::unique_lock<std::mutex>&) {
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

namespace detail {

// What a posted wait hands back: the result, or what escaped the work (rethrown to the
// waiter).
template <class T>
using Delivery = std::variant<std::expected<T, WaitError>, std::exception_ptr>;

// Makes sure exactly one outcome reaches the waiter: the work's result, `NotInitialized` at
// shutdown or when the work is discarded unrun, or nothing after the waiter gave up.
template <class T>
class CompletionGuard final : public ShutdownHook {
 public:
  CompletionGuard(std::shared_ptr<BlockingVariable<Delivery<T>>> variable, std::shared_ptr<std::atomic<bool>> done)
      : variable_(std::move(variable)), done_(std::move(done)) {}
  ~CompletionGuard() override { deliver(std::unexpected(WaitError::NotInitialized)); }
  void on_shutdown() override { deliver(std::unexpected(WaitError::NotInitialized)); }

  void deliver(Delivery<T> outcome) {
    if (!done_->exchange(true)) {
      variable_->set(std::move(outcome));
    }
  }

 private:
  std::shared_ptr<BlockingVariable<Delivery<T>>> variable_;
  std::shared_ptr<std::atomic<bool>> done_;
};

template <class T>
Task<void> deliver_when_done(Task<T> work, std::shared_ptr<CompletionGuard<T>> guard) {
  Delivery<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      outcome = std::expected<void, WaitError>();
    } else {
      outcome = std::expected<T, WaitError>(co_await std::move(work));
    }
  } catch (...) {
    outcome = std::current_exception();
  }
  guard->deliver(std::move(outcome));
}

template <class T>
void run_posted_wait(Task<T> work, std::shared_ptr<CompletionGuard<T>> guard, Duration timeout) {
  auto local = RunLoop::current_local();
  if (!local) {
    guard->deliver(std::unexpected(to_wait_error(local.error())));
    return;
  }
  if (RunLoop::in_block_on()) {
    // This closure runs inside another wait's slice, where a second block_on is refused:
    // run the work as a task of its own, which that slice goes on driving.
    TESK_LOG_DEBUG(kLogTarget, "posted wait runs as a task: the run loop thread is inside block_on");
    (*local)->spawn(deliver_when_done(std::move(work), guard));
    return;
  }
  try {
    guard->deliver((*local)->block_on(std::move(work), timeout));
  } catch (...) {
    guard->deliver(std::current_exception());
  }
}

template <class T>
std::expected<T, WaitError> unpack(Delivery<T> delivery) {
  if (auto* failure = std::get_if<std::exception_ptr>(&delivery)) {
    std::rethrow_exception(*failure);
  }
  return std::move(std::get<0>(delivery));
}

}  // namespace detail

// Runs `work` on the run-loop thread and returns its result, from any thread, within
// `timeout`. Rethrows what escaped the work.
template <class T>
std::expected<T, WaitError> post_and_block_on_run_loop(Task<T> work, Duration timeout = kGuiWaitTimeout) {
  if (RunLoop::is_run_loop_thread()) {
    auto local = RunLoop::current_local();
    if (!local) {
      return std::unexpected(to_wait_error(local.error()));
    }
    return (*local)->block_on(std::move(work), timeout);
  }
  auto sender = RunLoop::sender();
  if (!sender) {
    return std::unexpected(WaitError::NotInitialized);
  }
  auto variable = BlockingVariable<detail::Delivery<T>>::create();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto guard = std::make_shared<detail::CompletionGuard<T>>(variable, done);
  RunLoop::register_shutdown_hook(guard);
  const bool sent = sender->send([work = std::move(work), guard = std::move(guard), timeout]() mutable {
    detail::run_posted_wait(std::move(work), std::move(guard), timeout);
  });
  if (!sent) {
    return std::unexpected(WaitError::NotInitialized);
  }
  if (auto delivery = variable->get_blocking_for(timeout)) {
    return detail::unpack<T>(std::move(*delivery));
  }
  if (!done->exchange(true)) {
    TESK_LOG_ERROR(kLogTarget, "gave up waiting for the run loop thread after {} ms",
                   std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    return std::unexpected(WaitError::TimedOut);
  }
  // The outcome was being delivered just as the time ran out: it is there in a moment.
  return detail::unpack<T>(variable->get_blocking());
}

// The same for a callable that returns a Task (kept alive while the task runs).
template <class F>
  requires detail::is_task<std::invoke_result_t<std::decay_t<F>&>>::value
auto post_and_block_on_run_loop(F&& make, Duration timeout = kGuiWaitTimeout) {
  return post_and_block_on_run_loop(make_task(std::forward<F>(make)), timeout);
}

}  // namespace zev_run_loop
