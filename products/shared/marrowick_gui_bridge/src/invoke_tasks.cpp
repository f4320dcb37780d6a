/*
 * Runs browser commands as coroutines on the thread that calls start and drive, and queues their
 * replies. start runs a command up to its first wait; an unfinished one is kept in tasks_, and its
 * wakeups collect in TaskDriver, whose mutex lets them come from other threads. drive takes the
 * collected handles, resumes them and answers the tasks that are then done.
 */
#include "invoke_tasks.hpp"

#include <utility>

#include "kalvor_json/writer.hpp"

namespace marrowick_gui_bridge {

using kalvor_json::Json;

void TaskDriver::schedule_resume(std::coroutine_handle<> handle) {
  std::lock_guard lock(mutex_);
  // After close the coroutine frames may be gone, so a late wakeup is ignored rather than kept as
  // a dangling handle.
  if (!closed_) {
    woken_.push_back(handle);
  }
}

std::vector<std::coroutine_handle<>> TaskDriver::take() {
  std::lock_guard lock(mutex_);
  // The list is emptied under the lock but resumed by the caller without it, so a resumed
  // coroutine can schedule itself again without a deadlock.
  return std::exchange(woken_, {});
}

void TaskDriver::put_back(std::vector<std::coroutine_handle<>> handles) {
  std::lock_guard lock(mutex_);
  // Handles left over go to the front, ahead of wakeups that arrived in the meantime, which keeps
  // the order of waking.
  woken_.insert(woken_.begin(), handles.begin(), handles.end());
}

void TaskDriver::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  woken_.clear();
}

bool InvokeTasks::start(const tesk_zev_gui::GuiCommandRegistry& registry, const std::shared_ptr<const void>& alive,
                        Invoke invoke) {
  const auto* entry = registry.browser_commands().find(invoke.command);
  const auto reply = [&](zev::CommandResult outcome) { return queue_reply(invoke.id, std::move(outcome)); };
  if (entry == nullptr || !entry->handler) {
    return reply(std::unexpected(Json("Command unavailable in browser")));
  }
  std::optional<tesk_zev_gui::GuiChannel> channel;
  if (entry->kind == tesk_zev_gui::BrowserCommandKind::Subscription) {
    auto number = get_channel_argument(invoke.args);
    if (!number) {
      return reply(std::unexpected(Json(number.error())));
    }
    channel = tesk_zev_gui::GuiChannel{alive, std::make_shared<BrowserChannelSink>(queue_, *number), *number};
  }
  zev_run_loop::Task<zev::CommandResult> future;
  // This catches what the handler throws before it returns a task; what the task itself throws
  // comes out in take_outcome.
  try {
    future = (*entry->handler)(std::move(invoke.args), std::move(channel));
  } catch (const std::exception& error) {
    return reply(std::unexpected(Json(std::string(error.what()))));
  }
  if (!future) {
    return reply(std::unexpected(Json("command gave no result")));
  }
  // The driver has to be in place before the first resume, because the command may already ask to
  // be woken during it.
  future.handle().promise().driver = driver_;
  future.handle().resume();
  if (future.done()) {
    return reply(take_outcome(future));
  }
  tasks_.push_back(Task{invoke.id, std::move(future)});
  return true;
}

std::optional<std::string> InvokeTasks::drive(const std::function<bool()>& room,
                                              const std::function<std::optional<std::string>()>& flush) {
  if (!room()) return std::nullopt;
  auto woken = driver_->take();
  std::size_t completed = 0;
  std::size_t i = 0;
  bool reply_failed = false;
  // Completed tasks count towards the limit, not resumptions: a task that is woken and waits again
  // uses none of it.
  for (; i < woken.size() && completed < kMessagesPerTick && room(); ++i) {
    woken[i].resume();
    // A handle does not tell which task it belongs to, so the whole list is searched for finished
    // ones after each resumption.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->future.done()) {
        reply_failed |= !queue_reply(it->id, take_outcome(it->future));
        it = tasks_.erase(it);
        ++completed;
      } else {
        ++it;
      }
    }
    if (auto failure = flush()) return failure;
  }
  // With five handles and no room after two, the last three wait for a later call.
  if (i < woken.size()) {
    driver_->put_back({woken.begin() + static_cast<std::ptrdiff_t>(i), woken.end()});
  }
  // A queue closed for too many channel messages is the backlog's business.
  if (reply_failed && !queue_->overflowed()) {
    return std::string(kClosedChannel);
  }
  return std::nullopt;
}

void InvokeTasks::drop() {
  // The driver is closed first, so that no handle to a frame destroyed by the next line stays
  // queued or is added.
  driver_->close();
  tasks_.clear();
}

zev::CommandResult InvokeTasks::take_outcome(zev_run_loop::Task<zev::CommandResult>& future) {
  try {
    return future.take_result();
  } catch (const std::exception& error) {
    return std::unexpected(Json(std::string(error.what())));
  } catch (...) {
    return std::unexpected(Json("command failed"));
  }
}

bool InvokeTasks::queue_reply(std::uint32_t id, zev::CommandResult outcome) {
  Json reply = outcome ? Json{{"id", id}, {"result", std::move(*outcome)}}
                       : Json{{"error", std::move(outcome.error())}, {"id", id}};
  auto text = kalvor_json::write(reply);
  if (!text) {
    text = kalvor_json::write(Json{{"error", "reply could not be written"}, {"id", id}});
  }
  // False is kept for a closed queue. If even the substitute error text cannot be written, nothing
  // is queued and the result is still true.
  return !text || queue_->push_reply(std::move(*text));
}

}  // namespace marrowick_gui_bridge
