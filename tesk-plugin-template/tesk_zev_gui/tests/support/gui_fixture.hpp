// The GUI host's test bench: the test's thread as the host's GUI thread with its platform
// loop, a fake clock for the recreate wait, a runtime factory whose sessions record every
// call, a host GUI proxy, and the module's log lines.
#pragma once

#include <map>
#include <set>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform_run_loop/run_loop.hpp"
#include "tesk_zev_gui/controller.hpp"

namespace tesk_zev_gui::testing {

using namespace std::chrono_literals;

// Every line this module logs while it exists.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  bool contains(std::string_view text) const;
  std::size_t count(std::string_view text) const;
  std::vector<std::string> lines() const;
  void clear();
};

class FakeGuiClock final : public GuiClock {
 public:
  Instant now() const override { return now_; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    sleeps.push_back(duration);
    now_ += duration;
  }
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  std::vector<std::chrono::nanoseconds> sleeps;

 private:
  Instant now_ = Instant{} + std::chrono::hours(1);
};

// What the factory and its sessions saw, in order ("create 640x480 parent=7", "set_scale 2", ...).
struct SessionJournal {
  std::vector<std::string> calls;
  int live_sessions = 0;
  // Sessions (by number) whose page has ended, and the way each was given to ask for the
  // editor back.
  std::set<int> ended;
  std::map<int, std::move_only_function<void()>> reopen;
  bool contains(std::string_view call) const;
};

class FakeSession final : public GuiSessionHandle {
 public:
  FakeSession(std::shared_ptr<SessionJournal> journal, int number);
  ~FakeSession() override;
  GuiResult set_scale(double scale) override;
  GuiResult set_size(std::uint32_t width, std::uint32_t height) override;
  GuiResult show(const RunLoopHandle& run_loop) override;
  GuiResult hide() override;
  bool ended() const override { return journal_->ended.contains(number_); }
  void set_reopen_handler(std::move_only_function<void()> reopen) override {
    journal_->reopen[number_] = std::move(reopen);
  }

  std::optional<PluginError> fail_scale;
  std::optional<PluginError> fail_hide;

 private:
  void note(const std::string& call);
  std::shared_ptr<SessionJournal> journal_;
  int number_;
};

class FakeFactory final : public GuiRuntimeFactory {
 public:
  std::expected<std::unique_ptr<GuiSessionHandle>, PluginError> create(const RunLoopHandle& run_loop, GuiConfig config,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        ParentWindowHandle parent) override;
  std::shared_ptr<SessionJournal> journal = std::make_shared<SessionJournal>();
  int created = 0;
  std::optional<PluginError> fail_next;
  bool fail_scale = false;
  bool fail_hide = false;
  std::function<void()> during_create;
};

class FakeHostGui final : public tesk_clap_adapter::HostGui {
 public:
  void resize_hints_changed() noexcept override {}
  std::expected<void, PluginError> request_resize(std::uint32_t width, std::uint32_t height) noexcept override;
  bool request_show() noexcept override { return true; }
  bool request_hide() noexcept override { return true; }
  void closed(bool) noexcept override {}

  std::vector<GuiSize> requests;
  bool accept = true;
  std::function<void(std::uint32_t, std::uint32_t)> on_request;
};

class GuiHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host's loop between events: serves what is due once, without sleeping.
  void pump();
  std::unique_ptr<GuiController> make_controller(tesk_clap_adapter::HostContext host = {});
  void open(GuiController& controller, std::uint64_t window = 7);

  std::shared_ptr<platform_run_loop::CfRunLoop> cf = platform_run_loop::CfRunLoop::current();
  std::shared_ptr<FakeGuiClock> clock = std::make_shared<FakeGuiClock>();
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  std::shared_ptr<FakeHostGui> host_gui = std::make_shared<FakeHostGui>();
  std::shared_ptr<GuiSizeState> size;
  LogLines log;

 private:
  std::shared_ptr<platform_run_loop::Timer> host_keepalive_ =
      platform_run_loop::Timer::create(platform_run_loop::Instant::max(), [] {});
};

}  // namespace tesk_zev_gui::testing
