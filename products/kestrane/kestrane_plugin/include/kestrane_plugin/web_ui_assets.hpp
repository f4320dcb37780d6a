// What the product reads from its embedded web UI archive at start: the names of the page's
// built scripts, the only file names (besides "index.html") that a front-end error report
// may carry out of the process.
//
//     client.set_known_asset_names(web_ui_script_names(archive));   // "core-1a2b.js\nindex-3c4d.js\n..."
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrane_plugin {

// The file names of the scripts directly under "assets/" in the archive, in the archive's
// order, one per line; empty when the archive cannot be read.
std::string web_ui_script_names(std::span<const std::uint8_t> archive);

}  // namespace kestrane_plugin
