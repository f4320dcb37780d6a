/*
 * Sends formatted log lines to the live file and standard error, either directly on the calling
 * thread or through a bounded queue served by one writer thread. The first write or writer start
 * settles where lines go; the writer then runs while at least one user holds it. That thread also
 * empties the real-time ring into the same sink. The lifecycle lock is the outermost one: it
 * covers opening, starting, stopping, flushing and direct writes, while the sink lock is taken
 * last and held for one line. The writer loop never takes the lifecycle lock, so a stop can hold
 * it while waiting for the thread to finish.
 */
#include "tesk_log/file_logger.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "log_files.hpp"
#include "platform_os/folders.hpp"
#include "platform_os/unique_fd.hpp"
#include "stderr_writer.hpp"
#include "tesk_log/line_format.hpp"
#include "tesk_log/rt_ring.hpp"

namespace fs = std::filesystem;

namespace tesk_log {
namespace {

// Writing to the ring wakes nobody, so the writer thread looks at it at least this often while the
// queue is idle.
constexpr auto kWriterWake = std::chrono::milliseconds(20);
// A longer name would make pthread_setname_np fail, and its result is ignored.
static_assert(std::char_traits<char>::length(kLogWriterThreadName) <= 15, "Linux keeps 15 bytes of a thread name");

LogError timed_out() { return LogError{LogErrorKind::TimedOut, ETIMEDOUT, "log flush timed out"}; }

// The answer to one flush request.
struct FlushReply {
  // Shared by the requester and the writer thread through a shared_ptr, so a requester that timed
  // out can leave while the writer still answers.
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<LogResult<void>> result;

  void answer(LogResult<void> value) {
    {
      std::lock_guard lock(mutex);
      // The first answer stands; a later one changes nothing.
      if (!result) {
        result = std::move(value);
      }
    }
    answered.notify_all();
  }
};

struct WriterMessage {
  std::string line;
  std::shared_ptr<FlushReply> flush;  // set: a flush request, not a line
};

// First in, first out, bounded, many senders and one receiver.
class WriterQueue {
 public:
  enum class Push { Queued, Full, Closed };
  enum class Pop { Message, Timeout, Closed };

  explicit WriterQueue(std::size_t capacity) : capacity_(capacity) {}
  // A flush request still queued when the queue's last owner lets go gets an error as its answer.
  ~WriterQueue() {
    for (auto& message : messages_) {
      if (message.flush) {
        message.flush->answer(std::unexpected(LogError{LogErrorKind::Other, 0, "log flush reply disconnected"}));
      }
    }
  }

  // Does not wait for room. The message is moved from only when it is queued; after Full or Closed
  // the caller's message is untouched.
  Push try_push(WriterMessage&& message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Push::Closed;
      if (messages_.size() >= capacity_) return Push::Full;
      messages_.push_back(std::move(message));
    }
    not_empty_.notify_one();
    return Push::Queued;
  }

  // Waits for room until the deadline; Full when it passes.
  Push push_until(WriterMessage&& message, std::chrono::steady_clock::time_point deadline) {
    {
      std::unique_lock lock(mutex_);
      // Closing also ends the wait, so a sender blocked on a full queue gets Closed at once
      // instead of sitting out its deadline.
      if (!not_full_.wait_until(lock, deadline, [&] { return closed_ || messages_.size() < capacity_; })) {
        return Push::Full;
      }
      if (closed_) return Push::Closed;
      messages_.push_back(std::move(message));
    }
    not_empty_.notify_one();
    return Push::Queued;
  }

