#include "marrowick_user_files/notices.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace marrowick_user_files {
namespace {

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_held_user_file_notices_for_testing(); }
  void TearDown() override { clear_held_user_file_notices_for_testing(); }
};

// A file moved aside while no editor is open (a host loading a project) is told to the next
// editor that opens; while editors are open, each one hears of it at once.
TEST_F(NoticesTest, HeldUntilAnEditorListensThenDeliveredToEveryOpenOne) {
  const auto moved = moved_aside_notice("Kestrane settings file", "/c/settings.json.corrupted-1");
  EXPECT_EQ(moved.message, "Kestrane settings file could not be read and was moved aside: /c/settings.json.corrupted-1");
  const auto unreadable = unreadable_notice("Kestrane user preset file", "/c/user_presets.json", "Permission denied");
  EXPECT_EQ(unreadable.message, "Kestrane user preset file cannot be read: /c/user_presets.json: Permission denied");

  publish_user_file_notice(moved);
  publish_user_file_notice(unreadable);
  publish_user_file_notice(unreadable);  // every load meets the unreadable file again: held once
  EXPECT_EQ(held_user_file_notices(), (std::vector<UserFileNotice>{moved, unreadable}));

  std::vector<std::string> first, second;
  {
    auto one = subscribe_user_file_notices([&](const UserFileNotice& n) { first.push_back(n.code); });
    EXPECT_EQ(first, (std::vector<std::string>{"user_file.moved_aside", "user_file.unreadable"}));
    EXPECT_TRUE(held_user_file_notices().empty()) << "told once, to the editor that opened";
    auto two = subscribe_user_file_notices([&](const UserFileNotice& n) { second.push_back(n.code); });
    EXPECT_TRUE(second.empty());
    publish_user_file_notice(moved);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(second, std::vector<std::string>{"user_file.moved_aside"});
    EXPECT_TRUE(held_user_file_notices().empty());
  }
  // Both editors closed: held again, the oldest dropped beyond the limit.
  for (std::size_t i = 0; i < kMaxHeldNotices + 2; ++i) {
    publish_user_file_notice(moved_aside_notice("Kestrane settings file", fmt::format("/c/{}", i)));
  }
  const auto held = held_user_file_notices();
  ASSERT_EQ(held.size(), kMaxHeldNotices);
  EXPECT_EQ(held.front().message, "Kestrane settings file could not be read and was moved aside: /c/2");
  EXPECT_EQ(first.size(), 3u);
}

}  // namespace
}  // namespace marrowick_user_files
