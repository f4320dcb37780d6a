// A one-connection-at-a-time HTTP server on 127.0.0.1 for transport tests: it records each
// request and answers 200, or, when told to stay silent, reads the request and never answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform_error_report_test {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class LocalHttpServer {
 public:
  explicit LocalHttpServer(bool answer = true);
  ~LocalHttpServer();

  std::uint16_t port() const { return port_; }
  // Waits (generously) for the n-th request; nothing if it never came.
  std::optional<HttpRequest> wait_for_request(std::size_t index, std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  void serve();

  bool answer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HttpRequest> requests_;
  std::vector<int> held_;  // connections kept open without an answer
};

}  // namespace platform_error_report_test
