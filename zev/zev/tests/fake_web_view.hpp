// A web view that records what the framework asks of it, and a run loop on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run_loop_fixture.hpp"
#include "zev/webview.hpp"

namespace zev::testing {

// Shared between the test and the fake view, so it can still be read after the view is destroyed;
// released would be useless otherwise.
struct FakeWebViewLog {
  std::vector<std::string> scripts;
  std::vector<Rect> bounds;
  std::vector<double> scales;
  std::vector<bool> visible;
  int focus_parent = 0;
  std::vector<zev_qel::KeyboardRouting> routings;
  bool released = false;
  std::optional<std::string> fail_with;  // every call fails with this text
};

// Apart from id(), each call goes through record(), which either fails with the log's text or
// notes the arguments and succeeds. The destructor sets released even while fail_with is set.
class FakeWebView final : public WebViewPlatform {
 public:
  FakeWebView(std::string id, std::shared_ptr<FakeWebViewLog> log) : id_(std::move(id)), log_(std::move(log)) {}
  ~FakeWebView() override { log_->released = true; }
  std::string_view id() const override { return id_; }
  Result set_bounds(const Rect& bounds) override { return record([&] { log_->bounds.push_back(bounds); }); }
  Result set_scale(double scale) override { return record([&] { log_->scales.push_back(scale); }); }
  Result set_visible(bool visible) override { return record([&] { log_->visible.push_back(visible); }); }
  Result focus_parent() override { return record([&] { ++log_->focus_parent; }); }
  Result evaluate_script(std::string script) override {
    return record([&] { log_->scripts.push_back(std::move(script)); });
  }
  Result set_keyboard_routing(zev_qel::KeyboardRouting routing) override {
    return record([&] { log_->routings.push_back(std::move(routing)); });
  }

 private:
  template <class F>
  Result record(F action) {
    // Checked before the action runs, so a failing call leaves no trace in the log. It is read
    // anew on each call, so a test can switch failures on or off while the view is alive.
    if (log_->fail_with) {
      return std::unexpected(*log_->fail_with);
    }
    action();
    return {};
  }
  std::string id_;
  std::shared_ptr<FakeWebViewLog> log_;
};

// A run loop on the test's thread and one web view on it.
class WebViewFixture : public zev_run_loop::testing::RunLoopFixture {
 protected:
  // The loop must exist before the web view, because creating a view without one fails.
  void SetUp() override {
    RunLoopFixture::SetUp();
    web_view = make_web_view("view-1", log);
  }
  void TearDown() override {
    // The view goes before its loop, the reverse of SetUp. Tests that have already reset it are
    // fine, as resetting an empty optional does nothing.
    web_view.reset();
    RunLoopFixture::TearDown();
  }

  std::optional<ZevWebView> make_web_view(std::string id, const std::shared_ptr<FakeWebViewLog>& into) {
    auto made = ZevWebView::create(std::make_unique<FakeWebView>(std::move(id), into), PageLoadMonitor::create());
    EXPECT_TRUE(made.has_value());
    if (!made) {
      return std::nullopt;
    }
    return std::move(*made);
  }
  // Serves the run loop until nothing is queued.
  void drain() {
    // The limit of 100 rounds keeps a task that always queues another from hanging the test. The
    // extra pump afterwards means the loop is served at least once, even when nothing was queued
    // at the start.
    for (int i = 0; i < 100 && snapshot().queued > 0; ++i) {
      pump();
    }
    pump();
  }

  std::shared_ptr<FakeWebViewLog> log = std::make_shared<FakeWebViewLog>();
  std::optional<ZevWebView> web_view;
};

}  // namespace zev::testing
