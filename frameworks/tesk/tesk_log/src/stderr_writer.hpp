// Writes text to standard error without ever hurting the host: a closed descriptor is
// never written (it could belong to someone else by now), a broken pipe raises no SIGPIPE,
// and a pipe that nobody reads costs at most the time limit once; after that the stalled
// descriptor is only written when it is ready at once.
#pragma once

#include <chrono>
#include <string_view>

#include "tesk_log/file_logger.hpp"

namespace tesk_log::detail {

class StderrWriter {
 public:
  StderrWriter(int fd, std::chrono::milliseconds timeout) noexcept;
  // Not thread-safe: the caller holds the sink lock.
  LogResult<void> write(std::string_view text) noexcept;

 private:
  int fd_;
  bool usable_;
  bool stalled_ = false;
  std::chrono::milliseconds timeout_;
};

}  // namespace tesk_log::detail
