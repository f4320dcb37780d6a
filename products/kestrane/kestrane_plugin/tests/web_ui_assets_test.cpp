/*
 * Builds small zip archives in memory and checks which script names web_ui_script_names finds in
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zip.h>

#include "kestrane_plugin/web_ui_assets.hpp"

namespace kestrane_plugin {
namespace {

std::vector<std::uint8_t> make_zip(const std::vector<std::string>& names) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the buffer; this extra one keeps the written
  // bytes readable afterwards, until zip_source_free.
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  static const char kBody[] = "x";
  for (const auto& name : names) {
    // The body is not copied, and libzip reads it only at zip_close, so it must live until then;
    // being static, it does.
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, kBody, 1, 0), ZIP_FL_ENC_UTF_8);
  }
  zip_close(zip);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const auto size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

TEST(WebUiAssetsTest, TheScriptsDirectlyUnderAssetsAreTheKnownNames) {
  const auto archive = make_zip({"assets/core-9f8e.js", "assets/index-1a2b.css", "assets/index-1a2b.js",
                                 "assets/fonts/x.js", "assets/notices-77.js", "help/assets/help.js", "index.html"});
  // Three of seven entries qualify: the stylesheet, the script in a subfolder, the one under
  // help/assets and the start page drop out. No newline follows the last name.
  EXPECT_EQ(web_ui_script_names(archive), "core-9f8e.js\nindex-1a2b.js\nnotices-77.js");
  const std::uint8_t junk[] = {'P', 'K', 0};
  // Unreadable or empty input gives an empty list, not an error.
  EXPECT_EQ(web_ui_script_names(junk), "");
  EXPECT_EQ(web_ui_script_names({}), "");
}

}  // namespace
}  // namespace kestrane_plugin
