// Shared pieces of the device tests: a private HOME and TMPDIR per test, and a
// notification sink that records what the device sent.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrane_core_device/kestrane_device.hpp"

namespace kestrane_core_device::testing {

class RecordingSink final : public sync_device::DeviceNotificationSink {
 public:
  void send(sync_device::DeviceNotification notification) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(notification));
  }
  std::vector<sync_device::DeviceNotification> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }
  template <class T>
  std::size_t count() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& sent : sent_) n += std::holds_alternative<T>(sent) ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<sync_device::DeviceNotification> sent_;
};

// Each test gets its own HOME and TMPDIR below a fresh folder, and no XDG folder variables
// (the user folders are their defaults below that HOME); all are put back afterwards.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrane-device-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      remember(name);
      ::unsetenv(name);
    }
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "tmp");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path settings_folder() const {
    return home() / ".config" / "Marrowick" / "Kestrane";
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();

 private:
  void remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kestrane_core_device::testing
