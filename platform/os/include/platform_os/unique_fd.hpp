// The one owner of a file descriptor: a file, a folder, a socket, a pipe's end, an eventfd.
//
// It closes what it holds when it is destroyed, when it is given another descriptor, and when
// another holder is moved into it; it cannot be copied. -1 means it holds nothing.
//
//     platform_os::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
//     if (!folder) return error(errno);
//     platform_os::UniqueFd file(::openat(folder.get(), "a.txt", O_RDONLY | O_CLOEXEC));
//     ...                                 // both are closed when they go out of scope
//     if (int error = written.close(); error != 0) return error;   // where a close can fail
//
// Descriptors handed to another owner (a child process, fdopendir) leave through release().
#pragma once

#include <utility>

namespace platform_os {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it; the holder is then empty.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes what it holds (a failure is ignored) and takes `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now, for callers that must know whether the last write reached the file: 0, or
  // the errno of the failed close. The holder is empty afterwards either way (Linux frees
  // the descriptor even when close fails); an empty holder gives 0.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace platform_os
