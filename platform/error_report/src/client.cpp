#include "platform_error_report/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "enrichers.hpp"

namespace platform_error_report {
namespace {

std::string new_event_id() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t high = rng();
  std::uint64_t low = rng();
  // A version-4 UUID without dashes.
  high = (high & ~0xF000ULL) | 0x4000ULL;
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);
  return fmt::format("{:016x}{:016x}", high, low);
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool sampled_in(double rate) {
  if (rate >= 1.0) {
    return true;
  }
  if (!(rate > 0.0)) {
    return false;
  }
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < rate;
}

template <class Map>
void merge_missing(Map& into, const Map& from) {
  for (const auto& [key, value] : from) {
    into.emplace(key, value);
  }
}

std::mutex g_current_mutex;
std::shared_ptr<Client> g_current;

}  // namespace

struct Client::Shared {
  ClientOptions options;
  std::optional<Dsn> dsn;
  std::shared_ptr<Transport> transport;

  std::mutex scope_mutex;
  Scope scope;

  std::mutex queue_mutex;
  std::condition_variable queue_changed;
  std::deque<Envelope> queue;
  bool sending = false;
  bool closing = false;
  bool aborted = false;
  bool closed = false;
  bool worker_done = false;
  // The transport thread owns a reference to this record: a close that cannot wait for it
  // (a send stuck in the network) leaves it to finish on its own, touching only what it owns.
  std::thread worker;

  void run() {
    std::unique_lock lock(queue_mutex);
    for (;;) {
      queue_changed.wait(lock, [this] { return aborted || closing || !queue.empty(); });
      if (aborted || queue.empty()) {
        worker_done = true;  // aborted, or closing with nothing left
        queue_changed.notify_all();
        return;
      }
      Envelope envelope = std::move(queue.front());
      queue.pop_front();
      sending = true;
      lock.unlock();
      try {
        transport->send(envelope);
      } catch (...) {
        // A failed send loses this envelope only.
      }
      lock.lock();
      sending = false;
      queue_changed.notify_all();
    }
  }
};

std::shared_ptr<Client> Client::start(ClientOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  if (auto dsn = parse_dsn(shared->options.dsn)) {
    shared->dsn = std::move(*dsn);
    shared->transport = shared->options.transport ? shared->options.transport : make_curl_transport();
  }
  if (shared->transport) {
    shared->worker = std::thread([owned = shared] { owned->run(); });
  }
  return std::shared_ptr<Client>(new Client(std::move(shared)));
}

Client::Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Client::~Client() { close(shared_->options.shutdown_timeout); }

bool Client::is_enabled() const noexcept { return shared_->dsn.has_value() && shared_->transport != nullptr; }

void Client::configure_scope(const std::function<void(Scope&)>& change) {
  std::lock_guard lock(shared_->scope_mutex);
  change(shared_->scope);
  while (shared_->scope.breadcrumbs.size() > shared_->options.max_breadcrumbs) {
    shared_->scope.breadcrumbs.pop_front();
  }
}

void Client::add_breadcrumb(Breadcrumb breadcrumb) {
  if (breadcrumb.timestamp == 0) {
    breadcrumb.timestamp = seconds_now();
  }
  configure_scope([&](Scope& scope) { scope.breadcrumbs.push_back(std::move(breadcrumb)); });
}

std::optional<std::string> Client::capture_message(std::string message, Level level, const Scope* local) noexcept {
  try {
    Event event;
    event.message = std::move(message);
    event.level = level;
    return capture(std::move(event), local);
  } catch (...) {
    return std::nullopt;
  }
}

