/*
 * Checks the path of a command from the page's message to the script that answers it. The IPC
 * handler compares the sender's URL with the editor's origin and queues the work; run_invoke then
 * parses the message, looks the command up in the registry and calls it, and the result goes to
 * the page's callback id or its error id. Most of these tests run on a loop with a fake web view,
 * and scripts appear only when that loop is served. The registry and argument tests at the end
 * call handlers directly, without a loop.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_web_view.hpp"
#include "zev/invoke.hpp"

namespace zev::testing {
namespace {

using zev_run_loop::Task;

// The registry is a member, so it exists before SetUp runs. The base SetUp has to come first
// because it creates the web view whose dispatch handle the registry is given; without that handle
// no answer could be sent.
class Invoke : public WebViewFixture {
 protected:
  void SetUp() override {
    WebViewFixture::SetUp();
    registry->set_webview(web_view->dispatch());
  }
  // Runs one message through the invoke task to its end; the page's scripts since then.
  std::vector<std::string> invoke(std::string message) {
    // Clearing first means the returned copy holds only this message's scripts. Draining runs the
    // task until nothing is queued, so an empty result means no answer, not a late one.
    log->scripts.clear();
    local->spawn(run_invoke(std::move(message), registry));
    drain();
    return log->scripts;
  }
  std::shared_ptr<ZevCommandHandler> registry = ZevCommandHandler::create();
};

// The callback id receives a value and the error id a thrown Error: 7 and 8 in the first two
// messages. Strings are escaped for the script. A message may also be an array in the order
// command, callback, error, inner, as in the last case, where "Nothing" is unknown because names
// are case-sensitive.
TEST_F(Invoke, SuccessErrorAndUnknownCommandAreAnsweredWithTheirScripts) {
  registry->register_command("nothing", [](CommandContext&) -> std::expected<std::nullptr_t, std::string> {
    return nullptr;
  });
  registry->register_command("refuse", [](CommandContext&) -> std::expected<int, std::string> {
    return std::unexpected("no \"way\"");
  });
  registry->register_command("object", [](CommandContext&) -> std::expected<Json, std::string> {
    // The text is written with b before a, but parsing it into Json sorts the keys, so the answer
    // has a first.
    kalvor_json::OrderedJson ordered;
    ordered["b"] = 1;
    ordered["a"] = 2;
    return Json::parse(ordered.dump());
  });
  EXPECT_EQ(invoke(R"({"cmd":"nothing","callback":7,"error":8,"inner":{}})"),
            std::vector<std::string>{"window.__ZEV_INTERNALS__.invoke[7](null)"});
  EXPECT_EQ(invoke(R"({"cmd":"refuse","callback":7,"error":8,"inner":{}})"),
            std::vector<std::string>{R"(window.__ZEV_INTERNALS__.invoke[8](new Error("no \"way\"")))"});
  EXPECT_EQ(invoke(R"({"cmd":"object","callback":1,"error":2,"inner":{}})"),
            std::vector<std::string>{R"(window.__ZEV_INTERNALS__.invoke[1]({"a":2,"b":1}))"});
  EXPECT_EQ(invoke(R"(["Nothing",3,4,{}])"),
            std::vector<std::string>{R"(window.__ZEV_INTERNALS__.invoke[4](new Error("Command not found: Nothing")))"});
}

TEST_F(Invoke, UnreadableMessagesGetNoAnswer) {
  registry->register_command("ok", [](CommandContext&) -> std::expected<int, int> { return 1; });
  // Each row breaks one rule: inner must be present and an object, a top-level member must not
  // repeat, ids must be whole numbers from 0 to 4294967295, nothing but white space may follow,
  // and the array form needs all four elements. There is no answer even where the ids are
  // readable, so the page gets no error call.
  for (const char* message : {
           "not json",
           R"({"cmd":"ok","callback":1,"error":2,"inner":null})",
           R"({"cmd":"ok","callback":1,"error":2,"inner":[]})",
           R"({"cmd":"ok","callback":1,"error":2})",
           R"({"cmd":"ok","callback":1,"callback":1,"error":2,"inner":{}})",
           R"({"cmd":"ok","callback":-1,"error":2,"inner":{}})",
           R"({"cmd":"ok","callback":4294967296,"error":2,"inner":{}})",
           R"({"cmd":"ok","callback":1.5,"error":2,"inner":{}})",
           R"({"cmd":"ok","callback":1,"error":2,"inner":{}} x)",
           R"(["ok",1,2])",
       }) {
    EXPECT_TRUE(invoke(message).empty()) << message;
  }
  // white space after the object and unknown members are fine; nested repeats are the page's
  EXPECT_EQ(invoke("{\"x\":0,\"cmd\":\"ok\",\"callback\":4294967295,\"error\":2,\"inner\":{\"a\":1,\"a\":2}} \n\t\r").size(),
            1u);
}

// Both commands are suspended on a one-shot before either is completed. Finishing the second first
// gives the order 20, then 10, so answers do not follow the order of the calls.
TEST_F(Invoke, AHandlerThatCompletesLaterDoesNotHoldUpOthersAndAnswersGoInCompletionOrder) {
  auto [first_done, first_wait] = zev_run_loop::one_shot<int>();
  auto [second_done, second_wait] = zev_run_loop::one_shot<int>();
  std::vector<zev_run_loop::OneShotReceiver<int>> waits{first_wait, second_wait};
  // The handler refers to the local vector, so both commands must finish before the test returns;
  // the two pump_until checks see to that.
  registry->register_async_command("wait", [&waits](CommandContext& context) -> Task<std::expected<int, std::string>> {
    auto which = get_arg<std::size_t>(context, "which");
    auto value = co_await std::move(waits[*which]);
    co_return value.value_or(-1);
  });
  log->scripts.clear();
  // Spawned directly, because invoke() clears the log before each message.
  local->spawn(run_invoke(R"({"cmd":"wait","callback":0,"error":1,"inner":{"which":0}})", registry));
  local->spawn(run_invoke(R"({"cmd":"wait","callback":2,"error":3,"inner":{"which":1}})", registry));
  drain();
  EXPECT_TRUE(log->scripts.empty());
  // The value is sent from another thread, so the loop is pumped until the woken handler has
  // written its answer; a single pass might come too early.
  std::thread([&second_done] { second_done.send(20); }).join();
  ASSERT_TRUE(pump_until([&] { return log->scripts.size() == 1; }));
  first_done.send(10);
  ASSERT_TRUE(pump_until([&] { return log->scripts.size() == 2; }));
  EXPECT_EQ(log->scripts, (std::vector<std::string>{"window.__ZEV_INTERNALS__.invoke[2](20)",
                                                    "window.__ZEV_INTERNALS__.invoke[0](10)"}));
}

TEST_F(Invoke, WithoutALiveWebViewNothingIsAnswered) {
  registry->register_command("ok", [](CommandContext&) -> std::expected<int, int> { return 1; });
  // The orphan registry knows the command but was never given a web view, so the task ends without
  // writing a script.
  auto orphan = ZevCommandHandler::create();
  orphan->register_command("ok", [](CommandContext&) -> std::expected<int, int> { return 1; });
  local->spawn(run_invoke(R"({"cmd":"ok","callback":1,"error":2,"inner":{}})", orphan));
  drain();
  EXPECT_TRUE(log->scripts.empty());
}

TEST_F(Invoke, TheHandlerSeesItsNameArgumentsAndWebView) {
  registry->register_command("focus", [](CommandContext& context) -> std::expected<std::string, std::string> {
    EXPECT_TRUE(context.webview.post_focus_parent().has_value());
    // The result is a string that contains JSON, so it is encoded once more and its quotes arrive
    // escaped in the script.
    return std::string(context.command) + context.args_json().dump();
  });
  EXPECT_EQ(invoke(R"({"cmd":"focus","callback":1,"error":2,"inner":{"x":[1]}})"),
            std::vector<std::string>{R"(window.__ZEV_INTERNALS__.invoke[1]("focus{\"x\":[1]}"))"});
  EXPECT_EQ(log->focus_parent, 1);
}

TEST_F(Invoke, OnlyTheEditorsOwnOriginReachesTheRegistry) {
  registry->register_command("ok", [](CommandContext&) -> std::expected<int, int> { return 1; });
  auto origin = std::make_shared<EditorOrigin>(EditorOrigin{"zev-plugin://localhost"});
  auto handler = make_ipc_handler(registry, origin);
  const std::string message = R"({"cmd":"ok","callback":1,"error":2,"inner":{}})";
  // Other origins, and look-alikes that start with the editor origin's text.
  for (const char* url : {"https://example.com/", "zev-plugin://other/", "about:blank", "", "zev-plugin://localhost:1/",
                          "zev-plugin://localhost.example/", "zev-plugin://localhost@evil/",
                          "zev-plugin://localhostevil/index.html"}) {
    handler(message, url);
  }
  // The handler only queues work, so without this drain the log would be empty even if a foreign
  // message had been accepted.
  drain();
  EXPECT_TRUE(log->scripts.empty());
  // The scheme is compared without regard to case, and the path and query do not count towards the
  // origin. The port, host suffix and user part in the rows above do make it a different one.
  handler(message, "ZEV-PLUGIN://localhost/index.html?x=1");
  EXPECT_TRUE(log->scripts.empty());  // never inside the web view's callback
  drain();
  EXPECT_EQ(log->scripts, std::vector<std::string>{"window.__ZEV_INTERNALS__.invoke[1](1)"});
}

// With the inline origin the roles are swapped: the plugin URL is now foreign. The two messages
// use different ids, so the single answer to callback 3 shows which one got through.
TEST_F(Invoke, AnInlineDocumentsMessagesComeFromAboutBlank) {
  registry->register_command("ok", [](CommandContext&) -> std::expected<int, int> { return 1; });
  auto handler = make_ipc_handler(registry, std::make_shared<EditorOrigin>(EditorOrigin{std::string(kInlineHtmlOrigin)}));
  handler(R"({"cmd":"ok","callback":1,"error":2,"inner":{}})", "zev-plugin://localhost/");
  handler(R"({"cmd":"ok","callback":3,"error":4,"inner":{}})", "about:blank");
  drain();
  EXPECT_EQ(log->scripts, std::vector<std::string>{"window.__ZEV_INTERNALS__.invoke[3](1)"});
}

// ---- registry ----

struct Fixture {
  Json args;
  std::string command = "cmd";
  CommandContext context() const { return CommandContext{command, args, {}}; }
};

TEST(Registry, TheLastRegistrationWinsAndNamesAreExactBytes) {
  auto registry = ZevCommandHandler::create();
  auto first_state = std::make_shared<int>(1);
  std::weak_ptr<int> watch = first_state;
  // The lambda holds its own copy of first_state. Once the local pointer is reset, the replaced
  // handler is the only thing that could keep the value alive, so the expired weak pointer proves
  // it was destroyed.
  registry->register_command("run", [first_state](CommandContext&) -> std::expected<int, int> { return *first_state; })
      .register_command("run", [](CommandContext&) -> std::expected<int, int> { return 2; });
  first_state.reset();
  EXPECT_TRUE(watch.expired());  // the replaced handler's state is freed at once
  EXPECT_EQ(registry->size(), 1u);
  EXPECT_EQ(registry->lookup("Run"), nullptr);
  EXPECT_EQ(registry->lookup("run "), nullptr);
  auto handler = registry->lookup("run");
  ASSERT_NE(handler, nullptr);
  Fixture f;
  auto task = handler->call(f.context());
  // The task starts suspended, so it must be resumed by hand before its result can be taken.
  task.handle().resume();  // a synchronous handler ends in its first step
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.take_result(), Json(2));
}

// Invalid UTF-8 is the value that cannot be written: "\xff" never occurs in it, and "\xc3" starts
// a two-byte sequence that does not continue. Both outcomes become an error text whose prefix
// tells whether the result or the error failed.
TEST(Registry, OutcomesThatCannotBeWrittenBecomeSerializeErrors) {
  auto run = [](auto function) {
    auto registry = ZevCommandHandler::create();
    registry->register_command("c", function);
    Fixture f;
    auto task = registry->lookup("c")->call(f.context());
    task.handle().resume();
    return task.take_result();
  };
  auto bad_result = run([](CommandContext&) -> std::expected<std::string, int> { return std::string("\xff"); });
  ASSERT_FALSE(bad_result);
  EXPECT_TRUE(bad_result.error().get<std::string>().starts_with("Failed to serialize result: ")) << bad_result.error();
  auto bad_error = run([](CommandContext&) -> std::expected<int, std::string> { return std::unexpected("\xc3"); });
  ASSERT_FALSE(bad_error);
  EXPECT_TRUE(bad_error.error().get<std::string>().starts_with("Failed to serialize error: "));
}

TEST(GetArg, MissingAndMistypedArgumentsHaveTheirTexts) {
  Fixture f;
  // Arguments that are not an object are treated like an object without the key, so all four give
  // the same text.
  for (const char* args : {"null", "[1]", "\"x\"", "{}"}) {
    f.args = Json::parse(args);
    EXPECT_EQ(get_arg<int>(f.context(), "n").error(), "Missing argument 'n' for command 'cmd'") << args;
  }
  // No value is converted to fit: the string "12" is not accepted as an int. A null is a present
  // argument, so it becomes an empty optional, but it fails for a plain int.
  f.args = Json::parse(R"({"n":"12","o":null,"p":5,"ch":"__CHANNEL__:x","num":3})");
  auto mistyped = get_arg<int>(f.context(), "n");
  ASSERT_FALSE(mistyped);
  EXPECT_TRUE(mistyped.error().starts_with("Failed to deserialize n: ")) << mistyped.error();
  EXPECT_EQ(get_arg<std::optional<int>>(f.context(), "o").value(), std::nullopt);
  EXPECT_EQ(get_arg<std::optional<int>>(f.context(), "p").value(), 5);
  EXPECT_FALSE(get_arg<int>(f.context(), "o").has_value());
  // The channel's own parse error is kept behind the usual argument prefix.
  EXPECT_EQ(get_arg<ZevChannel>(f.context(), "ch").error(),
            "Failed to deserialize ch: Invalid channel ID format: __CHANNEL__:x");
  auto not_string = get_arg<ZevChannel>(f.context(), "num");
  ASSERT_FALSE(not_string);
  EXPECT_NE(not_string.error().find("a string"), std::string::npos) << not_string.error();
}

}  // namespace
}  // namespace zev::testing
