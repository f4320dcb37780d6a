/*
 * Lists the scripts that lie directly in the assets/ folder of a zip archive held in memory, as
 * file names without the folder, separated by newlines in archive order. An archive that is empty
 * or can't be opened gives an empty string, the same as one without scripts.
 */
#include "kestrane_plugin/web_ui_assets.hpp"

#include <memory>
#include <string_view>

#include <zip.h>

namespace kestrane_plugin {

std::string web_ui_script_names(std::span<const std::uint8_t> archive) {
  if (archive.empty()) return {};
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: the bytes stay the caller's and must last until the
  // archive is discarded.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) return {};
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (zip == nullptr) {
    // libzip takes over the source only when the open succeeds, so after a failure it has to be
    // freed here.
    zip_source_free(source);
    return {};
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> owned(zip, [](zip_t* z) { zip_discard(z); });
  constexpr std::string_view kFolder = "assets/";
  std::string names;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    if (!name.starts_with(kFolder) || !name.ends_with(".js")) continue;
    const auto file = name.substr(kFolder.size());
    // Keeps "assets/index.js" as "index.js" but leaves out "assets/lib/a.js", which lies in a
    // subfolder.
    if (file.find('/') != std::string_view::npos || file.empty()) continue;
    if (!names.empty()) names += '\n';
    names += file;
  }
  return names;
}

}  // namespace kestrane_plugin