  // Closed only once every queued message has been taken.
  Pop pop_for(WriterMessage& out, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait_for(lock, wait, [&] { return closed_ || !messages_.empty(); })) {
      return Pop::Timeout;
    }
    // The wait ended with nothing queued, which can only mean the queue is closed. Messages queued
    // before the close still come out first, one per call.
    if (messages_.empty()) {
      return Pop::Closed;
    }
    out = std::move(messages_.front());
    messages_.pop_front();
    // Unlocked before the notification so that the woken sender does not run straight into a held
    // mutex.
    lock.unlock();
    not_full_.notify_one();
    return Pop::Message;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    // Both sides may be asleep: the receiver on an empty queue, senders on a full one.
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<WriterMessage> messages_;
  std::size_t capacity_;
  bool closed_ = false;
};

// Gives the writer thread a wait with a time limit, which std::thread::join lacks.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;

  void finish() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    cv.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return finished; });
  }
};

// A lock that can be given up on after a deadline (std::timed_mutex's timed wait is not
// understood by ThreadSanitizer here, so this one is built on a condition variable).
class DeadlineLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    released_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock_until(std::chrono::steady_clock::time_point deadline) {
    // The mutex guards only the flag and is free while the lock is held, so waiters sleep on the
    // condition variable, where a deadline can apply.
    std::unique_lock guard(mutex_);
    if (!released_.wait_until(guard, deadline, [this] { return !held_; })) {
      return false;
    }
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// Repeats until the whole text is out, as write() may take only part of it: if 60 bytes of a
// 100-byte line are accepted, the next round offers the remaining 40. An interrupted call is
// repeated; any other error ends the write, with the earlier part already in the file.
LogResult<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::os_error(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

struct FileLoggerState::Impl {
  // Kind None lasts until the destination is settled. Lines arriving then are discarded and
  // reported as success.
  struct Sink {
    enum class Kind { None, File, StandardError } kind = Kind::None;
    platform_os::UniqueFd fd;  // the file's
  };
  struct WriterThreadRecord {
    std::thread thread;
    std::shared_ptr<Completion> done;
  };

  Impl(FileLoggerState& owner, LogConfig config, FileLoggerOptions opts)
      : owner(owner),
        options(std::move(opts)),
        ring(options.ring != nullptr ? options.ring : &ensure_rt_log_ring()),
        pending_config(std::move(config)),
        stderr_writer(options.stderr_fd, options.stderr_timeout) {}

  FileLoggerState& owner;
  FileLoggerOptions options;
  RtLogRing* ring;

  DeadlineLock lifecycle;
  std::mutex config_mutex;
  // Taken once, by the call that settles the destination, and empty from then on.
  std::optional<LogConfig> pending_config;
  std::mutex sink_mutex;
  Sink sink;
  detail::StderrWriter stderr_writer;
  std::mutex sender_mutex;
  // Set while a writer thread accepts lines, null otherwise. Senders push under sender_mutex, so
  // the pointer cannot be taken away during a push.
  std::shared_ptr<WriterQueue> sender;
  std::mutex thread_mutex;
  std::optional<WriterThreadRecord> writer;
  std::mutex drain_mutex;  // one reader of the ring at a time, even beside a writer given up on

  // Lines refused by a full queue since the last notice.
  std::atomic<std::uint64_t> dropped{0};
  // True while callers write lines themselves: before a writer starts, after it stops and when its
  // start failed.
  std::atomic<bool> synchronous{true};
  // Set with release order after the sink and recorded_path, so a thread that reads true with
  // acquire order may read recorded_path without a lock.
  std::atomic<bool> opened{false};
  // Written once, under the lifecycle lock, before `opened` is set.
  std::optional<fs::path> recorded_path;

  // Caller holds the sink lock. The file gets the line whatever standard error does.
  LogResult<void> sink_write_locked(std::string_view line) {
    switch (sink.kind) {
      case Sink::Kind::None:
        return {};
      case Sink::Kind::StandardError:
        return stderr_writer.write(line);
      case Sink::Kind::File:
        (void)stderr_writer.write(line);
        return write_all(sink.fd.get(), line);
    }
    return {};
  }

  LogResult<void> sink_write(std::string_view line) {
    std::lock_guard lock(sink_mutex);
    return sink_write_locked(line);
  }

  // Standard error and the file are written unbuffered: nothing is left to flush.
  LogResult<void> sink_flush() {
    std::lock_guard lock(sink_mutex);
    return {};
  }

  void stderr_message(std::string_view text) {
    std::lock_guard lock(sink_mutex);
    (void)stderr_writer.write(text);
  }

  void write_dropped_notice() {
    // Reading and zeroing in one step keeps drops counted meanwhile for the next notice. Three
    // refused lines give one notice saying 3; a count of zero writes nothing.
    if (const auto count = dropped.exchange(0, std::memory_order_acq_rel); count != 0) {
      (void)sink_write(fmt::format("[tesk_log] dropped {} async file log records\n", count));
    }
  }

  void drain_ring() {
    // Held for the whole drain, with the sink lock taken inside it for each line. Code holding the
    // sink lock must therefore not start a drain.
    std::lock_guard lock(drain_mutex);
    ring->drain([this](std::string_view line) { (void)sink_write(line); },
                [this] { return format_log_file_stamp(owner.now()); });
  }

  // Reports failures through stderr_message, which takes the sink lock, so the caller must not
  // hold that lock.
  Sink open_log_file(const fs::path& path) {
    if (path.has_parent_path()) {
      (void)platform_os::create_user_folders(path.parent_path());
    }
    // The live file itself is never a link: a planted one must not redirect the log.
    platform_os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) {
      stderr_message(fmt::format("Failed to open log file '{}': {}\n", path.string(), detail::os_error(errno).message));
      return Sink{Sink::Kind::StandardError};
    }
    // open() returns the lowest free number, so with descriptor 2 closed the log file could become
    // standard error and receive everything printed there. If the duplication fails, the low
    // number is kept.
    if (fd.get() <= 2) {
      // Standard descriptors were closed; keep the file off them.
      if (const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3); moved >= 0) {
        fd.reset(moved);
      }
    }
    std::error_code ec;
    // Resolved after opening because canonical() needs an existing file. The path as given is
    // recorded when resolving fails.
    fs::path canonical = fs::canonical(path, ec);
    recorded_path = ec ? path : canonical;
    return Sink{Sink::Kind::File, std::move(fd)};
  }

