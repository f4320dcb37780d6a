/*
 * Serves a web page's files out of a zip archive held in memory. open checks the archive and
 * indexes its entry names; the handler from zip_frontend_handler then queues incoming requests,
 * and a single detached thread answers them one after another until the queue is empty. serve maps
 * a request's URI to an entry and returns its contents or an error response. Two locks are
 * involved: one guards the queue and the serving flag, the other the archive handle.
 */
#include "tesk_zev_gui/zip_frontend.hpp"

#include <pthread.h>
#include <zip.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tesk_zev_gui {

namespace {

constexpr std::pair<std::string_view, std::string_view> kAllowOrigin{"Access-Control-Allow-Origin", "*"};
constexpr std::pair<std::string_view, std::string_view> kAllowMethods{"Access-Control-Allow-Methods",
                                                                      "GET, POST, OPTIONS"};
constexpr std::pair<std::string_view, std::string_view> kAllowHeaders{"Access-Control-Allow-Headers", "*"};

void add(zev::HttpResponse& response, std::pair<std::string_view, std::string_view> header) {
  response.headers.emplace_back(std::string(header.first), std::string(header.second));
}

// Carries the allow-origin header too, so that script from another origin can read the failure.
zev::HttpResponse error_response(std::uint16_t status, std::string body) {
  zev::HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain");
  add(response, kAllowOrigin);
  response.body = std::move(body);
  return response;
}

}  // namespace

std::string_view uri_path(std::string_view uri) noexcept {
  std::string_view rest = uri;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    const auto path_start = rest.find_first_of("/?#");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string_view("/") : rest;
}

