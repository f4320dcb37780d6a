// The plug-in side against a stand-in helper (a script that sends prepared frames and records
// what it receives): what it does with answers, page messages, the script queue and faults.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEV_QEL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEV_QEL_TEST_ASAN 1
#endif
#ifdef ZEV_QEL_TEST_ASAN
// The sanitizer runtime's count of heap in use (its malloc replaces glibc's).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "helper_watch.hpp"
#include "platform_run_loop/run_loop.hpp"
#include "protocol.hpp"
#include "kalvor_test_support/files.hpp"
#include "support/poll_port.hpp"
#include "zev_qel/web_view.hpp"

namespace zev_qel {
namespace {

namespace fs = std::filesystem;
namespace proto = protocol;
using namespace std::chrono_literals;

// Whether a process with this id still exists (running, stopped or not yet reaped).
bool process_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

class FakeHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qel_fake_" + std::to_string(::getpid()) + "_" + kalvor_test_support::current_test_file_name());
    fs::create_directories(dir_);
    port_ = std::make_shared<zev_qel_test::PollPort>();
    auto attachment = zev_host_loop::HostLoop::attach(port_);
    ASSERT_TRUE(attachment);
    attachment_ = std::move(*attachment);
  }
  void TearDown() override {
    view_.reset();
    attachment_.release();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A helper that sends `frames`, then records everything it receives until the socket closes
  // (or, given `then`, runs that shell text instead).
  void build(std::vector<std::vector<std::uint8_t>> frames, WebViewBuilder builder, const std::string& then = {}) {
    std::ofstream out(dir_ / "frames", std::ios::binary);
    for (const auto& f : frames) out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    out.close();
    const fs::path script = dir_ / "helper.sh";
    std::ofstream(script) << "#!/bin/sh\ncat '" << (dir_ / "frames").string() << "' >&3\n"
                          << (then.empty() ? "exec cat <&3 > '" + (dir_ / "received").string() + "'" : then) << "\n";
    fs::permissions(script, fs::perms::owner_all);
    builder.platform_options().helper_path = script;
    auto view = build_web_view(std::move(builder), WindowHandle::x11(0x123));
    ASSERT_TRUE(view) << view.error().display();
    view_.emplace(std::move(*view));
  }

  // A helper whose first page commits first when `commits`, then runs `then`; `ended` counts
  // the editor's ends.
  void build_counting_ends(bool commits, const std::string& then, int& ended) {
    auto builder = builder_with([](HttpRequest, UriSchemeResponder) {});
    builder.platform_options().content_process_terminated_handler = [&ended] { ++ended; };
    std::vector<std::vector<std::uint8_t>> frames;
    if (commits) frames.push_back(proto::Writer(proto::Type::PageLoad).u8(0).str("zev-test://localhost/").finish());
    build(std::move(frames), std::move(builder), then);
  }

  // The frames the helper has written into its file so far.
  std::vector<proto::Frame> received_so_far() const {
    std::ifstream in(dir_ / "received", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    proto::FrameBuffer buffer;
    buffer.append(bytes.data(), bytes.size());
    bool error = false;
    std::vector<proto::Frame> frames;
    while (auto f = buffer.next(error)) frames.push_back(std::move(*f));
    return frames;
  }

  // How many frames of `type` the helper has received so far.
  std::size_t received_count(proto::Type type) const {
    std::size_t count = 0;
    for (const auto& frame : received_so_far()) count += frame.type == type ? 1 : 0;
    return count;
  }

  // Closes the editor and reads back everything the helper was sent, once the helper (which
  // ends at the socket's end) has gone and so has written all of it.
  std::vector<proto::Frame> received() {
    const pid_t pid = view_ ? view_->helper_pid() : -1;
    view_.reset();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pid > 0 && process_exists(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return received_so_far();
  }

  static std::vector<std::uint8_t> scheme_request(std::uint64_t id, const std::string& uri,
                                                  const std::string& scheme = "zev-test") {
    return proto::Writer(proto::Type::SchemeRequest).u64(id).str(scheme).str("GET").str(uri).u32(1)
        .str("Accept").str("text/html").bytes({}).finish();
  }

  static WebViewBuilder builder_with(std::function<void(HttpRequest, UriSchemeResponder)> handler) {
    return WebViewBuilder().with_url("zev-test://localhost/").with_custom_protocol(
        "zev-test", [handler](const std::string&, HttpRequest request, UriSchemeResponder responder) {
          handler(std::move(request), std::move(responder));
        });
  }

  fs::path dir_;
  std::shared_ptr<zev_qel_test::PollPort> port_;
  zev_host_loop::HostLoopAttachment attachment_;
  std::optional<PlatformWebView> view_;
};

// A host started from a session with a relative XDG value (or a relative HOME): the helper, and
// WebKit's processes after it, would write their caches relative to the host's working folder.
// It gets only absolute folder values.
TEST_F(FakeHelper, TheHelperGetsNoRelativeFolderVariables) {
  struct Variable {
    const char* name;
    const char* value;
    std::optional<std::string> passed;  // what the helper sees; nothing: unset
  };
  const Variable variables[] = {
      {"XDG_CACHE_HOME", "relcache", std::nullopt},
      {"XDG_CONFIG_HOME", "", std::nullopt},
      {"XDG_DATA_HOME", "/abs/data", "/abs/data"},
      {"HOME", "relhome", std::nullopt},
      {"XDG_DATA_DIRS", "share:/usr/share::/usr/local/share", "/usr/share:/usr/local/share"},
      {"KESTRANE_QEL_TEST_OTHER", "kept as it is", "kept as it is"},
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& v : variables) {
    const char* old = std::getenv(v.name);
    saved.emplace_back(v.name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(v.name, v.value, 1);
  }
  build({}, WebViewBuilder().with_html("<p>x</p>"),
        "env > '" + (dir_ / "env.tmp").string() + "' && mv '" + (dir_ / "env.tmp").string() + "' '" +
            (dir_ / "env").string() + "'\nexec cat <&3 > /dev/null");
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ASSERT_TRUE(port_->pump_until([&] { return fs::exists(dir_ / "env"); }, 5s));
  std::map<std::string, std::string> seen;
  std::ifstream in(dir_ / "env");
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
  }
  for (const auto& v : variables) {
    const auto found = seen.find(v.name);
    EXPECT_EQ(found == seen.end() ? std::nullopt : std::optional<std::string>(found->second), v.passed) << v.name;
  }
}

TEST_F(FakeHelper, AnswersCarryTheBodysOwnLengthAndUnformableRequestsGetAGuarded404) {
  std::vector<HttpRequest> seen;
  build({scheme_request(1, "zev-test://localhost/index.html"), scheme_request(2, "not a uri")},
        builder_with([&](HttpRequest request, UriSchemeResponder responder) {
          seen.push_back(request);
          HttpResponse response;
          response.headers = {{"Content-Type", "text/plain"}, {"content-length", "0"}, {"x-bad", "a\nb"}};
          response.body = std::vector<std::uint8_t>{'a', 'b', 'c'};
          std::move(responder).respond(std::move(response));
        }));
  // Both answered: the second request, which cannot be formed, was not handed on.
  ASSERT_TRUE(port_->pump_until([&] { return received_count(proto::Type::SchemeResponse) == 2; }, 5s));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("accept"), "text/html");
  EXPECT_EQ(seen[0].headers[0].first, "accept");

  std::map<std::uint64_t, std::pair<std::uint16_t, std::pair<HeaderList, std::vector<std::uint8_t>>>> answers;
  for (const auto& frame : received()) {
    if (frame.type != proto::Type::SchemeResponse) continue;
    proto::Reader in(frame.payload);
    const auto id = in.u64();
    const auto status = in.u16();
    HeaderList headers(in.count());
    for (auto& [k, v] : headers) {
      k = in.str();
      v = in.str();
    }
    auto body = in.bytes();
    ASSERT_TRUE(in.done());
    answers[id] = {status, {headers, body}};
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].first, 200);
  EXPECT_EQ(answers[1].second.first, (HeaderList{{"content-type", "text/plain"}}));
  EXPECT_EQ(answers[1].second.second, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(answers[2].first, 404);
  EXPECT_TRUE(answers[2].second.second.empty());
}

TEST_F(FakeHelper, ALateAnswerForAClosedEditorGoesNowhere) {
  std::optional<UriSchemeResponder> kept;
  build({scheme_request(1, "zev-test://localhost/")},
        builder_with([&](HttpRequest, UriSchemeResponder responder) { kept.emplace(std::move(responder)); }));
  ASSERT_TRUE(port_->pump_until([&] { return kept.has_value(); }, 5s));
  const auto frames = received();  // closes the editor
  std::move(*kept).respond(HttpResponse{});
  for (const auto& frame : frames) EXPECT_NE(frame.type, proto::Type::SchemeResponse);
}

TEST_F(FakeHelper, AnswersGivenOnOtherThreadsAreSentByTheMainThreadAndLateOnesGoNowhere) {
  std::vector<std::thread> workers;
  std::optional<UriSchemeResponder> late;
  int asked = 0;
  build({scheme_request(1, "zev-test://localhost/a.js"), scheme_request(2, "zev-test://localhost/b.js"),
         scheme_request(3, "zev-test://localhost/late.js")},
        builder_with([&](HttpRequest request, UriSchemeResponder responder) {
          ++asked;
          if (request.uri.ends_with("late.js")) {
            late.emplace(std::move(responder));
            return;
          }
          workers.emplace_back([uri = request.uri, responder = std::move(responder)]() mutable {
            HttpResponse response;
            response.body = std::vector<std::uint8_t>(uri.begin(), uri.end());
            std::move(responder).respond(std::move(response));
          });
        }));
  ASSERT_TRUE(port_->pump_until([&] { return asked == 3; }, 5s));
  for (auto& worker : workers) worker.join();
  // The main thread sends what the workers answered.
  ASSERT_TRUE(port_->pump_until([&] { return received_count(proto::Type::SchemeResponse) == 2; }, 5s));
  const auto frames = received();  // closes the editor
  std::thread([&] { std::move(*late).respond(HttpResponse{}); }).join();  // after the close: dropped
  std::map<std::uint64_t, std::string> bodies;
  for (const auto& frame : frames) {
    if (frame.type != proto::Type::SchemeResponse) continue;
    proto::Reader in(frame.payload);
    const auto id = in.u64();
    in.u16();
    for (auto n = in.count(); n > 0; --n) {
      in.str();
      in.str();
    }
    const auto body = in.bytes();
    ASSERT_TRUE(in.done());
    bodies[id] = std::string(body.begin(), body.end());
  }
  EXPECT_EQ(bodies, (std::map<std::uint64_t, std::string>{{1, "zev-test://localhost/a.js"}, {2, "zev-test://localhost/b.js"}}));
}

TEST_F(FakeHelper, ScriptsQueuedBeforeTheCommitAreSentInOrderAfterItWithTheirCallbacks) {
  std::vector<std::string> messages;
  std::vector<PageLoadPhase> phases;
  std::optional<std::string> result;
  auto builder = builder_with([](HttpRequest, UriSchemeResponder) {})
                     .with_ipc_handler([&](HttpRequest m) { messages.emplace_back(m.body_text()); })
                     .with_page_load_handler([&](PageLoadPhase phase, std::string_view) { phases.push_back(phase); });
  build({proto::Writer(proto::Type::Ipc).str("zev-test://localhost/").str("before").finish(),
         proto::Writer(proto::Type::PageLoad).u8(0).str("zev-test://localhost/").finish(),
         proto::Writer(proto::Type::EvalResult).u64(1).u8(1).str("42").finish(),
         proto::Writer(proto::Type::PageLoad).u8(1).str("zev-test://localhost/").finish()},
        std::move(builder));
  ASSERT_TRUE(view_->evaluate_script("first()"));
  ASSERT_TRUE(view_->evaluate_script_with_callback("second()", [&](std::string r) { result = std::move(r); }));
  ASSERT_TRUE(port_->pump_until([&] { return phases.size() == 2; }, 5s));
  EXPECT_EQ(result, "42");
  EXPECT_EQ(messages, std::vector<std::string>{"before"});
  EXPECT_EQ(view_->current_url(), "zev-test://localhost/");
  ASSERT_TRUE(view_->evaluate_script("third()"));
  std::vector<std::string> scripts;
  for (const auto& frame : received()) {
    if (frame.type != proto::Type::Evaluate) continue;
    proto::Reader in(frame.payload);
    in.u64();
    scripts.push_back(in.str());
  }
  EXPECT_EQ(scripts, (std::vector<std::string>{"first()", "second()", "third()"}));
}

TEST_F(FakeHelper, DragsReachTheDropHandlerWithTheirFilesAndPositions) {
  std::vector<DragDropEvent> events;
  auto drag = [](std::uint8_t kind, std::int32_t x, std::int32_t y, std::vector<std::string> paths) {
    proto::Writer out(proto::Type::Drag);
    out.u8(kind).i32(x).i32(y).u32(static_cast<std::uint32_t>(paths.size()));
    for (const auto& p : paths) out.str(p);
    return out.finish();
  };
  build({drag(0, 10, 370, {"/home/user/a.wav", "/home/user/b \xef\xbf\xbd.wav"}), drag(1, 12, 360, {}),
         drag(2, 12, 360, {"/home/user/a.wav"}), drag(3, 0, 0, {}), drag(7, 0, 0, {})},
        builder_with([](HttpRequest, UriSchemeResponder) {}).with_drop_handler([&](DragDropEvent event) {
          events.push_back(std::move(event));
          return true;
        }));
  ASSERT_TRUE(port_->pump_until([&] { return !view_->is_connected(); }, 5s));  // the unknown kind ends it
  ASSERT_EQ(events.size(), 4u);
  const auto& entered = std::get<DragDropEntered>(events[0]);
  EXPECT_EQ(entered.paths.size(), 2u);
  EXPECT_EQ(entered.x, 10);
  EXPECT_EQ(entered.y, 370);
  EXPECT_EQ(std::get<DragDropUpdated>(events[1]).y, 360);
  EXPECT_EQ(std::get<DragDropDropped>(events[2]).paths, std::vector<std::string>{"/home/user/a.wav"});
  EXPECT_TRUE(std::holds_alternative<DragDropExited>(events[3]));
}

TEST_F(FakeHelper, AMalformedFrameEndsTheEditorNotTheHost) {
  int ended = 0;
  auto builder = builder_with([](HttpRequest, UriSchemeResponder) {});
  builder.platform_options().content_process_terminated_handler = [&] { ++ended; };
  build({proto::Writer(static_cast<proto::Type>(200)).u8(1).finish()}, std::move(builder));
  ASSERT_TRUE(port_->pump_until([&] { return !view_->is_connected(); }, 5s));
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(view_->evaluate_script("ignored()"));
  EXPECT_TRUE(view_->set_visible(false));
  EXPECT_FALSE(port_->fds.contains(-1));
}

// An editor built inside the host's callback (its creation runs as posted work, on the wake-up
// fd's call): its socket's registration waits for a main-thread callback, and a host that
// refuses it then would leave a page nobody serves. The editor ends, as when its helper dies.
TEST_F(FakeHelper, AnEditorWhoseSocketTheHostRefusesAfterItsCreationEnds) {
  int ended = 0;
  auto loop = platform_run_loop::CfRunLoop::current();
  auto create = platform_run_loop::Source::create([&] { build_counting_ends(true, "exec cat <&3 >/dev/null", ended); });
  loop->add_source(create, platform_run_loop::kCommonModes);
  create->signal();
  loop->wake_up();
  port_->refuse_registrations = true;
  ASSERT_TRUE(port_->pump_until([&] { return view_.has_value() && !view_->is_connected(); }, 5s));
  EXPECT_EQ(ended, 1);
  loop->remove_source(create, platform_run_loop::kCommonModes);
}

TEST_F(FakeHelper, ASchemeTheEngineDoesNotLeaveToThePageFailsTheBuild) {
  for (const char* scheme : {"http", "HTTPS", "file", "zev plugin"}) {
    SCOPED_TRACE(scheme);
    auto builder = WebViewBuilder().with_url("zev-plugin://localhost/").with_custom_protocol(
        "zev-plugin", [](const std::string&, HttpRequest, UriSchemeResponder) {});
    std::move(builder).with_custom_protocol(scheme, [](const std::string&, HttpRequest, UriSchemeResponder) {});
    builder.platform_options().helper_path = dir_ / "no_helper_is_started";
    auto view = build_web_view(std::move(builder), WindowHandle::x11(0x123));
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().kind(), QelErrorKind::SchemeRegistrationFailed);
    EXPECT_EQ(view.error().display(),
              fmt::format("Failed to register URL scheme: {}, could be due to invalid URL scheme or the scheme is "
                          "already registered.",
                          scheme));
  }
}

TEST_F(FakeHelper, AMissingHelperIsAClearError) {
  auto builder = WebViewBuilder();
  builder.platform_options().helper_path = dir_ / "no_such_helper";
  auto view = build_web_view(std::move(builder), WindowHandle::x11(0x123));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().kind(), QelErrorKind::HelperUnavailable);
  EXPECT_FALSE(build_web_view(WebViewBuilder(), WindowHandle{WindowHandleKind::Wayland, 1}));
  EXPECT_EQ(build_web_view(WebViewBuilder(), WindowHandle::x11(0)).error().kind(), QelErrorKind::WindowHandleUnavailable);
}

