#include "marrowick_plugin_diagnostics/config.hpp"

#ifndef MARROWICK_DIAGNOSTICS_ENDPOINT
#define MARROWICK_DIAGNOSTICS_ENDPOINT ""
#endif

namespace marrowick_plugin_diagnostics {

DiagnosticsConfig DiagnosticsConfig::build() {
  DiagnosticsConfig config;
  config.endpoint = MARROWICK_DIAGNOSTICS_ENDPOINT;
  return config;
}

}  // namespace marrowick_plugin_diagnostics
