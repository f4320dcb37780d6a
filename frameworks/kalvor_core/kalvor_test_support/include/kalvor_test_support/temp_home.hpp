// Gives a test its own HOME and TMPDIR below a fresh folder, and puts the environment back
// afterwards.
//
//   class MyTest : public ::testing::Test {
//    protected:
//     void SetUp() override { ASSERT_NO_FATAL_FAILURE(home_.enter("my_module")); }
//     kalvor_test_support::TempHome home_;
//   };
//   // home_.root() / "home" is HOME, home_.root() / "tmp" is TMPDIR.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvor_test_support {

// Remembers one environment variable when made and restores it (or unsets it) when
// destroyed.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::string name);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& value) const;
  void unset() const;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A fresh folder `<temp>/<prefix>_XXXXXX` holding `home` and `tmp`, with HOME and TMPDIR
// pointed at them while the test runs, and XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_CACHE_HOME
// unset, so that the user folders are their defaults below that HOME.
class TempHome {
 public:
  TempHome() = default;
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // Makes the folder and switches the environment; a failure is a fatal test failure.
  void enter(std::string_view prefix);
  // Restores the environment and removes the folder; the destructor does it too.
  void leave();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }

 private:
  std::filesystem::path root_;
  std::optional<ScopedEnv> home_env_;
  std::optional<ScopedEnv> tmpdir_env_;
  std::vector<std::unique_ptr<ScopedEnv>> xdg_env_;
};

}  // namespace kalvor_test_support
