#include "marrowick_gui_bridge/browser.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "kalvor_test_support/temp_home.hpp"
#include "marrowick_gui_bridge/session.hpp"
#include "handshake.hpp"
#include "support/raw_client.hpp"
#include "websocket_frames.hpp"

namespace marrowick_gui_bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using kalvor_json::Json;
using marrowick_gui_bridge_test::after;
using marrowick_gui_bridge_test::close_payload;
using marrowick_gui_bridge_test::masked_frame;
using marrowick_gui_bridge_test::Opcode;
using marrowick_gui_bridge_test::RawClient;
using tesk_zev_gui::BrowserCommandKind;
using tesk_zev_gui::GuiChannel;
using Reply = zev_run_loop::Task<zev::CommandResult>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Reply immediate(zev::CommandResult result) { co_return result; }

// The commands a plug-in's editor offers, reduced to what the bridge needs to show.
struct TestCommands {
  TestCommands() {
    registry->browser_commands().register_command(
        "get_plugin_info", BrowserCommandKind::Request,
        [](Json args, std::optional<GuiChannel>) { return immediate(Json{{"args", args}, {"plugin_name", "Test"}}); });
    registry->browser_commands().register_command(
        "set_param", BrowserCommandKind::Request, [this](Json args, std::optional<GuiChannel>) {
          param = args.value("value", -1.0);
          return immediate(Json{{"ok", true}});
        });
    registry->browser_commands().register_command(
        "subscribe_device_events", BrowserCommandKind::Subscription,
        [this](Json, std::optional<GuiChannel> channel) {
          channels.push_back(*channel);
          (void)tesk_zev_gui::gui_channel_send(*channel, Json{{"event", "retained"}});
          return immediate(Json{{"ok", true}});
        });
    // Finishes when the test releases it, in a later tick.
    registry->browser_commands().register_command(
        "wait", BrowserCommandKind::Request, [this](Json, std::optional<GuiChannel>) -> Reply {
          auto [sender, receiver] = zev_run_loop::one_shot<int>();
          release = std::make_shared<zev_run_loop::OneShotSender<int>>(std::move(sender));
          auto value = co_await std::move(receiver);
          co_return Json(value.value_or(-1));
        });
    // A stored editor state, as large as the page makes it.
    registry->browser_commands().register_command(
        "set_gui_session_state", BrowserCommandKind::Request, [this](Json args, std::optional<GuiChannel>) {
          session_state = std::move(args);
          return immediate(Json(nullptr));
        });
    registry->browser_commands().register_command(
        "get_gui_session_state", BrowserCommandKind::Request, [this](Json, std::optional<GuiChannel>) {
          ++state_reads;
          return immediate(session_state);
        });
  }
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry = tesk_zev_gui::GuiCommandRegistry::create();
  std::atomic<double> param{0.0};
  std::vector<GuiChannel> channels;
  std::shared_ptr<zev_run_loop::OneShotSender<int>> release;
  Json session_state;
  std::atomic<int> state_reads{0};
};

class BrowserBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(home_.enter("gui_bridge"));
    auto started = GuiBrowserBridge::start(nullptr, "com.example.test", commands_.registry, home_.tmp() / "bridge");
    ASSERT_TRUE(started) << started.error().display();
    bridge_ = std::move(*started);
  }

  // Runs `client` on its own thread while this thread plays the GUI thread's poll timer, with
  // `interval` between the end of one tick and the next (the run-loop timer's is 10 ms). The
  // ticks stop when `between_ticks` drops the bridge.
  void with_client(const std::function<void()>& client, const std::function<void()>& between_ticks = {},
                   Clock::duration limit = 20s, Clock::duration interval = 1ms) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread thread([&] {
      try {
        client();
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
    });
    const auto end = Clock::now() + limit;
    while (!done && Clock::now() < end) {
      if (bridge_) bridge_->poll();
      if (between_ticks) between_ticks();
      std::this_thread::sleep_for(interval);
    }
    thread.join();
    if (failure) std::rethrow_exception(failure);
  }

  std::string target() const { return bridge_->url().substr(bridge_->url().find('/', 5)); }

  // A browser's WebSocket (Boost.Beast's client, not the bridge's code); every operation has
  // a deadline after which the socket is closed and the operation fails.
  struct Browser {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};

    beast::error_code run(const std::function<void(std::function<void(beast::error_code)>)>& start,
                          Clock::duration limit = marrowick_gui_bridge_test::kReadLimit) {
      beast::error_code result;
      bool done = false;
      start([&](beast::error_code error) {
        result = error;
        done = true;
      });
      io.restart();
      io.run_for(limit);
      if (!done) {
        beast::error_code ignored;
        ws.next_layer().close(ignored);
        io.restart();
        io.run();
        return asio::error::timed_out;
      }
      return result;
    }
    void connect(std::uint16_t port, const std::string& target, std::optional<std::string> origin = std::nullopt) {
      ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
      ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (origin) request.set(http::field::origin, *origin);
      }));
      const auto error = run([&](auto done) { ws.async_handshake(fmt::format("127.0.0.1:{}", port), target, done); });
      if (error) throw beast::system_error(error, "handshake");
    }
    void send(const std::string& text) {
      const auto error = run([&](auto done) {
        ws.async_write(asio::buffer(text), [done](beast::error_code e, std::size_t) { done(e); });
      });
      if (error) throw beast::system_error(error, "write");
    }
    // The next message, or the error that ended the connection.
    std::expected<std::string, beast::error_code> read() {
      beast::flat_buffer buffer;
      const auto error =
          run([&](auto done) { ws.async_read(buffer, [done](beast::error_code e, std::size_t) { done(e); }); });
      if (error) return std::unexpected(error);
      return beast::buffers_to_string(buffer.data());
    }
    std::string receive() {
      auto message = read();
      if (!message) throw beast::system_error(message.error(), "read");
      return *message;
    }
    std::string call(const std::string& text) {
      send(text);
      return receive();
    }
  };

  // A raw upgrade request; the status and body of the answer.
  std::pair<unsigned, std::string> raw_handshake(const std::string& target, const std::string& host,
                                                 std::optional<std::string> origin = std::nullopt,
                                                 const std::string& extra_headers = {}) {
    auto client = RawClient::connect(bridge_->port());
    const std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n{}{}\r\n",
        target, host, origin ? fmt::format("Origin: {}\r\n", *origin) : "", extra_headers);
    if (!client.send(request)) return {0, "request not sent"};
    auto head = client.read_head();
    if (!head) return {0, head.error()};
    const unsigned status = static_cast<unsigned>(std::stoul(head->substr(9, 3)));
    if (status == 101) return {status, ""};
    auto body = client.read_to_end();
    return {status, body.value_or(body.error())};
  }

  kalvor_test_support::TempHome home_;
  TestCommands commands_;
  std::unique_ptr<GuiBrowserBridge> bridge_;
};