  // Caller holds the lifecycle lock.
  void resolve_locked() {
    // Tested again under the lock: two threads can both find the flag unset in resolve_live_file,
    // and the second must not archive the file the first has just opened.
    if (opened.load(std::memory_order_acquire)) {
      return;
    }
    std::optional<LogConfig> config;
    {
      std::lock_guard lock(config_mutex);
      config = std::move(pending_config);
      // A moved-from optional still counts as set, so it has to be emptied explicitly.
      pending_config.reset();
    }
    // Standard error stays the destination when there is no configuration, no path or no usable
    // folder.
    Sink resolved{Sink::Kind::StandardError};
    const auto path = config ? live_log_path(*config, options.environment) : std::nullopt;
    if (path) {
      const std::string name = path->filename().string();
      bool folder_ok = true;
      // Only a name ending in the live suffix takes part in archiving and pruning, with the text
      // before the suffix as prefix. Any other name is simply opened for appending.
      if (is_valid_utf8(name) && name.size() >= kLiveLogSuffix.size() && name.ends_with(kLiveLogSuffix)) {
        const std::string prefix = name.substr(0, name.size() - kLiveLogSuffix.size());
        const fs::path folder = path->has_parent_path() ? path->parent_path() : fs::path(".");
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
          if (auto created = platform_os::create_user_folders(folder); !created) {
            stderr_message(
                fmt::format("Failed to create log directory '{}': {}\n", folder.string(), created.error().message));
            folder_ok = false;
          }
        }
        if (folder_ok) {
          // Must come before the open, which appends to whatever file is there. A failure is only
          // reported, and logging goes on.
          if (auto archived = detail::archive_latest_log(*path, prefix, format_log_file_stamp(owner.now()));
              !archived) {
            stderr_message(fmt::format("Failed to archive latest log file '{}': {}\n", path->string(),
                                       archived.error().message));
          }
          detail::prune_archived_logs(folder, prefix, name);
        }
      }
      if (folder_ok) {
        resolved = open_log_file(*path);
      }
    }
    {
      // The new sink is built without this lock because the steps above report errors under it;
      // only the swap happens here.
      std::lock_guard lock(sink_mutex);
      sink = std::move(resolved);  // a log file open before is closed
    }
    opened.store(true, std::memory_order_release);
  }

  // Caller holds the lifecycle lock.
  void start_writer_locked() {
    resolve_locked();
    {
      std::lock_guard lock(thread_mutex);
      // A writer is already running, and a second one would compete for the same ring and sink.
      if (writer) {
        return;
      }
    }
    auto queue = std::make_shared<WriterQueue>(kLogQueueCapacity);
    auto done = std::make_shared<Completion>();
    {
      // Before the thread exists, so that no drain races with the move of the reader.
      std::lock_guard lock(drain_mutex);
      ring->enable();
    }
    std::thread thread;
    try {
      // The thread gets its own shared pointers to the state, queue and completion, so they
      // outlive even a writer that is detached later.
      thread = std::thread(&Impl::run_writer, owner.shared_from_this(), queue, done);
      // Named before anyone can look: 15 bytes, the longest name Linux keeps.
      ::pthread_setname_np(thread.native_handle(), kLogWriterThreadName);
    } catch (const std::system_error& error) {
      // Undoes the enable above, as no thread would drain the ring. Callers keep writing directly,
      // and a later write tries the start again.
      ring->disable();
      synchronous.store(true, std::memory_order_release);
      (void)sink_write(fmt::format("[tesk_log] failed to start async file log worker: {}\n", error.code().message()));
      return;
    }
    {
      std::lock_guard lock(sender_mutex);
      sender = std::move(queue);
    }
    {
      std::lock_guard lock(thread_mutex);
      writer = WriterThreadRecord{std::move(thread), std::move(done)};
    }
    // Cleared only after the sender is in place: a write that saw false with a null sender would
    // switch back to direct writing.
    synchronous.store(false, std::memory_order_release);
    owner.writer_present_.store(true, std::memory_order_release);
  }

  // Caller holds the lifecycle lock. Waits for the writer only up to the stop limit; a
  // writer that does not finish by then is left to end on its own.
  void stop_writer_locked() {
    // The ring and the queue are shut off before the wait so that the writer has a finite amount
    // left to write. Callers now switching to direct writes block on the lifecycle lock held here,
    // which puts their lines after the queued ones unless the wait times out.
    ring->disable();
    synchronous.store(true, std::memory_order_release);
    std::shared_ptr<WriterQueue> queue;
    {
      std::lock_guard lock(sender_mutex);
      queue = std::move(sender);
      sender.reset();
    }
    if (queue) {
      queue->close();
    }
    std::optional<WriterThreadRecord> record;
    {
      std::lock_guard lock(thread_mutex);
      record = std::move(writer);
      writer.reset();
    }
    owner.writer_present_.store(false, std::memory_order_release);
    if (record) {
      // Finishing is the loop's last act, so the join after it is short.
      if (record->done->wait_for(options.stop_timeout)) {
        record->thread.join();
      } else {
        record->thread.detach();
      }
    }
  }

  // Each round reports dropped lines, handles at most one message and drains the ring, so ring
  // records reach the file even while the queue stays busy.
  static void run_writer(std::shared_ptr<FileLoggerState> state, std::shared_ptr<WriterQueue> queue,
                         std::shared_ptr<Completion> done) {
    Impl& self = *state->impl_;
    WriterMessage message;
    for (;;) {
      const auto popped = queue->pop_for(message, kWriterWake);
      if (popped == WriterQueue::Pop::Closed) {
        break;
      }
      self.write_dropped_notice();
      if (popped == WriterQueue::Pop::Message && message.flush) {
        // Drained before answering, so a completed flush also covers records already published in
        // the ring. Queued lines ahead of the request are out by then, as the queue keeps its
        // order.
        self.drain_ring();
        message.flush->answer(self.sink_flush());
        message.flush.reset();
      } else if (popped == WriterQueue::Pop::Message) {
        if (self.options.before_queued_line) {
          self.options.before_queued_line();
        }
        (void)self.sink_write(message.line);
        self.drain_ring();
      } else {
        self.drain_ring();
      }
    }
    // The queue is closed and empty here; this last pass writes what was counted or put in the
    // ring since the previous round.
    self.write_dropped_notice();
    self.drain_ring();
    (void)self.sink_flush();
    done->finish();
  }
};

