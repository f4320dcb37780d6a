/*
 * Runs queued jobs on detached threads, started on demand up to a cap and joined by nobody.
 * schedule queues a job and starts a thread only when the queue outnumbers the idle workers;
 * run_worker_loop takes jobs from the front. PoolOwner counts the users of one WorkerPoolShared,
 * whose mutex guards the queue and counters. At zero owners, workers drain the queue, linger and
 * end.
 */
#include "kalvor_worker_pool/worker_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "tesk_log/log.hpp"

namespace kalvor_worker_pool {
namespace detail {

constexpr const char* kLogTarget = "kalvor_worker_pool";

struct WorkerPoolShared {
  explicit WorkerPoolShared(PoolOptions opts) : options(std::move(opts)) {}

  const PoolOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<QueuedJob>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t owners = 0;  // live PoolOwners; none means shut down
};

namespace {

void name_this_thread() {
  // Linux keeps 15 bytes of a thread's name.
  char name[16] = {};
  std::string_view full(kThreadName);
  full.copy(name, sizeof name - 1);
  pthread_setname_np(pthread_self(), name);
}

void run_worker_loop(WorkerPoolShared& shared) {
  name_this_thread();
  std::unique_lock lock(shared.mutex);
  for (;;) {
    while (shared.queue.empty()) {
      ++shared.idle;
      if (shared.owners > 0) {
        shared.wake.wait(lock);
        --shared.idle;
        continue;
      }
      // Shut down: stay a while for a pool taken back, then end.
      const bool woken = shared.wake.wait_for(lock, shared.options.idle_linger,
                                              [&] { return !shared.queue.empty() || shared.owners > 0; });
      --shared.idle;
      // False means the linger ran out with no job and no owner. threads drops under the same
      // lock, so schedule cannot count on a leaving worker.
      if (!woken) {
        --shared.threads;
        return;
      }
    }
    std::unique_ptr<QueuedJob> job = std::move(shared.queue.front());
    shared.queue.pop_front();
    lock.unlock();
    job->run();
    // What the job captured is destroyed outside the mutex and before the next job runs.
    job.reset();
    lock.lock();
  }
}

bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error& error) {
    TESK_LOG_ERROR(kLogTarget, "{}: {}", kSpawnFailedMessage, error.what());
    return false;
  }
}

struct ProcessPool {
  std::mutex mutex;
  std::weak_ptr<PoolOwner> current;
  std::weak_ptr<WorkerPoolShared> lingering;
};

// Never destroyed: detached workers and late callers may outlive static destruction.
ProcessPool& process_pool() {
  static ProcessPool* pool = new ProcessPool;
  return *pool;
}

}  // namespace

PoolOwner::PoolOwner(std::shared_ptr<WorkerPoolShared> shared) : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  // A count, not a flag: Pool::shared may add a new owner before the old one's destructor gets the
  // mutex, giving 1, 2, 1 and no shutdown.
  ++shared_->owners;
}

PoolOwner::~PoolOwner() {
  std::lock_guard lock(shared_->mutex);
  if (--shared_->owners == 0) {
    // Nobody is waited for: workers finish the queue and then end on their own.
    shared_->wake.notify_all();
  }
}

void schedule(WorkerPoolShared& shared, const std::shared_ptr<WorkerPoolShared>& share,
              std::unique_ptr<QueuedJob> job) {
  std::unique_lock lock(shared.mutex);
  shared.queue.push_back(std::move(job));
  const std::size_t idle = shared.idle;
  if (idle != 0) {
    shared.wake.notify_one();
  }
  // A woken worker stays counted in idle until it gets the mutex. With one idle worker, a second
  // job pushed before then makes 2 > 1 and starts a thread.
  if (shared.queue.size() <= idle || shared.threads >= shared.options.max_threads) {
    return;
  }
  ++shared.threads;
  // The mutex is held during the start, so start_thread must not run the body inline. The captured
  // share keeps the state alive for the worker.
  std::function<void()> body = [share] { run_worker_loop(*share); };
  const bool started =
      shared.options.start_thread ? shared.options.start_thread(std::move(body)) : start_detached(std::move(body));
  if (started) {
    return;
  }
  --shared.threads;
  if (shared.threads != 0) {
    return;  // the workers that exist will run it
  }
  // The lock was held since the push, so the back is still this job. It fails after unlocking, so
  // code it triggers can take the mutex.
  std::unique_ptr<QueuedJob> orphan = std::move(shared.queue.back());
  shared.queue.pop_back();
  lock.unlock();
  orphan->fail(JobError{JobErrorKind::SpawnFailed, kSpawnFailedMessage, {}});
}

PoolStats stats(WorkerPoolShared& shared) {
  std::lock_guard lock(shared.mutex);
  return PoolStats{shared.threads, shared.idle, shared.queue.size()};
}

}  // namespace detail

JobError JobError::from_current_exception() {
  JobError error{JobErrorKind::Failed, "unknown failure", std::current_exception()};
  try {
    // Needs an exception being handled, else this terminates. A thrown int keeps the text "unknown
    // failure".
    throw;
  } catch (const std::exception& e) {
    error.message = e.what();
  } catch (...) {
  }
  return error;
}

Pool Pool::shared() {
  auto& process = detail::process_pool();
  std::lock_guard lock(process.mutex);
  if (auto owner = process.current.lock()) {
    return Pool(std::move(owner));
  }
  // Workers hold the state through their captured share, so it can be found here until the last
  // one ends, and its threads are reused.
  auto shared = process.lingering.lock();
  if (!shared) {
    shared = std::make_shared<detail::WorkerPoolShared>(PoolOptions{});
    process.lingering = shared;
  }
  auto owner = std::make_shared<detail::PoolOwner>(std::move(shared));
  process.current = owner;
  return Pool(std::move(owner));
}

Pool Pool::create(PoolOptions options) {
  return Pool(std::make_shared<detail::PoolOwner>(std::make_shared<detail::WorkerPoolShared>(std::move(options))));
}

}  // namespace kalvor_worker_pool
