/*
 * Replaces getaddrinfo so that one host name blocks until a test lets it go, while counters under
 * a mutex show the test how far such lookups have come.
 */
#include "support/stalling_resolver.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace platform_error_report_test {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
// Stays true once set, so later lookups of the stalling host no longer wait.
bool g_released = false;
int g_started = 0;
int g_ended = 0;

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

void release_stalled_lookups() {
  std::lock_guard lock(g_mutex);
  g_released = true;
  g_changed.notify_all();
}

bool wait_for_stalled_lookup_start(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, limit, [] { return g_started > 0; });
}

bool wait_for_stalled_lookup_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_mutex);
  // With two lookups started and one ended, this keeps waiting.
  return g_changed.wait_for(lock, limit, [] { return g_ended > 0 && g_ended == g_started; });
}

}  // namespace platform_error_report_test

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                 const addrinfo* hints, addrinfo** result) {
  using namespace platform_error_report_test;
  if (node != nullptr && std::strcmp(node, stalling_host) == 0) {
    std::unique_lock lock(g_mutex);
    ++g_started;
    g_changed.notify_all();
    // Waiting gives up the mutex, so the test can release the lookup meanwhile.
    g_changed.wait_for(lock, std::chrono::seconds(5), [] { return g_released; });
    ++g_ended;
    g_changed.notify_all();
    return EAI_NONAME;
  }
  // RTLD_NEXT skips this definition; calling getaddrinfo by name would recurse.
  static const auto next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(node, service, hints, result);
}
