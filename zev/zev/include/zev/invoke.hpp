// Invoke dispatch: the native half of `window.invoke`.
//
// The page posts an invoke message {cmd, callback, error, inner} as JSON text to the "ipc"
// message handler. The handler made here posts it to the run loop (never handling it inside
// the web view's callback); a task there parses it, looks the command up in the web view's
// registry, runs the handler and answers with a script that settles the page's promise.
// Messages from any origin other than the editor's own, and unreadable ones, are dropped
// silently.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zev/command.hpp"

namespace zev {

struct InvokeRequest {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  Json inner;  // an object
};

// The message as an object (members in any order, each exactly once, others ignored) or an
// array of the four values; none when it cannot be read.
std::optional<InvokeRequest> parse_invoke_request(std::string_view text);

// "window.__ZEV_INTERNALS__.invoke[{}]({})" and "window.__ZEV_INTERNALS__.invoke[{}](new Error({}))".
std::string invoke_answer_script(const InvokeRequest& request, const CommandResult& answer);

// The editor's own origin ("zev-plugin://localhost"), decided when the web view is built; the
// message handler and the channel data fetch compare against it.
struct EditorOrigin {
  std::string value;  // empty until known: nothing is accepted
};

// The opaque origin of an inline HTML document, whose page URL is "about:blank".
inline constexpr std::string_view kInlineHtmlOrigin = "null";

// The origin of the page at `url`: the wrapper's `zev_qel::url_origin`, or the opaque origin
// for "about:blank".
std::string page_origin(std::string_view url);

// The page-message handler of one web view: called by the wrapper on the GUI thread with
// the message text and the page URL.
using IpcHandler = std::function<void(std::string_view body, std::string_view url)>;
IpcHandler make_ipc_handler(std::shared_ptr<ZevCommandHandler> registry, std::shared_ptr<const EditorOrigin> origin);

// The invoke task of one message; spawned on the run loop by the handler above. Public for
// tests that drive a message without a web view's handler.
zev_run_loop::Task<void> run_invoke(std::string message, std::shared_ptr<ZevCommandHandler> registry);

}  // namespace zev
