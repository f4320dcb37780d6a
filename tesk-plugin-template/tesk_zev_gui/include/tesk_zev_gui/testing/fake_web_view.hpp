// For tests: a platform web view that records what the framework asks of it, and a
// factory that builds it.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "zev/builder.hpp"

namespace tesk_zev_gui::testing {

// Collects the traffic of fake web views in one record shared by the factory, the views it builds
// and the test. Since each holder has shared ownership, the test can still read the journal after
// a view is destroyed. Views built from one journal append to the same list, so entries show the
// order across views but not which view made them.
struct WebViewJournal {
  std::vector<std::string> calls;
  std::vector<zev::WebViewRequest> requests;
  // Read at each call, so a test may switch it on after a view has been built.
  bool fail_bounds = false;
  bool fail_build = false;
  // Up in the constructor, down in the destructor; 0 means that no view of this journal remains.
  int live = 0;
};

class FakeWebView final : public zev::WebViewPlatform {
 public:
  explicit FakeWebView(std::shared_ptr<WebViewJournal> journal) : journal_(std::move(journal)) { ++journal_->live; }
  ~FakeWebView() override {
    journal_->calls.push_back("close");
    --journal_->live;
  }
  std::string_view id() const override { return "fake-web-view"; }
  Result set_bounds(const zev::Rect& bounds) override {
    // "bounds WxH" in pixels, "bounds WxH pt" in logical points.
    if (const auto* pixels = std::get_if<zev::PhysicalSize>(&bounds.size)) {
      journal_->calls.push_back(fmt::format("bounds {}x{}", pixels->width, pixels->height));
    } else {
      const auto& points = std::get<zev::LogicalSize>(bounds.size);
      journal_->calls.push_back(fmt::format("bounds {}x{} pt", points.width, points.height));
    }
    // The attempt is already in the journal here, so a refused size still shows up in the calls.
    if (journal_->fail_bounds) {
      return std::unexpected(std::string("window gone"));
    }
    return {};
  }
  Result set_scale(double scale) override {
    journal_->calls.push_back(fmt::format("scale {}", scale));
    return {};
  }
  Result set_visible(bool visible) override {
    journal_->calls.push_back(visible ? "visible" : "hidden");
    return {};
  }
  Result focus_parent() override { return {}; }
  Result evaluate_script(std::string script) override {
    journal_->calls.push_back("script " + script);
    return {};
  }
  // Like focus_parent, succeeds without a journal entry.
  Result set_keyboard_routing(zev_qel::KeyboardRouting) override { return {}; }

 private:
  std::shared_ptr<WebViewJournal> journal_;
};

inline zev::WebViewFactory fake_web_view_factory(std::shared_ptr<WebViewJournal> journal) {
  return [journal](zev::WebViewRequest request) -> std::expected<std::unique_ptr<zev::WebViewPlatform>, std::string> {
    // Stored before the failure check: one good build followed by a failed one leaves two requests
    // but live at 1.
    journal->requests.push_back(std::move(request));
    if (journal->fail_build) {
      return std::unexpected(std::string("cannot build"));
    }
    return std::make_unique<FakeWebView>(journal);
  };
}

}  // namespace tesk_zev_gui::testing
