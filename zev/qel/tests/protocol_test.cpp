/*
 * Checks the parts of the web view library that can be tested without opening a window: message
 * framing, navigation and scheme rules, download names, error texts, key routing, the builder and
 * the HTTP checks. Most tests run a table of inputs against a plain function and print the input
 * that failed. The framing test writes with Writer, passes the bytes through FrameBuffer and takes
 * the payload apart with Reader. The tests share no state, and only the one for unique names
 * touches the disk.
 */
#include "protocol.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "zev_qel/error.hpp"
#include "zev_qel/http.hpp"
#include "zev_qel/keyboard_routing.hpp"
#include "zev_qel/web_view.hpp"

namespace zev_qel {
namespace {

namespace proto = protocol;
namespace fs = std::filesystem;

// Reader does not throw: a bad read gives an empty or zero value and sets failed(), so callers
// have to ask failed() or done() before they trust what they read.
TEST(Protocol, FramesReadBackExactlyAndAnythingElseFails) {
  auto frame = proto::Writer(proto::Type::Ipc).str("zev-plugin://localhost/").str("hello").u64(7).finish();
  proto::FrameBuffer buffer;
  bool error = false;
  // Three bytes are too few for a frame, so next() must return nothing and keep them until the
  // rest is appended, as happens when a stream delivers a message in pieces.
  buffer.append(frame.data(), 3);
  EXPECT_FALSE(buffer.next(error));
  buffer.append(frame.data() + 3, frame.size() - 3);
  auto read = buffer.next(error);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->type, proto::Type::Ipc);
  proto::Reader in(read->payload);
  EXPECT_EQ(in.str(), "zev-plugin://localhost/");
  EXPECT_EQ(in.str(), "hello");
  EXPECT_FALSE(in.done());  // a field left unread
  EXPECT_EQ(in.u64(), 7u);
  EXPECT_TRUE(in.done());
  EXPECT_EQ(in.u8(), 0);  // past the end
  EXPECT_TRUE(in.failed());

  // A string length beyond the payload, a count beyond the limit, a flag that is not 0/1.
  auto bad = proto::Writer(proto::Type::Ipc).u32(1000).finish();
  // Reader takes the payload alone, so the header is cut off first. The payload announces a string
  // of 1000 bytes and then ends.
  proto::Reader short_read(std::span<const std::uint8_t>(bad).subspan(proto::kHeaderSize));
  EXPECT_EQ(short_read.str(), "");
  EXPECT_TRUE(short_read.failed());
  auto many = proto::Writer(proto::Type::Ipc).u32(proto::kMaxItems + 1).finish();
  // One above kMaxItems is the smallest count that must be refused. It comes back as 0, so a loop
  // over the items does not run.
  proto::Reader count(std::span<const std::uint8_t>(many).subspan(proto::kHeaderSize));
  EXPECT_EQ(count.count(), 0u);
  EXPECT_TRUE(count.failed());
  auto flag = proto::Writer(proto::Type::Ipc).u8(2).finish();
  proto::Reader flag_read(std::span<const std::uint8_t>(flag).subspan(proto::kHeaderSize));
  flag_read.flag();
  EXPECT_TRUE(flag_read.failed());

