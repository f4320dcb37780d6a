// The request and response records of the custom URL schemes and page messages.
//
// A scheme handler receives an `HttpRequest` and answers through its one-shot
// `UriSchemeResponder` with an `HttpResponse`:
//
//     builder = std::move(builder).with_custom_protocol("zev-plugin",
//         [](const std::string& web_view_id, zev_qel::HttpRequest request, zev_qel::UriSchemeResponder responder) {
//           zev_qel::HttpResponse response;
//           response.headers.emplace_back("content-type", "text/html; charset=utf-8");
//           response.body = std::vector<std::uint8_t>(page.begin(), page.end());
//           std::move(responder).respond(std::move(response));
//         });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zev_qel {

enum class HttpVersion : std::uint8_t { Http09, Http10, Http11, Http20, Http30 };

// "HTTP/0.9", "HTTP/1.0", "HTTP/1.1", "HTTP/2.0", "HTTP/3.0".
std::string_view display(HttpVersion version) noexcept;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string uri;
  HttpVersion version = HttpVersion::Http11;
  // Names in lower case, in the order they came.
  HeaderList headers;
  std::vector<std::uint8_t> body;

  // The first value of a header (name compared without case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string_view body_text() const noexcept {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
  }
};

// Whether a request can be formed from these parts: a method of token characters, an
// absolute URI without spaces or control characters, header names of token characters and
// values of visible ASCII and tab.
bool is_valid_method(std::string_view method) noexcept;
bool is_valid_uri(std::string_view uri) noexcept;
bool is_valid_header_name(std::string_view name) noexcept;
bool is_valid_header_value(std::string_view value) noexcept;

struct HttpResponse {
  std::uint16_t status = 200;
  HttpVersion version = HttpVersion::Http11;
  // In order; a name may repeat (a later value of a repeated name wins).
  HeaderList headers;
  // Borrowed static data or owned bytes.
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> body;

  std::span<const std::uint8_t> body_bytes() const noexcept;
};

namespace detail {
struct ResponderTarget;
}

// The one-shot answer to one custom-scheme request. `respond` sends the response if the
// request is still live (its web view exists and the request was not abandoned); dropping
// the responder unanswered leaves the request open until its web view goes.
class UriSchemeResponder {
 public:
  UriSchemeResponder() = default;
  explicit UriSchemeResponder(std::shared_ptr<detail::ResponderTarget> target) : target_(std::move(target)) {}
  UriSchemeResponder(UriSchemeResponder&&) noexcept = default;
  UriSchemeResponder& operator=(UriSchemeResponder&&) noexcept = default;
  UriSchemeResponder(const UriSchemeResponder&) = delete;
  UriSchemeResponder& operator=(const UriSchemeResponder&) = delete;
  ~UriSchemeResponder() = default;

  // Consumes the responder. Callable from any thread: off the main thread the answer's
  // frame is made on the calling thread and the main thread sends it (a handler can serve
  // large answers from a worker and keep the host's thread free).
  void respond(HttpResponse response) &&;
  bool is_used() const noexcept { return target_ == nullptr; }

 private:
  std::shared_ptr<detail::ResponderTarget> target_;
};

// A custom scheme's handler: (web-view id, request, responder). It must consume the
// responder exactly once, during the call or later on any thread.
using UriSchemeProtocol = std::move_only_function<void(const std::string&, HttpRequest, UriSchemeResponder)>;

// A page message posted to `window.ipc.postMessage`: URI = the URL of the page that posted
// it, body = the message text.
using IpcHandler = std::move_only_function<void(HttpRequest)>;

}  // namespace zev_qel
