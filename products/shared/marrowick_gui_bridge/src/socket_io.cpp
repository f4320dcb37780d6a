/*
 * Wraps the socket calls so that they return at once and report through values instead of errno. A
 * call interrupted by a signal is repeated, and a socket that is not ready counts as no progress,
 * not as an error.
 */
#include "socket_io.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace marrowick_gui_bridge {

std::string errno_text(int error) { return std::system_category().message(error); }

bool would_block(int error) noexcept { return error == EAGAIN || error == EWOULDBLOCK; }

std::expected<std::size_t, std::string> send_some(int fd, std::string_view first, std::string_view second) {
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  // Both parts go out in one call without being joined first. The count returned covers them
  // together and may end inside either.
  message.msg_iovlen = second.empty() ? 1 : 2;
  while (true) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by default
    // ends the process.
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    if (would_block(errno)) return 0;
    return std::unexpected(errno_text(errno));
  }
}

std::expected<std::optional<std::size_t>, std::string> receive_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
    if (errno == EINTR) continue;
    if (would_block(errno)) return std::optional<std::size_t>();
    return std::unexpected(errno_text(errno));
  }
}

bool peer_closed_its_side(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  // The zero timeout makes poll only look at the present state.
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::size_t bytes_to_read(int fd) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

bool discard_input(int fd, std::size_t& budget) {
  char chunk[16 * 1024];
  while (budget > 0) {
    auto got = receive_some(fd, chunk, std::min(budget, sizeof chunk));
    // The budget belongs to the caller and shrinks across calls: 20000 allows reads of up to 16384
    // and then 3616 bytes. Running out of it returns true, as the connection is still open.
    if (!got || (*got && **got == 0)) return false;
    if (!*got) return true;
    budget -= **got;
  }
  return true;
}

}  // namespace marrowick_gui_bridge
