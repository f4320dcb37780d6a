/*
 * Builds a ZIP in a libzip memory buffer and returns its bytes, so tests need no file on disk. The
 * archive is written by zip_close, so the bytes are read back only after that succeeds.
 */
#include "support/zip_archive.hpp"

#include <zip.h>

namespace tesk_zev_gui::testing {

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Closing or discarding the archive releases one reference to the buffer; this extra one keeps
  // it readable until the final free.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return {};
  }
  for (const auto& [name, bytes] : entries) {
    // The bytes are borrowed, not copied, so entries must stay alive until zip_close.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  std::string bytes;
  if (zip_close(archive) == 0) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
      bytes.resize(static_cast<std::size_t>(stat.size));
      zip_source_read(buffer, bytes.data(), bytes.size());
      zip_source_close(buffer);
    }
  } else {
    // A failed zip_close leaves the archive open, so it has to be discarded.
    zip_discard(archive);
  }
  zip_source_free(buffer);
  return bytes;
}

}  // namespace tesk_zev_gui::testing
