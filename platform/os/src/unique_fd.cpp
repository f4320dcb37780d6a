#include "platform_os/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform_os {

void UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
  // Never retried on EINTR: the descriptor is gone, and its number may already be reused.
  if (old >= 0 && old != fd_) (void)::close(old);
}

int UniqueFd::close() noexcept {
  const int fd = release();
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace platform_os
