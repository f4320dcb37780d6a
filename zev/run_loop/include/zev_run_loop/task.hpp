// The one coroutine type of the GUI side, and what it can await.
//
// A `Task<T>` is a lazily started coroutine producing a T (or void). Nothing runs until the
// run loop drives it: `RunLoopLocal::spawn` runs a `Task<void>` in the background on the
// run-loop thread, `RunLoopLocal::block_on` drives one to completion while the run loop's own
// work goes on, and `post_and_block_on_run_loop` does the same for another thread. Inside a
// task, `co_await` accepts exactly two kinds of thing:
//
//   - another `Task<U>`: it runs at once, inline, and its result (or exception) comes back;
//   - any `kalvor_sync::Wakeable` (a worker-pool job handle, a `OneShotReceiver`, `sleep_for`):
//     the task suspends, and the source's waker posts the task's resumption to the run loop,
//     so a coroutine always resumes on the run-loop thread, whichever thread finished the
//     work.
//
//     zev_run_loop::Task<std::size_t> count_presets() {
//       auto presets = co_await kalvor_worker_pool::spawn_worker_job([] { return read_presets(); });
//       co_return presets ? presets->size() : 0;    // on a worker above, back on the GUI here
//     }
//     local->spawn([]() -> zev_run_loop::Task<> {
//       show_count(co_await count_presets());
//     });
//
// Lambdas that are coroutines: hand the lambda itself to `spawn`/`block_on` (or wrap it with
// `make_task`), not the result of calling it; the lambda is then kept alive, with its
// captures, for as long as the task runs.
#pragma once

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kalvor_sync/wakeable.hpp"

namespace zev_run_loop {

template <class T = void>
class Task;

// What resumes a suspended task: a spawned `RunLoopTask` or a `block_on`. Called from any
// thread; arranges for `handle` to be resumed on the run-loop thread.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual void schedule_resume(std::coroutine_handle<> handle) = 0;
};

namespace detail {

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<Task<T>> : std::true_type {};

// A waker that resumes one suspension point once, however often it is called.
inline std::function<void()> make_waker(std::shared_ptr<Driver> driver, std::coroutine_handle<> handle) {
  struct Token {
    std::shared_ptr<Driver> driver;
    std::coroutine_handle<> handle;
    std::atomic<bool> fired{false};
  };
  auto token = std::make_shared<Token>(std::move(driver), handle);
  return [token] {
    if (!token->fired.exchange(true) && token->driver) {
      token->driver->schedule_resume(token->handle);
    }
  };
}

template <class W>
class WakeableAwaiter {
 public:
  WakeableAwaiter(W source, std::weak_ptr<Driver> driver) : source_(std::move(source)), driver_(std::move(driver)) {}
  bool await_ready() { return static_cast<bool>(source_.is_ready()); }
  void await_suspend(std::coroutine_handle<> handle) { source_.set_waker(make_waker(driver_.lock(), handle)); }
  decltype(auto) await_resume() { return source_.take(); }

 private:
  W source_;
  std::weak_ptr<Driver> driver_;
};

template <class U>
class TaskAwaiter;

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::weak_ptr<Driver> driver;
  std::exception_ptr exception;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      auto next = self.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }

  template <class U>
  TaskAwaiter<U> await_transform(Task<U>&& task);

  template <class W>
    requires(!is_task<std::remove_cvref_t<W>>::value && kalvor_sync::Wakeable<std::remove_cvref_t<W>> &&
             !std::is_lvalue_reference_v<W>)
  WakeableAwaiter<std::remove_cvref_t<W>> await_transform(W&& source) {
    return WakeableAwaiter<std::remove_cvref_t<W>>(std::move(source), driver);
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class V>
    requires std::convertible_to<V&&, T>
  void return_value(V&& v) {
    value.emplace(std::forward<V>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }
  bool done() const noexcept { return handle_ && handle_.done(); }
  std::coroutine_handle<promise_type> handle() const noexcept { return handle_; }

  // Destroys the coroutine (and every task it is awaiting) wherever it is suspended.
  void reset() noexcept {
    if (handle_) {
      std::exchange(handle_, {}).destroy();
    }
  }

  // The result of a finished task; rethrows what escaped the coroutine.
  T take_result() {
    auto& promise = handle_.promise();
    if (promise.exception) {
      std::rethrow_exception(promise.exception);
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(*promise.value);
    }
  }

 private:
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

template <class U>
class TaskAwaiter {
 public:
  TaskAwaiter(Task<U> task, std::weak_ptr<Driver> driver) : task_(std::move(task)), driver_(std::move(driver)) {}
  bool await_ready() const noexcept { return !task_ || task_.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept {
    auto& promise = task_.handle().promise();
    promise.continuation = parent;
    promise.driver = driver_;
    return task_.handle();
  }
  U await_resume() { return task_.take_result(); }

 private:
  Task<U> task_;
  std::weak_ptr<Driver> driver_;
};

template <class U>
TaskAwaiter<U> PromiseBase::await_transform(Task<U>&& task) {
  return TaskAwaiter<U>(std::move(task), driver);
}

template <class F>
auto own_and_run(F f) -> Task<typename std::invoke_result_t<F&>::value_type> {
  co_return co_await f();
}

}  // namespace detail

// Wraps a callable that returns a Task into a Task that keeps the callable (and so a
// lambda's captures) alive while it runs.
template <class F>
  requires detail::is_task<std::invoke_result_t<std::decay_t<F>&>>::value
auto make_task(F&& f) {
  return detail::own_and_run(std::decay_t<F>(std::forward<F>(f)));
}

// A one-shot channel: one value from any thread to one awaiting task. The receiver is a
// `kalvor_sync::Wakeable`; awaiting it yields the value, or nothing when the sender was
// dropped without sending.
template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool closed = false;
  std::function<void()> waker;

  void finish(std::optional<T> v) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      if (closed) {
        return;
      }
      closed = true;
      value = std::move(v);
      wake = std::move(waker);
    }
    if (wake) {
      wake();
    }
  }
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  void send(T value) {
    if (auto state = std::exchange(state_, nullptr)) {
      state->finish(std::move(value));
    }
  }

 private:
  void close() {
    if (auto state = std::exchange(state_, nullptr)) {
      state->finish(std::nullopt);
    }
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  void set_waker(std::function<void()> waker) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->closed) {
        state_->waker = std::move(waker);
        return;
      }
    }
    waker();
  }
  std::optional<T> take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace zev_run_loop
