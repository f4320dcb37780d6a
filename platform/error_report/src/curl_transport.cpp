// The libcurl transport: one multi handle, one transfer at a time, woken at once by abort().
#include <curl/curl.h>

#include <atomic>
#include <mutex>

#include "platform_error_report/client.hpp"

namespace platform_error_report {
namespace {

// Limits of one send; close() cuts a send short much earlier.
constexpr long connect_timeout_ms = 10000;
constexpr long transfer_timeout_ms = 30000;

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(CURLM* multi) : multi_(multi) {}
  ~CurlTransport() override { curl_multi_cleanup(multi_); }

  void send(const Envelope& envelope) override {
    if (aborted_.load()) {
      return;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
      return;
    }
    const std::string auth = "X-Sentry-Auth: " + envelope.auth_header;
    const std::string type = "Content-Type: " + std::string(envelope_content_type);
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, type.c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, envelope.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, envelope.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(client_name).c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard_body);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, transfer_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // An aborted transfer is cleaned up at once, without waiting for a name lookup still in
    // progress (the lookup thread finishes on its own and frees only what it owns).
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);

    curl_multi_add_handle(multi_, easy);
    int running = 1;
    while (running > 0 && !aborted_.load()) {
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        break;
      }
      if (running > 0) {
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      }
    }
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &pending)) {
      (void)message;  // the service's answer does not matter to the caller
    }
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  void abort() noexcept override {
    aborted_.store(true);
    curl_multi_wakeup(multi_);
  }

 private:
  CURLM* multi_;
  std::atomic<bool> aborted_{false};
};

}  // namespace

std::shared_ptr<Transport> make_curl_transport() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) {
    return nullptr;
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    return nullptr;
  }
  return std::make_shared<CurlTransport>(multi);
}

}  // namespace platform_error_report
