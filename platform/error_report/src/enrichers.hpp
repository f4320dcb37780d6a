// What the client's enrichers read from the running process.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "platform_error_report/client.hpp"
#include "platform_error_report/event.hpp"

namespace platform_error_report::detail {

// The calling thread's stack as raw addresses, outermost call first; `skip` innermost
// frames (the client's own) are left out.
StackTrace capture_stacktrace(int skip);

// Fills function, package, symbol and image addresses of frames that have none.
void symbolize(StackTrace& trace);

std::vector<DebugImage> loaded_images();

nlohmann::json process_contexts(const ContextOptions& options);

// The kernel's id of the calling thread.
std::uint64_t current_thread_id() noexcept;

}  // namespace platform_error_report::detail