TEST_F(BrowserBridgeTest, ConnectionFileCarriesTheUrlWithAFreshTokenAndGoesWithTheBridge) {
  ASSERT_TRUE(bridge_->connection_file());
  const auto file = *bridge_->connection_file();
  std::ifstream in(file);
  auto info = read_connection_info(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->url, bridge_->url());
  EXPECT_EQ(info->port, bridge_->port());
  EXPECT_EQ(info->plugin_id, "com.example.test");
  EXPECT_EQ(file.filename(), fmt::format("{}-{}.json", ::getpid(), bridge_->port()));
  EXPECT_TRUE(bridge_->url().starts_with(fmt::format("ws://127.0.0.1:{}/?token=", bridge_->port())));
  const std::string token = bridge_->url().substr(bridge_->url().find("token=") + 6);
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(token[14], '4');
  EXPECT_NE(new_bridge_token(), new_bridge_token());
  bridge_.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(BrowserBridgeTest, InvokesAreAnsweredAndSubscriptionsStreamToTheBrowser) {
  with_client([&] {
    Browser browser;
    browser.connect(bridge_->port(), target());
    EXPECT_EQ(browser.call(R"({"id":7,"command":"get_plugin_info"})"),
              R"({"id":7,"result":{"args":null,"plugin_name":"Test"}})");
    EXPECT_EQ(browser.call(R"([8,"set_param",{"value":0.25}])"), R"({"id":8,"result":{"ok":true}})");
    EXPECT_EQ(browser.call(R"({"id":9,"command":"focus_host_window","args":{}})"),
              R"({"error":"Command unavailable in browser","id":9})");
    const std::pair<const char*, const char*> channel_cases[] = {
        {R"({})", "Missing argument 'channel'"},
        {R"({"channel":5})", "invalid type: integer `5`, expected a string"},
        {R"({"channel":"12"})", "Invalid channel token"},
        {R"({"channel":"__CHANNEL__:"})", "cannot parse integer from empty string"},
        {R"({"channel":"__CHANNEL__:-5"})", "invalid digit found in string"},
        {R"({"channel":"__CHANNEL__:4294967296"})", "number too large to fit in target type"},
    };
    std::uint32_t id = 10;
    for (const auto& [args, error] : channel_cases) {
      EXPECT_EQ(browser.call(fmt::format(R"({{"id":{},"command":"subscribe_device_events","args":{}}})", id, args)),
                fmt::format(R"({{"error":"{}","id":{}}})", error, id))
          << args;
      ++id;
    }
    browser.send(R"({"id":20,"command":"subscribe_device_events","args":{"channel":"__CHANNEL__:+12"}})");
    EXPECT_EQ(browser.receive(), R"({"channel":12,"message":{"event":"retained"}})");
    EXPECT_EQ(browser.receive(), R"({"id":20,"result":{"ok":true}})");
    // A command that waits goes on in later ticks; others are answered meanwhile.
    browser.send(R"({"id":21,"command":"wait"})");
    EXPECT_EQ(browser.call(R"({"id":22,"command":"get_plugin_info","args":1})"),
              R"({"id":22,"result":{"args":1,"plugin_name":"Test"}})");
    browser.send(R"({"id":23,"command":"set_param","args":{"value":0.5}})");
    EXPECT_EQ(browser.receive(), R"({"id":23,"result":{"ok":true}})");
    EXPECT_EQ(browser.receive(), R"({"id":21,"result":3})");
    // 40 messages at once: each gets its reply, in order.
    for (int i = 0; i < 40; ++i) browser.send(fmt::format(R"([{},"get_plugin_info"])", 100 + i));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(browser.receive(), fmt::format(R"({{"id":{},"result":{{"args":null,"plugin_name":"Test"}}}})", 100 + i));
    browser.ws.close(websocket::close_code::normal);
  }, [&] {
    if (commands_.release && commands_.param.load() == 0.5) {
      commands_.release->send(3);
      commands_.release.reset();
    }
  });
  EXPECT_EQ(commands_.param.load(), 0.5);
  ASSERT_EQ(commands_.channels.size(), 1u);
  for (int i = 0; i < 5 && bridge_->has_browser(); ++i) bridge_->poll();
  EXPECT_FALSE(bridge_->has_browser());
  EXPECT_FALSE(tesk_zev_gui::gui_channel_is_connected(commands_.channels[0]));
  EXPECT_EQ(tesk_zev_gui::gui_channel_send(commands_.channels[0], Json(1)).error(), Json("GUI disconnected"));
}

TEST_F(BrowserBridgeTest, HandshakesWithoutTheTokenOrFromAnotherSiteAreRefused) {
  const std::string host = fmt::format("127.0.0.1:{}", bridge_->port());
  const std::string good = target();
  std::string upper = good;
  std::transform(upper.begin() + static_cast<std::ptrdiff_t>(upper.find("token=") + 6), upper.end(),
                 upper.begin() + static_cast<std::ptrdiff_t>(upper.find("token=") + 6), ::toupper);
  struct Case {
    std::string target, host;
    std::optional<std::string> origin;
    unsigned status;
    std::string body;
    std::string extra_headers = {};
  };
  const std::vector<Case> cases = {
      {"/", host, std::nullopt, 403, "Invalid GUI token"},
      {"/?token=0b8f2c3e-0000-4000-8000-000000000000", host, std::nullopt, 403, "Invalid GUI token"},
      {upper, host, std::nullopt, 403, "Invalid GUI token"},
      {good + "&x=1", host, std::nullopt, 403, "Invalid GUI token"},
      {good, "evil.example:80", std::nullopt, 403, "Invalid Host"},
      {good, fmt::format("127.0.0.1:{}", bridge_->port() + 1), std::nullopt, 403, "Invalid Host"},
      {good, host, "https://evil.example", 403, "Origin not allowed"},
      {good, host, "http://127.0.0.1.evil.example", 403, "Origin not allowed"},
      {good, host, "null", 403, "Origin not allowed"},
      {good, host, "http://localhost:5173", 101, ""},
      {good, fmt::format("LocalHost:{}", bridge_->port()), "zev-plugin://localhost", 101, ""},
      // Every copy of a repeated field counts, not only the first.
      {good, host, std::nullopt, 403, "Invalid Host", "Host: evil.example:80\r\n"},
      {good, host, std::nullopt, 403, "Invalid Host", fmt::format("Host: {}\r\n", host)},
      {good, host, "http://localhost:5173", 403, "Origin not allowed", "Origin: https://evil.example\r\n"},
      {good + "&" + good.substr(2), host, std::nullopt, 403, "Invalid GUI token"},
      {good, host, std::nullopt, 400, "Invalid Sec-WebSocket-Key", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"},
      {good, host, std::nullopt, 426, "Unsupported WebSocket version", "Sec-WebSocket-Version: 8\r\n"},
      // The token counts only on the bridge's own path.
      {"/x/y" + good.substr(1), host, std::nullopt, 404, "Not Found"},
      {"/index.html" + good.substr(1), host, std::nullopt, 404, "Not Found"},
      // An Origin's port is a port.
      {good, host, "http://localhost:00000000000000005173", 403, "Origin not allowed"},
      {good, host, "http://localhost:65536", 403, "Origin not allowed"},
      {good, host, "http://localhost:0", 403, "Origin not allowed"},
      {good, host, "http://127.0.0.1:65535", 101, ""},
  };
  for (const auto& c : cases) {
    with_client([&] {
      auto [status, body] = raw_handshake(c.target, c.host, c.origin, c.extra_headers);
      EXPECT_EQ(status, c.status) << c.target << " " << c.host << " " << c.origin.value_or("-") << " " << c.extra_headers;
      EXPECT_EQ(body, c.body);
    });
    // Let the bridge notice the closed socket before the next case.
    for (int i = 0; i < 20; ++i) {
      bridge_->poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

TEST_F(BrowserBridgeTest, ASecondBrowserIsTurnedAwayAndTheFirstKeepsWorking) {
  with_client([&] {
    Browser first;
    first.connect(bridge_->port(), target());
    Browser second;
    second.connect(bridge_->port(), target());
    auto turned_away = second.read();
    ASSERT_FALSE(turned_away) << *turned_away;
    EXPECT_EQ(turned_away.error(), websocket::error::closed);
    EXPECT_EQ(second.ws.reason().code, 4001);
    EXPECT_EQ(std::string(second.ws.reason().reason.c_str()), "Another browser is already connected to this plugin GUI");
    EXPECT_EQ(first.call(R"([1,"get_plugin_info"])"), R"({"id":1,"result":{"args":null,"plugin_name":"Test"}})");
  });
}

TEST_F(BrowserBridgeTest, UnreadableMessagesEndTheConnectionAndTheBrowserMayComeBack) {
  for (const char* bad : {"not json", R"({"command":"get_plugin_info"})", R"({"id":-1,"command":"x"})",
                          R"({"id":4294967296,"command":"x"})", R"({"id":1,"id":2,"command":"x"})", R"("text")",
                          R"([1])"}) {
    with_client([&] {
      Browser browser;
      browser.connect(bridge_->port(), target());
      browser.send(bad);
      auto answer = browser.read();
      EXPECT_FALSE(answer) << bad;
      EXPECT_EQ(browser.ws.reason().code, websocket::close_code::policy_error) << bad;
    });
  }
  with_client([&] {
    Browser browser;
    browser.connect(bridge_->port(), target());
    EXPECT_EQ(browser.call(R"([1,"get_plugin_info"])"), R"({"id":1,"result":{"args":null,"plugin_name":"Test"}})");
  });
}

TEST_F(BrowserBridgeTest, MessagesAboveTheLimitEndTheConnectionWithCloseCode1009) {
  with_client([&] {
    Browser browser;
    browser.connect(bridge_->port(), target());
    const std::string prefix = R"({"id":1,"command":"get_plugin_info","args":")";
    std::string fits = prefix + std::string(kMaxIncomingMessageBytes - prefix.size() - 2, 'a') + "\"}";
    ASSERT_EQ(fits.size(), kMaxIncomingMessageBytes);
    browser.send(fits);
    EXPECT_TRUE(browser.receive().starts_with(R"({"id":1,"result")"));
    browser.send(fits + " ");
    auto answer = browser.read();
    ASSERT_FALSE(answer);
    // The close frame arrives whole: the rest of the message is read and thrown away, not
    // answered with a reset.
    EXPECT_EQ(answer.error(), websocket::error::closed) << answer.error().message();
    EXPECT_EQ(browser.ws.reason().code, websocket::close_code::too_big);
  });
}

TEST_F(BrowserBridgeTest, ABrowserThatStopsReadingIsCutOffWhileThePluginGoesOn) {
  std::atomic<bool> subscribed{false};
  std::atomic<bool> cut_off{false};
  bool refused = false;
  std::size_t sent = 0;
  std::size_t ticks_after_refusal = 0;
  with_client([&] {
    auto browser = RawClient::connect(bridge_->port(), 4096);
    ASSERT_TRUE(browser.handshake(target()));
    ASSERT_TRUE(browser.send(masked_frame(Opcode::Text, R"({"id":1,"command":"subscribe_device_events","args":{"channel":"__CHANNEL__:1"}})")));
    ASSERT_TRUE(browser.read_text());
    subscribed = true;
    // Reads nothing more until the plug-in gave up on it.
    const auto end = after(15s);
    while (!cut_off && Clock::now() < end) std::this_thread::sleep_for(2ms);
  }, [&] {
    if (!subscribed || cut_off || commands_.channels.empty()) return;
    if (!refused) {
      // Between two ticks, as a producer on another thread could: the queue refuses what
      // passes its cap at once, without waiting for the grace of a browser that reads slowly.
      const Json event{{"event", std::string(16 * 1024, 'x')}};
      while (sent < 4 * kMaxOutgoingBacklogBytes / (16 * 1024)) {
        if (!tesk_zev_gui::gui_channel_send(commands_.channels[0], event)) {
          refused = true;
          break;
        }
        ++sent;
      }
      return;
    }
    ++ticks_after_refusal;
    if (!bridge_->has_browser() || !tesk_zev_gui::gui_channel_is_connected(commands_.channels[0])) cut_off = true;
  });
  EXPECT_TRUE(refused);
  EXPECT_TRUE(cut_off);
  EXPECT_EQ(ticks_after_refusal, 1u);
  EXPECT_FALSE(bridge_->has_browser());
  // What waits for the browser is bounded by the cap.
  EXPECT_GT(sent, kMaxOutgoingBytes / (16 * 1024));
  EXPECT_LE(sent, kMaxOutgoingBacklogBytes / (16 * 1024));
  with_client([&] {
    Browser browser;
    browser.connect(bridge_->port(), target());
    EXPECT_EQ(browser.call(R"([2,"get_plugin_info"])"), R"({"id":2,"result":{"args":null,"plugin_name":"Test"}})");
  });
}

TEST_F(BrowserBridgeTest, ChannelMessagesSentFromAnotherThreadArriveInOrder) {
  std::atomic<bool> subscribed{false};
  std::thread producer;
  with_client([&] {
    Browser browser;
    browser.connect(bridge_->port(), target());
    browser.send(R"({"id":1,"command":"subscribe_device_events","args":{"channel":"__CHANNEL__:3"}})");
    EXPECT_EQ(browser.receive(), R"({"channel":3,"message":{"event":"retained"}})");
    EXPECT_EQ(browser.receive(), R"({"id":1,"result":{"ok":true}})");
    subscribed = true;
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(browser.receive(), fmt::format(R"({{"channel":3,"message":{}}})", i));
    }
  }, [&] {
    if (subscribed && !producer.joinable()) {
      producer = std::thread([channel = commands_.channels.at(0)] {
        for (int i = 0; i < 200; ++i) EXPECT_TRUE(tesk_zev_gui::gui_channel_send(channel, Json(i)));
      });
    }
  });
  if (producer.joinable()) producer.join();
}

TEST_F(BrowserBridgeTest, SilentOrUnfinishedHandshakesDoNotHoldUpABrowserAndAreDroppedAfterTheirLimit) {
  bridge_->set_handshake_limit_for_testing(1500ms);
  with_client([&] {
    auto silent = RawClient::connect(bridge_->port());
    auto unfinished = RawClient::connect(bridge_->port());
    ASSERT_TRUE(unfinished.send("GET / HTTP/1.1\r\n"));
    Browser browser;
    browser.connect(bridge_->port(), target());
    EXPECT_EQ(browser.call(R"([1,"get_plugin_info"])"), R"({"id":1,"result":{"args":null,"plugin_name":"Test"}})");
    // Both still wait; each is closed once its time is up.
    EXPECT_FALSE(silent.wait_closed(after(0ms)));
    EXPECT_FALSE(unfinished.wait_closed(after(0ms)));
    EXPECT_TRUE(silent.wait_closed());
    // The request that was begun gets its answer.
    auto head = unfinished.read_head();
    ASSERT_TRUE(head) << head.error();
    EXPECT_TRUE(head->starts_with("HTTP/1.1 408 ")) << *head;
    EXPECT_TRUE(unfinished.wait_closed());
  });
}

// Connections that send nothing, each opened again as soon as the bridge drops it, as
// another local process without the token could hold them.
TEST_F(BrowserBridgeTest, ABrowserGetsInWhileAThousandSilentConnectionsAreHeldOpen) {
  constexpr std::size_t kSilent = 1000;
  if (marrowick_gui_bridge_test::raise_open_file_limit(kSilent + 300) < kSilent + 300) {
    GTEST_SKIP() << "the hard limit of open files is below " << kSilent + 300;
  }
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::atomic<std::size_t> ticks{0};
  std::size_t most_pending = 0;
  std::size_t most_accepted = 0;
  std::string holder_failure;
  std::thread holder([&] {
    try {
      std::vector<RawClient> silent;
      for (std::size_t i = 0; i < kSilent; ++i) silent.push_back(RawClient::connect(bridge_->port()));
      held = true;
      std::vector<pollfd> fds(kSilent);
      const auto end = after(30s);
      while (!done && Clock::now() < end) {
        for (std::size_t i = 0; i < kSilent; ++i) fds[i] = {silent[i].fd(), POLLIN, 0};
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < kSilent; ++i) {
          if (fds[i].revents != 0) silent[i] = RawClient::connect(bridge_->port());
        }
      }
    } catch (const std::exception& error) {
      holder_failure = error.what();
      held = true;
    }
  });
  std::size_t waited_ticks = 0;
  Clock::duration waited{};
  std::optional<std::string> head;
  with_client(
      [&] {
        const auto end = after(20s);
        while (!held && Clock::now() < end) std::this_thread::sleep_for(1ms);
        auto browser = RawClient::connect(bridge_->port());
        const std::size_t first_tick = ticks;
        const auto start = Clock::now();
        auto answer = browser.handshake(target(), {}, after(20s));
        waited = Clock::now() - start;
        waited_ticks = ticks - first_tick;
        if (answer) head = *answer;
        done = true;
      },
      [&] {
        ++ticks;
        most_pending = std::max(most_pending, bridge_->last_tick().pending_handshakes);
        most_accepted = std::max(most_accepted, bridge_->last_tick().accepted);
      },
      40s);
  done = true;
  holder.join();
  ASSERT_EQ(holder_failure, "");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 101")) << *head;
  // The run-loop timer ticks every 10 ms: 200 ticks are the 2 s a browser may wait.
  EXPECT_LE(waited_ticks, 200u);
  EXPECT_LE(most_pending, kMaxPendingHandshakes);
  EXPECT_LE(most_accepted, kAcceptsPerTick);
  RecordProperty("browser_waited_ticks", static_cast<int>(waited_ticks));
  RecordProperty("browser_waited_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

// A client holding the token sends frames as fast as it can: the tick reads at most 32 of
// them, whatever their kind, and the thread stays free for others, here a second browser
// whose handshake is answered (and which is turned away) during the flood.
TEST_F(BrowserBridgeTest, FloodsOfAnyKindOfFrameAreReadAtMost32ATickAndOthersAreServedMeanwhile) {
  for (const auto& flood : marrowick_gui_bridge_test::flood_kinds()) {
    SCOPED_TRACE(flood.name);
    // A bridge of its own: what one flood left in the socket would keep the next one out.
    auto started = GuiBrowserBridge::start(nullptr, "com.example.test", commands_.registry);
    ASSERT_TRUE(started);
    bridge_ = std::move(*started);
    const std::string chunk = marrowick_gui_bridge_test::flood_chunk(flood);
    std::atomic<bool> flooding{false};
    std::atomic<bool> over{false};
    bool second_answered = false;
    std::uint16_t second_close = 0;
    std::size_t frames = 0;
    std::size_t most_frames = 0;
    std::size_t ticks = 0;
    Clock::duration longest{};
    with_client(
        [&] {
          auto flooder = RawClient::connect(bridge_->port());
          ASSERT_TRUE(flooder.handshake(target()));
          ASSERT_TRUE(flooder.send(flood.first));
          const auto end = after(1500ms);
          std::thread second([&] {
            std::this_thread::sleep_for(300ms);
            try {
              auto other = RawClient::connect(bridge_->port());
              auto head = other.handshake(target(), {}, end);
              second_answered = head && head->starts_with("HTTP/1.1 101") && Clock::now() < end;
              auto close = other.read_frame();
              if (close) second_close = close->close_code();
            } catch (const std::exception&) {
            }
          });
          flooding = true;
          while (Clock::now() < end && flooder.send(chunk, end)) {
          }
          over = true;
          second.join();
          flooder.reset();
        },
        [&] {
          if (!flooding || over) return;
          ++ticks;
          frames += bridge_->last_tick().frames;
          most_frames = std::max(most_frames, bridge_->last_tick().frames);
          longest = std::max<Clock::duration>(longest, bridge_->last_tick().took);
        });
    EXPECT_GT(frames, 0u);
    EXPECT_LE(most_frames, kMessagesPerTick);
    // 1.5 s of flood: the thread ticked all along (a tick that reads until the flood ends
    // gives a handful).
    EXPECT_GE(ticks, 50u);
    EXPECT_LT(longest, 500ms);
    EXPECT_TRUE(second_answered);
    EXPECT_EQ(second_close, kRejectedCloseCode);
    RecordProperty(fmt::format("{}_longest_tick_us", flood.name),
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
  }
}

// A client that floods and then stops cannot keep a browser out. While the bridge reads less
// than it is sent, the flooder is closed with 1008 once its input has waited for more than a
// second, even when it has stopped and left its kernel to deliver what it sent; one whose end
// of the connection is seen closed (a reset, or a close behind a short burst) is let go at the
// next tick without its frames being read (thousands of them are waiting then).
TEST_F(BrowserBridgeTest, AFlooderIsClosedWith1008AndCannotKeepABrowserOutAfterItStops) {
  enum class Ending { Reads, Closes, Resets, ClosesAfterABurst };
  struct Case {
    const char* name;
    Ending ending;
    bool seen_closed;  // the bridge sees the flooder's end closed as soon as it stops
  };
  const Case cases[] = {{"reads what it gets", Ending::Reads, false},
                        {"closes", Ending::Closes, false},
                        {"resets", Ending::Resets, true},
                        {"closes after a burst", Ending::ClosesAfterABurst, true}};
  for (const auto& flood : marrowick_gui_bridge_test::flood_kinds()) {
    const std::string chunk = marrowick_gui_bridge_test::flood_chunk(flood);
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} flood, then the flooder {}", flood.name, c.name));
      auto started = GuiBrowserBridge::start(nullptr, "com.example.test", commands_.registry);
      ASSERT_TRUE(started);
      bridge_ = std::move(*started);
      std::atomic<std::size_t> ticks{0};
      std::atomic<std::size_t> frames{0};
      std::size_t stopped_at = 0;
      std::size_t in_at = 0;
      std::size_t frames_at_stop = 0;
      std::size_t frames_at_in = 0;
      bool in = false;
      std::uint16_t close_code = 0;
      std::string close_reason;
      with_client(
          [&] {
            auto flooder = RawClient::connect(bridge_->port());
            ASSERT_TRUE(flooder.handshake(target()));
            ASSERT_TRUE(flooder.send(flood.first));
            if (c.ending == Ending::ClosesAfterABurst) {
              ASSERT_TRUE(flooder.send(chunk));
            } else {
              const auto end = after(200ms);
              while (Clock::now() < end && flooder.send(chunk, end)) {
              }
            }
            stopped_at = ticks;
            frames_at_stop = frames;
            if (c.ending == Ending::Reads) {
              while (auto frame = flooder.read_frame()) {
                if (frame->opcode == Opcode::Close) {
                  close_code = frame->close_code();
                  close_reason = frame->payload.substr(std::min<std::size_t>(2, frame->payload.size()));
                  break;
                }
              }
            } else if (c.ending == Ending::Resets) {
              flooder.reset();
            } else {
              flooder.close();
            }
            const auto give_up = after(10s);
            while (!in && Clock::now() < give_up) {
              auto browser = RawClient::connect(bridge_->port());
              if (browser.handshake(target(), {}, give_up) &&
                  browser.send(masked_frame(Opcode::Text, R"([1,"get_plugin_info"])"))) {
                auto reply = browser.read_frame(give_up);
                in = reply && reply->opcode == Opcode::Text;
              }
            }
            in_at = ticks;
            frames_at_in = frames;
          },
          [&] {
            ++ticks;
            frames += bridge_->last_tick().frames;
          });
      EXPECT_TRUE(in);
      if (c.seen_closed) {
        // A few ticks' worth (the browser's own request among them), however slowly the ticks
        // and the client take turns.
        EXPECT_LE(frames_at_in - frames_at_stop, 10 * kMessagesPerTick);
      }
      if (c.ending == Ending::Reads) {
        EXPECT_EQ(close_code, ws::kClosePolicyViolation);
        EXPECT_EQ(close_reason, "Sending faster than the bridge reads");
      }
      RecordProperty(fmt::format("{} {}: ticks until a browser is in", flood.name, c.name),
                     static_cast<int>(in_at - stopped_at));
      RecordProperty(fmt::format("{} {}: frames read meanwhile", flood.name, c.name),
                     static_cast<int>(frames_at_in - frames_at_stop));
    }
  }
}

// Ordinary requests sent in one burst are all answered to a browser that reads its replies,
// however long the bridge takes over them: here each one costs a whole tick's reading time (as
// a full telemetry history does), or the host's timer ticks late. A flood is what the browser
// does, not how far behind the bridge's own answering is.
TEST_F(BrowserBridgeTest, ABurstOfOrdinaryRequestsIsAnsweredInFullToABrowserThatReads) {
  struct Case {
    const char* name;
    int requests;
    std::chrono::microseconds tick_budget;
    Clock::duration interval;
  };
  const Case cases[] = {
      {"150 requests that each take a tick's reading time", 150, 0us, kPollInterval},
      {"3000 small requests while the host's timer ticks late", 3000, kTickBudget, 15ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = GuiBrowserBridge::start(nullptr, "com.example.test", commands_.registry);
    ASSERT_TRUE(started);
    bridge_ = std::move(*started);
    bridge_->set_tick_budget_for_testing(c.tick_budget);
    int answered = 0;
    std::string ending;
    with_client(
        [&] {
          auto browser = RawClient::connect(bridge_->port());
          ASSERT_TRUE(browser.handshake(target()));
          std::string requests;
          for (int i = 0; i < c.requests; ++i) {
            requests += masked_frame(Opcode::Text, fmt::format(R"([{},"get_plugin_info"])", i));
          }
          ASSERT_TRUE(browser.send(requests));
          while (answered < c.requests) {
            auto reply = browser.read_frame();
            if (!reply || reply->opcode != Opcode::Text) {
              ending = reply ? fmt::format("close frame {} \"{}\"", reply->close_code(), reply->payload.substr(2))
                             : reply.error();
              break;
            }
            EXPECT_TRUE(reply->payload.starts_with(fmt::format(R"({{"id":{},)", answered))) << reply->payload;
            ++answered;
          }
        },
        {}, 60s, c.interval);
    EXPECT_EQ(answered, c.requests) << "then " << ending;
  }
}

// When the editor closes, its bridge says so to the browser with a close frame (1001 and the
// reason), and a command still running then gets no reply.
TEST_F(BrowserBridgeTest, TheBrowserIsToldWithACloseFrameWhenTheEditorCloses) {
  std::atomic<bool> waiting{false};
  std::uint16_t code = 0;
  std::string reason;
  with_client(
      [&] {
        Browser browser;
        browser.connect(bridge_->port(), target());
        EXPECT_EQ(browser.call(R"([1,"get_plugin_info"])"), R"({"id":1,"result":{"args":null,"plugin_name":"Test"}})");
        browser.send(R"([2,"wait"])");
        waiting = true;
        // The close frame is read; the reply to it may find the socket already gone.
        auto answer = browser.read();
        ASSERT_FALSE(answer) << *answer;
        code = browser.ws.reason().code;
        reason = browser.ws.reason().reason.c_str();
      },
      [&] {
        if (waiting && bridge_ && commands_.release) bridge_.reset();
      });
  EXPECT_EQ(code, kEditorClosedCloseCode);
  EXPECT_EQ(reason, "The plugin GUI was closed");
}

// A tick reads at most 32 frames, and no longer than its time (2 ms; here a second, so that
// only the count decides, and none, so that each tick reads one frame).
TEST_F(BrowserBridgeTest, ATickReadsAtMost32FramesAndNoLongerThanItsTime) {
  for (const auto budget : {std::chrono::microseconds(1s), std::chrono::microseconds(0)}) {
    SCOPED_TRACE(fmt::format("a tick's reading time of {} us", budget.count()));
    auto started = GuiBrowserBridge::start(nullptr, "com.example.test", commands_.registry);
    ASSERT_TRUE(started);
    bridge_ = std::move(*started);
    bridge_->set_tick_budget_for_testing(budget);
    std::vector<std::size_t> frames;
    with_client(
        [&] {
          auto browser = RawClient::connect(bridge_->port());
          ASSERT_TRUE(browser.handshake(target()));
          std::string requests;
          for (int i = 0; i < 40; ++i) requests += masked_frame(Opcode::Text, fmt::format(R"([{},"get_plugin_info"])", i));
          ASSERT_TRUE(browser.send(requests));
          for (int i = 0; i < 40; ++i) {
            auto reply = browser.read_text();
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_TRUE(reply->starts_with(fmt::format(R"({{"id":{},)", i))) << *reply;
          }
        },
        [&] {
          if (bridge_->last_tick().frames > 0) frames.push_back(bridge_->last_tick().frames);
        });
    if (budget > 0us) {
      EXPECT_EQ(frames, (std::vector<std::size_t>{32, 8}));
    } else {
      EXPECT_EQ(frames, std::vector<std::size_t>(40, 1));
    }
  }
}

// A close frame is the connection's last frame: the message being written is completed before
// it, the messages waiting behind it are dropped.
TEST_F(BrowserBridgeTest, NoMessageFollowsTheCloseFrame) {
  std::atomic<bool> subscribed{false};
  std::atomic<bool> waiting{false};
  std::atomic<bool> closed{false};
  std::size_t pushed = 0;
  std::vector<std::pair<Opcode, std::uint16_t>> frames;
  std::string ending;
  with_client([&] {
    auto browser = RawClient::connect(bridge_->port(), 4096);
    ASSERT_TRUE(browser.handshake(target()));
    ASSERT_TRUE(browser.send(masked_frame(Opcode::Text, R"([1,"subscribe_device_events",{"channel":"__CHANNEL__:1"}])")));
    ASSERT_TRUE(browser.read_text());  // the retained event
    ASSERT_TRUE(browser.read_text());  // the reply
    subscribed = true;
    // Reads nothing until messages wait for it, then sends a frame the protocol forbids.
    const auto end = after(10s);
    while (!waiting && Clock::now() < end) std::this_thread::sleep_for(1ms);
    std::string unmasked = masked_frame(Opcode::Text, "[]");
    unmasked[1] = static_cast<char>(unmasked[1] & 0x7F);
    ASSERT_TRUE(browser.send(unmasked));
    // Reads once the bridge has closed: what waited for it then never follows the close frame.
    while (!closed && Clock::now() < end) std::this_thread::sleep_for(1ms);
    while (true) {
      auto frame = browser.read_frame();
      if (!frame) {
        ending = frame.error();
        break;
      }
      frames.emplace_back(frame->opcode, frame->close_code());
    }
  }, [&] {
    if (waiting && !bridge_->has_browser()) closed = true;
    if (!subscribed || waiting || commands_.channels.empty()) return;
    // More than the message being written waits (at most a few; the bridge reads on).
    if (bridge_->last_tick().waiting > 2 * 64 * 1024) {
      waiting = true;
      return;
    }
    const Json event{{"event", std::string(64 * 1024, 'x')}};
    for (int i = 0; i < 4; ++i, ++pushed) ASSERT_TRUE(tesk_zev_gui::gui_channel_send(commands_.channels[0], event));
  });
  EXPECT_EQ(ending, "end of stream");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), std::make_pair(Opcode::Close, ws::kCloseProtocolError));
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].first, Opcode::Text) << i;
  // Some were still waiting when the close frame went out.
  EXPECT_LT(frames.size() - 1, pushed);
}

