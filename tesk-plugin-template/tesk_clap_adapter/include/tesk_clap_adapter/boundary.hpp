// The one boundary that every host-callable function runs its body inside.
//
// Nothing unwinds into the host: an unexpected failure is caught, written to the real-time
// log ring as "panic in CLAP callback: {}" (target "tesk_clap_adapter::abi::ffi") and the
// callback answers its failure value:
//
//     static bool clap_init(const clap_plugin_t* plugin) noexcept {
//       return ffi_boundary(false, [&] { return init_body(plugin); });
//     }
//
// Guards held by the body are released by their destructors on the way out.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tesk_clap_adapter {

// Writes the boundary's line; `what` is null when the failure carries no text.
void report_callback_panic(const char* what) noexcept;

template <class R, class Body>
R ffi_boundary(R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    report_callback_panic(error.what());
  } catch (...) {
    report_callback_panic(nullptr);
  }
  return failure;
}

template <class Body>
void ffi_boundary_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& error) {
    report_callback_panic(error.what());
  } catch (...) {
    report_callback_panic(nullptr);
  }
}

}  // namespace tesk_clap_adapter
