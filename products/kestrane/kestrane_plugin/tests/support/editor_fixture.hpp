// The editor runtime's tests: a real product device in a private HOME and TMPDIR, a run
// loop on the test's thread with a fake clock, and the device's commands answered through
// the page's path.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrane_core_device/kestrane_device.hpp"
#include "kestrane_plugin/device_commands.hpp"
#include "platform_run_loop/run_loop.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace kestrane_plugin::testing {

namespace sync_device = tesk_core_device::sync_device;

// Takes notifications under a lock, so the device may post from another thread than the one that
// reads them.
class RecordingSink final : public sync_device::DeviceNotificationSink {
 public:
  void send(sync_device::DeviceNotification notification) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(notification));
  }
  std::vector<sync_device::DeviceNotification> take() {
    std::lock_guard lock(mutex_);
    // Empties the list while handing it over, so a notification is seen by one take() only; a test
    // can use a call to discard what came before.
    return std::exchange(sent_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<sync_device::DeviceNotification> sent_;
};

// Records the targets and reports success without opening anything. Unlike the sink's take(),
// opened() returns a copy and the list keeps growing for the whole test.
class RecordingLauncher final : public platform_os::Launcher {
 public:
  std::expected<void, platform_os::OsError> open_and_wait(std::string_view target) override { return open(target); }
  std::expected<void, platform_os::OsError> open_detached(std::string_view target) override { return open(target); }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::expected<void, platform_os::OsError> open(std::string_view target) {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(target);
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// SetUp builds from the outside in: environment, clock, run loop, device, then the controller and
// handler on top of the device's edit control. Tests send commands through run() and look at sink_
// and launcher_ for what the device did besides answering.
class EditorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrane-editor-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The user folders are their defaults below this HOME (no XDG folder variables).
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      // Saved before anything is changed, so TearDown can restore even the variables that SetUp
      // sets again below.
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    // The variables only name these folders; they have to exist before the device or a test uses
    // them.
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "tmp");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);

    // Installed before the run loop is initialised, so waits are measured on the fake clock from
    // the start and move on when a test advances it.
    cf_->set_clock(clock_);
    auto guard = zev_run_loop::RunLoop::init();
    ASSERT_TRUE(guard);
    guard_.emplace(std::move(*guard));

    device_ = kestrane_core_device::new_boxed(sink_, root_ / "home" / "user_presets.json");
    device_->shared()->set_command_services({launcher_, std::nullopt});
    // An unchecked cast: it relies on this device's edit control being a KestraneEditControl. The
    // handler below gets the same control_ and requests_ that tests use directly, so both routes
    // reach one device.
    control_ = std::static_pointer_cast<kestrane_core_device::KestraneEditControl>(device_->edit_control());
    requests_ = device_edit_controller(control_);
    handler_ = DeviceCommandHandler::create(device_->main_thread_object(), device_->realtime_description(), control_,
                                            requests_);
  }
  void TearDown() override {
    // The handler goes while the run loop is still there, then the loop's guard, and the clock is
    // taken off last. The device and its controls stay until the fixture's members are destroyed,
    // in reverse order of declaration.
    handler_.reset();
    guard_.reset();
    cf_->set_clock(nullptr);
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Valid only after SetUp has filled guard_ and before TearDown resets it.
  const std::shared_ptr<zev_run_loop::RunLoopLocal>& local() const { return guard_->local(); }

  // One command of the page, JSON in and JSON (or the error's display text) out.
  std::expected<Json, std::string> run(const Json& command) {
    // Drives the run loop on the test's thread until the command is done. The result has two
    // layers: the outer one says whether the wait succeeded, the inner one whether the command
    // did. Both failures come back as text, and only the first starts with "wait failed: ".
    auto done = local()->block_on(handler_->create_device_command_future(command));
    if (!done) return std::unexpected(std::string("wait failed: ") + std::string(zev_run_loop::display(done.error())));
    if (!*done) return std::unexpected(done->error().display());
    return std::move(**done);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::shared_ptr<platform_run_loop::FakeClock> clock_ = std::make_shared<platform_run_loop::FakeClock>();
  // The loop of the thread that constructs the fixture, which is also the one the test body runs
  // on.
  std::shared_ptr<platform_run_loop::CfRunLoop> cf_ = platform_run_loop::CfRunLoop::current();
  std::optional<zev_run_loop::RunLoopGuard> guard_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  std::unique_ptr<kestrane_core_device::KestraneDevice> device_;
  std::shared_ptr<kestrane_core_device::KestraneEditControl> control_;
  std::shared_ptr<DeviceEditController> requests_;
  std::shared_ptr<DeviceCommandHandler> handler_;
};

}  // namespace kestrane_plugin::testing
