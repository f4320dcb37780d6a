/*
 * Writes text to a descriptor in chunks, polling before each one so that a reader who has stopped
 * costs a bounded wait. SigpipeSuppressed lives for the length of one write call and is told when
 * a chunk fails with EPIPE. The stalled_ flag carries over between calls: a timeout sets it, a
 * successful chunk clears it.
 */
#include "stderr_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "log_files.hpp"

namespace tesk_log::detail {
namespace {

// Blocks SIGPIPE on this thread for its lifetime; a SIGPIPE raised meanwhile by our own
// write is taken back before the old mask returns, so the host never sees it.
class SigpipeSuppressed {
 public:
  SigpipeSuppressed() noexcept {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // Records whether a SIGPIPE was already waiting, because that one belongs to the host and must
    // not be consumed by the destructor.
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~SigpipeSuppressed() {
    // Must run before the old mask returns, or the pending signal would be delivered. The zero
    // timeout keeps sigtimedwait from waiting if none is pending.
    if (broken_ && !was_pending_) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    if (blocked_) {
      pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
  }
  void broken() noexcept { broken_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool blocked_ = false;
  bool broken_ = false;
};

}  // namespace

// The descriptor is checked once, here; if it is closed now, every later write returns EBADF even
// if the number is opened again.
StderrWriter::StderrWriter(int fd, std::chrono::milliseconds timeout) noexcept
    : fd_(fd), usable_(fd >= 0 && ::fcntl(fd, F_GETFD) != -1), timeout_(timeout) {}

LogResult<void> StderrWriter::write(std::string_view text) noexcept {
  if (!usable_) {
    return std::unexpected(os_error(EBADF));
  }
  SigpipeSuppressed suppressed;
  // One deadline covers the whole text, not each chunk. After a stall it is already due, so poll
  // only asks whether the descriptor is ready now.
  const auto deadline = std::chrono::steady_clock::now() + (stalled_ ? std::chrono::milliseconds(0) : timeout_);
  while (!text.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLOUT, 0};
    // Clamped at 0 because a negative timeout makes poll wait without limit.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (polled < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error(errno));
    }
    // Chunks already written stay written, so a timeout can leave part of the text in the output.
    if (polled == 0) {
      stalled_ = true;
      return std::unexpected(LogError{LogErrorKind::TimedOut, ETIMEDOUT, "standard error is not being read"});
    }
    if ((ready.revents & POLLNVAL) != 0) {
      return std::unexpected(os_error(EBADF));
    }
    // At most PIPE_BUF bytes: a pipe that polls writable takes them without blocking.
    const ssize_t written = ::write(fd_, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (written < 0) {
      const int error = errno;
      // Checking the deadline here keeps repeated EINTR or EAGAIN from retrying forever while poll
      // keeps reporting the descriptor as ready.
      if (error == EINTR || error == EAGAIN) {
        if (std::chrono::steady_clock::now() >= deadline) {
          stalled_ = true;
          return std::unexpected(LogError{LogErrorKind::TimedOut, ETIMEDOUT, "standard error is not being read"});
        }
        continue;
      }
      if (error == EPIPE) {
        suppressed.broken();
      }
      return std::unexpected(os_error(error));
    }
    // Progress gives the next call its full timeout again; the deadline of this call does not
    // move.
    stalled_ = false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace tesk_log::detail
