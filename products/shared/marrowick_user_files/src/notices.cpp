/*
 * Passes notices to the current listeners, or holds them until one subscribes. A single registry
 * behind a mutex is shared by publishers, subscribers and subscription destructors. Listeners run
 * after the mutex is released, so a listener may itself publish or subscribe without a deadlock.
 */
#include "marrowick_user_files/notices.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace marrowick_user_files {
namespace {

using Listener = std::function<void(const UserFileNotice&)>;

struct Registry {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  // Shared pointers let a publisher go on using a listener that is unsubscribed meanwhile.
  std::map<std::uint64_t, std::shared_ptr<Listener>> listeners;
  std::vector<UserFileNotice> held;  // oldest first
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: notices may come while the process ends
  return *instance;
}

}  // namespace

UserFileNotice moved_aside_notice(std::string_view what, const std::filesystem::path& aside) {
  return {"user_file.moved_aside", fmt::format("{} could not be read and was moved aside: {}", what, aside.string())};
}

UserFileNotice unreadable_notice(std::string_view what, const std::filesystem::path& path, std::string_view error) {
  return {"user_file.unreadable", fmt::format("{} cannot be read: {}: {}", what, path.string(), error)};
}

void publish_user_file_notice(UserFileNotice notice) {
  auto& r = registry();
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(r.mutex);
    if (r.listeners.empty()) {
      // Code and message must both match for a notice to count as a duplicate.
      if (std::find(r.held.begin(), r.held.end(), notice) == r.held.end()) {
        // At 16 held notices the oldest makes room for the new one.
        if (r.held.size() >= kMaxHeldNotices) r.held.erase(r.held.begin());
        r.held.push_back(std::move(notice));
      }
      return;
    }
    for (const auto& [id, listener] : r.listeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) (*listener)(notice);
}

UserFileNoticeSubscription subscribe_user_file_notices(std::function<void(const UserFileNotice&)> listener) {
  auto& r = registry();
  auto shared = std::make_shared<Listener>(std::move(listener));
  std::vector<UserFileNotice> held;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(r.mutex);
    id = r.next_id++;
    r.listeners.emplace(id, shared);
    // Taken in the same locked step as the registration, so each held notice goes to one
    // subscriber only.
    held.swap(r.held);
  }
  for (const auto& notice : held) (*shared)(notice);
  return UserFileNoticeSubscription(id);
}

UserFileNoticeSubscription& UserFileNoticeSubscription::operator=(UserFileNoticeSubscription&& other) noexcept {
  if (this != &other) {
    // Takes over the former id and unregisters it when the block ends.
    UserFileNoticeSubscription old(id_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

UserFileNoticeSubscription::~UserFileNoticeSubscription() {
  // 0 marks an empty or moved-from subscription; ids start at 1.
  if (id_ == 0) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.listeners.erase(id_);
}

std::vector<UserFileNotice> held_user_file_notices() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.held;
}

void clear_held_user_file_notices_for_testing() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.held.clear();
}

}  // namespace marrowick_user_files
