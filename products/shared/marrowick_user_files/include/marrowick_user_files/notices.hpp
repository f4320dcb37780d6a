// Notices about the user's files for the editor's page: a settings or preset file that was moved
// aside, or that cannot be read. They are published where the file work happens (worker threads,
// the host's thread while an instance is made) and reach every editor open at that moment; when
// none is open they are held (each text once, at most kMaxHeldNotices) for the next editor that
// opens, so a file moved aside while a host loads a project is still reported.
//
//     auto subscription = marrowick_user_files::subscribe_user_file_notices(
//         [hub](const UserFileNotice& notice) { hub->report_backend_error(notice.code, notice.message); });
//     marrowick_user_files::publish_user_file_notice(
//         marrowick_user_files::moved_aside_notice("Kestrane settings file", aside));
//
// The texts are English and name the file; the page shows them in its own language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowick_user_files {

inline constexpr std::size_t kMaxHeldNotices = 16;

struct UserFileNotice {
  std::string code;     // "user_file.moved_aside", "user_file.unreadable"
  std::string message;  // what the log says too

  bool operator==(const UserFileNotice&) const = default;
};

// "<what> could not be read and was moved aside: <aside>"
UserFileNotice moved_aside_notice(std::string_view what, const std::filesystem::path& aside);
// "<what> cannot be read: <path>: <error>"
UserFileNotice unreadable_notice(std::string_view what, const std::filesystem::path& path, std::string_view error);

void publish_user_file_notice(UserFileNotice notice);

// Receives every notice published while it lives (on the publishing thread), and first the held
// ones. Destroying it (on any thread) ends the subscription.
class UserFileNoticeSubscription {
 public:
  UserFileNoticeSubscription() = default;
  explicit UserFileNoticeSubscription(std::uint64_t id) : id_(id) {}
  UserFileNoticeSubscription(UserFileNoticeSubscription&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  UserFileNoticeSubscription& operator=(UserFileNoticeSubscription&& other) noexcept;
  UserFileNoticeSubscription(const UserFileNoticeSubscription&) = delete;
  UserFileNoticeSubscription& operator=(const UserFileNoticeSubscription&) = delete;
  ~UserFileNoticeSubscription();

 private:
  std::uint64_t id_ = 0;
};

UserFileNoticeSubscription subscribe_user_file_notices(std::function<void(const UserFileNotice&)> listener);

// Tests: the notices held for the next editor, and dropping them.
std::vector<UserFileNotice> held_user_file_notices();
void clear_held_user_file_notices_for_testing();

}  // namespace marrowick_user_files
