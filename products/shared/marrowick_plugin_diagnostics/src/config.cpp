/*
 * Fills the endpoint and known asset names from two build-time macros, each an empty string unless
 * the build defines it; other fields keep their defaults.
 */
#include "marrowick_plugin_diagnostics/config.hpp"

#ifndef MARROWICK_DIAGNOSTICS_ENDPOINT
#define MARROWICK_DIAGNOSTICS_ENDPOINT ""
#endif
#ifndef MARROWICK_KNOWN_ASSET_NAMES
#define MARROWICK_KNOWN_ASSET_NAMES ""
#endif

namespace marrowick_plugin_diagnostics {

DiagnosticsConfig DiagnosticsConfig::build() {
  DiagnosticsConfig config;
  config.endpoint = MARROWICK_DIAGNOSTICS_ENDPOINT;
  config.known_asset_names = MARROWICK_KNOWN_ASSET_NAMES;
  return config;
}

}  // namespace marrowick_plugin_diagnostics