// The source is created without copying or taking over the bytes, so `archive` has to stay valid
// and unchanged for as long as the state lives.
std::expected<std::shared_ptr<ZipFrontendState>, std::string> ZipFrontendState::open(
    std::span<const std::uint8_t> archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  ::zip* opened = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (opened == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // libzip takes over the source only when the open succeeds, so a failed open leaves it to be
    // freed here.
    zip_source_free(source);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  // Wrapped before the names are read, so the state already owns the handle if indexing throws.
  std::shared_ptr<ZipFrontendState> state(new ZipFrontendState(opened));
  const zip_int64_t count = zip_get_num_entries(opened, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (const char* name = zip_get_name(opened, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) {
      state->names_.emplace(name, static_cast<std::uint64_t>(i));
    }
  }
  return state;
}

ZipFrontendState::ZipFrontendState(::zip* archive) : archive_("ZIP archive", archive) {}

ZipFrontendState::~ZipFrontendState() {
  if (auto guard = archive_.lock()) {
    // Discarding frees the handle without writing anything back, which suits an archive opened
    // read-only.
    zip_discard(**guard);
  }
}

// Apart from "OPTIONS", which gets the CORS headers alone, the method is not looked at. The
// archive stays locked from the lookup to the last read, since a libzip handle must not be used by
// two threads at once.
zev::HttpResponse ZipFrontendState::serve(std::string_view method, std::string_view uri) {
  if (method == "OPTIONS") {
    zev::HttpResponse response;
    add(response, kAllowOrigin);
    add(response, kAllowMethods);
    add(response, kAllowHeaders);
    return response;
  }
  const std::string_view path = uri_path(uri);
  std::string name;
  if (path == "/") {
    name = "index.html";
  } else {
    // A path of slashes only, such as "//", yields an empty name; the min keeps npos from reaching
    // substr, which would throw.
    name = std::string(path.substr(std::min(path.find_first_not_of('/'), path.size())));
  }
  auto guard = archive_.lock();
  if (!guard) {
    return error_response(500, "Internal Server Error: Failed to lock ZIP archive");
  }
  ::zip* archive = **guard;
  auto found = names_.find(name);
  if (found == names_.end()) {
    // Some archivers store names with backslashes, so "js/app.js" is looked up a second time as
    // "js\app.js".
    std::string backslashed = name;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    found = names_.find(backslashed);
  }
  if (found == names_.end()) {
    return error_response(404, "Not Found");
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  zip_file_t* file = zip_fopen_index(archive, found->second, 0);
  if (file == nullptr || zip_stat_index(archive, found->second, 0, &stat) != 0) {
    if (file != nullptr) {
      zip_fclose(file);
    }
    zip_error_t* error = zip_get_error(archive);
    if (zip_error_code_zip(error) == ZIP_ER_NOENT || zip_error_code_zip(error) == ZIP_ER_DELETED) {
      return error_response(404, "Not Found");
    }
    return error_response(500, fmt::format("Internal Server Error: {}", zip_strerror(archive)));
  }
  zev::HttpResponse response;
  response.body.resize(static_cast<std::size_t>(stat.size));
  std::size_t filled = 0;
  bool failed = false;
  // zip_fread may return less than asked for, hence the loop. An end or an error before the stated
  // size is reached counts as a failure.
  while (filled < response.body.size()) {
    const zip_int64_t read = zip_fread(file, response.body.data() + filled, response.body.size() - filled);
    if (read <= 0) {
      failed = true;
      break;
    }
    filled += static_cast<std::size_t>(read);
  }
  // Reading past the end checks the entry's checksum.
  char probe = 0;
  // A sound entry returns 0 here. A negative result means an error such as a wrong checksum, and 1
  // means more data than the stated size. An empty entry skips the loop and is still checked.
  if (!failed && zip_fread(file, &probe, 1) != 0) {
    failed = true;
  }
  zip_fclose(file);
  if (failed) {
    return error_response(500, "Internal Server Error: Failed to read ZIP file");
  }
  response.status = 200;
  response.headers.emplace_back("Content-Type", zev::content_type_for_path(name));
  add(response, kAllowOrigin);
  add(response, kAllowMethods);
  add(response, kAllowHeaders);
  return response;
}

void ZipFrontendState::serve_queue(const std::shared_ptr<ZipFrontendState>& state) {
  for (;;) {
    std::pair<zev::HttpRequest, zev::HttpResponder> next;
    {
      std::lock_guard lock(state->queue_mutex_);
      if (state->queue_.empty()) {
        // Cleared under the same lock that found the queue empty, so a request added later sees
        // the flag down and starts a new thread instead of being left waiting.
        state->serving_ = false;
        return;
      }
      next = std::move(state->queue_.front());
      state->queue_.pop_front();
    }
    // Runs without the queue lock, so requests can be added while a file is read or an answer is
    // delivered.
    next.second(state->serve(next.first.method, next.first.uri));
  }
}

void ZipFrontendState::serve_later(const std::shared_ptr<ZipFrontendState>& state, zev::HttpRequest request,
                                   zev::HttpResponder responder) {
  {
    std::unique_lock lock(state->queue_mutex_);
    if (state->queue_.size() >= kMaxQueuedRequests) {
      // Answered outside the lock: an answer can end the page, whose handlers may come back here.
      lock.unlock();
      responder(error_response(503, "Service Unavailable"));
      return;
    }
    state->queue_.emplace_back(std::move(request), std::move(responder));
    // The running thread takes the lock again before it stops, so it will find this request.
    if (state->serving_) {
      return;
    }
    // Set before the lock is released, so two requests arriving together cannot start two threads.
    state->serving_ = true;
  }
  try {
    // The thread holds its own reference to the state, which keeps the archive open until the
    // queue is done even if the view has gone.
    std::thread([state] {
      pthread_setname_np(pthread_self(), "zev-zip-serve");
      serve_queue(state);
    }).detach();
  } catch (const std::system_error&) {
    serve_queue(state);  // no thread to be had: served here rather than never
  }
}

zev::UriSchemeProtocol zip_frontend_handler(std::shared_ptr<ZipFrontendState> state) {
  // The request arrives by reference and is copied into the queue, as it is normally answered
  // after this handler has returned.
  return [state = std::move(state)](std::string_view, const zev::HttpRequest& request, zev::HttpResponder responder) {
    ZipFrontendState::serve_later(state, request, std::move(responder));
  };
}

}  // namespace tesk_zev_gui
