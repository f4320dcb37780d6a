// The editor's web page, built from frontend/ and carried inside the plug-in library.
//
// One ZIP archive holds the start page, its script, stylesheet, fonts and logo (served to
// the web view over the "zev-plugin" scheme) and the user guide under help/. The guide's
// files are stored uncompressed, so the guide the plug-in writes out for the browser reads
// them in place:
//
//     std::span<const std::uint8_t> zip = kestrane_web_ui::kestrane_web_ui_archive();
//     marrowick_help_document::EmbeddedHelpDocument guide{"Kestrane", kestrane_web_ui::help_files()};
//
// Both views refer to data of static storage duration; nothing is read from disk.
#pragma once

#include <cstdint>
#include <span>

#include "marrowick_help_document/help_document.hpp"

namespace kestrane_web_ui {

// The whole archive (sorted entries, fixed dates): index.html, assets/..., help/....
std::span<const std::uint8_t> kestrane_web_ui_archive() noexcept;

// The guide's sixteen files (paths relative to help/), in the guide's order: assets/help.css,
// assets/help.js, the six language pages, the controls diagram and the seven fonts.
std::span<const marrowick_help_document::EmbeddedFile> help_files() noexcept;

}  // namespace kestrane_web_ui
