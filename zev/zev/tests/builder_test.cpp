/*
 * Drives ZevWebViewBuilder with a factory that returns a FakeWebView, so a test can compare what
 * the builder was told with the WebViewRequest that came out. Control runs from build() into the
 * factory, then to the registry and the keyboard routing; the tests stop that path at different
 * points and check what is left behind. The request side is kept in the fixture, while the effects
 * on the web view are read from a shared log that outlives it. The tests at the end need no
 * builder: they check how the page scripts are joined and which content type a path gets.
 */
#include <gtest/gtest.h>

#include "fake_web_view.hpp"
#include "zev/builder.hpp"
#include "zev/initialization.hpp"

namespace zev::testing {
namespace {

// The fixture supplies a run loop, which build() needs in order to succeed. There are two separate
// ways to fail: fail_with makes the factory refuse, while log->fail_with lets the view be built
// and then fails the calls made on it.
class Builder : public zev_run_loop::testing::RunLoopFixture {
 protected:
  // A factory that keeps what it was asked for and builds a fake web view.
  WebViewFactory factory() {
    // The lambda captures the fixture itself, so it must not be called after the test ends. It
    // stores the request before it looks at fail_with, so a refused build still leaves an entry in
    // requests; an empty vector therefore means the factory was never reached.
    return [this](WebViewRequest request) -> std::expected<std::unique_ptr<WebViewPlatform>, std::string> {
      requests.push_back(std::move(request));
      if (fail_with) {
        return std::unexpected(*fail_with);
      }
      return std::make_unique<FakeWebView>("built", log);
    };
  }
  std::vector<WebViewRequest> requests;
  std::optional<std::string> fail_with;
  std::shared_ptr<FakeWebViewLog> log = std::make_shared<FakeWebViewLog>();
};

TEST_F(Builder, OptionsSchemesScriptsAndHandlersReachTheWrapper) {
  auto registry = ZevCommandHandler::create();
  auto context = ZevWebContext::create("/tmp/data");
  auto built = ZevWebViewBuilder(context)
                   .with_factory(factory())
                   .with_command_handler(registry)
                   .with_html("<p>hi</p>")
                   .with_url("zev-plugin://localhost/")
                   .with_custom_protocol("zev-plugin", [](auto, const auto&, HttpResponder) {})
                   .with_options([](WebViewOptions& options) { options.visible = false; })
                   .build(ParentWindow{42});
  ASSERT_TRUE(built.has_value()) << built.error().display();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  // The test sets only visible, so this value shows that changing one option leaves the defaults
  // of the others in place.
  EXPECT_TRUE(request.options.accept_first_mouse);
  EXPECT_FALSE(request.options.visible);
  EXPECT_EQ(request.options.url, "zev-plugin://localhost/");
  EXPECT_EQ(request.options.html, "<p>hi</p>");
  EXPECT_EQ(request.parent.x11_window, 42u);
  EXPECT_EQ(request.context, context);
  // One scheme was registered but two arrive: the builder puts its own zev-channel in front of the
  // caller's schemes.
  ASSERT_EQ(request.custom_schemes.size(), 2u);
  EXPECT_EQ(request.custom_schemes[0].first, "zev-channel");
  EXPECT_EQ(request.custom_schemes[1].first, "zev-plugin");
  EXPECT_EQ(request.initialization_scripts, std::vector<std::string>{get_initialization_scripts(true)});
  EXPECT_TRUE(request.ipc_handler);
  // the registry learned the web view, and the empty routing was applied
  ASSERT_TRUE(registry->webview().has_value());
  EXPECT_TRUE(registry->webview()->is_alive());
  EXPECT_EQ(log->routings, std::vector<zev_qel::KeyboardRouting>{zev_qel::KeyboardRouting{}});

  // the page-load handler feeds the web view's monitor
  auto monitor = built->page_load_monitor();
  // The monitor was taken from the built web view and the handler from the request, so the state
  // changes here only if both lead to the same monitor.
  request.page_load_handler(PageLoadPhase::Started, "zev-plugin://localhost/");
  EXPECT_EQ(monitor->state(), PageLoadState::Started);
}

TEST_F(Builder, WithoutARegistryThePageGetsNoInvokeAndMessagesAreNotHandled) {
  auto built = ZevWebViewBuilder().with_factory(factory()).with_url("zev-plugin://localhost/").build({});
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(requests[0].initialization_scripts, std::vector<std::string>{get_initialization_scripts(false)});
  EXPECT_FALSE(requests[0].ipc_handler);
}

TEST_F(Builder, OnlyTheSecondRegistryLearnsTheWebView) {
  auto first = ZevCommandHandler::create();
  auto second = ZevCommandHandler::create();
  // The second call replaces the first registry instead of adding to it, so the first is never
  // given a web view.
  auto built = ZevWebViewBuilder().with_factory(factory()).with_commands(first).with_commands(second).build({});
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(first->webview().has_value());
  EXPECT_TRUE(second->webview().has_value());
}

TEST_F(Builder, ADuplicateSchemeOrAWrapperFailureBuildsNothing) {
  // Counting the builder's own zev-channel, both zev-channel and "a" occur twice. The error names
  // zev-channel, and the empty requests vector shows that the check runs before the factory is
  // called.
  auto duplicate = ZevWebViewBuilder()
                       .with_factory(factory())
                       .with_custom_protocol("zev-channel", [](auto, const auto&, HttpResponder) {})
                       .with_custom_protocol("a", [](auto, const auto&, HttpResponder) {})
                       .with_custom_protocol("a", [](auto, const auto&, HttpResponder) {})
                       .build({});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().display(),
            "WebView error: Duplicate custom protocol 'zev-channel' registered on the WebViewBuilder");
  EXPECT_TRUE(requests.empty());

