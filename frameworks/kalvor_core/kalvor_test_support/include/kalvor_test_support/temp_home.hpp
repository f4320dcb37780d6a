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
#include <optional>
#include <string>
#include <string_view>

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
// pointed at them while the test runs.
class TempHome {
 public:
  TempHome() = default;
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // Makes the folder and switches HOME and TMPDIR; a failure is a fatal test failure.
  void enter(std::string_view prefix);
  // Restores HOME and TMPDIR and removes the folder; the destructor does it too.
  void leave();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }

 private:
  std::filesystem::path root_;
  std::optional<ScopedEnv> home_env_;
  std::optional<ScopedEnv> tmpdir_env_;
};

}  // namespace kalvor_test_support
