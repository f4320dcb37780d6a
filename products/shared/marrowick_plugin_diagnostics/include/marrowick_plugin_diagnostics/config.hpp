// The build's diagnostics constants.
#pragma once

#include <string>
#include <string_view>

namespace marrowick_plugin_diagnostics {

struct DiagnosticsConfig {
  std::string product_name = "Kestrane";  // leading word of the client's log lines
  std::string product_id = "kestrane";    // "product" tag, first fingerprint entry
  std::string release_name = "kestrane";
  std::string plugin_version = "1.1.1";
  std::string endpoint;                    // the DSN; never logged or stored
  std::string kill_switch_variable = "KESTRANE_SENTRY";
  std::string session_id_prefix = "KS";
  std::string page_diagnostic_command = "kestrane.page_diagnostic";
  // The web UI's built scripts as the embedded archive names them, one per line: the only
  // file names a front-end error report may carry besides "index.html".
  std::string known_asset_names;
  bool beta = false;

  // This build's values, with the endpoint the build was configured with (empty by default,
  // which keeps reporting off).
  static DiagnosticsConfig build();
};

}  // namespace marrowick_plugin_diagnostics
