// The scripts injected into every page before its own: the bridge globals
// `window.__ZEV_INTERNALS__` (callback registry), `window.Channel` with the channel data
// fetch, and `window.invoke` (only when the web view has a command registry).
#pragma once

#include <string>
#include <string_view>

namespace zev {

extern const std::string_view kBootstrapScript;
extern const std::string_view kChannelScript;
extern const std::string_view kInvokeScript;

// The scripts joined by single line feeds; the invoke script only `with_invoke`.
std::string get_initialization_scripts(bool with_invoke);

}  // namespace zev