// Shared ownership is required, because starting the writer calls shared_from_this().
std::shared_ptr<FileLoggerState> FileLoggerState::create(LogConfig config, FileLoggerOptions options) {
  return std::make_shared<FileLoggerState>(Passkey{}, std::move(config), std::move(options));
}

FileLoggerState::FileLoggerState(Passkey, LogConfig config, FileLoggerOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(config), std::move(options))) {}

FileLoggerState::~FileLoggerState() {
  // Destroying a joinable std::thread ends the process, and a thread cannot join itself, so
  // detaching is what remains.
  if (impl_->writer && impl_->writer->thread.joinable()) {
    impl_->writer->thread.detach();  // only reached on the writer thread itself, as it ends
  }
}

std::chrono::system_clock::time_point FileLoggerState::now() const {
  return impl_->options.now ? impl_->options.now() : std::chrono::system_clock::now();
}

void FileLoggerState::resolve_live_file() {
  if (impl_->opened.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard lock(impl_->lifecycle);
  impl_->resolve_locked();
}

// Empty before the destination is settled, and also afterwards when lines go to standard error
// only.
std::optional<fs::path> FileLoggerState::live_path() const {
  if (!impl_->opened.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  return impl_->recorded_path;
}

// Returns the line's size even when a full queue drops it; an error comes only from a direct
// write. Logging threads thus do not wait for room in the queue.
LogResult<std::size_t> FileLoggerState::write(std::string_view line) {
  resolve_live_file();
  if (writer_users_.load(std::memory_order_acquire) != 0 && !writer_present_.load(std::memory_order_acquire)) {
    std::lock_guard lock(impl_->lifecycle);
    // Checked again under the lock, since the last user may have left in the meantime.
    if (writer_users_.load(std::memory_order_acquire) != 0) {
      impl_->start_writer_locked();  // a start that failed earlier is tried again
    }
  }
  if (!impl_->synchronous.load(std::memory_order_acquire)) {
    std::lock_guard lock(impl_->sender_mutex);
    if (!impl_->sender) {
      impl_->synchronous.store(true, std::memory_order_release);
    } else {
      switch (impl_->sender->try_push(WriterMessage{std::string(line), nullptr})) {
        case WriterQueue::Push::Queued:
          return line.size();
        case WriterQueue::Push::Full:
          impl_->dropped.fetch_add(1, std::memory_order_acq_rel);
          return line.size();
        // The line was copied into the message, so it can still be written directly below.
        case WriterQueue::Push::Closed:
          impl_->synchronous.store(true, std::memory_order_release);
          break;
      }
    }
  }
  // Waits for a start or stop in progress, keeping direct lines out of the middle of a writer's
  // final drain.
  std::lock_guard lifecycle(impl_->lifecycle);
  if (auto written = impl_->sink_write(line); !written) {
    return std::unexpected(written.error());
  }
  return line.size();
}

// Does not wait for the writer thread. FileLogger::log calls this after each record, so a wait
// here would slow every caller; flush_pending is the call that waits.
LogResult<void> FileLoggerState::flush() {
  if (impl_->synchronous.load(std::memory_order_acquire)) {
    return impl_->sink_flush();
  }
  return {};
}

void FileLoggerState::add_writer_user() {
  std::lock_guard lock(impl_->lifecycle);
  // Only the step from 0 to 1 starts the thread; a second and third user just raise the count. The
  // count stays raised when the start fails, which is what lets write() try again.
  if (writer_users_.fetch_add(1, std::memory_order_acq_rel) == 0) {
    impl_->start_writer_locked();
  }
}

void FileLoggerState::remove_writer_user() {
  std::lock_guard lock(impl_->lifecycle);
  // A release without a matching hold is ignored, so the count never goes below zero.
  if (writer_users_.load(std::memory_order_acquire) == 0) {
    return;
  }
  // fetch_sub returns the value before the subtraction, so 1 means the last user has just left.
  if (writer_users_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    impl_->stop_writer_locked();
  }
}

LogResult<void> FileLoggerState::flush_pending() {
  // One deadline is shared by the timed waits below: for the lifecycle lock, for room in the queue
  // and for the answer. With a limit of 2 s, a lock that takes 0.5 s leaves 1.5 s for the other
  // two.
  const auto deadline = std::chrono::steady_clock::now() + impl_->options.flush_timeout;
  resolve_live_file();
  // Held until the answer arrives, so the writer cannot be stopped or replaced during the flush.
  std::unique_lock lifecycle(impl_->lifecycle, std::defer_lock);
  if (!lifecycle.try_lock_until(deadline)) {
    return std::unexpected(timed_out());
  }
  std::shared_ptr<WriterQueue> queue;
  {
    std::lock_guard lock(impl_->sender_mutex);
    queue = impl_->sender;
  }
  // Without a queue, lines are written directly and none is pending.
  if (!queue) {
    return impl_->sink_flush();
  }
  auto reply = std::make_shared<FlushReply>();
  switch (queue->push_until(WriterMessage{{}, reply}, deadline)) {
    case WriterQueue::Push::Queued:
      break;
    case WriterQueue::Push::Full:
      return std::unexpected(timed_out());
    case WriterQueue::Push::Closed:
      return std::unexpected(LogError{LogErrorKind::Other, 0, "log writer disconnected"});
  }
  std::unique_lock lock(reply->mutex);
  if (!reply->answered.wait_until(lock, deadline, [&] { return reply->result.has_value(); })) {
    return std::unexpected(timed_out());
  }
  return *reply->result;
}

LogResult<std::vector<fs::path>> FileLoggerState::collect_recent(std::uint32_t max_files, std::uint64_t max_bytes) {
  const auto path = live_path();
  if (!path) {
    return std::unexpected(LogError{LogErrorKind::Other, 0, "tesk_log is not writing to a log file"});
  }
  return detail::collect_log_files(*path, max_files, max_bytes);
}

FileLogger::FileLogger(std::shared_ptr<FileLoggerState> state, LevelFilter filter, bool colour)
    : state_(std::move(state)), filter_(std::move(filter)), colour_(colour) {}

void FileLogger::log(Level level, std::string_view target, std::string_view message, bool ignore_filter) noexcept {
  if (!ignore_filter && !filter_.enabled(level, target)) {
    return;
  }
  try {
    // Kept per thread and cleared without giving up its capacity, so after the first few lines
    // formatting rarely allocates.
    thread_local fmt::memory_buffer line;
    line.clear();
    // Formatted on the calling thread, so the stamp tells when the record was logged, not when the
    // writer got to it.
    append_log_line(line, state_->now(), level, target, message, colour_);
    (void)state_->write(std::string_view(line.data(), line.size()));
    (void)state_->flush();
  } catch (...) {
    // Out of memory while formatting: the record is lost, the caller goes on.
  }
}

}  // namespace tesk_log
