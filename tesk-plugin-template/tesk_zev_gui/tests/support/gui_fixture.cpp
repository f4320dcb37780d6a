#include "support/gui_fixture.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gui_log.hpp"

namespace tesk_zev_gui::testing {

namespace {
// Guards g_lines, which belongs to the file and not to one LogLines: a second object empties the
// first one's list, and destroying either removes the observer for both.
std::mutex g_mutex;
std::vector<std::string> g_lines;

void observe(tesk_log::Level, std::string_view, std::string_view message) {
  std::lock_guard lock(g_mutex);
  g_lines.emplace_back(message);
}
}  // namespace

LogLines::LogLines() {
  // Emptied before the observer is registered, so lines from an earlier test are gone and none of
  // the new ones are lost.
  clear();
  detail::set_log_observer(observe);
}
LogLines::~LogLines() { detail::set_log_observer(nullptr); }

bool LogLines::contains(std::string_view text) const { return count(text) > 0; }

// Counts lines, not occurrences: a line that holds the text twice adds one, and an empty text
// matches every line.
std::size_t LogLines::count(std::string_view text) const {
  std::lock_guard lock(g_mutex);
  return static_cast<std::size_t>(std::count_if(g_lines.begin(), g_lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

std::vector<std::string> LogLines::lines() const {
  std::lock_guard lock(g_mutex);
  return g_lines;
}

void LogLines::clear() {
  std::lock_guard lock(g_mutex);
  g_lines.clear();
}

// Compares whole entries, number included: "#1 hide" is found, "hide" alone is not.
bool SessionJournal::contains(std::string_view call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

FakeSession::FakeSession(std::shared_ptr<SessionJournal> journal, int number)
    : journal_(std::move(journal)), number_(number) {
  ++journal_->live_sessions;
}

FakeSession::~FakeSession() {
  // The journal is shared with the factory, so "#1 close" can still be read after the session is
  // gone.
  note("close");
  --journal_->live_sessions;
}

void FakeSession::note(const std::string& call) { journal_->calls.push_back(fmt::format("#{} {}", number_, call)); }

GuiResult FakeSession::set_scale(double scale) {
  // Noted before the failure check, so a refused call shows up in the journal too. A scale of 2.0
  // is written as "set_scale 2".
  note(fmt::format("set_scale {}", scale));
  if (fail_scale) {
    return std::unexpected(*fail_scale);
  }
  return {};
}

GuiResult FakeSession::set_size(std::uint32_t width, std::uint32_t height) {
  note(fmt::format("set_size {}x{}", width, height));
  return {};
}

GuiResult FakeSession::show(const RunLoopHandle& run_loop) {
  note(run_loop ? "show" : "show without run loop");
  return {};
}

GuiResult FakeSession::hide() {
  note("hide");
  if (fail_hide) {
    return std::unexpected(*fail_hide);
  }
  return {};
}

std::expected<std::unique_ptr<GuiSessionHandle>, PluginError> FakeFactory::create(const RunLoopHandle&, GuiConfig,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height,
                                                                                   ParentWindowHandle parent) {
  if (during_create) {
    // The hook is taken out before it runs, so a create call made from inside it does not run it
    // again.
    auto action = std::exchange(during_create, nullptr);
    action();
  }
  // Fails one call only. That call takes no number and leaves no journal entry, so after session 1
  // and one failure the next session is still number 2.
  if (fail_next) {
    auto error = *fail_next;
    fail_next.reset();
    return std::unexpected(error);
  }
  ++created;
  journal->calls.push_back(fmt::format("#{} create {}x{} parent={}", created, width, height, parent.handle));
  auto session = std::make_unique<FakeSession>(journal, created);
  // Unlike fail_next, these flags stay set and apply to each session made from then on; sessions
  // that already exist keep their own settings.
  if (fail_scale) {
    session->fail_scale = PluginError::message("failed to resize webview");
  }
  if (fail_hide) {
    session->fail_hide = PluginError::message("failed to hide webview");
  }
  return session;
}

std::expected<void, PluginError> FakeHostGui::request_resize(std::uint32_t width, std::uint32_t height) noexcept {
  requests.emplace_back(width, height);
  // Runs inside the request, before the host's answer is known, so the hook can call back into the
  // code under test or change accept for this same request.
  if (on_request) {
    on_request(width, height);
  }
  if (!accept) {
    return std::unexpected(PluginError::message("host rejected GUI resize request"));
  }
  return {};
}

void GuiHostTest::SetUp() {
  // Due at the largest instant, so it stays registered for the whole test without firing.
  cf->add_timer(host_keepalive_, platform_run_loop::kCommonModes);
  size = GuiSizeState::create(640, 480, {400, 300, 1200, 900}, host_gui);
}

void GuiHostTest::TearDown() {
  pump();  // the runtimes' posted destroys
  cf->remove_timer(host_keepalive_, platform_run_loop::kCommonModes);
}

void GuiHostTest::pump() {
  // A zero timeout keeps a pass from waiting. Several passes let work that one pass posts be
  // served by a later one.
  for (int i = 0; i < 4; ++i) {
    cf->run_in_mode(platform_run_loop::kDefaultMode, 0s, false);
  }
}

std::unique_ptr<GuiController> GuiHostTest::make_controller(tesk_clap_adapter::HostContext host) {
  return std::make_unique<GuiController>(std::move(host), factory, size, clock);
}

void GuiHostTest::open(GuiController& controller, std::uint64_t window) {
  // A failed ASSERT leaves only this helper; the calling test carries on with a controller that is
  // not open.
  ASSERT_TRUE(controller.create({kNativeGuiApi, false}));
  ASSERT_TRUE(controller.set_parent({kNativeGuiApi, window}));
  pump();
}

}  // namespace tesk_zev_gui::testing
