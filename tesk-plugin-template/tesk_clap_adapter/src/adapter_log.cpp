/*
 * Keeps the process-wide log observer in one atomic pointer, and turns a panic reported from a
 * CLAP callback into an error line on the real-time ring, since such a callback may run on the
 * audio thread.
 */
#include "adapter_log.hpp"

#include "tesk_clap_adapter/boundary.hpp"

namespace tesk_clap_adapter {
namespace detail {
namespace {
std::atomic<LogObserver> g_observer{nullptr};
}  // namespace

void set_log_observer(LogObserver observer) noexcept { g_observer.store(observer, std::memory_order_release); }
LogObserver log_observer() noexcept { return g_observer.load(std::memory_order_acquire); }

}  // namespace detail

void report_callback_panic(const char* what) noexcept {
  if (what != nullptr) {
    detail::ring_log(tesk_log::Level::Error, kFfiTarget, "panic in CLAP callback: {}", what);
  } else {
    detail::ring_log(tesk_log::Level::Error, kFfiTarget, "panic in CLAP callback");
  }
}

}  // namespace tesk_clap_adapter
