// The host thread's cost of opening an editor (the build call, which starts the helper and
// returns) and of one script round trip (plug-in -> page -> result back), under a private
// Xvfb with a poll loop standing in for the host's main loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <optional>

#include "kalvor_test_support/xvfb.hpp"
#include "support/poll_port.hpp"
#include "zev_host_loop/host_loop.hpp"
#include "zev_qel/web_view.hpp"

#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace {

using namespace std::chrono_literals;

using zev_qel_test::PollPort;

// Times two costs of an embedded editor against an X server that each benchmark starts for itself.
// A Session sets up the server, a parent window and the host loop attachment in that order, and ok
// stays false if the server or the attachment fails. Each benchmark checks ok, builds its view
// from the session and pumps the session's port.
struct Session {
  std::optional<kalvor_test_support::XvfbServer> xvfb;
  Display* display = nullptr;
  Window parent = 0;
  std::shared_ptr<PollPort> port = std::make_shared<PollPort>();
  zev_host_loop::HostLoopAttachment attachment;
  bool ok = false;
  Session() {
    auto server = kalvor_test_support::XvfbServer::start(1024, 768);
    if (!server) return;
    xvfb.emplace(std::move(*server));
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    display = XOpenDisplay(xvfb->display().c_str());
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 960, 480, 0, 0, 0);
    XMapWindow(display, parent);
    // The helper reaches this window over its own X connection, so the server must have created
    // and mapped it before its id is handed on.
    XSync(display, False);
    auto a = zev_host_loop::HostLoop::attach(port);
    if (!a) return;
    attachment = std::move(*a);
    ok = true;
  }
  ~Session() {
    // Released while the port and the display still exist; xvfb is the first member and so is
    // destroyed last, after the display connection has closed.
    attachment.release();
    if (display) XCloseDisplay(display);
  }
  zev_qel::WebViewBuilder builder() {
    auto b = zev_qel::WebViewBuilder().with_html("<html><body>bench</body></html>").with_bounds(zev_qel::Rect::logical(0, 0, 960, 480));
    // Gives each view a web context of its own in the helper, so no run starts from data another
    // one stored.
    b.config().ephemeral_data_store = true;
    b.platform_options().helper_path = ZEV_QEL_HELPER_PATH;
    return b;
  }
};

void BM_GuiCreationCall(benchmark::State& state) {
  Session session;
  if (!session.ok) {
    state.SkipWithError("no Xvfb");
    return;
  }
  for (auto _ : state) {
    auto view = zev_qel::build_web_view(session.builder(), zev_qel::WindowHandle::x11(session.parent));
    state.PauseTiming();
    if (!view) {
      state.SkipWithError("build failed");
      break;
    }
    { auto closing = std::move(*view); }  // closes the editor outside the measured time
    session.port->pump(std::chrono::milliseconds(5));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GuiCreationCall)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScriptRoundTrip(benchmark::State& state) {
  Session session;
  if (!session.ok) {
    state.SkipWithError("no Xvfb");
    return;
  }
  auto view = zev_qel::build_web_view(session.builder(), zev_qel::WindowHandle::x11(session.parent));
  if (!view) {
    state.SkipWithError("build failed");
    return;
  }
  std::optional<std::string> result;
  // An answer to this first script shows that the page side is up, which keeps startup out of the
  // measured round trips.
  view->evaluate_script_with_callback("1", [&](std::string r) { result = std::move(r); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!result && std::chrono::steady_clock::now() < deadline) session.port->pump(std::chrono::milliseconds(20));
  if (!result) {
    state.SkipWithError("page did not load");
    return;
  }
  for (auto _ : state) {
    // Without the reset the wait below would end at once on the previous answer. The body text is
    // "bench", so the script yields 5.
    result.reset();
    view->evaluate_script_with_callback("document.body.textContent.length", [&](std::string r) { result = std::move(r); });
    while (!result) session.port->pump(std::chrono::milliseconds(50));
  }
}
BENCHMARK(BM_ScriptRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
