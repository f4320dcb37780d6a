/*
 * Carries a command call from the page to its handler and the answer back. The IPC handler drops
 * messages from other origins and posts the rest to the run loop, where a coroutine parses the
 * message, looks up the command, awaits it and evaluates a script that settles the page's promise.
 * The command registry travels with the message but must be used and released on the thread that
 * received it. A malformed message ends silently, while an unknown command or a throwing handler
 * is reported to the page as an error.
 */
#include "zev/invoke.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "tesk_log/log.hpp"
#include "zev_qel/origin.hpp"

namespace zev {

namespace {

// Callback ids must fit 32 bits: 4294967295 is accepted, while 4294967296 or a value not held as
// an unsigned integer gives nullopt.
std::optional<std::uint32_t> as_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= 0xFFFFFFFFull) {
      return static_cast<std::uint32_t>(number);
    }
  }
  return std::nullopt;
}

// The top-level members of an object message, each at most once.
bool top_level_keys_unique(std::string_view text) {
  // The text is read a second time because a value parsed with LastWins no longer shows that a key
  // was repeated.
  kalvor_json::PullReader reader(text);
  auto first = reader.next();
  if (!first || *first != kalvor_json::Token::ObjectStart) {
    return true;  // not an object: nothing to check here
  }
  std::vector<std::string> keys;
  while (true) {
    auto token = reader.next();
    if (!token || *token != kalvor_json::Token::Key) {
      // Both the end of the object and a read error land here; the caller has already parsed the
      // whole text successfully, so no error is reported from this pass.
      return true;
    }
    std::string key(reader.text());
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return false;
    }
    keys.push_back(std::move(key));
    // Skipping the whole value keeps nested keys out of the comparison:
    // {"cmd":"a","inner":{"cmd":1}} counts as unique.
    if (!reader.skip_value()) {
      return true;
    }
  }
}

}  // namespace

std::optional<InvokeRequest> parse_invoke_request(std::string_view text) {
  kalvor_json::ReadOptions options;
  // Repeated keys inside `inner` are tolerated and the last one wins; repeated top-level keys of
  // an object message are refused further down.
  options.duplicate_keys = kalvor_json::DuplicateKeys::LastWins;
  auto value = kalvor_json::read(text, options);
  if (!value) {
    return std::nullopt;
  }
  const Json *cmd = nullptr, *callback = nullptr, *error = nullptr, *inner = nullptr;
  if (value->is_object()) {
    if (!top_level_keys_unique(text)) {
      return std::nullopt;
    }
    auto member = [&](const char* name) -> const Json* {
      auto found = value->find(name);
      return found == value->end() ? nullptr : &*found;
    };
    cmd = member("cmd");
    callback = member("callback");
    error = member("error");
    inner = member("inner");
  } else if (value->is_array() && value->size() == 4) {
    cmd = &(*value)[0];
    callback = &(*value)[1];
    error = &(*value)[2];
    inner = &(*value)[3];
  } else {
    return std::nullopt;
  }
  if (!cmd || !callback || !error || !inner || !cmd->is_string() || !inner->is_object()) {
    return std::nullopt;
  }
  auto callback_id = as_u32(*callback);
  auto error_id = as_u32(*error);
  if (!callback_id || !error_id) {
    return std::nullopt;
  }
  return InvokeRequest{cmd->get<std::string>(), *callback_id, *error_id, std::move(*inner)};
}

// Success calls the callback id with the JSON value, so id 4 and the value true give
// `window.__ZEV_INTERNALS__.invoke[4](true)`; failure calls the error id with an Error object. If
// the value cannot be written as JSON, a fixed literal takes its place so that the promise still
// settles.
std::string invoke_answer_script(const InvokeRequest& request, const CommandResult& answer) {
  if (answer) {
    auto text = kalvor_json::write(*answer);
    return fmt::format("window.__ZEV_INTERNALS__.invoke[{}]({})", request.callback, text ? *text : "null");
  }
  auto text = kalvor_json::write(answer.error());
  return fmt::format("window.__ZEV_INTERNALS__.invoke[{}](new Error({}))", request.error,
                     text ? *text : "\"Unknown error\"");
}