// Every request that is refused gets an HTTP answer, and the connection closes gracefully
// after it (the answer is not lost to a reset, even when the request was not read to its end).
TEST_F(BrowserBridgeTest, RefusedRequestsGetAnHttpAnswerBeforeTheConnectionCloses) {
  bridge_->set_handshake_limit_for_testing(1000ms);
  const std::string request = marrowick_gui_bridge_test::upgrade_request(bridge_->port(), target());
  const auto with_line = [&](std::string_view line) {
    return std::string(request).insert(request.size() - 2, line);
  };
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a head above 16 KiB", with_line("X-Long: " + std::string(17 * 1024, 'x') + "\r\n"), 431,
       "Request head above 16384 bytes"},
      {"a folded line", with_line(" folded\r\n"), 400, "Bad request: folded header line"},
      {"a space before the colon", with_line("Host : x\r\n"), 400, "Bad request: bad header field name"},
      {"a NUL byte", with_line(std::string("X-Nul: a\0b\r\n", 12)), 400,
       "Bad request: control character in the request head"},
      {"a garbage request line", "HELLO THERE\r\n\r\n", 400, "Bad request: bad request line"},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", 400, "Bad request: a line does not end in CRLF"},
      {"a head that never ends", "GET / HTTP/1.1\r\nHost: x\r\n", 408, "Request head not complete in time"},
      {"frames behind a refused head", with_line("Host : x\r\n") + masked_frame(Opcode::Binary, std::string(200'000, 'b')),
       400, "Bad request: bad header field name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_client([&] {
      auto client = RawClient::connect(bridge_->port());
      ASSERT_TRUE(client.send(c.bytes));
      auto head = client.read_head();
      ASSERT_TRUE(head) << head.error();
      EXPECT_TRUE(head->starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << *head;
      auto body = client.read_to_end();
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, c.body);
    });
  }
}

