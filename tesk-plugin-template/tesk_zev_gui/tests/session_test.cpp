/*
 * Checks what a web view session asks of the web view layer, using a fake factory that writes
 * requests and calls to a journal. HTML text, a zip archive or a URL each turn into a request
 * whose options are compared. The fixture moves the home and temp folders to a scratch tree,
 * because a session creates its data folder there, and holds a GUI thread lease around the test.
 * The last tests cover the folder naming and escaping functions, which need no session.
 */
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "tesk_zev_gui/testing/fake_web_view.hpp"
#include "support/gui_fixture.hpp"
#include "support/zip_archive.hpp"
#include "tesk_zev_gui/session.hpp"

namespace tesk_zev_gui::testing {
namespace {

namespace fs = std::filesystem;

class SessionTest : public GuiHostTest {
 protected:
  void SetUp() override {
    GuiHostTest::SetUp();
    // Worked out before TMPDIR is changed below, since the temp path may depend on it. The process
    // id keeps test runs at the same time apart.
    root = fs::temp_directory_path() / ("zev-gui-session-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    fs::create_directories(root / "tmp");
    // Copied into a string, because the pointer from getenv may no longer hold after setenv.
    old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    // Kept as an optional so that an unset variable is not restored as an empty one. It has to be
    // unset for the test, as it would otherwise take the place of .cache under HOME.
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) old_cache = cache;
    ::unsetenv("XDG_CACHE_HOME");
    auto acquired = acquire_gui_thread_lease();
    ASSERT_TRUE(acquired);
    lease.emplace(std::move(*acquired));
  }
  void TearDown() override {
    // Returned before the base TearDown, while the rest of the fixture still stands.
    lease.reset();
    ::setenv("HOME", old_home.c_str(), 1);
    ::unsetenv("TMPDIR");
    if (old_cache) ::setenv("XDG_CACHE_HOME", old_cache->c_str(), 1);
    fs::remove_all(root);
    GuiHostTest::TearDown();
  }
  ZevWebViewSessionConfig config(GuiFrontend frontend) {
    return {std::move(frontend), {kNativeGuiApi, 42}, "com.marrowick.test.inspector", 520, 680, false};
  }
  std::expected<std::unique_ptr<ZevWebViewSession>, PluginError> create(GuiFrontend frontend) {
    return ZevWebViewSession::create(config(std::move(frontend)), zev::CommandRegistry::create(),
                                     fake_web_view_factory(journal));
  }

