/*
 * Keeps the command handlers by name, together with the dispatch of the web view they serve, and
 * words the errors for bad arguments.
 */
#include "zev/command.hpp"

namespace zev {

namespace detail {

std::string missing_argument(std::string_view name, std::string_view command) {
  return fmt::format("Missing argument '{}' for command '{}'", name, command);
}

std::string failed_to_deserialize(std::string_view name, std::string_view message) {
  return fmt::format("Failed to deserialize {}: {}", name, message);
}

}  // namespace detail

void ZevCommandHandler::set_webview(WebViewDispatch webview) { webview_ = std::move(webview); }

std::optional<WebViewDispatch> ZevCommandHandler::webview() const { return webview_; }

// Returns null for an unknown name. The shared pointer keeps a handler alive for its caller even
// if insert replaces it meanwhile.
std::shared_ptr<const CommandHandler> ZevCommandHandler::lookup(std::string_view name) const {
  auto found = commands_.find(std::string(name));
  return found == commands_.end() ? nullptr : found->second;
}

// A second handler under the same name replaces the first.
void ZevCommandHandler::insert(std::string_view name, CommandHandler::Operation operation) {
  auto handler = std::make_shared<const CommandHandler>(std::string(name), std::move(operation));
  commands_.insert_or_assign(std::string(name), std::move(handler));
}

}  // namespace zev
