// Shared helpers of the support-file tests: a private HOME, TMPDIR and report folder per
// test, and small file utilities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kalvor_test_support/files.hpp"
#include "kalvor_test_support/temp_home.hpp"

namespace marrowick_support_file::testing {

using kalvor_test_support::read_file;
void write_file(const std::filesystem::path& path, std::string_view text);
void write_sized(const std::filesystem::path& path, std::uint64_t size, char fill = 'x');
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);

class SupportFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path reports_;  // what KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR names (unset by default)

  void use_report_override() const;

 private:
  kalvor_test_support::TempHome temp_;
  std::optional<kalvor_test_support::ScopedEnv> override_env_, tz_env_;
};

inline constexpr const char* kOverrideVariable = "KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR";

}  // namespace marrowick_support_file::testing