  fs::path root;
  std::string old_home;
  std::optional<std::string> old_cache;
  std::optional<GuiThreadLease> lease;
  // Shared with the fake factory, so calls and counts can still be read after the session is gone.
  std::shared_ptr<WebViewJournal> journal = std::make_shared<WebViewJournal>();
};

TEST_F(SessionTest, AnHtmlSessionIsBuiltIntoTheParentWithItsDataFolder) {
  auto session = create(GuiFrontend::html("<p>inspector</p>"));
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_EQ(journal->requests.size(), 1u);
  const auto& request = journal->requests[0];
  EXPECT_EQ(request.options.html, "<p>inspector</p>");
  EXPECT_EQ(request.parent.x11_window, 42u);
  EXPECT_EQ(std::get<zev::PhysicalSize>(request.options.bounds.size), (zev::PhysicalSize{520, 680}));
  EXPECT_TRUE(request.options.visible);
  EXPECT_FALSE(request.options.devtools);
  // The dots after the second become dashes in the outer folder, so the last two parts join as
  // test-inspector, while the inner folder keeps the whole id.
  const auto folder = root / "home/.cache/Marrowick/com.marrowick.test-inspector/webview" /
                      "com.marrowick.test.inspector";
  EXPECT_EQ(request.context->data_directory, folder);
  EXPECT_TRUE(fs::is_directory(folder));
  // The web view's cookies and storage are the user's alone.
  EXPECT_EQ(fs::status(root / "home/.cache").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(log.contains("using GUI data directory: " + folder.string()));

  session->reset();
  EXPECT_EQ(journal->live, 0);
  const auto lines = log.lines();
  const auto at = std::find(lines.begin(), lines.end(), "dropping zev WebView session");
  ASSERT_NE(at, lines.end());
  ASSERT_LE(at + 3, lines.end());
  // The order matters: the web view is dropped before the context it was built with.
  EXPECT_EQ(at[1], "dropping zev WebView session: webview dropped");
  EXPECT_EQ(at[2], "dropping zev WebView session: web context dropped");
  EXPECT_TRUE(fs::is_directory(folder));  // the data folder stays
}

TEST_F(SessionTest, AZipSessionServesItsArchiveOverItsScheme) {
  const std::string archive = make_zip({{"index.html", "<p>ui</p>"}});
  // The span is a view of archive, which is declared before the session and so outlives it.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  auto session = create(GuiFrontend::zip("zev-plugin", "zev-plugin://localhost/", bytes));
  ASSERT_TRUE(session) << session.error().display();
  const auto& request = journal->requests[0];
  EXPECT_EQ(request.options.url, "zev-plugin://localhost/");
  // The archive's scheme comes second, after one that the test did not ask for.
  ASSERT_EQ(request.custom_schemes.size(), 2u);
  EXPECT_EQ(request.custom_schemes[1].first, "zev-plugin");
  // Answered on the archive's serving thread.
  auto answered = std::make_shared<std::promise<zev::HttpResponse>>();
  request.custom_schemes[1].second("fake-web-view", zev::HttpRequest{"GET", "zev-plugin://localhost/", {}, {}},
                                   [answered](zev::HttpResponse response) { answered->set_value(std::move(response)); });
  // The promise is shared with the callback, so a late answer still finds it after this test has
  // given up. The time limit turns a lost answer into a failure instead of a hang.
  auto answer = answered->get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get().body, "<p>ui</p>");
}

TEST_F(SessionTest, AnUnreachableDevelopmentServerGetsTheErrorPage) {
  // Port 1 on the loopback: nothing listens there.
  auto session = create(GuiFrontend::url("http://127.0.0.1:1/"));
  ASSERT_TRUE(session);
  const auto& request = journal->requests[0];
  // The error page replaces the address: html is set and url stays empty.
  EXPECT_FALSE(request.options.url);
  ASSERT_TRUE(request.options.html);
  EXPECT_NE(request.options.html->find("Failed to load URL"), std::string::npos);
  EXPECT_TRUE(log.contains("zev WebView URL probe failed: url=http://127.0.0.1:1/, target=127.0.0.1:1, error=127.0.0.1: "));
  // Not a loopback address; it goes to the web view as given.
  auto remote = create(GuiFrontend::url("https://example.org/"));
  ASSERT_TRUE(remote);
  EXPECT_EQ(journal->requests[1].options.url, "https://example.org/");
}

TEST_F(SessionTest, CreationFailuresHaveTheirFixedTexts) {
  const std::string junk = "junk";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
  EXPECT_EQ(create(GuiFrontend::zip("zev-plugin", "zev-plugin://localhost/", bytes)).error().display(),
            "failed to serve GUI assets");
  const std::string archive = make_zip({{"index.html", "x"}});
  const auto good = std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  // This archive can be read, so the failure comes from the scheme name, which the session cannot
  // take for the archive.
  EXPECT_EQ(create(GuiFrontend::zip("zev-channel", "zev-channel://localhost/", good)).error().display(),
            "failed to build webview");
  // Set last, because it stays on for later builds.
  journal->fail_build = true;
  EXPECT_EQ(create(GuiFrontend::html("x")).error().display(), "failed to build webview");
}

TEST_F(SessionTest, SizeAndScaleKeepTheRecordEqualToWhatTheViewShows) {
  auto created = create(GuiFrontend::html("x"));
  ASSERT_TRUE(created);
  auto& session = **created;
  ASSERT_TRUE(session.set_size(600, 700));
  // The bounds are sent again after the scale, although their pixels have not changed.
  ASSERT_TRUE(session.set_scale(2.0));
  // The scale goes to the web view; the bounds stay the window's pixels.
  EXPECT_EQ(journal->calls, (std::vector<std::string>{"bounds 600x700", "scale 2", "bounds 600x700"}));
  EXPECT_EQ(session.scale(), 2.0);
  EXPECT_EQ(session.requested_size(), (GuiSize{600, 700}));
  ASSERT_TRUE(session.set_scale(1.25));
  EXPECT_EQ(journal->calls.back(), "bounds 600x700");
  EXPECT_EQ(journal->calls.end()[-2], "scale 1.25");
  EXPECT_EQ(session.set_scale(0.0).error().display(), "invalid GUI scale");
  // A refused scale stops before the web view is told, so the last call and the stored 1.25 stay
  // as they were.
  EXPECT_EQ(journal->calls.back(), "bounds 600x700");
  EXPECT_EQ(session.scale(), 1.25);
  ASSERT_TRUE(session.hide());
  ASSERT_TRUE(session.show());
  EXPECT_EQ(journal->calls.back(), "visible");
}

TEST(SessionText, DataFolderRules) {
  const fs::path root = "/c/Marrowick";
  const fs::path temp = "/t";
  EXPECT_EQ(gui_data_folder("q.o.a", root, temp), "/c/Marrowick/q.o.a/webview/q.o.a");
  EXPECT_EQ(gui_data_folder("a.b.c.d", root, temp), "/c/Marrowick/a.b.c-d/webview/a.b.c.d");
  // Fewer than three parts, or an empty third one as in "a.b.", leads to the temp folder with a
  // plain "data" leaf. A missing cache root does the same.
  EXPECT_EQ(gui_data_folder("a.b", root, temp), "/t/a.b/webview/data");
  EXPECT_EQ(gui_data_folder("a.b.", root, temp), "/t/a.b./webview/data");
  EXPECT_EQ(gui_data_folder("q.o.a", std::nullopt, temp), "/t/q.o.a/webview/data");
  // The outer folder turns spaces into dashes and keeps the accented letter. The leaf puts one
  // underscore for each character outside its set: the two-byte letter and the space give two, not
  // three.
  EXPECT_EQ(gui_data_folder("q.my org.\xC3\xA9 x", root, temp), "/c/Marrowick/q.my-org.\xC3\xA9-x/webview/q.my_org.__x");
}

TEST(SessionText, Escapes) {
  EXPECT_EQ(escape_html("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  // Angle brackets are escaped so that the text cannot close the script element it stands in. The
  // last three bytes are U+2028, which JavaScript treats as a line end.
  EXPECT_EQ(escape_js_string("a\"b\\c\n</script>\xE2\x80\xA8"), "a\\\"b\\\\c\\n\\x3C/script\\x3E\\u2028");
}

}  // namespace
}  // namespace tesk_zev_gui::testing
