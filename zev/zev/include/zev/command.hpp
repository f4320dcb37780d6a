// The command registry of one web view: what answers the page's `window.invoke` calls.
//
// Each editor web view has its own `ZevCommandHandler` (also known as `CommandRegistry`),
// filled before the web view is built and attached to the builder. A handler receives a
// `CommandContext` (invoked name, arguments, the web view's dispatch) and returns a typed
// outcome, `std::expected<T, E>` with T and E convertible to JSON; an asynchronous handler
// returns a `zev_run_loop::Task` of such an outcome. Everything here runs on the GUI thread.
//
//     auto registry = zev::ZevCommandHandler::create();
//     registry->register_command("add", [](zev::CommandContext& ctx) -> std::expected<int, std::string> {
//       auto a = zev::get_arg<int>(ctx, "a");
//       if (!a) return std::unexpected(a.error());
//       return *a + 1;
//     });
//     registry->register_async_command("load", [](zev::CommandContext& ctx)
//         -> zev_run_loop::Task<std::expected<Json, std::string>> { co_return co_await load(ctx); });
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "kalvor_json/reader.hpp"
#include "kalvor_json/writer.hpp"
#include "zev/channel.hpp"
#include "zev/webview.hpp"
#include "zev_run_loop/task.hpp"

namespace zev {

// What a command gives the page: success or error, each a JSON value.
using CommandResult = std::expected<Json, Json>;

// One invocation. `command` and `args` refer to the invoke task's request, which outlives
// the handler's whole run.
struct CommandContext {
  std::string_view command;
  const Json& args;
  WebViewDispatch webview;

  // An independent copy of the arguments.
  Json args_json() const { return args; }
  // The channel argument `name`, bound to this invocation's web view.
  std::expected<ZevChannel, std::string> channel(std::string_view name) const;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

std::string missing_argument(std::string_view name, std::string_view command);
std::string failed_to_deserialize(std::string_view name, std::string_view message);

// Converts a value to JSON, checking that it can be written; the converter's message on
// failure.
template <class T>
std::expected<Json, std::string> to_json_value(T&& value) {
  try {
    Json json = std::forward<T>(value);
    std::string ignored;
    if (auto written = kalvor_json::write_to(ignored, json); !written) {
      return std::unexpected(written.error().display());
    }
    return json;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

template <class T, class E>
CommandResult to_command_result(std::expected<T, E> outcome) {
  if (outcome) {
    if constexpr (std::is_void_v<T>) {
      return Json(nullptr);
    } else {
      auto json = to_json_value(std::move(*outcome));
      if (!json) {
        return std::unexpected(Json(fmt::format("Failed to serialize result: {}", json.error())));
      }
      return std::move(*json);
    }
  }
  auto json = to_json_value(std::move(outcome.error()));
  if (!json) {
    return std::unexpected(Json(fmt::format("Failed to serialize error: {}", json.error())));
  }
  return std::unexpected(std::move(*json));
}

}  // namespace detail

// Reads argument `name` as T. Errors: "Missing argument '{}' for command '{}'" (absent, or
// `args` not an object) and "Failed to deserialize {}: {}". A null member is present: an
// optional target reads it as absent.
template <class T>
std::expected<T, std::string> get_arg(const CommandContext& context, std::string_view name) {
  if (!context.args.is_object()) {
    return std::unexpected(detail::missing_argument(name, context.command));
  }
  auto found = context.args.find(name);
  if (found == context.args.end()) {
    return std::unexpected(detail::missing_argument(name, context.command));
  }
  if constexpr (std::is_same_v<T, ZevChannel>) {
    return context.channel(name);
  } else {
    try {
      if constexpr (detail::is_optional<T>::value) {
        if (found->is_null()) {
          return T{};
        }
        return T(found->template get<typename T::value_type>());
      } else {
        return found->template get<T>();
      }
    } catch (const std::exception& error) {
      return std::unexpected(detail::failed_to_deserialize(name, error.what()));
    }
  }
}

// One registered command. `call` returns the command's operation; nothing runs before the
// operation is first resumed. A synchronous handler finishes in that first step.
class CommandHandler {
 public:
  using Operation = std::function<zev_run_loop::Task<CommandResult>(CommandContext)>;
  CommandHandler(std::string name, Operation operation) : name_(std::move(name)), operation_(std::move(operation)) {}

  const std::string& name() const noexcept { return name_; }
  zev_run_loop::Task<CommandResult> call(CommandContext context) const { return operation_(std::move(context)); }

 private:
  std::string name_;
  Operation operation_;
};

namespace detail {

template <class F>
zev_run_loop::Task<CommandResult> run_sync(std::shared_ptr<F> function, CommandContext context) {
  co_return to_command_result((*function)(context));
}

template <class F>
zev_run_loop::Task<CommandResult> run_async(std::shared_ptr<F> function, CommandContext context) {
  auto operation = (*function)(context);
  auto outcome = co_await std::move(operation);
  co_return to_command_result(std::move(outcome));
}

}  // namespace detail

class ZevCommandHandler : public std::enable_shared_from_this<ZevCommandHandler> {
 public:
  static std::shared_ptr<ZevCommandHandler> create() { return std::make_shared<ZevCommandHandler>(); }

  // `function(CommandContext&)` returns std::expected<T, E>. The last registration of a name
  // wins.
  template <class F>
  ZevCommandHandler& register_command(std::string_view name, F function) {
    auto shared = std::make_shared<F>(std::move(function));
    insert(name, [shared](CommandContext context) { return detail::run_sync(shared, std::move(context)); });
    return *this;
  }

  // `function(CommandContext&)` returns zev_run_loop::Task<std::expected<T, E>>.
  template <class F>
  ZevCommandHandler& register_async_command(std::string_view name, F function) {
    auto shared = std::make_shared<F>(std::move(function));
    insert(name, [shared](CommandContext context) { return detail::run_async(shared, std::move(context)); });
    return *this;
  }

  // Stores the built web view's dispatch (replacing one stored before).
  void set_webview(WebViewDispatch webview);
  std::optional<WebViewDispatch> webview() const;
  std::shared_ptr<const CommandHandler> lookup(std::string_view name) const;
  std::size_t size() const noexcept { return commands_.size(); }

 private:
  void insert(std::string_view name, CommandHandler::Operation operation);

  std::optional<WebViewDispatch> webview_;
  std::unordered_map<std::string, std::shared_ptr<const CommandHandler>> commands_;
};

// The name the GUI host uses for the same table.
using CommandRegistry = ZevCommandHandler;

}  // namespace zev