  // This time the factory is reached and refuses. The registry must stay without a web view, or
  // commands would be tied to one that does not exist.
  fail_with = "not on the main thread";
  auto registry = ZevCommandHandler::create();
  auto failed = ZevWebViewBuilder().with_factory(factory()).with_commands(registry).build({});
  EXPECT_EQ(failed.error().display(), "WebView error: not on the main thread");
  EXPECT_FALSE(registry->webview().has_value());
}

// The factory succeeds here, and the first recorded call on the new view returns "refused". Only
// the destructor of FakeWebView sets released, so the flag proves that build() gave the view up
// instead of leaking it.
TEST_F(Builder, AKeyboardRoutingFailureReleasesTheWebView) {
  log->fail_with = "refused";
  auto built = ZevWebViewBuilder().with_factory(factory()).build({});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), ZevError::web_view("refused"));
  EXPECT_TRUE(log->released);
}

// A plain TEST without the fixture, so the thread has no run loop. Since released is set only by a
// destroyed FakeWebView, the view was made first and then dropped when the missing loop was found.
TEST(BuilderWithoutRunLoop, TheBuiltWebViewIsReleasedAgain) {
  auto log = std::make_shared<FakeWebViewLog>();
  auto built = ZevWebViewBuilder()
                   .with_factory([log](WebViewRequest) -> std::expected<std::unique_ptr<WebViewPlatform>, std::string> {
                     return std::make_unique<FakeWebView>("v", log);
                   })
                   .build({});
  EXPECT_EQ(built.error(), ZevError::no_run_loop());
  EXPECT_TRUE(log->released);
}

TEST(InitializationScripts, TheInvokeScriptIsJoinedOnlyWhenAsked) {
  auto without = get_initialization_scripts(false);
  auto with = get_initialization_scripts(true);
  EXPECT_EQ(without, std::string(kBootstrapScript) + "\n" + std::string(kChannelScript));
  EXPECT_EQ(with, without + "\n" + std::string(kInvokeScript));
  // The search covers the whole joined text, so a '#' in a comment or string of any of the three
  // scripts fails this check too.
  EXPECT_EQ(with.find('#'), std::string::npos);  // no private class fields
}

// The extension is matched without regard to case (app.JS), and it must follow a name in the last
// path segment: ".hidden", "name." and "dir.d/file" have none and fall back to
// application/octet-stream, as does an unknown extension. Both functions have to agree on each
// row.
TEST(AssetContentType, TypesByExtensionWithTheCharsetForText) {
  for (auto [path, type] : std::vector<std::pair<const char*, const char*>>{
           {"index.html", "text/html; charset=utf-8"},
           {"assets/app.JS", "text/javascript; charset=utf-8"},
           {"worker.mjs", "application/javascript; charset=utf-8"},
           {"data.json", "application/json; charset=utf-8"},
           {"logo.svg", "image/svg+xml; charset=utf-8"},
           {"fonts/inter.woff2", "font/woff2"},
           {"logo.png", "image/png"},
           {"README", "application/octet-stream"},
           {".hidden", "application/octet-stream"},
           {"name.", "application/octet-stream"},
           {"dir.d/file", "application/octet-stream"},
           {"x.unknownext", "application/octet-stream"},
       }) {
    EXPECT_EQ(asset_content_type(path), type) << path;
    EXPECT_EQ(content_type_for_path(path), type) << path;
  }
}

}  // namespace
}  // namespace zev::testing
