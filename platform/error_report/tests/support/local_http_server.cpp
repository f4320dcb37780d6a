/*
 * A worker thread accepts a connection, parses its request, replies or stays silent, then stores
 * the result before accepting the next one. Tests wait on another thread, so the request list is
 * shared under a mutex and each change is signalled through a condition variable. The destructor
 * stops the worker before it releases the sockets.
 */
#include "support/local_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace platform_error_report_test {
namespace {

std::string lower(std::string text) {
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  const auto end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

bool read_request(int fd, HttpRequest& request) {
  std::string data;
  char buffer[4096];
  std::size_t header_end = std::string::npos;
  // One recv may bring only part of the head, so the search for the blank line repeats over all
  // the bytes gathered so far.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  request.method = first.substr(0, sp1);
  // For "POST /a HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from 5,
  // "/a".
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    const std::string line = head.substr(pos, next - pos);
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      // Splitting at the first colon keeps later ones in the value, as in a host with a port. A
      // repeated name keeps its last value.
      request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    pos = next + 2;
  }
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = std::strtoull(it->second.c_str(), nullptr, 10);
  }
  // The reads above may already have taken in some or all of the body.
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

LocalHttpServer::LocalHttpServer(bool answer) : answer_(answer) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // The port was left at 0 for bind, so the system picked a free one, which is read back here.
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Shutting down the listener makes accept4 fail, which ends serve(). After the join, held_ needs
  // no lock.
  thread_.join();
  ::close(listen_fd_);
  for (int fd : held_) ::close(fd);
}

void LocalHttpServer::serve() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    HttpRequest request;
    const bool complete = read_request(fd, request);
    if (complete && answer_) {
      // The size sent leaves out the terminating null.
      static constexpr char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    }
    {
      std::lock_guard lock(mutex_);
      if (complete) requests_.push_back(std::move(request));
      if (answer_) {
        ::close(fd);
      } else {
        // Closing here would show the client an ended connection instead of silence.
        held_.push_back(fd);
      }
    }
    changed_.notify_all();
  }
}

std::optional<HttpRequest> LocalHttpServer::wait_for_request(std::size_t index, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // The index counts from 0, so index 1 needs two complete requests.
  if (!changed_.wait_for(lock, limit, [&] { return requests_.size() > index; })) return std::nullopt;
  return requests_[index];
}

}  // namespace platform_error_report_test
