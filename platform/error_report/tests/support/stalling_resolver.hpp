// A name lookup that stalls, for transport tests: this test program's own getaddrinfo takes
// the place of the C library's for the whole process (curl's lookup thread included). Names
// other than the stalling one are looked up by the C library.
#pragma once

#include <chrono>

namespace platform_error_report_test {

inline constexpr const char* stalling_host = "stalling-lookup.test";

// A lookup of `stalling_host` waits until `release_stalled_lookups` (or a few seconds), then
// answers that the name is unknown.
void release_stalled_lookups();
// Whether a lookup of `stalling_host` has started / has returned, waiting up to `limit`.
bool wait_for_stalled_lookup_start(std::chrono::milliseconds limit);
bool wait_for_stalled_lookup_end(std::chrono::milliseconds limit);

}  // namespace platform_error_report_test
