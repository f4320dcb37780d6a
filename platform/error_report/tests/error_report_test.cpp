#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform_error_report/client.hpp"
#include "platform_error_report/dsn.hpp"
#include "support/local_http_server.hpp"
#include "support/stalling_resolver.hpp"

namespace platform_error_report {
namespace {

using nlohmann::json;
using platform_error_report_test::LocalHttpServer;

struct DsnCase {
  const char* text;
  std::optional<DsnError> error;
  const char* url;  // expected envelope URL when valid
  const char* key;
};

TEST(Dsn, ParsesTheProjectAddressOrNamesWhatIsWrong) {
  const DsnCase cases[] = {
      {"https://abc123@o1.ingest.example.io/4507", std::nullopt, "https://o1.ingest.example.io/api/4507/envelope/",
       "abc123"},
      {"http://key:secret@127.0.0.1:9000/12", std::nullopt, "http://127.0.0.1:9000/api/12/envelope/", "key"},
      {"https://key@host.example/prefix/sub/7/", std::nullopt, "https://host.example/prefix/sub/api/7/envelope/",
       "key"},
      {"http://key@[::1]:8080/3", std::nullopt, "http://[::1]:8080/api/3/envelope/", "key"},
      {"", DsnError::Empty, "", ""},
      {"ftp://key@host/1", DsnError::BadScheme, "", ""},
      {"key@host/1", DsnError::BadScheme, "", ""},
      {"https://host/1", DsnError::MissingKey, "", ""},
      {"https://@host/1", DsnError::MissingKey, "", ""},
      {"https://key@/1", DsnError::MissingHost, "", ""},
      {"https://key@host:0/1", DsnError::BadPort, "", ""},
      {"https://key@host:70000/1", DsnError::BadPort, "", ""},
      {"https://key@host:/1", DsnError::BadPort, "", ""},
      {"https://key@host", DsnError::MissingProjectId, "", ""},
      {"https://key@host/", DsnError::MissingProjectId, "", ""},
      {"https://key@host/abc", DsnError::MissingProjectId, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto dsn = parse_dsn(c.text);
    if (c.error) {
      ASSERT_FALSE(dsn.has_value());
      EXPECT_EQ(dsn.error(), *c.error);
      EXPECT_EQ(display(dsn.error()).find(c.text), c.text[0] == '\0' ? 0u : std::string_view::npos);
    } else {
      ASSERT_TRUE(dsn.has_value()) << display(dsn.error());
      EXPECT_EQ(dsn->envelope_url(), c.url);
      EXPECT_EQ(dsn->public_key, c.key);
    }
  }
}

std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Client, PostsTheEnvelopeToTheProjectOverARealSocket) {
  LocalHttpServer server;
  const std::string dsn = fmt::format("http://publickey@127.0.0.1:{}/42", server.port());
  ClientOptions options;
  options.dsn = dsn;
  options.release = "product@1.2.3";
  options.environment = "beta";
  options.enrichers = {Enricher::AttachStacktrace, Enricher::DebugImages, Enricher::Contexts,
                       Enricher::ProcessStacktrace};
  auto client = Client::start(options);
  ASSERT_TRUE(client->is_enabled());
  client->configure_scope([](Scope& scope) {
    scope.tags["product"] = "product";
    scope.tags["api"] = "from-scope";
    scope.extras["session_epoch"] = 3;
  });
  Scope local;
  local.tags["api"] = "gui.show";
  local.fingerprint = {"product", "code"};
  const auto id = client->capture_message("it failed", Level::Error, &local);
  ASSERT_TRUE(id.has_value());

  const auto request = server.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(client->close(std::chrono::seconds(5)));
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/api/42/envelope/");
  EXPECT_EQ(request->headers.at("x-sentry-auth"),
            fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key=publickey", client_name));
  EXPECT_EQ(request->headers.at("content-type"), "application/x-sentry-envelope");

  const auto lines = lines_of(request->body);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(request->body.ends_with('\n'));
  const json header = json::parse(lines[0]);
  EXPECT_EQ(header.at("event_id"), *id);
  EXPECT_EQ(header.at("dsn"), dsn);
  EXPECT_TRUE(header.at("sent_at").get<std::string>().ends_with('Z'));
  EXPECT_EQ(lines[1], fmt::format(R"({{"type":"event","length":{}}})", lines[2].size()));

  const json event = json::parse(lines[2]);
  EXPECT_EQ(event.at("event_id"), *id);
  EXPECT_EQ(event.at("message").at("formatted"), "it failed");
  EXPECT_EQ(event.at("level"), "error");
  EXPECT_EQ(event.at("release"), "product@1.2.3");
  EXPECT_EQ(event.at("environment"), "beta");
  EXPECT_EQ(event.at("tags"), (json{{"product", "product"}, {"api", "gui.show"}}));
  EXPECT_EQ(event.at("extra").at("session_epoch"), 3);
  EXPECT_EQ(event.at("fingerprint"), (json{"product", "code"}));
  for (const char* kind : {"os", "runtime", "device"}) {
    EXPECT_EQ(event.at("contexts").at(kind).at("type"), kind);
  }
  const json& thread = event.at("threads").at("values").at(0);
  EXPECT_TRUE(thread.at("current").get<bool>());
  EXPECT_FALSE(thread.at("stacktrace").at("frames").empty());
  const json& images = event.at("debug_meta").at("images");
  ASSERT_FALSE(images.empty());
  EXPECT_TRUE(std::ranges::any_of(images, [](const json& image) {
    return image.at("code_id").get<std::string>().size() >= 32 && image.at("debug_id").get<std::string>().size() == 36;
  }));
}

TEST(Client, CloseReturnsWhenTheServiceNeverAnswers) {
  LocalHttpServer server(/*answer=*/false);
  ClientOptions options;
  options.dsn = fmt::format("http://key@127.0.0.1:{}/1", server.port());
  auto client = Client::start(options);
  ASSERT_TRUE(client->capture_message("stuck", Level::Error).has_value());
  ASSERT_TRUE(server.wait_for_request(0).has_value());  // the transport now waits for an answer

  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->close(std::chrono::milliseconds(200)));
  const auto took = std::chrono::steady_clock::now() - before;
  // Loose bounds: the close waited for its timeout and did not hang on the transfer.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_FALSE(client->capture_message("after close", Level::Error).has_value());
}

class RecordingTransport final : public Transport {
 public:
  void send(const Envelope& envelope) override {
    std::lock_guard lock(mutex);
    sent.push_back(json::parse(lines_of(envelope.body).at(2)));
  }
  void abort() noexcept override {}
  std::mutex mutex;
  std::vector<json> sent;
};

TEST(Client, CapturePipelineHooksLimitsAndDrops) {
  auto transport = std::make_shared<RecordingTransport>();
  ClientOptions options;
  options.dsn = "https://key@example.invalid/5";
  options.transport = transport;
  options.max_breadcrumbs = 100;
  options.before_send = [](Event event) {
    event.tags["seen_by_hook"] = "yes";
    return event;
  };
  auto client = Client::start(options);
  for (int i = 0; i < 130; ++i) {
    client->add_breadcrumb(Breadcrumb{0, "ui", fmt::format("crumb {}", i), Level::Info});
  }
  Event event;
  event.message = "explicit";
  event.tags["api"] = "own";
  Scope local;
  local.tags["api"] = "local";
  ASSERT_TRUE(client->capture_event(event, &local).has_value());
  EXPECT_TRUE(client->close(std::chrono::seconds(5)));

  ASSERT_EQ(transport->sent.size(), 1u);
  const json& sent = transport->sent[0];
  EXPECT_EQ(sent.at("tags").at("seen_by_hook"), "yes");
  EXPECT_EQ(sent.at("tags").at("api"), "own");
  const json& crumbs = sent.at("breadcrumbs").at("values");
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front().at("message"), "crumb 30");
  EXPECT_EQ(crumbs.back().at("message"), "crumb 129");
  EXPECT_FALSE(sent.contains("threads"));  // no enrichers chosen

