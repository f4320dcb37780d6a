/*
 * Checks how a ZIP archive held in memory is served as web responses: path lookup, content types,
 * CORS headers and error statuses. The fixture builds an archive with make_zip and opens it as a
 * ZipFrontendState, which most tests ask directly through serve. One test goes through
 * zip_frontend_handler instead and waits for replies that arrive on another thread. The
 * damaged-archive test makes its own input and does not use the fixture.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "support/zip_archive.hpp"
#include "tesk_zev_gui/zip_frontend.hpp"

namespace tesk_zev_gui::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The span borrows the string's storage, so the string must outlive its use and must not be
// changed meanwhile.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const Headers kCors{{"Access-Control-Allow-Origin", "*"},
                    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                    {"Access-Control-Allow-Headers", "*"}};

// Headers are compared as an ordered list, so Content-Type has to come first and the CORS entries
// must follow in the order of kCors.
Headers success_headers(std::string type) {
  Headers headers{{"Content-Type", std::move(type)}};
  headers.insert(headers.end(), kCors.begin(), kCors.end());
  return headers;
}

// Errors carry only the origin header, not the methods and headers entries that successful answers
// have.
const Headers kErrorHeaders{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};

class ZipFrontendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some entries probe the lookup: a name with a backslash is requested with a slash,
    // "a%20b.txt" is matched without decoding, and the empty file must give 200 with an empty
    // body, not 404.
    archive = make_zip({{"index.html", "<!doctype html><p>editor</p>"},
                        {"assets/app.js", "console.log(1)"},
                        {"assets\\legacy.css", "p{}"},
                        {"a%20b.txt", "literal"},
                        {"empty.json", ""},
                        {"font.woff2", "wOF2"}});
    // make_zip reports failure as an empty string. A fatal failure in SetUp also skips the test
    // body, so no test runs with a null state.
    ASSERT_FALSE(archive.empty());
    auto opened = ZipFrontendState::open(bytes_of(archive));
    ASSERT_TRUE(opened) << opened.error();
    state = *opened;
  }
  // Declared before state and so destroyed after it, which keeps the bytes alive as long as the
  // fixture's reference to the state.
  std::string archive;
  std::shared_ptr<ZipFrontendState> state;
};

TEST_F(ZipFrontendTest, EntriesAreServedWithTheirTypeAndCorsHeaders) {
  struct Case {
    std::string method;
    std::string uri;
    std::string body;
    std::string type;
  };
  // A missing path or "/" means index.html, the query is ignored, and a doubled leading slash
  // still finds the entry. POST and HEAD are answered like GET, body included.
  const Case cases[] = {
      {"GET", "zev-plugin://localhost/", "<!doctype html><p>editor</p>", "text/html; charset=utf-8"},
      {"GET", "zev-plugin://localhost", "<!doctype html><p>editor</p>", "text/html; charset=utf-8"},
      {"GET", "zev-plugin://localhost/assets/app.js?v=2", "console.log(1)", "text/javascript; charset=utf-8"},
      {"GET", "zev-plugin://localhost//assets/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"POST", "zev-plugin://localhost/assets/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"HEAD", "zev-plugin://localhost/assets/legacy.css", "p{}", "text/css; charset=utf-8"},
      {"GET", "zev-plugin://localhost/a%20b.txt", "literal", "text/plain; charset=utf-8"},
      {"GET", "zev-plugin://localhost/empty.json", "", "application/json; charset=utf-8"},
      {"GET", "zev-plugin://localhost/font.woff2", "wOF2", "font/woff2"},
  };
  for (const auto& c : cases) {
    auto response = state->serve(c.method, c.uri);
    EXPECT_EQ(response.status, 200) << c.uri;
    EXPECT_EQ(response.body, c.body) << c.uri;
    EXPECT_EQ(response.headers, success_headers(c.type)) << c.uri;
  }
}

TEST_F(ZipFrontendTest, MissingEntriesAndOptions) {
  // A path of "//" does not count as the root, though "//assets/app.js" is found. The last path
  // gets 404 although index.html exists, so ".." is not resolved to reach it.
  for (const char* uri : {"zev-plugin://localhost/nothing.js", "zev-plugin://localhost//",
                          "zev-plugin://localhost/assets/../index.html"}) {
    auto response = state->serve("GET", uri);
    EXPECT_EQ(response.status, 404) << uri;
    EXPECT_EQ(response.body, "Not Found");
    EXPECT_EQ(response.headers, kErrorHeaders);
  }
  // OPTIONS succeeds even for a path without an entry, and its answer has no Content-Type.
  auto options = state->serve("OPTIONS", "zev-plugin://localhost/nothing.js");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.headers, kCors);
  EXPECT_TRUE(options.body.empty());
}

TEST_F(ZipFrontendTest, TheHandlerAnswersEachRequestOnceInOrderOffTheCallingThread) {
  auto handler = zip_frontend_handler(state);
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::pair<std::uint16_t, std::string>> answers;
  std::set<std::thread::id> threads;
  const std::vector<std::string> paths{"/", "/assets/app.js", "/missing.js", "/font.woff2"};
  for (const auto& path : paths) {
    zev::HttpRequest request{"GET", "zev-plugin://localhost" + path, {}, {}};
    handler("web-view-1", request, [&](zev::HttpResponse response) {
      // The replies come from another thread, so this lock guards both answers and threads.
      std::lock_guard lock(mutex);
      answers.emplace_back(response.status, response.body);
      threads.insert(std::this_thread::get_id());
      done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  // Waiting releases the mutex so that replies can be recorded, and the predicate covers those
  // that came before the wait began. The time limit turns a lost reply into a failure instead of a
  // hang.
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == paths.size(); }));
  EXPECT_EQ(answers, (std::vector<std::pair<std::uint16_t, std::string>>{
                         {200, "<!doctype html><p>editor</p>"}, {200, "console.log(1)"}, {404, "Not Found"}, {200, "wOF2"}}));
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(ZipFrontend, DamagedArchivesAreRefusedOrAnswered500) {
  auto refused = ZipFrontendState::open(bytes_of("not a zip archive at all"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a zip archive");

  // A damaged entry: the stored data no longer matches its checksum.
  std::string archive = make_zip({{"index.html", std::string(4000, 'a')}});
  // The first match is in the local header, ahead of the directory at the archive's end. That
  // header's fixed part is 30 bytes, so the name starts at 30, the data at 40, and the byte
  // changed below is 45.
  const auto at = archive.find("index.html") + 10;  // the local header's name, then the data
  archive[at + 5] = static_cast<char>(archive[at + 5] ^ 0x5A);
  auto opened = ZipFrontendState::open(bytes_of(archive));
  // Opening still succeeds because the directory is intact; the damage shows only when the entry
  // is read.
  ASSERT_TRUE(opened) << opened.error();
  auto response = (*opened)->serve("GET", "zev-plugin://localhost/");
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.body.starts_with("Internal Server Error: ")) << response.body;
}

TEST(ZipFrontend, UriPaths) {
  // Scheme, host, query and fragment are cut off. With no path the result is "/", and text without
  // a scheme is taken as a path already.
  EXPECT_EQ(uri_path("zev-plugin://localhost/a/b?c=d#e"), "/a/b");
  EXPECT_EQ(uri_path("zev-plugin://localhost?x"), "/");
  EXPECT_EQ(uri_path("/plain"), "/plain");
}

}  // namespace
}  // namespace tesk_zev_gui::testing
