// The injected scripts in a real page of the system's chromium (headless): the page's own
// tables, channel ordering and the invoke queue, with the native side played by the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kalvor_json/reader.hpp"
#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/temp_home.hpp"
#include "zev/initialization.hpp"

namespace zev::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the first occurrence only. A missing marker is a fatal failure, but that returns from
// this helper alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void replace(std::string& text, std::string_view marker, std::string_view with) {
  auto at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << marker;
  text.replace(at, marker.size(), with);
}

class PageScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
      GTEST_SKIP() << "chromium is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(home_.enter("zev_page"));
  }

  // Loads `html` and returns the text of the element with id "results" once the page is idle.
  std::string run_page(const std::string& html) {
    auto path = home_.root() / "page.html";
    // The temporary stream closes at the end of this statement, so the page is fully written
    // before the browser opens it.
    std::ofstream(path, std::ios::binary) << html;
    // The virtual time budget lets the page's timers, such as the 50 ms wait for `window.ipc`, run
    // out before the DOM is dumped.
    auto outcome = kalvor_test_support::run_program({"/usr/bin/chromium", "--headless", "--no-sandbox",
                                                     "--disable-gpu", "--virtual-time-budget=20000",
                                                     "--user-data-dir=" + (home_.root() / "profile").string(),
                                                     "--dump-dom", "file://" + path.string()});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    auto start = outcome.out.find("<pre id=\"results\">");
    auto end = outcome.out.find("</pre>", start);
    if (start == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << outcome.out;
      return {};
    }
    // 18 is the length of the opening tag searched for above, so the text starts right after it.
    start += 18;
    auto text = outcome.out.substr(start, end - start);
    // The dumped DOM is escaped, so entities are turned back into characters. `&amp;` comes last:
    // "&amp;lt;" has to become "&lt;", and decoding it first would turn that into "<".
    for (auto [entity, plain] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
        text.replace(at, std::string_view(entity).size(), plain);
      }
    }
    return text;
  }

  kalvor_test_support::TempHome home_;
};

TEST_F(PageScripts, BridgeTablesChannelOrderAndTheInvokeQueueBehaveInARealPage) {
  auto html = read_text(ZEV_TEST_PAGE_DIR "/chromium_harness.html.in");
  auto checks = read_text(ZEV_TEST_PAGE_DIR "/bridge_checks.js");
  // Dumping the scripts as a JSON string quotes and escapes them for the page. This marker is
  // filled in before the checks are inserted, so the search cannot hit text from the checks file.
  ASSERT_NO_FATAL_FAILURE(replace(html, "@JOINED_JSON@", kalvor_json::Json(get_initialization_scripts(true)).dump()));
  ASSERT_NO_FATAL_FAILURE(replace(html, "@CHECKS@", checks));
  auto text = run_page(html);
  auto results = kalvor_json::read(text);
  ASSERT_TRUE(results.has_value()) << text;
  // The fixed count catches a check that never reported; the loop alone would pass on an empty
  // result.
  EXPECT_EQ(results->size(), 12u) << text;
  for (const auto& [name, outcome] : results->items()) {
    EXPECT_EQ(outcome, "ok") << name;
  }
}

TEST_F(PageScripts, APageWithoutARegistryHasChannelsButNoInvoke) {
  auto html = "<!doctype html><html><head><script>" + get_initialization_scripts(false) +
              "</script></head><body><pre id=\"results\"></pre><script>"
              "var i = window.__ZEV_INTERNALS__;"
              "document.getElementById('results').textContent = JSON.stringify(["
              "typeof window.invoke, typeof window.Channel, typeof i.fetchChannelData, typeof i.invoke,"
              "Object.keys(i).join(',')]);"
              "</script></body></html>";
  // The key list follows insertion order, so it also shows that the channel script ran after the
  // bootstrap and that no `invoke` table was added.
  EXPECT_EQ(run_page(html),
            R"(["undefined","function","function","undefined","callbacks,channels,transformCallback,runCallback,fetchChannelData"])");
}

}  // namespace
}  // namespace zev::testing
