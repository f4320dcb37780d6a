// The commands one browser's `Invoke` messages run: each is started as it is read and
// answered at once when it finishes at once; one that waits for something goes on in later
// ticks, resumed there when it has been woken (wakers may fire on any thread and only queue
// the resumption). Every reply goes on the connection's outgoing queue; every task ends with
// the connection.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser_writer.hpp"
#include "marrowick_gui_bridge/browser.hpp"
#include "zev/command.hpp"

namespace marrowick_gui_bridge {

class TaskDriver final : public zev_run_loop::Driver {
 public:
  void schedule_resume(std::coroutine_handle<> handle) override;
  std::vector<std::coroutine_handle<>> take();
  void put_back(std::vector<std::coroutine_handle<>> handles);
  void close();

 private:
  std::mutex mutex_;
  std::vector<std::coroutine_handle<>> woken_;
  bool closed_ = false;
};

class InvokeTasks {
 public:
  explicit InvokeTasks(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) {}
  ~InvokeTasks() { drop(); }
  InvokeTasks(const InvokeTasks&) = delete;
  InvokeTasks& operator=(const InvokeTasks&) = delete;

  // Looks the command up in `registry` and starts it (a subscription with a channel to the
  // browser that lives while `alive` does). False when its reply could not be queued.
  bool start(const tesk_zev_gui::GuiCommandRegistry& registry, const std::shared_ptr<const void>& alive, Invoke invoke);

  // Resumes woken tasks while `room` says that little waits for the browser, at most
  // kMessagesPerTick completed ones, writing after each with `flush`; the failure that ends
  // the connection, if any.
  std::optional<std::string> drive(const std::function<bool()>& room,
                                   const std::function<std::optional<std::string>()>& flush);

  void drop();

 private:
  struct Task {
    std::uint32_t id = 0;
    zev_run_loop::Task<zev::CommandResult> future;
  };

  static zev::CommandResult take_outcome(zev_run_loop::Task<zev::CommandResult>& future);
  // False when the queue has closed.
  bool queue_reply(std::uint32_t id, zev::CommandResult outcome);

  std::shared_ptr<OutgoingQueue> queue_;
  std::shared_ptr<TaskDriver> driver_ = std::make_shared<TaskDriver>();
  std::list<Task> tasks_;
};

}  // namespace marrowick_gui_bridge
