/*
 * Switches a test to private home and temporary folders and undoes this later. Each ScopedEnv
 * saves its variable on construction, so it must exist before the new value is set. TempHome holds
 * these objects beside the folder path, and leave() drops them all.
 */
#include "kalvor_test_support/temp_home.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include <gtest/gtest.h>

namespace kalvor_test_support {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
  // An unset variable leaves saved_ empty, while one set to "" is saved and comes back as "".
  if (const char* value = std::getenv(name_.c_str())) saved_ = value;
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void ScopedEnv::set(const std::string& value) const { ::setenv(name_.c_str(), value.c_str(), 1); }

void ScopedEnv::unset() const { ::unsetenv(name_.c_str()); }

TempHome::~TempHome() { leave(); }

void TempHome::enter(std::string_view prefix) {
  // This is worked out before TMPDIR changes, so the new folder lies in the caller's temporary
  // folder.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
  root_ = pattern;
  fs::create_directories(home());
  fs::create_directories(tmp());
  home_env_.emplace("HOME");
  tmpdir_env_.emplace("TMPDIR");
  home_env_->set(home().string());
  tmpdir_env_->set(tmp().string());
  // The user folders then are their defaults below HOME, whatever the caller's session set.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    xdg_env_.emplace_back(std::make_unique<ScopedEnv>(name))->unset();
  }
}

void TempHome::leave() {
  // The variables are restored before the folder they name is removed; a second call finds
  // everything empty and does nothing.
  home_env_.reset();
  tmpdir_env_.reset();
  xdg_env_.clear();
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    root_.clear();
  }
}

}  // namespace kalvor_test_support