// Callers capture while holding their own locks: a failure (memory, a hook that throws) drops
// the event instead of unwinding through them.
std::optional<std::string> Client::capture_event(Event event, const Scope* local) noexcept {
  try {
    return capture(std::move(event), local);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> Client::capture(Event event, const Scope* local) {
  Shared& s = *shared_;
  if (!is_enabled()) {
    return std::nullopt;
  }
  {
    std::lock_guard lock(s.queue_mutex);
    if (s.closing || s.closed) {
      return std::nullopt;
    }
  }
  if (event.event_id.empty()) event.event_id = new_event_id();
  if (event.timestamp == 0) event.timestamp = seconds_now();
  if (!event.release && !s.options.release.empty()) event.release = s.options.release;
  if (!event.environment && !s.options.environment.empty()) event.environment = s.options.environment;

  // The event's own values win, then the local scope's, then the client's.
  if (local != nullptr) {
    merge_missing(event.tags, local->tags);
    merge_missing(event.extras, local->extras);
    if (event.fingerprint.empty()) event.fingerprint = local->fingerprint;
  }
  {
    std::lock_guard lock(s.scope_mutex);
    merge_missing(event.tags, s.scope.tags);
    merge_missing(event.extras, s.scope.extras);
    if (event.fingerprint.empty()) event.fingerprint = s.scope.fingerprint;
    std::vector<Breadcrumb> crumbs(s.scope.breadcrumbs.begin(), s.scope.breadcrumbs.end());
    if (local != nullptr) crumbs.insert(crumbs.end(), local->breadcrumbs.begin(), local->breadcrumbs.end());
    crumbs.insert(crumbs.end(), event.breadcrumbs.begin(), event.breadcrumbs.end());
    const std::size_t limit = s.options.max_breadcrumbs;
    if (crumbs.size() > limit) crumbs.erase(crumbs.begin(), crumbs.end() - static_cast<std::ptrdiff_t>(limit));
    event.breadcrumbs = std::move(crumbs);
  }

  const bool is_message_event = event.message && !event.stacktrace && event.threads.empty() && event.exceptions.empty();
  for (const Enricher enricher : s.options.enrichers) {
    switch (enricher) {
      case Enricher::AttachStacktrace:
        if (s.options.attach_stacktrace && is_message_event) {
          Thread thread;
          thread.id = detail::current_thread_id();
          thread.current = true;
          thread.stacktrace = detail::capture_stacktrace(1);
          event.threads.push_back(std::move(thread));
        }
        break;
      case Enricher::DebugImages:
        if (event.debug_images.empty()) event.debug_images = detail::loaded_images();
        break;
      case Enricher::Contexts: {
        const auto found = detail::process_contexts(s.options.contexts);
        for (const auto& [key, value] : found.items()) {
          if (!event.contexts.contains(key)) event.contexts[key] = value;
        }
        break;
      }
      case Enricher::ProcessStacktrace:
        if (event.stacktrace) detail::symbolize(*event.stacktrace);
        for (auto& thread : event.threads) {
          if (thread.stacktrace) detail::symbolize(*thread.stacktrace);
        }
        for (auto& exception : event.exceptions) {
          if (exception.stacktrace) detail::symbolize(*exception.stacktrace);
        }
        break;
    }
  }

  if (!sampled_in(s.options.sample_rate)) {
    return std::nullopt;
  }
  if (s.options.before_send) {
    event = s.options.before_send(std::move(event));
  }
  const std::string id = event.event_id;
  Envelope envelope{s.dsn->envelope_url(), s.dsn->auth_header(client_name),
                    make_envelope(to_json(event), s.options.dsn, rfc3339(std::chrono::system_clock::now()))};
  std::lock_guard lock(s.queue_mutex);
  if (s.closing || s.closed || s.queue.size() >= s.options.max_queued) {
    return std::nullopt;
  }
  s.queue.push_back(std::move(envelope));
  s.queue_changed.notify_all();
  return id;
}

bool Client::close(std::chrono::milliseconds timeout) {
  // Whatever the network does, close returns by its deadline: queued events get the time
  // left after a short reserve, then the transfer is aborted and the transport thread gets
  // the reserve to stop. A thread still stuck after that is left to finish on its own.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto flush_deadline = deadline - std::min<std::chrono::milliseconds>(timeout / 4, std::chrono::milliseconds(50));
  Shared& s = *shared_;
  std::unique_lock lock(s.queue_mutex);
  if (s.closed) {
    return true;
  }
  s.closing = true;
  s.queue_changed.notify_all();
  bool finished = true;
  if (s.worker.joinable()) {
    finished = s.queue_changed.wait_until(lock, flush_deadline, [&s] { return s.queue.empty() && !s.sending; });
    if (!finished) {
      s.aborted = true;
      s.queue.clear();
      s.queue_changed.notify_all();
    }
  }
  s.closed = true;
  if (!finished && s.transport) {
    lock.unlock();
    s.transport->abort();
    lock.lock();
  }
  if (s.worker.joinable()) {
    const bool stopped = s.queue_changed.wait_until(lock, deadline, [&s] { return s.worker_done; });
    lock.unlock();
    if (stopped) {
      s.worker.join();
    } else {
      s.worker.detach();
    }
  }
  return finished;
}

void bind_current(std::shared_ptr<Client> client) {
  std::lock_guard lock(g_current_mutex);
  g_current = std::move(client);
}

std::shared_ptr<Client> current() {
  std::lock_guard lock(g_current_mutex);
  return g_current;
}

void unbind_current(const Client* client) {
  std::shared_ptr<Client> released;
  {
    std::lock_guard lock(g_current_mutex);
    if (g_current.get() == client) {
      released = std::move(g_current);
    }
  }
}

std::string make_envelope(const nlohmann::json& event, std::string_view dsn, std::string_view sent_at) {
  nlohmann::ordered_json header;
  header["event_id"] = event.value("event_id", std::string());
  header["dsn"] = dsn;
  header["sent_at"] = sent_at;
  // Text from outside (paths, versions, host names) may hold bytes that are not UTF-8: they
  // are sent as U+FFFD.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  const std::string payload = event.dump(-1, ' ', false, replace);
  nlohmann::ordered_json item;
  item["type"] = "event";
  item["length"] = payload.size();
  std::string out = header.dump(-1, ' ', false, replace);
  out += '\n';
  out += item.dump();
  out += '\n';
  out += payload;
  out += '\n';
  return out;
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

}  // namespace platform_error_report
