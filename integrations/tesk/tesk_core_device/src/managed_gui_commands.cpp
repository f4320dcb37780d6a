/*
 * Supplies the commands a device GUI can call and the channel through which the device sends
 * messages to the page. Most commands are entered twice with one shared body, in the page's
 * registry and in the browser table, so both kinds of client get the same behaviour. A command
 * reads its request out of the JSON arguments into a record, does its work in a coroutine and
 * replies with JSON or an error text. Page messages sent on the run loop thread are delivered at
 * once; those from other threads wait in a bounded queue that a posted task empties.
 */
#include "tesk_core_device/managed_gui_commands.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "kalvor_json/writer.hpp"
#include "kalvor_sync/poisonable_mutex.hpp"
#include "tesk_core_device/gui_request_records.hpp"
#include "tesk_core_device/standard_commands.hpp"
#include "tesk_log/log.hpp"
#include "zev/command.hpp"

namespace tesk_core_device {

namespace {

using Json = kalvor_json::Json;
using tesk_zev_gui::BrowserCommandKind;
using tesk_zev_gui::GuiChannel;
using tesk_zev_gui::GuiCommandRegistry;
using Reply = zev::CommandResult;
using ReplyTask = zev_run_loop::Task<Reply>;

// One command's body, shared by the page's registry entry and the browser table entry.
using CommandBody = std::function<ReplyTask(Json args, std::optional<GuiChannel> channel)>;

Reply fail(std::string text) { return std::unexpected(Json(std::move(text))); }

// Returns a view into the argument, empty when the text is blank. For "  a b " the first kept
// index is 2 and the last is 4, so the length is 4 - 2 + 1 = 3 and the result is "a b".
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The request member of the arguments, moved out of them into its record (a copy of a large
// value would cost the GUI thread as much again).
template <class Record>
std::expected<Record, std::string> read_member(Json& args, std::string_view member,
                                               RecordRead<Record> (*reader)(Json)) {
  // Only absence is reported here. A member that is present but null goes on to the reader, which
  // refuses it with a type failure.
  if (!args.is_object() || !args.contains(member)) {
    return std::unexpected(fmt::format("Missing argument '{}'", member));
  }
  return reader(std::move(args.at(std::string(member))));
}

// Enters a command in both tables.
void register_both(GuiCommandRegistry& commands, std::string_view name, BrowserCommandKind kind, CommandBody body) {
  // Both closures hold the same body through a shared pointer, so its captured state exists once
  // and lives until the last of the two entries is gone. The page entry passes no channel.
  auto shared = std::make_shared<const CommandBody>(std::move(body));
  commands.browser_commands().register_command(
      name, kind, [shared](Json args, std::optional<GuiChannel> channel) { return (*shared)(std::move(args), channel); });
  commands.registry()->register_async_command(
      name, [shared](zev::CommandContext& context) -> ReplyTask { return (*shared)(context.args_json(), std::nullopt); });
}

using Subscribe = GuiSendResult (CoreDeviceGuiNotificationHub::*)(GuiChannel);

// The member pointer selects which hub subscription to make, so one coroutine serves them all. The
// hub is held by value in the frame and stays alive until the task ends.
ReplyTask subscribe_channel(std::shared_ptr<CoreDeviceGuiNotificationHub> hub, Subscribe subscribe,
                            std::optional<GuiChannel> channel) {
  if (!channel) {
    co_return fail("Missing argument 'channel'");
  }
  auto subscribed = ((*hub).*subscribe)(std::move(*channel));
  if (!subscribed) {
    co_return std::unexpected(subscribed.error());
  }
  co_return Json{{"ok", true}};
}

// Lets a lambda that is not itself a coroutine return a failed task. The lambdas here stay plain
// functions because a coroutine lambda would keep its captures in the closure, which may be gone
// before the task runs.
ReplyTask refuse(std::string error) { co_return fail(std::move(error)); }

// A subscription: the page passes a channel token, a browser gets its channel from the bridge.
void register_subscription(GuiCommandRegistry& commands, std::string_view name,
                           std::shared_ptr<CoreDeviceGuiNotificationHub> hub,
                           Subscribe subscribe) {
  auto body = std::make_shared<const CommandBody>([hub, subscribe](Json, std::optional<GuiChannel> channel) {
    return subscribe_channel(hub, subscribe, std::move(channel));
  });
  commands.browser_commands().register_command(
      name, BrowserCommandKind::Subscription,
      [body](Json args, std::optional<GuiChannel> channel) { return (*body)(std::move(args), std::move(channel)); });
  commands.registry()->register_async_command(
      name, [body, liveness = commands.liveness()](zev::CommandContext& context) -> ReplyTask {
        auto channel = zev::get_arg<zev::ZevChannel>(context, "channel");
        if (!channel) {
          return refuse(channel.error());
        }
        // From here on a page channel is handled just like one a browser brings along, through the
        // same GuiChannel type.
        return (*body)(Json(), page_gui_channel(std::move(*channel), liveness));
      });
}

// The page-side sink of one page channel.
class PageChannelSink final : public tesk_zev_gui::GuiChannelSink,
                              public std::enable_shared_from_this<PageChannelSink> {
 public:
  explicit PageChannelSink(zev::ZevChannel channel) : channel_(std::move(channel)) {}

  // May be called from any thread. On the run loop thread the result tells whether the message was
  // sent; elsewhere success only means that it was queued, and a later delivery failure is logged
  // by drain.
  GuiSendResult send(const Json& message) override {
    if (zev_run_loop::RunLoop::is_run_loop_thread()) {
      return deliver(message);
    }
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      // At the limit the oldest message makes room, so the newest ones survive and the queue stops
      // growing. The flag keeps the warning to one per backlog; drain clears it.
      if (queued_.size() >= kMaxQueuedPageMessages) {
        queued_.pop_front();
        if (!dropping_) {
          dropping_ = true;
          TESK_LOG_WARN(kHubLogTarget, "GUI page channel {} is not taking messages: dropping the oldest (at most {} wait)",
                        channel_.id(), kMaxQueuedPageMessages);
        }
      }
      queued_.push_back(message);
      // Only the send that finds no drain pending posts one. Three sends before the loop gets
      // round to it make one task and one batch of three.
      post = !drain_posted_;
      drain_posted_ = true;
    }
    // Posting happens after the mutex is released, so no other sender waits on the run loop's own
    // work.
    if (post) {
      auto sender = zev_run_loop::RunLoop::sender();
      // The task holds the sink weakly: if the sink is destroyed first, the task finds nothing to
      // lock and does nothing.
      std::weak_ptr<PageChannelSink> weak = weak_from_this();
      if (!sender || !sender->send([weak] {
            if (auto self = weak.lock()) {
              self->drain();
            }
          })) {
        std::lock_guard lock(mutex_);
        queued_.clear();
        // With the flag left set, no later send would post a drain and the queue would never be
        // emptied.
        drain_posted_ = false;
        return std::unexpected(Json(zev::ChannelError{zev::ChannelError::Kind::Closed}.display()));
      }
    }
    return {};
  }

 private:
  // Runs on the run loop thread from both callers, the direct path of send and the posted drain.
  GuiSendResult deliver(const Json& message) {
    if (auto sent = zev::send_channel_message(channel_, message); !sent) {
      return std::unexpected(Json(sent.error().display()));
    }
    return {};
  }
  void drain() {
    std::deque<Json> batch;
    {
      std::lock_guard lock(mutex_);
      // The batch is taken out under the lock and delivered without it, so other threads can go on
      // queueing. Clearing the posted flag in the same step means that a message arriving during
      // delivery posts its own drain.
      batch.swap(queued_);
      drain_posted_ = false;
      dropping_ = false;
    }
    for (const auto& message : batch) {
      // A failed message is logged and the rest of the batch is still tried, since the senders
      // have already been told of success.
      if (auto sent = deliver(message); !sent) {
        TESK_LOG_WARN(kHubLogTarget, "failed to send queued message to GUI: {}",
                      tesk_zev_gui::gui_send_failure_text(sent.error()));
      }
    }
  }

  zev::ZevChannel channel_;
  std::mutex mutex_;
  std::deque<Json> queued_;
  // Set while a drain is posted and has not yet taken the queue; guarded by the mutex, like the
  // queue and the flag below.
  bool drain_posted_ = false;
  bool dropping_ = false;
};

// An entry without a level is logged as debug. The return after the switch covers a number that is
// no enumerator.
tesk_log::Level log_level(std::optional<GuiLogLevel> level) {
  switch (level.value_or(GuiLogLevel::Debug)) {
    case GuiLogLevel::Trace:
      return tesk_log::Level::Trace;
    case GuiLogLevel::Debug:
      return tesk_log::Level::Debug;
    case GuiLogLevel::Info:
      return tesk_log::Level::Info;
    case GuiLogLevel::Warn:
      return tesk_log::Level::Warn;
    case GuiLogLevel::Error:
      return tesk_log::Level::Error;
  }
  return tesk_log::Level::Debug;
}

}  // namespace

// The reply has two layers: the outer one carries a command's failure, while an empty inner one
// means that the command is not a standard one. The latter becomes an Unimplemented error.
zev_run_loop::Task<DeviceCommandResult> StandardCoreDeviceCommandHandler::handle(Json command) {
  auto reply = execute_standard_core_device_command(*catalog_, *values_, *editor_, command);
  if (!reply) {
    co_return std::unexpected(reply.error());
  }
  if (!*reply) {
    co_return std::unexpected(
        kalvor_error::KalvorError(kalvor_error::ErrorCode::Unimplemented, "Custom core device command is not handled"));
  }
  co_return std::move(**reply);
}

tesk_zev_gui::GuiChannel page_gui_channel(zev::ZevChannel channel, std::weak_ptr<const void> liveness) {
  // Read before the channel is moved into the sink on the next line.
  const std::uint32_t id = channel.id();
  return GuiChannel{std::move(liveness), std::make_shared<PageChannelSink>(std::move(channel)), id};
}

Json frontend_runtime_context(const tesk_clap_adapter::HostContext& host) {
  const auto who = host.host();
  return Json{{"hostFamily", std::string(tesk_clap_adapter::name(who.family))},
              {"hostName", who.name},
              {"os", host.system.os.empty() ? std::string("linux") : host.system.os},
              {"pluginFormat", std::string(tesk_clap_adapter::name(host.plugin_format))},
              {"processName", who.process_name}};
}

void write_gui_log(std::string_view default_target, const std::vector<std::string>& allowed,
                   const WriteGuiLogRequest& entry) {
  std::string_view target = default_target;
  // The page may choose a target only from the allowed list; anything else falls back to the
  // default without an error. Trimming serves only the blank test, and the comparison uses the
  // text as given, so " ui " does not match an allowed "ui".
  if (entry.target && !trim(*entry.target).empty() &&
      std::find(allowed.begin(), allowed.end(), *entry.target) != allowed.end()) {
    target = *entry.target;
  }
  std::string message = entry.message;
  if (entry.data) {
    message += " data=";
    // Data that cannot be written as JSON is logged as null, so the message itself is not lost. A
    // message "saved" with data {"n":1} reads: saved data={"n":1}
    message += kalvor_json::write(*entry.data).value_or("null");
  }
  // The framework log escapes control characters, so the page's text stays one record.
  tesk_log::log(log_level(entry.level), target, message);
}

namespace {

// The bodies are coroutine functions whose state is copied into their frames: a pending
// device command keeps what it needs alive even when the editor's table is gone.
ReplyTask get_plugin_info(std::string name) { co_return Json{{"plugin_name", std::move(name)}}; }

ReplyTask write_to_log(std::string target, std::vector<std::string> allowed, Json args) {
  auto entry = read_member<WriteGuiLogRequest>(args, "entry", read_write_gui_log_request);
  if (!entry) {
    co_return fail(entry.error());
  }
  write_gui_log(target, allowed, *entry);
  co_return Json{{"ok", true}};
}

ReplyTask get_frontend_runtime_context(Json runtime) { co_return runtime; }

// The editor's key/value state, with what each value takes: its key and its compact JSON text.
struct StoredSessionValue {
  Json value;
  std::size_t bytes = 0;
};
struct SessionValues {
  std::map<std::string, StoredSessionValue, std::less<>> values;
  // Equals the sum of the bytes of the stored entries. set_gui_session_state keeps it so, which
  // spares it from adding up the whole map on each store.
  std::size_t bytes = 0;
};
using SessionState = kalvor_sync::PoisonableMutex<SessionValues>;

// The state, locked, for a key the page gave; the refusal text otherwise.
std::expected<SessionState::Guard, std::string> lock_for_key(SessionState& state, std::string_view key) {
  // Only blank keys are refused. Others are used untrimmed, so " a" and "a" are two different
  // keys.
  if (trim(key).empty()) {
    return std::unexpected(std::string("GUI session state key must not be empty"));
  }
  auto guard = state.lock();
  if (!guard) {
    return std::unexpected(std::string("failed to lock GUI session state"));
  }
  // Handing the guard over keeps the state locked for as long as the caller holds it.
  return std::move(*guard);
}

ReplyTask get_gui_session_state(std::shared_ptr<SessionState> state, Json args) {
  auto request = read_member<GuiSessionStateGetRequest>(args, "request", read_gui_session_state_get_request);
  if (!request) {
    co_return fail(request.error());
  }
  auto guard = lock_for_key(*state, request->key);
  if (!guard) {
    co_return fail(guard.error());
  }
  const auto& values = (*guard)->values;
  auto it = values.find(request->key);
  // The value is copied into the reply while the guard is still held. An unknown key and a key
  // stored with null both reply null.
  co_return Json{{"value", it == values.end() ? Json(nullptr) : it->second.value}};
}

ReplyTask set_gui_session_state(std::shared_ptr<SessionState> state, Json args) {
  auto request = read_member<GuiSessionStateSetRequest>(args, "request", read_gui_session_state_set_request);
  if (!request) {
    co_return fail(request.error());
  }
  // Tested here as well as in lock_for_key, so that a blank key is refused before the value is
  // written out as text.
  if (trim(request->key).empty()) {
    co_return fail("GUI session state key must not be empty");
  }
  // The text serves only to measure the value and to refuse one that cannot be written. Doing this
  // before locking keeps a large value from holding up other users of the state.
  auto text = kalvor_json::write(request->value);
  if (!text) {
    co_return fail(fmt::format("GUI session state value cannot be stored: {}", text.error().display()));
  }
  // Key "zoom" with value 1.5 counts 4 + 3 = 7 bytes. It has to be computed before the key is
  // moved into the map.
  const std::size_t bytes = request->key.size() + text->size();
  text = {};
  auto guard = lock_for_key(*state, request->key);
  if (!guard) {
    co_return fail(guard.error());
  }
  SessionValues& held = **guard;
  auto it = held.values.find(request->key);
  const std::size_t replaced = it == held.values.end() ? 0 : it->second.bytes;
  // The key limit concerns new keys only, so a full state still accepts a new value for a key it
  // already holds.
  if (it == held.values.end() && held.values.size() >= kMaxGuiSessionStateKeys) {
    co_return fail(fmt::format("GUI session state is full: it holds at most {} keys", kMaxGuiSessionStateKeys));
  }
  // The replaced entry's share is taken off first; it is part of the total, so the subtraction
  // cannot wrap. With 100 bytes held, replacing 30 by 50 is checked as 120.
  if (held.bytes - replaced + bytes > kMaxGuiSessionStateBytes) {
    co_return fail(fmt::format("GUI session state is full: it holds at most {} bytes (this value would make it {})",
                               kMaxGuiSessionStateBytes, held.bytes - replaced + bytes));
  }
  // Nothing is changed until both limits have passed, so a refused store leaves the old value and
  // the total as they were. The total and the map entry must change together.
  held.bytes = held.bytes - replaced + bytes;
  if (it == held.values.end()) {
    held.values.emplace(std::move(request->key), StoredSessionValue{std::move(request->value), bytes});
  } else {
    it->second = StoredSessionValue{std::move(request->value), bytes};
  }
  co_return Json{{"ok", true}};
}

ReplyTask execute_device_command(std::shared_ptr<CoreDeviceCommandHandler> handler,
                                 std::shared_ptr<CommandResultObserver> observer, Json args) {
  auto request = read_member<ExecuteCommandRequest>(args, "request", read_execute_command_request);
  if (!request) {
    co_return fail(request.error());
  }
  // The request is read first, so a malformed one is reported as such even when there is no
  // handler.
  if (!handler) {
    co_return fail("no device command handler");
  }
  // The task may be suspended here. The handler and observer pointers live in the coroutine frame,
  // which keeps both objects alive until the reply.
  auto result = co_await handler->handle(std::move(request->command));
  if (!result) {
    co_return fail(result.error().display());
  }
  if (observer) {
    // The observer sees successful results only, and has to see them before the next statement
    // moves the result into the reply.
    observer->observe(*result);
  }
  co_return Json{{"ok", true}, {"result", std::move(*result)}};
}

}  // namespace

// Builds a new table for one GUI. Commands that depend on an optional part of the context are left
// out when that part is absent, whereas execute_device_command is always entered and fails at call
// time without a handler.
std::shared_ptr<GuiCommandRegistry> create_core_device_zev_command_handler(ManagedGuiCommandContext context) {
  auto commands = GuiCommandRegistry::create();

  register_both(*commands, "get_plugin_info", BrowserCommandKind::Request,
                [name = context.plugin_name](Json, std::optional<GuiChannel>) { return get_plugin_info(name); });

  // Without a hub there is nothing to subscribe to, and neither subscription command is entered.
  if (auto hub = context.notification_hub) {
    register_subscription(*commands, "subscribe_device_events", hub,
                          &CoreDeviceGuiNotificationHub::subscribe_device_events);
    register_subscription(*commands, "subscribe_backend_errors", hub,
                          &CoreDeviceGuiNotificationHub::subscribe_backend_errors);
  }

  register_both(*commands, "write_to_log", BrowserCommandKind::Request,
                [target = context.default_log_target, allowed = context.page_log_targets](
                    Json args, std::optional<GuiChannel>) { return write_to_log(target, allowed, std::move(args)); });

  // Entered for the page alone, because it acts through the webview of the calling context, which
  // a browser entry is not given.
  commands->registry()->register_command(
      "focus_host_window", [](zev::CommandContext& context) -> std::expected<Json, std::string> {
        if (auto focused = context.webview.post_focus_parent(); !focused) {
          return std::unexpected(fmt::format("focus_parent failed: {}", focused.error().display()));
        }
        return Json{{"ok", true}};
      });

  register_both(*commands, "get_frontend_runtime_context", BrowserCommandKind::Request,
                [runtime = frontend_runtime_context(context.host_info)](Json, std::optional<GuiChannel>) {
                  return get_frontend_runtime_context(runtime);
                });

  // One state per table, shared by the get and set closures. A value stored by the page can thus
  // be read by a browser client, and a newly built table starts empty.
  auto state = std::make_shared<SessionState>("GUI session state");
  register_both(*commands, "get_gui_session_state", BrowserCommandKind::Request,
                [state](Json args, std::optional<GuiChannel>) { return get_gui_session_state(state, std::move(args)); });
  register_both(*commands, "set_gui_session_state", BrowserCommandKind::Request,
                [state](Json args, std::optional<GuiChannel>) { return set_gui_session_state(state, std::move(args)); });

  register_both(*commands, "execute_device_command", BrowserCommandKind::Request,
                [handler = context.device_command_handler, observer = context.result_observer](
                    Json args, std::optional<GuiChannel>) {
                  return execute_device_command(handler, observer, std::move(args));
                });

  // Resizing needs the shared size state. These commands and the cursor command below go into the
  // page registry only.
  if (context.gui_size) {
    tesk_zev_gui::register_gui_resize_commands(*commands->registry(), context.gui_size);
  }
  tesk_zev_gui::register_apply_native_cursor(*commands->registry());
  return commands;
}

}  // namespace tesk_core_device