TEST_F(BrowserBridgeTest, LargeRepliesReachABrowserThatReads) {
  struct Case {
    const char* name;
    std::size_t bytes;
    int requests;
  };
  const Case cases[] = {{"three of 900 kB", 900'000, 3}, {"one of 3 MiB", 3 * 1024 * 1024, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commands_.session_state = Json(std::string(c.bytes, 's'));
    with_client([&] {
      auto browser = RawClient::connect(bridge_->port());
      ASSERT_TRUE(browser.handshake(target()));
      std::string requests;
      for (int i = 0; i < c.requests; ++i) {
        requests += masked_frame(Opcode::Text, fmt::format(R"([{},"get_gui_session_state"])", i + 1));
      }
      ASSERT_TRUE(browser.send(requests));
      for (int i = 0; i < c.requests; ++i) {
        auto reply = browser.read_text();
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_TRUE(reply->starts_with(fmt::format(R"({{"id":{},"result":"sss)", i + 1)));
        EXPECT_EQ(reply->size(), c.bytes + fmt::format(R"({{"id":{},"result":""}})", i + 1).size());
      }
      browser.close();
    });
    for (int i = 0; i < 100 && bridge_->has_browser(); ++i) bridge_->poll();
  }
}

// A browser that takes none of its replies: once more than 2 MiB waits for it, its requests wait
// too, and when that has lasted longer than the grace the bridge cuts it off with a close frame
// that says why. The browser holds its end open and reads only once it was cut off, so that
// what it sees is the bridge's doing (within the grace and a margin), not its own leaving.
TEST_F(BrowserBridgeTest, ABrowserThatTakesNoRepliesIsCutOffAfterItsGraceAndItsRequestsWaitMeanwhile) {
  // Room for a loaded machine; a bridge that never cuts the browser off fails in seconds still.
  constexpr auto kMargin = 6s;
  commands_.session_state = Json(std::string(3 * 1024 * 1024, 's'));
  std::atomic<bool> cut_off{false};
  std::atomic<bool> sent{false};
  Clock::time_point requested;
  Clock::time_point ended;
  std::optional<marrowick_gui_bridge_test::ServerFrame> close;
  std::string ending;
  std::atomic<std::size_t> ticks{0};
  std::atomic<std::size_t> waiting{0};
  with_client(
      [&] {
        auto browser = RawClient::connect(bridge_->port(), 4096);
        ASSERT_TRUE(browser.handshake(target()));
        std::string requests;
        for (int i = 0; i < 10; ++i) requests += masked_frame(Opcode::Text, fmt::format(R"([{},"get_gui_session_state"])", i));
        requested = Clock::now();
        ASSERT_TRUE(browser.send(requests));
        sent = true;
        const auto end = requested + kBacklogGrace + kMargin;
        while (!cut_off && Clock::now() < end) std::this_thread::sleep_for(1ms);
        if (!cut_off) {
          ending = fmt::format("not cut off within the grace and the margin ({} ticks, {} bytes waiting)", ticks.load(),
                               waiting.load());
          return;
        }
        // What had left before the cut: whole replies, then the close frame.
        while (true) {
          auto frame = browser.read_frame();
          if (!frame) {
            ending = frame.error();
            return;
          }
          if (frame->opcode == Opcode::Close) {
            close = std::move(*frame);
            return;
          }
        }
      },
      [&] {
        ++ticks;
        waiting = bridge_->last_tick().waiting;
        if (sent && !cut_off && !bridge_->has_browser()) {
          ended = Clock::now();
          cut_off = true;
        }
      });
  ASSERT_TRUE(close) << ending;
  EXPECT_EQ(close->close_code(), ws::kClosePolicyViolation);
  EXPECT_EQ(close->payload.substr(2), "Replies left unread for more than 2 s");
  EXPECT_GE(ended - requested, kBacklogGrace);
  EXPECT_LE(ended - requested, kBacklogGrace + kMargin);
  // Once more than may wait was waiting, the other requests were never run.
  EXPECT_LT(commands_.state_reads.load(), 10);
}

TEST(WebSocketFrameTest, BrowserFramesAreReadOneAtATimeAndProtocolFaultsAreRefused) {
  using ws::Frame;
  const auto frame = [](Opcode opcode, std::string_view payload, bool fin = true) {
    return masked_frame(opcode, payload, fin);
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Frame::Kind> kinds;  // the frames read before the end or the fault
    std::uint16_t fault = 0;         // the close code of the fault, 0 for none
  };
  std::string unmasked = frame(Opcode::Text, "hi");
  unmasked[1] = static_cast<char>(unmasked[1] & 0x7F);
  std::string reserved = frame(Opcode::Text, "hi");
  reserved[0] = static_cast<char>(reserved[0] | 0x40);
  std::string unknown = frame(Opcode::Text, "hi");
  unknown[0] = static_cast<char>(0x83);
  std::string long_form = "\x81\xFE";  // 126: a 16-bit length of 5 that fits in 7 bits
  long_form += std::string("\x00\x05", 2) + std::string(4, '\0') + "hello";
  const std::vector<Case> cases = {
      {"text", frame(Opcode::Text, "[1]"), {Frame::Kind::TextMessage}},
      {"fragments with a ping between them",
       frame(Opcode::Text, "[1,", false) + frame(Opcode::Ping, "p") + frame(Opcode::Continuation, "2]"),
       {Frame::Kind::Data, Frame::Kind::Ping, Frame::Kind::TextMessage}},
      {"binary, pong, close", frame(Opcode::Binary, "b") + frame(Opcode::Pong, "") + frame(Opcode::Close, close_payload(1000, "bye")),
       {Frame::Kind::Data, Frame::Kind::Pong, Frame::Kind::Close}},
      {"unmasked", unmasked, {}, ws::kCloseProtocolError},
      {"reserved bit", reserved, {}, ws::kCloseProtocolError},
      {"unknown opcode", unknown, {}, ws::kCloseProtocolError},
      {"length not in its shortest form", long_form, {}, ws::kCloseProtocolError},
      {"fragmented control frame", frame(Opcode::Ping, "p", false), {}, ws::kCloseProtocolError},
      {"control frame above 125 bytes", frame(Opcode::Ping, std::string(126, 'p')), {}, ws::kCloseProtocolError},
      {"continuation without a message", frame(Opcode::Continuation, "x"), {}, ws::kCloseProtocolError},
      {"new message inside a message", frame(Opcode::Text, "a", false) + frame(Opcode::Text, "b"),
       {Frame::Kind::Data}, ws::kCloseProtocolError},
      {"text that is not UTF-8", frame(Opcode::Text, "\xC3\x28"), {}, ws::kCloseInvalidPayload},
      {"text split inside a character", frame(Opcode::Text, "\xC3", false) + frame(Opcode::Continuation, "\xA9"),
       {Frame::Kind::Data, Frame::Kind::TextMessage}},
      {"close with one byte", frame(Opcode::Close, "x"), {}, ws::kCloseProtocolError},
      {"close with a reserved code", frame(Opcode::Close, close_payload(1005)), {}, ws::kCloseProtocolError},
      {"message above the limit in fragments", frame(Opcode::Text, std::string(60, 'a'), false) + frame(Opcode::Continuation, std::string(41, 'a')),
       {Frame::Kind::Data}, ws::kCloseMessageTooBig},
      {"frame above the limit", frame(Opcode::Binary, std::string(300, 'a')), {}, ws::kCloseMessageTooBig},
  };
  for (const auto& c : cases) {
    // Whole, and one byte at a time: the reader keeps its place between reads.
    for (const std::size_t step : {c.bytes.size(), std::size_t{1}}) {
      SCOPED_TRACE(fmt::format("{} (step {})", c.name, step));
      ws::FrameReader reader(100, 200);
      std::vector<Frame::Kind> kinds;
      std::uint16_t fault = 0;
      std::string last_text;
      for (std::size_t at = 0; at < c.bytes.size() && fault == 0;) {
        std::string_view input = std::string_view(c.bytes).substr(at, step);
        while (!input.empty() && fault == 0) {
          const std::size_t before = input.size();
          auto read = reader.next(input);
          at += before - input.size();
          if (!read) {
            fault = read.error().close_code;
          } else if (*read) {
            kinds.push_back((*read)->kind);
            if ((*read)->kind == Frame::Kind::TextMessage) last_text = (*read)->payload;
          }
        }
      }
      EXPECT_EQ(kinds, c.kinds);
      EXPECT_EQ(fault, c.fault);
      if (c.fault == 0 && !c.kinds.empty() && c.kinds.back() == Frame::Kind::TextMessage) {
        EXPECT_TRUE(last_text == "[1]" || last_text == "[1,2]" || last_text == "\xC3\xA9") << last_text;
      }
    }
  }
}

TEST(HandshakeTest, RequestHeadsAreReadStrictlyAndTheAcceptKeyIsTheProtocols) {
  // The example of the WebSocket protocol's own description.
  EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  auto good = parse_request_head("GET /?a HTTP/1.1\r\nHost: x\r\nhost:  y \r\n\r\n");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->target, "/?a");
  EXPECT_EQ(good->values("HOST"), (std::vector<std::string_view>{"x", "y"}));
  for (const char* bad : {"GET / HTTP/1.1\nHost: x\r\n\r\n", "GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n",
                          "GET  / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
                          "GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n", "GET / HTTP/1.1\r\nNoColon\r\n\r\n"}) {
    EXPECT_FALSE(parse_request_head(bad)) << bad;
  }
  // The reader of a connection's reads decides the same whether a head comes whole or a byte
  // at a time, and keeps what follows the head.
  struct Case {
    std::string bytes;
    RequestHeadReader::State state;
    unsigned status = 0;
    std::string_view rest = {};
  };
  const Case cases[] = {
      {"GET /?a HTTP/1.1\r\nHost: x\r\n\r\n\x81\x80", RequestHeadReader::State::Read, 0, "\x81\x80"},
      {"GET /?a HTTP/1.1\r\nHost: x\r\n", RequestHeadReader::State::Reading},
      {"GET / HTTP/1.1\r\nHost: x\n\r\n", RequestHeadReader::State::Refused, 400},
      {"GET / HTTP/1.1\r\nHost: x\r\r\n", RequestHeadReader::State::Refused, 400},
      {"GET / HTTP/1.1\r\n folded\r\n\r\n", RequestHeadReader::State::Refused, 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHandshakeHeadBytes, 'x'), RequestHeadReader::State::Refused, 431},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHandshakeHeadBytes - 23, 'x') + "\r\n\r\n",
       RequestHeadReader::State::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    RequestHeadReader whole;
    whole.feed(c.bytes);
    RequestHeadReader bytes;
    for (char b : c.bytes) bytes.feed(std::string_view(&b, 1));
    for (const RequestHeadReader* reader : {&whole, &bytes}) {
      EXPECT_EQ(reader->state(), c.state);
      if (c.state == RequestHeadReader::State::Refused) {
        EXPECT_EQ(reader->refusal().status, c.status);
      }
      if (c.state == RequestHeadReader::State::Read) {
        EXPECT_EQ(reader->rest(), c.rest);
      }
    }
    EXPECT_EQ(whole.refusal(), bytes.refusal());
    EXPECT_EQ(whole.request(), bytes.request());
  }
}