// Bytes of heap in use (the sanitizer's count where it replaces malloc).
std::size_t heap_in_use() {
#ifdef ZEV_QEL_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

constexpr int kManyScripts = 200'000;
const std::string kScriptKb(1024, ' ');

struct HelperFault {
  const char* name;
  bool commits;       // the first page commits before the fault
  const char* then;   // what the helper does after its frames
  bool gone;          // the helper has gone before the scripts come
};

void PrintTo(const HelperFault& fault, std::ostream* out) { *out << fault.name; }

class HelperFaults : public FakeHelper, public ::testing::WithParamInterface<HelperFault> {};

TEST_P(HelperFaults, ScriptsForAHelperThatIsGoneOrStoppedAreAnsweredAndTheHostsMemoryStaysFlat) {
  const HelperFault& fault = GetParam();
  int ended = 0;
  build_counting_ends(fault.commits, fault.then, ended);
  if (fault.gone) {
    ASSERT_TRUE(port_->pump_until([&] { return !view_->is_connected(); }, 10s));
  }
  if (fault.commits && !fault.gone) {
    ASSERT_TRUE(port_->pump_until([&] { return !view_->current_url().empty(); }, 10s));
  }

  const std::size_t before = heap_in_use();
  std::size_t most = 0;
  int answered = 0;
  for (int i = 0; i < kManyScripts; ++i) {
    ASSERT_TRUE(view_->evaluate_script_with_callback(kScriptKb, [&](std::string json) {
      EXPECT_EQ(json, "");
      ++answered;
    }));
    if (i % 1000 == 0) most = std::max(most, heap_in_use());
  }
  most = std::max(most, heap_in_use());
  // Every script is answered (without a value) once the editor has ended: at once for a
  // helper that is gone, at the bound for one that does not take them.
  EXPECT_FALSE(view_->is_connected());
  EXPECT_EQ(answered, kManyScripts);
  EXPECT_EQ(ended, 1);
  // 200 MB of scripts; the bounds keep what waits under 40 MB.
  EXPECT_LT(most - std::min(most, before), std::size_t{40} << 20) << "heap grew by " << ((most - before) >> 20) << " MB";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HelperFaults,
    ::testing::Values(HelperFault{"GoneBeforeTheFirstCommit", false, "exit 0", true},
                      HelperFault{"GoneAfterTheFirstCommit", true, "exit 0", true},
                      HelperFault{"StoppedBeforeTheFirstCommit", false, "exec sleep 60 <&3", false},
                      HelperFault{"StoppedAfterTheFirstCommit", true, "exec sleep 60 <&3", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each bound on what waits for the helper, in a case where only it applies: the editor is still
// there after `fits` scripts and has ended (every waiting callback answered without a value)
// with the next ones, at most `ends_by` in all.
struct Bound {
  const char* name;
  bool commits;           // the first page commits before the scripts come
  const char* then;       // what the helper does after its frames
  std::size_t script;     // bytes of each script
  bool with_callback;     // whether each script waits for its result
  std::size_t fits;
  std::size_t ends_by;
};

void PrintTo(const Bound& bound, std::ostream* out) { *out << bound.name; }

class HelperBounds : public FakeHelper, public ::testing::WithParamInterface<Bound> {};

TEST_P(HelperBounds, EachBoundEndsTheEditorOnItsOwn) {
  const Bound& bound = GetParam();
  int ended = 0;
  build_counting_ends(bound.commits, bound.then, ended);
  if (bound.commits) {
    ASSERT_TRUE(port_->pump_until([&] { return !view_->current_url().empty(); }, 10s));
  }
  const std::string script(bound.script, ' ');
  std::size_t answered = 0;
  std::size_t sent = 0;
  const auto evaluate = [&] {
    ++sent;
    if (!bound.with_callback) return view_->evaluate_script(script).has_value();
    return view_->evaluate_script_with_callback(script, [&](std::string json) {
      EXPECT_EQ(json, "");
      ++answered;
    }).has_value();
  };
  while (sent < bound.fits) ASSERT_TRUE(evaluate());
  EXPECT_TRUE(view_->is_connected()) << "ended after " << sent << " scripts";
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(answered, 0U);
  while (view_->is_connected() && sent < bound.ends_by) ASSERT_TRUE(evaluate());
  EXPECT_FALSE(view_->is_connected()) << "still there after " << sent << " scripts";
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(answered, bound.with_callback ? sent : 0U);
}

// The helper reads nothing (it sleeps) or reads everything without answering (cat). A unix
// socket takes well under a MiB, so of 40 MiB of scripts more than 32 MiB wait in the queue.
INSTANTIATE_TEST_SUITE_P(
    Bounds, HelperBounds,
    ::testing::Values(
        // Many small scripts before the first page: the count, far below the bytes.
        Bound{"ScriptsBeforeTheFirstCommit", false, "exec sleep 60 <&3", 16, true, kMaxPendingScripts,
              kMaxPendingScripts + 1},
        // A few large scripts before the first page: the bytes, far below the count.
        Bound{"ScriptBytesBeforeTheFirstCommit", false, "exec sleep 60 <&3", kMaxPendingScriptBytes / 4, true, 4, 5},
        // Results pending while the helper reads every script: the count, with little output.
        Bound{"UnansweredResults", true, "exec cat <&3 >/dev/null", 16, true, kMaxUnansweredScripts,
              kMaxUnansweredScripts + 1},
        // Much output and no results waited for: the bytes the helper has not read.
        Bound{"UnreadOutput", true, "exec sleep 60 <&3", std::size_t{1} << 20, false,
              kMaxQueuedOutputBytes / (std::size_t{1} << 20) - 1, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits until `path` exists; false when `limit` passed first.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A helper that goes neither at the socket's end nor within the grace time after it is ended
// step by step: SIGTERM (with SIGCONT, so that a stopped helper acts on it), then SIGKILL. A
// helper that handles SIGTERM notes it in the file "term" before it ends, which it cannot do
// when it is killed; it says "ready" once its handler is in place.
TEST_F(FakeHelper, AHelperThatDoesNotEndWhenTheEditorClosesIsEndedAndReaped) {
  struct Case {
    const char* name;
    std::string then;
    bool stop;
    bool ends_on_term;
  };
  const std::string ready = "touch '" + (dir_ / "ready").string() + "'; ";
  const std::string on_term = "trap \"touch '" + (dir_ / "term").string() + "'; exit 0\" TERM; ";
  const std::string linger = "while :; do sleep 0.05; done";
  for (const Case& c : {Case{"ignores SIGTERM", "trap '' TERM; " + ready + linger, false, false},
                        Case{"stopped", ready + "exec cat <&3 >/dev/null", true, false},
                        Case{"ends on SIGTERM", on_term + ready + linger, false, true},
                        Case{"stopped, ends on SIGTERM once continued", on_term + ready + linger, true, true}}) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"ready", "term"}) fs::remove(dir_ / file);
    build({}, builder_with([](HttpRequest, UriSchemeResponder) {}), c.then);
    const pid_t pid = view_->helper_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file(dir_ / "ready", 10s));
    if (c.stop) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }
    view_.reset();
    // Ended and reaped: its process id is gone, not left as a zombie or a stopped process.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_exists(pid));
    if (process_exists(pid)) ::kill(pid, SIGKILL);
    // Ended by SIGTERM where it acts on it, not by the SIGKILL that follows.
    EXPECT_EQ(fs::exists(dir_ / "term"), c.ends_on_term);
  }
}

// The watcher's wait fails this many times (ENOMEM), then works; counts the waits.
std::atomic<int> failing_waits{0};
std::atomic<int> waits{0};
int failing_poll(pollfd* fds, nfds_t count, int timeout) {
  if (waits.fetch_add(1) < failing_waits.load()) {
    errno = ENOMEM;
    return -1;
  }
  return ::poll(fds, count, timeout);
}

// The thread that watches the helper keeps at it when its wait fails for a while (an error
// other than an interruption): the helper that the editor uses is neither given up nor ended
// meanwhile, and once the editor closes it is still reaped.
TEST_F(FakeHelper, AWaitForTheHelperThatFailsGivesItUpToNoOne) {
  struct Restore {
    ~Restore() { detail::helper_watch_poll = &::poll; }
  } restore;
  failing_waits = 3;
  waits = 0;
  detail::helper_watch_poll = &failing_poll;
  const std::string ready = "touch '" + (dir_ / "ready").string() + "'; ";
  build({}, builder_with([](HttpRequest, UriSchemeResponder) {}), ready + "exec cat <&3 > '" + (dir_ / "received").string() + "'");
  const pid_t pid = view_->helper_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_file(dir_ / "ready", 10s));
  // Past the failures: the watcher waits for the helper again.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (waits.load() <= failing_waits.load() && std::chrono::steady_clock::now() < deadline) {
    port_->pump(20ms);
  }
  EXPECT_GT(waits.load(), failing_waits.load()) << "the watcher stopped waiting after its wait failed";
  EXPECT_TRUE(view_->is_connected());
  EXPECT_TRUE(process_exists(pid));
  // Closed: the helper ends at its socket's end and is reaped.
  (void)received();
  EXPECT_FALSE(process_exists(pid));
}

}  // namespace
}  // namespace zev_qel
