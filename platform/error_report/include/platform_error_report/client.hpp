// A small error-report client: events are enriched, passed through the caller's
// before-send hook, packed into an envelope and sent by HTTP POST from the client's own
// transport thread. Capturing only queues. No crash or signal handler is installed.
//
//     platform_error_report::ClientOptions options;
//     options.dsn = build_endpoint;                  // never logged by the client
//     options.release = "product@1.0.0";
//     options.before_send = [](Event e) { return scrub(std::move(e)); };
//     auto client = platform_error_report::Client::start(std::move(options));
//     client->configure_scope([](Scope& s) { s.tags["product"] = "product"; });
//     Scope local;
//     local.tags["code"] = "x.failed";
//     client->capture_message("it failed", Level::Error, &local);
//     bool flushed = client->close(std::chrono::milliseconds(200));
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform_error_report/dsn.hpp"
#include "platform_error_report/event.hpp"

namespace platform_error_report {

inline constexpr std::string_view client_name = "marrowick-error-report/1.0.0";
inline constexpr std::string_view envelope_content_type = "application/x-sentry-envelope";

// Data merged into every event captured through a client (the client's scope), or into one
// event (a local scope given to capture, which wins over the client's).
struct Scope {
  std::map<std::string, std::string> tags;
  std::map<std::string, nlohmann::json> extras;
  std::vector<std::string> fingerprint;
  std::deque<Breadcrumb> breadcrumbs;
};

// What the client adds to each event, in the order given.
enum class Enricher : std::uint8_t {
  AttachStacktrace,   // the capturing thread's stack on message events
  DebugImages,        // the loaded images with their build ids
  Contexts,           // OS, runtime and device contexts
  ProcessStacktrace,  // symbol and image names of captured frames
};

struct ContextOptions {
  bool os = true;
  bool runtime = true;
  bool device = true;
};

// One request to the service. The transport must not log the URL or the auth header.
struct Envelope {
  std::string url;
  std::string auth_header;
  std::string body;
};

// Sends envelopes; called only on the client's transport thread, except abort().
class Transport {
 public:
  virtual ~Transport() = default;
  // Blocks until the envelope is sent, refused or abort() is called.
  virtual void send(const Envelope& envelope) = 0;
  // Makes a running send return as soon as possible. Any thread.
  virtual void abort() noexcept = 0;
};

// libcurl over HTTP(S). Returns nothing when libcurl cannot be set up.
std::shared_ptr<Transport> make_curl_transport();

struct ClientOptions {
  std::string dsn;
  std::string release;
  std::string environment = "production";
  double sample_rate = 1.0;
  std::size_t max_breadcrumbs = 100;
  bool attach_stacktrace = true;
  std::vector<Enricher> enrichers;
  ContextOptions contexts;
  std::function<Event(Event)> before_send;
  std::chrono::milliseconds shutdown_timeout{2000};
  std::size_t max_queued = 64;
  // Null: the libcurl transport.
  std::shared_ptr<Transport> transport;
};

class Client {
 public:
  // Never fails: a client whose DSN does not parse, or without a transport, is disabled
  // and drops every capture.
  static std::shared_ptr<Client> start(ClientOptions options);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool is_enabled() const noexcept;

  void configure_scope(const std::function<void(Scope&)>& change);
  void add_breadcrumb(Breadcrumb breadcrumb);

  // The event id when the event was queued, nothing when it was dropped. Never throws; text
  // that is not valid UTF-8 (a path or a version read from the system) is sent with U+FFFD in
  // place of the bad bytes.
  std::optional<std::string> capture_message(std::string message, Level level, const Scope* local = nullptr) noexcept;
  std::optional<std::string> capture_event(Event event, const Scope* local = nullptr) noexcept;

  // Sends what is queued and stops the transport thread. True when everything was sent
  // within the timeout; otherwise the running send is aborted and the rest dropped. Returns
  // within the timeout whatever the network does (a stalled name lookup or a silent server):
  // a transport thread that cannot stop in time finishes on its own. Later captures are dropped.
  bool close(std::chrono::milliseconds timeout);

 private:
  struct Shared;
  explicit Client(std::shared_ptr<Shared> shared);
  std::optional<std::string> capture(Event event, const Scope* local);
  std::shared_ptr<Shared> shared_;
};

// The process's current client (none until bound).
void bind_current(std::shared_ptr<Client> client);
std::shared_ptr<Client> current();
// Unbinds `client` if it is the current one.
void unbind_current(const Client* client);

// The envelope body: a header line {event_id, dsn, sent_at}, an item header
// {"type":"event","length":N} and the event JSON, each ended by a line feed.
std::string make_envelope(const nlohmann::json& event, std::string_view dsn, std::string_view sent_at);

// RFC 3339 UTC with milliseconds: "2024-05-01T12:00:00.123Z".
std::string rfc3339(std::chrono::system_clock::time_point time);

}  // namespace platform_error_report
