// The zip frontend: a web application held as a ZIP archive in memory, served to the web
// view over a custom URL scheme without any file on disk.
//
// The archive is opened and its entries indexed once; each request is answered from it with
// CORS headers: "/" serves "index.html", a missing entry 404 "Not Found", a damaged one 500.
// The handler answers on a thread of its own, one request at a time in the order they came:
// an entry is copied (and may be inflated) there, so the host's thread never waits for it.
//
//     auto state = tesk_zev_gui::ZipFrontendState::open(archive_bytes);   // borrowed bytes
//     if (!state) return log(state.error());                               // the reader's text
//     builder.with_custom_protocol("zev-plugin", tesk_zev_gui::zip_frontend_handler(*state));
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kalvor_sync/poisonable_mutex.hpp"
#include "zev/builder.hpp"

struct zip;

namespace tesk_zev_gui {

class ZipFrontendState {
 public:
  // The bytes are borrowed, never copied: they must outlive the state (the product's
  // archive is embedded in the library). The reader's error text on failure.
  static std::expected<std::shared_ptr<ZipFrontendState>, std::string> open(std::span<const std::uint8_t> archive);
  ~ZipFrontendState();
  ZipFrontendState(const ZipFrontendState&) = delete;
  ZipFrontendState& operator=(const ZipFrontendState&) = delete;

  zev::HttpResponse serve(std::string_view method, std::string_view uri);
  std::size_t entry_count() const noexcept { return names_.size(); }

  // Queues a request for the serving thread (started when none runs). Past
  // `kMaxQueuedRequests` waiting, a request is answered 503 at once.
  static void serve_later(const std::shared_ptr<ZipFrontendState>& state, zev::HttpRequest request,
                          zev::HttpResponder responder);
  static constexpr std::size_t kMaxQueuedRequests = 1024;

 private:
  explicit ZipFrontendState(::zip* archive);
  static void serve_queue(const std::shared_ptr<ZipFrontendState>& state);
  kalvor_sync::PoisonableMutex<::zip*> archive_;
  std::unordered_map<std::string, std::uint64_t> names_;
  std::mutex queue_mutex_;
  std::deque<std::pair<zev::HttpRequest, zev::HttpResponder>> queue_;
  bool serving_ = false;
};

// The path of a URI: the part after the authority and before any query or fragment; "/"
// when the URI has none. Not decoded.
std::string_view uri_path(std::string_view uri) noexcept;

// The scheme handler: answers each request through `serve_later`.
zev::UriSchemeProtocol zip_frontend_handler(std::shared_ptr<ZipFrontendState> state);

}  // namespace tesk_zev_gui
