#include "marrowick_gui_bridge/browser.hpp"

#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "kalvor_test_support/temp_home.hpp"
#include "marrowick_gui_bridge/session.hpp"

namespace marrowick_gui_bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using kalvor_json::Json;
using tesk_zev_gui::BrowserCommandKind;
using tesk_zev_gui::GuiChannel;
using Reply = zev_run_loop::Task<zev::CommandResult>;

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
  }
  std::shared_ptr<tesk_zev_gui::GuiCommandRegistry> registry = tesk_zev_gui::GuiCommandRegistry::create();
  std::atomic<double> param{0.0};
  std::vector<GuiChannel> channels;
  std::shared_ptr<zev_run_loop::OneShotSender<int>> release;
};

class BrowserBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(home_.enter("gui_bridge"));
    auto started = GuiBrowserBridge::start(nullptr, "com.example.test", commands_.registry, home_.tmp() / "bridge");
    ASSERT_TRUE(started) << started.error().display();
    bridge_ = std::move(*started);
  }

  // Runs `client` on its own thread while this thread plays the GUI thread's poll timer.
  void with_client(const std::function<void()>& client, const std::function<void()>& between_ticks = {}) {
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
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < limit) {
      bridge_->poll();
      if (between_ticks) between_ticks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
    if (failure) std::rethrow_exception(failure);
  }

  std::string target() const { return bridge_->url().substr(bridge_->url().find('/', 5)); }

  struct Browser {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    void connect(std::uint16_t port, const std::string& target, std::optional<std::string> origin = std::nullopt,
                 int receive_buffer = 0) {
      if (receive_buffer > 0) {
        ws.next_layer().open(tcp::v4());
        ws.next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
      }
      ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
      ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (origin) request.set(http::field::origin, *origin);
      }));
      ws.handshake(fmt::format("127.0.0.1:{}", port), target);
    }
    void send(const std::string& text) { ws.write(asio::buffer(text)); }
    std::string receive() {
      beast::flat_buffer buffer;
      ws.read(buffer);
      return beast::buffers_to_string(buffer.data());
    }
    std::string call(const std::string& text) {
      send(text);
      return receive();
    }
  };

  // A raw HTTP upgrade request; the status and body of the answer.
  std::pair<unsigned, std::string> raw_handshake(const std::string& target, const std::string& host,
                                                 std::optional<std::string> origin = std::nullopt) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), bridge_->port()));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, host);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    if (origin) request.set(http::field::origin, *origin);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {response.result_int(), response.body()};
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
  };
  for (const auto& c : cases) {
    with_client([&] {
      auto [status, body] = raw_handshake(c.target, c.host, c.origin);
      EXPECT_EQ(status, c.status) << c.host << " " << c.origin.value_or("-");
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
    beast::flat_buffer buffer;
    beast::error_code error;
    second.ws.read(buffer, error);
    EXPECT_EQ(error, websocket::error::closed);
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
      beast::flat_buffer buffer;
      beast::error_code error;
      browser.ws.read(buffer, error);
      EXPECT_TRUE(error) << bad;
    });
  }
  with_client([&] {
    Browser browser;
    browser.connect(bridge_->port(), target());
    EXPECT_EQ(browser.call(R"([1,"get_plugin_info"])"), R"({"id":1,"result":{"args":null,"plugin_name":"Test"}})");
  });
}

TEST_F(BrowserBridgeTest, MessagesAboveOneMebibyteEndTheConnection) {
  with_client([&] {
    Browser browser;
    browser.connect(bridge_->port(), target());
    const std::string prefix = R"({"id":1,"command":"get_plugin_info","args":")";
    std::string fits = prefix + std::string(kMaxIncomingMessageBytes - prefix.size() - 2, 'a') + "\"}";
    ASSERT_EQ(fits.size(), kMaxIncomingMessageBytes);
    browser.send(fits);
    EXPECT_TRUE(browser.receive().starts_with(R"({"id":1,"result")"));
    browser.send(fits + " ");
    beast::flat_buffer buffer;
    beast::error_code error;
    browser.ws.read(buffer, error);
    EXPECT_TRUE(error);
  });
}

TEST_F(BrowserBridgeTest, ABrowserThatStopsReadingIsCutOffWhileThePluginGoesOn) {
  std::atomic<bool> subscribed{false};
  std::atomic<bool> cut_off{false};
  std::size_t sent = 0;
  with_client([&] {
    Browser browser;
    browser.connect(bridge_->port(), target(), std::nullopt, 4096);
    browser.call(R"({"id":1,"command":"subscribe_device_events","args":{"channel":"__CHANNEL__:1"}})");
    subscribed = true;
    // Reads nothing more until the plug-in gave up on it.
    while (!cut_off) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }, [&] {
    if (!subscribed || cut_off || commands_.channels.empty()) return;
    const Json event{{"event", std::string(16 * 1024, 'x')}};
    for (int i = 0; i < 64; ++i, ++sent) {
      if (!tesk_zev_gui::gui_channel_send(commands_.channels[0], event)) {
        break;
      }
    }
    if (!bridge_->has_browser() || !tesk_zev_gui::gui_channel_is_connected(commands_.channels[0])) cut_off = true;
  });
  EXPECT_TRUE(cut_off);
  EXPECT_FALSE(bridge_->has_browser());
  // Far less than what was offered stays with the plug-in: the queue is bounded.
  EXPECT_GT(sent, kMaxOutgoingBytes / (16 * 1024));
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

TEST_F(BrowserBridgeTest, AClientThatNeverCompletesItsHandshakeIsDroppedAndTheNextOneIsServed) {
  bridge_->set_handshake_limit_for_testing(std::chrono::milliseconds(50));
  with_client([&] {
    asio::io_context io;
    tcp::socket silent(io);
    silent.connect(tcp::endpoint(asio::ip::address_v4::loopback(), bridge_->port()));
    // Meanwhile nobody else is accepted; the silent client's socket is closed by the bridge.
    char byte = 0;
    beast::error_code error;
    silent.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);
    Browser browser;
    browser.connect(bridge_->port(), target());
    EXPECT_EQ(browser.call(R"([1,"get_plugin_info"])"), R"({"id":1,"result":{"args":null,"plugin_name":"Test"}})");
  });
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