  // An oversized frame is refused before its bytes arrive.
  std::uint8_t header[5] = {0xff, 0xff, 0xff, 0xff, 1};
  proto::FrameBuffer huge;
  huge.append(header, sizeof header);
  // An empty result alone could also mean that more bytes are needed; error tells the two apart.
  // With the length bytes all 0xff, waiting for the rest would mean buffering about 4 GiB.
  EXPECT_FALSE(huge.next(error));
  EXPECT_TRUE(error);
}

TEST(Protocol, TheNavigationPolicyKeepsEveryFrameOnTheEditorsExactOrigin) {
  // Entries are bare origins in lower case with no slash at the end. The URL's own scheme and host
  // may be in any case.
  const std::vector<std::string> allowed{"zev-plugin://localhost"};
  const std::pair<const char*, bool> cases[] = {
      {"zev-plugin://localhost/", true},
      {"zev-plugin://localhost/assets/app.js?v=1#x", true},
      {"ZEV-PLUGIN://LocalHost/index.html", true},
      {"blob:zev-plugin://localhost/5f1c", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      // Look-alikes that share the editor origin's text as a prefix, and other origins.
      {"zev-plugin://localhost:1/", false},
      {"zev-plugin://localhost.example/", false},
      {"zev-plugin://localhost@evil/", false},
      {"zev-plugin://localhostevil/", false},
      {"blob:zev-plugin://localhost.example/5f1c", false},
      {"zev-plugin://other/", false},
      {"zev-channel://localhost/", false},
      {"https://example.com/", false},
      {"about:blank#x", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(proto::is_editor_origin(url, allowed), expected) << url;
  }
  // An empty list allows no origin; it does not mean that everything is allowed.
  EXPECT_FALSE(proto::is_editor_origin("zev-plugin://localhost/", {}));
}

TEST(Protocol, OnlySchemesTheEngineLeavesToThePageCanBeRegistered) {
  // Two separate reasons for refusal: the name belongs to the engine, in any case ("HTTPS"), or it
  // is no valid scheme, which starts with a letter and goes on with letters, digits, "+", "." or
  // "-".
  const std::pair<const char*, bool> cases[] = {
      {"zev-plugin", true}, {"zev-channel", true}, {"a+b.c-d", true}, {"Zev-Test", true},
      {"http", false},      {"HTTPS", false},      {"file", false},     {"data", false},
      {"blob", false},      {"about", false},      {"javascript", false}, {"ws", false},
      {"", false},          {"1zev", false},       {"zev plugin", false}, {"zev:plugin", false},
      {"zev/plugin", false},
  };
  for (const auto& [scheme, expected] : cases) {
    EXPECT_EQ(proto::is_registrable_scheme(scheme), expected) << scheme;
  }
}

TEST(Downloads, SuggestedNamesBecomePlainFileNames) {
  // Only the part after the last slash or backslash counts, so "folder/" leaves nothing and
  // becomes "download". Control characters are dropped, then outer spaces and dots at the end,
  // while a leading dot stays. One literal is split after \x7f because the "b" that follows would
  // otherwise be read as another hex digit.
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"a\x01\x1f\x7f" "b.txt", "ab.txt"},
      {"..", "download"},
      {"...", "download"},
      {"", "download"},
      {"folder/", "download"},
      {" name. ", "name"},
      {".profile", ".profile"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(proto::sanitize_file_name(suggested), expected) << suggested;
  }
  // Names are limited to 200 bytes, so 100 of the 300 are cut off.
  const std::string long_name(300, 'x');
  EXPECT_EQ(proto::sanitize_file_name(long_name).size(), 200u);
  // A multi-byte character is never cut in half.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
  const auto cut = proto::sanitize_file_name(accents);
  EXPECT_EQ(cut.size() % 2, 0u);
}

// unique_path only proposes a name and does not create the file, so the test creates each one
// itself before asking again.
TEST(Downloads, UniqueNamesNeverReuseAnExistingFile) {
  const fs::path dir = fs::temp_directory_path() / ("qel_unique_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_EQ(proto::unique_path(dir.string(), "report.final.pdf"), (dir / "report.final.pdf").string());
  std::ofstream(dir / "report.final.pdf") << "x";
  // The number goes before the first dot, not the last, so the whole ".final.pdf" is kept. A name
  // without a dot gets it at the end. In ".profile" the first dot is at the very start, so the
  // part before it is empty and the result begins with a space.
  EXPECT_EQ(proto::unique_path(dir.string(), "report.final.pdf"), (dir / "report (1).final.pdf").string());
  std::ofstream(dir / "report (1).final.pdf") << "x";
  EXPECT_EQ(proto::unique_path(dir.string(), "report.final.pdf"), (dir / "report (2).final.pdf").string());
  std::ofstream(dir / "README") << "x";
  EXPECT_EQ(proto::unique_path(dir.string(), "README"), (dir / "README (1)").string());
  std::ofstream(dir / ".profile") << "x";
  EXPECT_EQ(proto::unique_path(dir.string(), ".profile"), (dir / " (1).profile").string());
  // A dangling link counts as taken too.
  fs::create_symlink(dir / "nowhere", dir / "link.txt");
  // The link exists but its target does not. A check that follows links would call the name free,
  // and a write to it would then go through the link to the target.
  EXPECT_EQ(proto::unique_path(dir.string(), "link.txt"), (dir / "link (1).txt").string());
  fs::remove_all(dir);
}

TEST(QelError, DisplayTexts) {
  // The texts are compared whole, so the quotes, the inserted argument and the full stop that some
  // of them have and others lack are all part of what callers see.
  EXPECT_EQ(QelError::duplicate_custom_protocol("zev-plugin").display(),
            "Duplicate custom protocol 'zev-plugin' registered on the WebViewBuilder");
  EXPECT_EQ(QelError::io_error("timed out waiting for cookies response").display(),
            "IO error: timed out waiting for cookies response");
  EXPECT_EQ(QelError::custom_protocol_task_invalid().display(), "Custom protocol task is invalid.");
  EXPECT_EQ(QelError::not_on_main_thread().display(), "not on the main thread");
  EXPECT_EQ(QelError::unsupported_window_handle_kind().display(), "the window handle kind is not supported");
  EXPECT_EQ(QelError::scheme_registration_failed("bad scheme").display(),
            "Failed to register URL scheme: bad scheme, could be due to invalid URL scheme or the scheme is already "
            "registered.");
  EXPECT_EQ(QelError::send_failed().display(), "Failed to send the message");
  EXPECT_EQ(QelError::channel_closed().display(), "sending on a closed channel");
}

TEST(KeyboardRouting, FirstMatchingRuleWinsElseTheListsDefault) {
  KeyboardRouting routing;
  // Order matters: key 53 with shift fits both of the first two rules, and the first one decides,
  // so the Page rule is not reached for it.
  routing.key_rules = {{.key_code = 53, .any_modifiers = true, .route = KeyRoute::Host},
                       {.key_code = 53, .shift = true, .route = KeyRoute::Page},
                       {.key_code = 0, .command = true, .route = KeyRoute::HostThenPage}};
  routing.key_equivalent_rules = {{.key_code = 8, .command = true, .route = KeyRoute::Page, .deliver_as_key_down = true}};
  // The two lists get different defaults, so the results below also show which list was used.
  routing.key_equivalent_default_route = KeyRoute::Host;
  routing.key_default_route = KeyRoute::Page;
  EXPECT_EQ(route_key(routing, 53, {.shift = true}, false).route, KeyRoute::Host);  // earlier any-modifier rule
  EXPECT_EQ(route_key(routing, 0, {.command = true}, false).route, KeyRoute::HostThenPage);
  // Without any_modifiers the modifiers must match exactly. The rule for key 0 names command
  // alone, so shift with command misses it and falls to the key default, Page.
  EXPECT_EQ(route_key(routing, 0, {.shift = true, .command = true}, false).route, KeyRoute::Page);
  // The last argument selects the key equivalent rules. Key 8 finds its rule there and brings its
  // deliver_as_key_down along; key 9 below finds none and gets that list's default, Host.
  const auto copy = route_key(routing, 8, {.command = true}, true);
  EXPECT_EQ(copy.route, KeyRoute::Page);
  EXPECT_TRUE(copy.deliver_as_key_down);
  EXPECT_EQ(route_key(routing, 9, {.command = true}, true).route, KeyRoute::Host);
}

// The with_ calls cannot return an error in the middle of a chain, so the builder records it and
// build_web_view reports it.
TEST(WebViewBuilder, TheFirstRecordedErrorWinsAndEmptyScriptsAreNotAdded) {
  auto builder = WebViewBuilder()
                     .with_custom_protocol("zev-plugin", [](const std::string&, HttpRequest, UriSchemeResponder) {})
                     .with_custom_protocol("zev-plugin", [](const std::string&, HttpRequest, UriSchemeResponder) {})
                     .with_custom_protocol("zev-channel", [](const std::string&, HttpRequest, UriSchemeResponder) {})
                     .with_custom_protocol("zev-channel", [](const std::string&, HttpRequest, UriSchemeResponder) {})
                     .with_initialization_script("")
                     .with_initialization_script("window.x = 1", false);
  ASSERT_TRUE(builder.error());
  // Both schemes are registered twice; the later clash over zev-channel must not replace the error
  // about zev-plugin.
  EXPECT_EQ(builder.error()->display(), "Duplicate custom protocol 'zev-plugin' registered on the WebViewBuilder");
  EXPECT_EQ(builder.config().page_scripts.size(), 1u);
  EXPECT_FALSE(builder.config().page_scripts[0].main_frame_only);
  // Four registrations leave two handlers, since a duplicate is not added.
  EXPECT_EQ(builder.config().scheme_handlers.size(), 2u);
  // Both builds run on the same thread, which is not the host loop's main thread. This one still
  // reports the duplicate, so the recorded error is looked at before the thread is checked.
  auto built = build_web_view(std::move(builder), WindowHandle::x11(1));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), QelErrorKind::DuplicateCustomProtocol);
  // Off the host loop's main thread nothing is built.
  auto off = build_web_view(WebViewBuilder(), WindowHandle::x11(1));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().display(), "not on the main thread");
}

// A space in a method or a line break in a header value would change where one part of a request
// ends and the next begins, so such parts are refused and not repaired. A tab is allowed in a
// header value, a carriage return or line feed is not.
TEST(HttpChecks, RequestsAreFormedOnlyFromCleanParts) {
  EXPECT_TRUE(is_valid_uri("zev-plugin://localhost/index.html"));
  EXPECT_TRUE(is_valid_uri("zev-channel://localhost/fetch"));
  EXPECT_FALSE(is_valid_uri("no scheme"));
  EXPECT_FALSE(is_valid_uri("zev-plugin://localhost/a b"));
  EXPECT_FALSE(is_valid_uri("1x://y"));
  EXPECT_TRUE(is_valid_method("GET"));
  EXPECT_FALSE(is_valid_method("GE T"));
  EXPECT_TRUE(is_valid_header_value("text/html; charset=utf-8\t"));
  EXPECT_FALSE(is_valid_header_value("a\r\nb"));
  EXPECT_FALSE(is_valid_header_name("bad name"));
}

}  // namespace
}  // namespace zev_qel
