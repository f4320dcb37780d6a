/*
 * These tests check what the program learns about its system: its own path, the OS version, and
 * the OS and processor names. Links and release files are made in a scratch folder and passed in
 * by path, so most results do not depend on the machine. The parser is tested on plain text first,
 * then through `os_version`, which adds the file handling.
 */
#include "platform_os/system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace platform_os {
namespace {

namespace fs = std::filesystem;

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/platform_os_system_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  fs::path dir_;
};

using ReadLinkTest = ScratchDir;

TEST_F(ReadLinkTest, TargetsLongerThanTheBufferAreReadAgainWhole) {
  // The target is 5 + 300 + 17 = 322 characters long and does not exist; a symbolic link can be
  // made and read all the same.
  const std::string target = "/opt/" + std::string(300, 'x') + "/Host Application";
  const fs::path link = dir_ / "exe";
  fs::create_symlink(target, link);
  // `readlink` does not report a cut result, so a completely filled buffer may hold only part of
  // the target. Capacity 322 is filled exactly and 323 leaves one byte spare; 0 must still lead to
  // the whole text.
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{8}, target.size(),
                                     target.size() + 1, default_link_buffer}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(read_link(link.string(), capacity), target);
  }
  EXPECT_EQ(executable_path(link.string()), target);
  EXPECT_EQ(executable_path((dir_ / "missing").string()), "");
  // A regular file cannot be read as a link, and that gives the same empty string as a missing
  // path.
  EXPECT_EQ(executable_path(write("plain", "not a link").string()), "");
}

TEST(ExecutablePath, IsTheRunningTestProgram) {
  const std::string path = executable_path();
  EXPECT_EQ(path, fs::read_symlink("/proc/self/exe").string());
  // Holds only while the test binary's name ends in `_tests`.
  EXPECT_TRUE(path.ends_with("_tests"));
}

TEST(OsRelease, VersionIdIsReadFromGoodTextAndRefusedFromMalformedText) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> version;
  };
  // In the row `escapes` the file text is `"1\"2\\3\$4"`, where each backslash yields the
  // character after it: `1"2\3$4`. The last assignment decides even when it is malformed, so an
  // earlier good value is not used instead.
  const Case cases[] = {
      {"debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                 "VERSION=\"12 (bookworm)\"\nID=debian\n",
       "12"},
      {"bare", "ID=fedora\nVERSION_ID=40\n", "40"},
      {"single quoted", "VERSION_ID='22.04'", "22.04"},
      {"crlf and indent", "# comment\r\n  VERSION_ID=\"3.19.1\"\r\n", "3.19.1"},
      {"escapes", "VERSION_ID=\"1\\\"2\\\\3\\$4\"", "1\"2\\3$4"},
      {"last one wins", "VERSION_ID=1\nVERSION_ID=2\n", "2"},
      {"later malformed wins", "VERSION_ID=1\nVERSION_ID=\"2\n", std::nullopt},
      {"missing", "NAME=Arch\nID=arch\nBUILD_ID=rolling\n", std::nullopt},
      {"empty text", "", std::nullopt},
      {"empty value", "VERSION_ID=\n", std::nullopt},
      {"empty quotes", "VERSION_ID=\"\"\n", std::nullopt},
      {"unclosed quote", "VERSION_ID=\"12\n", std::nullopt},
      {"text after quote", "VERSION_ID=\"12\"x\n", std::nullopt},
      {"space in bare value", "VERSION_ID=12 beta\n", std::nullopt},
      {"lower-case key", "version_id=12\n", std::nullopt},
      {"longer key", "XVERSION_ID=12\n", std::nullopt},
      {"space before equals", "VERSION_ID =12\n", std::nullopt},
      {"commented out", "#VERSION_ID=12\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_os_release_version(c.text), c.version);
  }
}

using OsVersionFile = ScratchDir;

TEST_F(OsVersionFile, ReadsTheFileAndGivesNothingWhenItIsMissingOrOversized) {
  EXPECT_EQ(os_version(write("os-release", "ID=debian\nVERSION_ID=\"12\"\n").string()), "12");
  EXPECT_EQ(os_version((dir_ / "missing").string()), std::nullopt);
  EXPECT_EQ(os_version(dir_.string()), std::nullopt);
  // The first line alone would give version 1 and the rest is one long comment, so only the size,
  // a little over 70 KiB, can be the reason for the refusal.
  EXPECT_EQ(os_version(write("huge", "VERSION_ID=1\n" + std::string(70 * 1024, '#')).string()), std::nullopt);
}

// Fixed values, so this test passes only for builds on x86_64 Linux.
TEST(SystemNames, AreTheLinuxBuildsOwn) {
  EXPECT_EQ(os_name(), "linux");
  EXPECT_EQ(arch_name(), "x86_64");
}

}  // namespace
}  // namespace platform_os