TEST(BrowserBridgeSwitchTest, SwitchedOffNothingListensAndNoFileIsWritten) {
  kalvor_test_support::TempHome home;
  ASSERT_NO_FATAL_FAILURE(home.enter("gui_bridge_switch"));
  auto commands = tesk_zev_gui::GuiCommandRegistry::create();
  EXPECT_EQ(start_session_browser_bridge(nullptr, "com.example.test", "Kestrane", commands), nullptr);
  auto dir = connection_file_dir();
  ASSERT_TRUE(dir);
  EXPECT_FALSE(std::filesystem::exists(*dir));

  const auto folder = home.home() / ".config" / "Marrowick" / "Kestrane";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json") << R"({"schema_version":5,"enable_gui_bridge":true})";
  auto bridge = start_session_browser_bridge(nullptr, "com.example.test", "Kestrane", commands);
  ASSERT_NE(bridge, nullptr);
  auto* typed = dynamic_cast<GuiBrowserBridge*>(bridge.get());
  ASSERT_NE(typed, nullptr);
  ASSERT_TRUE(typed->connection_file());
  EXPECT_EQ(typed->connection_file()->parent_path(), *dir);
  const auto file = *typed->connection_file();
  EXPECT_TRUE(std::filesystem::exists(file));
  bridge.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Without a connection file nobody could learn the token: the bridge does not listen then.
TEST(BrowserBridgeSwitchTest, ARefusedConnectionFolderMeansNoBridge) {
  kalvor_test_support::TempHome home;
  ASSERT_NO_FATAL_FAILURE(home.enter("gui_bridge_refused_folder"));
  auto commands = tesk_zev_gui::GuiCommandRegistry::create();
  const auto folder = home.home() / ".config" / "Marrowick" / "Kestrane";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json") << R"({"schema_version":5,"enable_gui_bridge":true})";
  auto dir = connection_file_dir();
  ASSERT_TRUE(dir);
  std::filesystem::create_directories(home.root() / "elsewhere");
  std::filesystem::create_directory_symlink(home.root() / "elsewhere", *dir);

  auto started = GuiBrowserBridge::start(nullptr, "com.example.test", commands, *dir);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(),
            fmt::format("no connection file (not a private folder: {}: a symbolic link, which is not followed)",
                        dir->string()));
  EXPECT_EQ(start_session_browser_bridge(nullptr, "com.example.test", "Kestrane", commands), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(home.root() / "elsewhere"));
}

TEST(InvokeTest, ReadsTheObjectAndTheArrayForms) {
  auto object = parse_invoke(R"({"args":{"a":1},"extra":true,"command":"c","id":3})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->id, 3u);
  EXPECT_EQ(object->command, "c");
  EXPECT_EQ(object->args, Json({{"a", 1}}));
  auto array = parse_invoke(R"([4,"c"])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->args.is_null());
  EXPECT_EQ(parse_invoke(R"({"id":1,"command":"c","command":"d"})").error(), "duplicate field `command`");
  EXPECT_EQ(parse_invoke(R"({"command":"c"})").error(), "missing field `id`");
  EXPECT_EQ(parse_invoke(R"([1])").error(), "invalid length 1, expected struct Invoke with 3 elements");
  EXPECT_FALSE(parse_invoke(R"([1,"c",null,4])"));
  EXPECT_FALSE(parse_invoke(R"("x")"));
}

}  // namespace
}  // namespace marrowick_gui_bridge
