// What the thread that watches a web view's helper waits with, exposed for tests that make
// the wait fail (not part of the wrapper's interface).
#pragma once

#include <poll.h>

#include <atomic>

namespace zev_qel::detail {

using PollFunction = int (*)(pollfd*, nfds_t, int);
// ::poll, unless a test put another in its place.
extern std::atomic<PollFunction> helper_watch_poll;

}  // namespace zev_qel::detail