std::string page_origin(std::string_view url) {
  return url == "about:blank" ? std::string(kInlineHtmlOrigin) : zev_qel::url_origin(url);
}

namespace {

// A registry reference bound to the thread that received the message: using or releasing
// it anywhere else is a programming error that stops the program.
class ThreadBoundRegistry {
 public:
  explicit ThreadBoundRegistry(std::shared_ptr<ZevCommandHandler> registry)
      : registry_(std::move(registry)), thread_(std::this_thread::get_id()) {}
  // A moved-from wrapper holds no registry, so its destructor skips the thread check and it may be
  // destroyed on any thread.
  ThreadBoundRegistry(ThreadBoundRegistry&& other) noexcept = default;
  ~ThreadBoundRegistry() {
    if (registry_) {
      check();
    }
  }
  // Leaves the wrapper empty, which hands the duty of releasing the reference to the caller.
  std::shared_ptr<ZevCommandHandler> take() {
    check();
    return std::move(registry_);
  }

 private:
  void check() const {
    if (std::this_thread::get_id() != thread_) {
      TESK_LOG_ERROR(kWebViewLogTarget, "command registry used off the thread that received the message");
      std::abort();
    }
  }
  std::shared_ptr<ZevCommandHandler> registry_;
  std::thread::id thread_;
};

}  // namespace

// Both parameters are taken by value so that the coroutine owns them across a suspension.
zev_run_loop::Task<void> run_invoke(std::string message, std::shared_ptr<ZevCommandHandler> registry) {
  auto request = parse_invoke_request(message);
  if (!request) {
    // Without a parsed message there is no error id to answer to, so nothing is sent back.
    co_return;
  }
  auto handler = registry->lookup(request->cmd);
  auto webview = registry->webview();

  // This answer stands when the web view is already gone, in which case the handler is not called.
  CommandResult answer = std::unexpected(Json("WebView no longer exists"));
  if (webview && webview->is_alive()) {
    if (!handler) {
      answer = std::unexpected(Json(fmt::format("Command not found: {}", request->cmd)));
    } else {
      try {
        // The operation is a named local: GCC 12 destroys temporaries of a co_await
        // expression twice when the coroutine suspends there.
        auto operation = handler->call(CommandContext{request->cmd, request->inner, *webview});
        answer = co_await std::move(operation);
      } catch (const std::exception& error) {
        // A handler that throws still settles the page's promise.
        answer = std::unexpected(Json(error.what()));
      }
    }
  }
  handler.reset();

  // The web view is asked for again because it may have closed while the command was suspended.
  if (auto target = registry->webview()) {
    (void)target->evaluate_script(invoke_answer_script(*request, answer));
  }
}

IpcHandler make_ipc_handler(std::shared_ptr<ZevCommandHandler> registry, std::shared_ptr<const EditorOrigin> origin) {
  return [registry = std::move(registry), origin = std::move(origin)](std::string_view body, std::string_view url) {
    // Only the editor's own page may call commands; anything else is dropped without a word.
    if (!origin || origin->value.empty() || page_origin(url) != origin->value) {
      return;
    }
    auto sender = zev_run_loop::RunLoop::sender();
    if (!sender) {
      return;
    }
    // The body arrives as a view, so the closure takes its own copy. The registry is copied as
    // well, which leaves this handler's own reference in place for later messages.
    sender->send([message = std::string(body), bound = ThreadBoundRegistry(registry)]() mutable {
      auto local = zev_run_loop::RunLoop::current_local();
      if (!local) {
        return;
      }
      (*local)->spawn(run_invoke(std::move(message), bound.take()));
    });
  };
}

}  // namespace zev
