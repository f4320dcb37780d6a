/*
 * Follows a channel from its token to the script that the page runs. A small message travels
 * inside a runCallback script; a large one is parked in the process-wide ChannelDataStore, and the
 * script carries only an id with which the page fetches it over zev-channel. The fixture makes
 * channels through a CommandContext, reads scripts from the fake web view's log and plays the
 * page's part in fetches. Because the store is shared by all tests, those that change its clock
 * put it back, and sizes are compared loosely or against an earlier reading.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_web_view.hpp"
#include "zev/command.hpp"

namespace zev::testing {
namespace {

// The number must fit 32 bits: 4294967295 is accepted and 4294967296 is not. A leading plus and
// leading zeros are allowed, so "+7" and "007" both give 7, but a minus sign, a space or trailing
// text is refused. The prefix is case-sensitive.
TEST(ChannelToken, OnlyThePrefixAndAnUnsigned32BitNumberAreAChannel) {
  for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:+", "__CHANNEL__:-1", "__CHANNEL__:4294967296",
                          "__channel__:1", "__CHANNEL__: 1", "__CHANNEL__:1x", "CHANNEL:1"}) {
    auto parsed = parse_channel_token(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().display(), fmt::format("Invalid channel ID format: {}", bad));
  }
  EXPECT_EQ(parse_channel_token("__CHANNEL__:+7").value(), 7u);
  EXPECT_EQ(parse_channel_token("__CHANNEL__:007").value(), 7u);
  EXPECT_EQ(parse_channel_token("__CHANNEL__:4294967295").value(), 4294967295u);
}

TEST(ChannelErrorText, EveryVariantHasItsText) {
  using K = ChannelError::Kind;
  EXPECT_EQ((ChannelError{K::WebView, "RunLoop is not initialized on the current thread"}).display(),
            "WebView error: RunLoop is not initialized on the current thread");
  EXPECT_EQ((ChannelError{K::Closed}).display(), "WebView is closed");
  EXPECT_EQ((ChannelError{K::Json, "bad"}).display(), "JSON serialization error: bad");
  EXPECT_EQ((ChannelError{K::NotFound, {}, 4}).display(), "Channel 4 not found");
  EXPECT_EQ((ChannelError{K::AlreadyClosed}).display(), "Channel already closed");
}

class Channels : public WebViewFixture {
 protected:
  // Goes through context.channel, the way a command handler obtains a channel, so the token text
  // is parsed as well.
  ZevChannel channel(std::uint32_t id) {
    Json args = {{"ch", fmt::format("__CHANNEL__:{}", id)}};
    CommandContext context{"subscribe", args, web_view->dispatch()};
    auto made = context.channel("ch");
    EXPECT_TRUE(made.has_value());
    // Destroying the emptied source afterwards must not send an end marker; the exact script list
    // in the first test below would show an extra one.
    return std::move(*made);
  }
  // The searched text is 22 characters long, so adding 22 to its position lands on the first
  // character of the id, which is 32 hex digits long.
  static std::string data_id_of(const std::string& script) {
    auto at = script.find("'X-Channel-Data-Id': '") + 22;
    return script.substr(at, 32);
  }
  HttpResponse fetch(std::string_view web_view_id, std::string method, std::string uri,
                     std::vector<std::pair<std::string, std::string>> headers) {
    HttpRequest request{std::move(method), std::move(uri), std::move(headers), {}};
    std::optional<HttpResponse> answer;
    int calls = 0;
    serve_channel_fetch(web_view_id, request, [&](HttpResponse response) {
      ++calls;
      answer = std::move(response);
    }, "zev-plugin://localhost");
    // The responder has to be called exactly once, and before serve_channel_fetch returns, because
    // the count is read right after it.
    EXPECT_EQ(calls, 1);
    return answer.value_or(HttpResponse{});
  }
};

// Nothing here sends the end marker explicitly: the inner block closes, the channel is destroyed,
// and that emits it. After messages 0, 1 and 2 it carries index 3, which tells the page how many
// messages to expect. Object keys come out sorted, so b before a is written as a before b.
TEST_F(Channels, MessagesCarryIndicesFromZeroAndTheEndMarkerCountsThem) {
  {
    auto ch = channel(5);
    EXPECT_TRUE(send_channel_message(ch, 1).has_value());
    EXPECT_TRUE(send_channel_message(ch, Json{{"b", 1}, {"a", "x"}}).has_value());
    EXPECT_TRUE(send_channel_message(ch, nullptr).has_value());
  }
  EXPECT_EQ(log->scripts, (std::vector<std::string>{
                              R"(window.__ZEV_INTERNALS__.runCallback(5, {"message":1,"index":0}))",
                              R"(window.__ZEV_INTERNALS__.runCallback(5, {"message":{"a":"x","b":1},"index":1}))",
                              R"(window.__ZEV_INTERNALS__.runCallback(5, {"message":null,"index":2}))",
                              R"(window.__ZEV_INTERNALS__.runCallback(5, {"end":true,"index":3}))",
                          }));
}

TEST_F(Channels, AMessageThatCannotBeWrittenTakesNoIndexSoLaterOnesStillArrive) {
  auto ch = channel(2);
  EXPECT_TRUE(send_channel_message(ch, "first").has_value());
  // These two bytes are not valid UTF-8, so the message cannot be written as JSON. The failed send
  // must not use up index 1; the next good message gets it, and sent() counts two messages, not
  // three.
  auto failed = send_channel_message(ch, std::string("\xff\xfe"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ChannelError::Kind::Json);
  EXPECT_TRUE(send_channel_message(ch, "second").has_value());
  EXPECT_EQ(log->scripts.back(), R"(window.__ZEV_INTERNALS__.runCallback(2, {"message":"second","index":1}))");
  EXPECT_EQ(ch.sent(), 2u);
}

TEST_F(Channels, ARecordOf8192BytesIsParkedAndFetchedOnceByItsOwnWebView) {
  auto ch = channel(9);
  // The wrapper is 24 bytes long. A payload of 8167 bytes gives a record of 8191, which is still
  // sent inline, and one of 8168 gives 8192, which is parked. The second message has index 1, also
  // a single digit, so the same overhead holds for it.
  const auto overhead = std::string(R"({"message":"","index":0})").size();
  EXPECT_TRUE(send_channel_message(ch, std::string(8191 - overhead, 'a')).has_value());
  ASSERT_EQ(log->scripts.size(), 1u);
  EXPECT_TRUE(log->scripts[0].starts_with("window.__ZEV_INTERNALS__.runCallback(9, "));

  const std::string payload(8192 - overhead, 'b');
  EXPECT_TRUE(send_channel_message(ch, payload).has_value());
  ASSERT_EQ(log->scripts.size(), 2u);
  const auto& script = log->scripts[1];
  auto id = data_id_of(script);
  // Only the bare message is parked, so the index has to travel in this script, where the page
  // joins it to the response.
  EXPECT_EQ(script, fmt::format("window.__ZEV_INTERNALS__.fetchChannelData('__zev_channel_fetch_data__', "
                                "{{'X-Channel-Data-Id': '{}'}})\n"
                                "                .then((response) => window.__ZEV_INTERNALS__.runCallback(9, "
                                "{{ message: response, index: 1 }}))\n"
                                "                .catch(console.error)",
                                id));

  // another web view (or a guessed id) gets nothing, and the payload waits for its owner
  EXPECT_EQ(fetch("view-2", "GET", "zev-channel://localhost/fetch", {{"x-channel-data-id", id}}).status, 404);
  // The header name is lower case here and mixed case in the last fetch, so names match in either
  // form. Only a successful fetch consumes the payload: the 404 for view-2 left it in place, while
  // the repeat by view-1 finds nothing.
  auto served = fetch("view-1", "GET", "zev-channel://localhost/fetch", {{"x-channel-data-id", id}});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "\"" + payload + "\"");
  // The body is the message as JSON, so its length is the payload plus two quotes: 8168 + 2 =
  // 8170.
  EXPECT_EQ(served.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Type", "application/json"},
                                {"Content-Length", std::to_string(payload.size() + 2)},
                                {"Access-Control-Allow-Origin", "zev-plugin://localhost"}}));
  EXPECT_EQ(fetch("view-1", "GET", "zev-channel://localhost/fetch", {{"X-Channel-Data-Id", id}}).status, 404);
}

// None of the refused requests may consume the payload, which the last fetch proves by still
// getting it with the same id. An id with a leading space and a path with a trailing slash are not
// tidied up, they simply do not match. The preflight is answered for any path and from another web
// view, since it needs no id.
TEST_F(Channels, FetchesWithoutAUsableIdOrPathAreNotFoundAndPreflightsAreAnswered) {
  auto ch = channel(1);
  ASSERT_TRUE(send_channel_message(ch, std::string(9000, 'c')).has_value());
  auto id = data_id_of(log->scripts.back());
  const HttpResponse not_found{
      404, {{"Content-Length", "0"}, {"Access-Control-Allow-Origin", "zev-plugin://localhost"}}, {}};
  for (auto [uri, headers] : std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>{
           {"zev-channel://localhost/fetch", {}},
           {"zev-channel://localhost/fetch", {{"X-Channel-Data-Id", " " + id}}},
           {"zev-channel://localhost/fetch/", {{"X-Channel-Data-Id", id}}},
           {"zev-channel://localhost/other", {{"X-Channel-Data-Id", id}}},
           {"zev-channel://localhost/fetch", {{"X-Channel-Data-Id", "1"}}},
       }) {
    auto response = fetch("view-1", "GET", uri, headers);
    EXPECT_EQ(response.status, 404) << uri;
    EXPECT_EQ(response.headers, not_found.headers);
  }
  auto preflight = fetch("view-2", "OPTIONS", "zev-channel://localhost/anything", {});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"Access-Control-Allow-Origin", "zev-plugin://localhost"},
                                   {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                                   {"Access-Control-Allow-Headers", "*"},
                                   {"Content-Length", "0"}}));
  // the query is not part of the path
  EXPECT_EQ(fetch("view-1", "GET", "zev-channel://localhost/fetch?t=1", {{"X-Channel-Data-Id", id}}).status, 200);
}

TEST_F(Channels, AnUnfetchedPayloadExpiresAndOneOfAClosedWebViewIsDropped) {
  auto& store = ChannelDataStore::global();
  store.set_clock(clock);
  auto ch = channel(3);
  ASSERT_TRUE(send_channel_message(ch, std::string(9000, 'd')).has_value());
  auto first = data_id_of(log->scripts.back());
  // The first payload is one millisecond short of its lifetime when the second is parked. One more
  // millisecond brings the first to exactly kChannelDataLifetime, which already counts as expired,
  // while the second is only 1 ms old.
  clock->advance(kChannelDataLifetime - std::chrono::milliseconds(1));
  ASSERT_TRUE(send_channel_message(ch, std::string(9000, 'e')).has_value());
  auto second = data_id_of(log->scripts.back());
  EXPECT_NE(first, second);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(store.take(first, "view-1"));
  // A lower bound, because the global store may still hold payloads of other tests.
  EXPECT_TRUE(store.size() >= 1u);
  // The second payload is far from expiring, so closing its web view is the only reason it can be
  // gone.
  web_view.reset();
  EXPECT_FALSE(store.take(second, "view-1"));
  // The store outlives the fixture, so the test clock must not stay installed for later tests.
  store.set_clock(nullptr);
}

TEST_F(Channels, AnUnfetchedPayloadIsSweptWhenItExpiresEvenIfTheStoreIsNotUsedAgain) {
  auto& store = ChannelDataStore::global();
  store.remove_web_view("view-1");  // nothing left over from other tests
  store.set_clock(clock);
  auto ch = channel(8);
  ASSERT_TRUE(send_channel_message(ch, std::string(9000, 'g')).has_value());
  auto id = data_id_of(log->scripts.back());
  // Parking a payload starts one timer, which lets the store clean up without another call to it.
  EXPECT_EQ(snapshot().timers, 1u);
  clock->advance(kChannelDataLifetime);
  pump();
  EXPECT_EQ(snapshot().timers, 0u);  // nothing left to wait for
  // The 404 alone would not prove the sweep, because take refuses an expired payload even before
  // the loop has run. The timer count going from one to zero is what shows it.
  auto fetched = fetch("view-1", "GET", "zev-channel://localhost/fetch", {{"X-Channel-Data-Id", id}});
  EXPECT_EQ(fetched.status, 404);
  store.set_clock(nullptr);
}

TEST_F(Channels, SendsAfterTheWebViewWentAreClosedAndParkNothing) {
  auto ch = channel(4);
  web_view.reset();
  // Read after the web view is gone, since closing it drops its own payloads and would change the
  // count. The large send must then leave the size as it was.
  auto before = ChannelDataStore::global().size();
  EXPECT_EQ(send_channel_message(ch, 1).error().kind, ChannelError::Kind::Closed);
  EXPECT_EQ(send_channel_message(ch, std::string(9000, 'f')).error().kind, ChannelError::Kind::Closed);
  EXPECT_EQ(ChannelDataStore::global().size(), before);
  // A send that finds the web view closed takes no index.
  EXPECT_EQ(ch.sent(), 0u);
}

// Sends from the other thread succeed before any script has run; the scripts appear only once
// drain() serves the loop on this thread. The channel is still alive at the count, so there are
// three scripts and no end marker.
TEST_F(Channels, SendsFromOtherThreadsArePostedAndKeepTheirIndices) {
  auto ch = channel(6);
  std::thread([&ch] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(send_channel_message(ch, i).has_value());
    }
  }).join();
  drain();
  ASSERT_EQ(log->scripts.size(), 3u);
  EXPECT_EQ(log->scripts[2], R"(window.__ZEV_INTERNALS__.runCallback(6, {"message":2,"index":2}))");
}

// 32 hex digits of 4 bits each make 128 bits.
TEST(ChannelDataIds, AreRandom128BitHex) {
  auto a = new_channel_data_id();
  auto b = new_channel_data_id();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace zev::testing