  ClientOptions dropped = options;
  dropped.sample_rate = 0.0;
  EXPECT_FALSE(Client::start(dropped)->capture_message("sampled out", Level::Info).has_value());
  ClientOptions broken = options;
  broken.dsn = "not a dsn";
  auto disabled = Client::start(broken);
  EXPECT_FALSE(disabled->is_enabled());
  EXPECT_FALSE(disabled->capture_message("no transport", Level::Info).has_value());
  EXPECT_TRUE(disabled->close(std::chrono::milliseconds(200)));
}

// A send stuck in the network that does not even notice the abort.
class StuckTransport final : public Transport {
 public:
  struct Control {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  explicit StuckTransport(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  void send(const Envelope&) override {
    std::unique_lock lock(control_->mutex);
    control_->entered = true;
    control_->changed.notify_all();
    control_->changed.wait(lock, [this] { return control_->released; });
  }
  void abort() noexcept override {}

 private:
  std::shared_ptr<Control> control_;
};

// Close runs on the host's main thread: it returns within its timeout whatever the transport
// does, and the transport thread, once the network lets go, finishes on its own and frees
// what it holds (the sanitizer builds check that nothing it touches was freed before).
TEST(Client, CloseReturnsInTimeWhenTheTransportIgnoresTheAbort) {
  auto control = std::make_shared<StuckTransport::Control>();
  std::weak_ptr<Transport> watched;
  std::shared_ptr<Client> client;
  {
    ClientOptions options;
    options.dsn = "https://key@example.invalid/5";
    auto transport = std::make_shared<StuckTransport>(control);
    watched = transport;
    options.transport = std::move(transport);
    client = Client::start(std::move(options));
  }
  ASSERT_TRUE(client->capture_message("stuck", Level::Error).has_value());
  {
    std::unique_lock lock(control->mutex);
    ASSERT_TRUE(control->changed.wait_for(lock, std::chrono::seconds(20), [&] { return control->entered; }));
  }
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->close(std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  client.reset();

  {
    std::lock_guard lock(control->mutex);
    control->released = true;
    control->changed.notify_all();
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!watched.expired() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(watched.expired());
}

// The real transport with a name lookup that takes seconds: closing must not wait for it.
TEST(Client, CloseReturnsInTimeWhileTheNameLookupStalls) {
  ::setenv("NO_PROXY", "*", 1);
  ::setenv("no_proxy", "*", 1);
  ClientOptions options;
  options.dsn = fmt::format("http://key@{}:9/1", platform_error_report_test::stalling_host);
  auto client = Client::start(options);
  ASSERT_TRUE(client->is_enabled());
  ASSERT_TRUE(client->capture_message("stuck", Level::Error).has_value());
  ASSERT_TRUE(platform_error_report_test::wait_for_stalled_lookup_start(std::chrono::seconds(20)));

  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->close(std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  client.reset();
  platform_error_report_test::release_stalled_lookups();
  EXPECT_TRUE(platform_error_report_test::wait_for_stalled_lookup_end(std::chrono::seconds(20)));
}

// Paths, versions and names read from the system or the host may hold bytes that are not
// UTF-8: the event still leaves, with U+FFFD in their place, and capturing never throws.
TEST(Client, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  const std::string bad = "a\xff\xfe" "b";
  struct Case {
    const char* field;
    std::function<void(Event&)> set;
    std::function<json(const json&)> get;
  };
  auto frame_with = [](std::function<void(StackFrame&)> change) {
    StackFrame frame;
    frame.instruction_addr = 0x1000;
    change(frame);
    return StackTrace{{frame}};
  };
  const Case cases[] = {
      {"message", [&](Event& e) { e.message = bad; }, [](const json& j) { return j.at("message").at("formatted"); }},
      {"tag", [&](Event& e) { e.tags["host.name"] = bad; }, [](const json& j) { return j.at("tags").at("host.name"); }},
      {"extra", [&](Event& e) { e.extras["path"] = bad; }, [](const json& j) { return j.at("extra").at("path"); }},
      {"os version", [&](Event& e) { e.contexts["os"] = json{{"type", "os"}, {"version", bad}}; },
       [](const json& j) { return j.at("contexts").at("os").at("version"); }},
      {"server name", [&](Event& e) { e.server_name = bad; }, [](const json& j) { return j.at("server_name"); }},
      {"thread name", [&](Event& e) { e.threads.push_back(Thread{.id = 1, .name = bad}); },
       [](const json& j) { return j.at("threads").at("values").at(0).at("name"); }},
      {"exception value", [&](Event& e) { e.exceptions.push_back(Exception{"T", bad, std::nullopt}); },
       [](const json& j) { return j.at("exception").at("values").at(0).at("value"); }},
      {"frame package", [&](Event& e) { e.stacktrace = frame_with([&](StackFrame& f) { f.package = bad; }); },
       [](const json& j) { return j.at("stacktrace").at("frames").at(0).at("package"); }},
      {"frame path", [&](Event& e) { e.stacktrace = frame_with([&](StackFrame& f) { f.abs_path = bad; }); },
       [](const json& j) { return j.at("stacktrace").at("frames").at(0).at("abs_path"); }},
      {"frame function", [&](Event& e) { e.stacktrace = frame_with([&](StackFrame& f) { f.function = bad; }); },
       [](const json& j) { return j.at("stacktrace").at("frames").at(0).at("function"); }},
      {"image path",
       [&](Event& e) { e.debug_images.push_back(DebugImage{.code_file = bad, .debug_file = bad}); },
       [](const json& j) { return j.at("debug_meta").at("images").at(0).at("code_file"); }},
      {"breadcrumb", [&](Event& e) { e.breadcrumbs.push_back(Breadcrumb{1.0, "ui", bad, Level::Info}); },
       [](const json& j) { return j.at("breadcrumbs").at("values").at(0).at("message"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto transport = std::make_shared<RecordingTransport>();
    ClientOptions options;
    options.dsn = "https://key@example.invalid/5";
    options.transport = transport;
    options.attach_stacktrace = true;
    options.enrichers = {Enricher::AttachStacktrace, Enricher::DebugImages, Enricher::Contexts,
                         Enricher::ProcessStacktrace};
    options.contexts = {.os = true, .runtime = true, .device = true};
    auto client = Client::start(options);
    Event event;
    event.message = "report";
    c.set(event);
    ASSERT_TRUE(client->capture_event(event).has_value());
    EXPECT_TRUE(client->close(std::chrono::seconds(5)));
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(c.get(transport->sent[0]), "a\uFFFD\uFFFDb");
  }

  // A hook that throws drops the event; the caller sees no exception.
  ClientOptions options;
  options.dsn = "https://key@example.invalid/5";
  options.transport = std::make_shared<RecordingTransport>();
  options.before_send = [](Event) -> Event { throw std::runtime_error("hook failed"); };
  EXPECT_FALSE(Client::start(options)->capture_message("dropped", Level::Error).has_value());
}

TEST(Client, CurrentBindingFollowsBindAndUnbind) {
  ClientOptions options;
  options.transport = std::make_shared<RecordingTransport>();
  options.dsn = "https://key@example.invalid/5";
  auto a = Client::start(options);
  auto b = Client::start(options);
  bind_current(a);
  unbind_current(b.get());
  EXPECT_EQ(current(), a);
  unbind_current(a.get());
  EXPECT_EQ(current(), nullptr);
}

}  // namespace
}  // namespace platform_error_report
