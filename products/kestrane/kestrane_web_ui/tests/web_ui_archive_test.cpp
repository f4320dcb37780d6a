/*
 * Checks the embedded archive against the archive file on disk, the built start page and the
 * guide's file table. A small reader walks the ZIP's central directory into a list of entries, and
 * the tests look up names in that list. Stored entries are compared in place, through the data
 * offset the reader works out; the compressed start page is read from the built folder instead. A
 * missing end record gives an empty list, so lookups in it find nothing and the tests fail. The
 * tests share no state: each reads the archive again.
 */
#include "kestrane_web_ui/web_ui.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane_web_ui {
namespace {

// A reader of just enough ZIP to check the archive: the central directory's entries and where
// each entry's data starts.
struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t compressed = 0;
  std::uint32_t size = 0;
  // Start of the entry's local header, counted from the archive's first byte.
  std::uint32_t local_offset = 0;
  // Not a field of the ZIP format: read_zip works it out from the local header, whose length
  // varies.
  std::uint32_t data_offset = 0;
};

// Little-endian, built from the highest byte down: the bytes 50 4b 05 06 give 0x06054b50. The
// caller keeps at + 3 inside the span, as operator[] does not check.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::uint32_t{bytes[at + i]};
  return value;
}

// The bytes become int before the shift, so the high one is not lost: 2c 01 gives 0x012c, or 300.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Goes from the end record to the central directory and from there to each local header. A wrong
// header signature is recorded as a test failure but does not stop the walk.
std::vector<ZipEntry> read_zip(std::span<const std::uint8_t> zip) {
  std::vector<ZipEntry> entries;
  // The end record takes 22 bytes without a comment. This check also keeps the subtraction below
  // from wrapping round.
  if (zip.size() < 22) return entries;
  // Looking at a fixed place relies on the archive having no trailing comment, which would move
  // the record forward.
  const std::size_t end = zip.size() - 22;
  if (read_u32(zip, end) != 0x06054b50) return entries;
  const std::uint16_t count = read_u16(zip, end + 10);
  std::size_t at = read_u32(zip, end + 16);
  for (std::uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(read_u32(zip, at), 0x02014b50u);
    ZipEntry entry;
    entry.method = read_u16(zip, at + 10);
    entry.time = read_u16(zip, at + 12);
    entry.date = read_u16(zip, at + 14);
    entry.compressed = read_u32(zip, at + 20);
    entry.size = read_u32(zip, at + 24);
    const std::uint16_t name_length = read_u16(zip, at + 28);
    const std::uint16_t extra = read_u16(zip, at + 30);
    const std::uint16_t comment = read_u16(zip, at + 32);
    entry.local_offset = read_u32(zip, at + 42);
    entry.name.assign(reinterpret_cast<const char*>(zip.data() + at + 46), name_length);
    const std::size_t local = entry.local_offset;
    EXPECT_EQ(read_u32(zip, local), 0x04034b50u) << entry.name;
    // The lengths come from the local header because its extra field may differ from the
    // directory's. With a header at 0, the name index.html (10 bytes) and no extra field, the data
    // starts at 30 + 10 + 0 = 40.
    entry.data_offset = static_cast<std::uint32_t>(local + 30 + read_u16(zip, local + 26) + read_u16(zip, local + 28));
    entries.push_back(entry);
    // Name, extra field and comment follow the 46 fixed bytes; leaving one out would make the next
    // read start inside this record.
    at += 46 + name_length + extra + comment;
  }
  return entries;
}

// Meant for entries with method 0, where the uncompressed size is also the number of bytes in the
// archive. The view borrows from the archive.
std::string_view stored_text(std::span<const std::uint8_t> zip, const ZipEntry& entry) {
  return {reinterpret_cast<const char*>(zip.data() + entry.data_offset), entry.size};
}

// Counts matches that do not overlap. The needle must not be empty, or the search would never move
// on.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The entry named `prefix` + a content hash (letters, digits, '-', '_') + `suffix`, or, without
// a suffix, exactly `prefix`.
const ZipEntry* find(const std::vector<ZipEntry>& entries, std::string_view prefix, std::string_view suffix = {}) {
  auto named = [&](const ZipEntry& e) {
    if (suffix.empty()) return e.name == prefix;
    // The strict length test demands at least one hash character and keeps prefix and suffix from
    // overlapping.
    if (!e.name.starts_with(prefix) || !e.name.ends_with(suffix) || e.name.size() <= prefix.size() + suffix.size()) return false;
    const std::string_view hash = std::string_view(e.name).substr(prefix.size(), e.name.size() - prefix.size() - suffix.size());
    // For assets/index-Ab_1.js this checks "Ab_1". A dot is refused, so a name with a further
    // extension in the middle does not match. The cast is needed because isalnum is undefined for
    // negative values.
    return std::all_of(hash.begin(), hash.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
  };
  auto it = std::find_if(entries.begin(), entries.end(), named);
  // The pointer leads into the caller's vector and holds while that vector is unchanged.
  return it == entries.end() ? nullptr : &*it;
}

TEST(WebUiArchive, IsTheBuiltArchiveWithSortedEntriesAndFixedDates) {
  const auto zip = kestrane_web_ui_archive();
  std::ifstream file(KESTRANE_WEB_UI_ARCHIVE_PATH, std::ios::binary);
  const std::vector<char> built((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Must stop the test on a difference, since memcmp below reads built.size() bytes from both. A
  // file that cannot be opened reads as empty and fails here too.
  ASSERT_EQ(zip.size(), built.size());
  EXPECT_EQ(std::memcmp(zip.data(), built.data(), built.size()), 0);

  const auto entries = read_zip(zip);
  // Without this, an archive that could not be read would pass the loop below with nothing
  // checked.
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  for (const auto& entry : entries) {
    // The day is in the low five bits and the month above it, so January 1 is 32 + 1 = 33; the
    // year counts from 1980 and adds 0.
    EXPECT_EQ(entry.date, (1 << 5) | 1) << entry.name;  // 1980-01-01
    EXPECT_EQ(entry.time, 0) << entry.name;
    EXPECT_TRUE(entry.method == 0 || entry.method == 8) << entry.name;
  }
}

TEST(WebUiArchive, HoldsThePageItsAssetsAndTheGuide) {
  const auto entries = read_zip(kestrane_web_ui_archive());
  // Prefix and suffix for find; the empty suffix of index.html asks for the exact name.
  std::vector<std::pair<std::string, std::string>> required = {
      {"index.html", ""}, {"assets/index-", ".js"}, {"assets/index-", ".css"}, {"assets/core-", ".js"},
      {"assets/licenses-", ".js"}, {"assets/marrowick_logo_and_name_white-", ".png"}, {"assets/kestrane_mark-", ".svg"}};
  for (const char* font : {"inter-latin-400", "inter-latin-600", "inter-latin-700", "noto-sans-jp-japanese-400",
                           "noto-sans-jp-japanese-500", "noto-sans-jp-japanese-600", "noto-sans-jp-japanese-700"}) {
    required.emplace_back(std::string("assets/") + font + "-normal-", ".woff2");
    required.emplace_back(std::string("assets/") + font + "-normal-", ".woff");
  }
  // Simplified Chinese glyphs Noto Sans JP lacks, regular and semibold, as woff2 only.
  for (const char* font : {"noto-sans-sc-chinese-simplified-400", "noto-sans-sc-chinese-simplified-600"}) {
    required.emplace_back(std::string("assets/") + font + "-normal-", ".woff2");
  }
  for (const auto& [prefix, suffix] : required) EXPECT_NE(find(entries, prefix, suffix), nullptr) << prefix << "*" << suffix;
  // Three Inter and four Noto Sans JP weights as woff2 and woff, two Noto Sans SC weights as woff2.
  const auto fonts = std::count_if(entries.begin(), entries.end(), [](const ZipEntry& e) {
    return e.name.starts_with("assets/") && (e.name.ends_with(".woff") || e.name.ends_with(".woff2"));
  });
  // Seven fonts in two formats and two in one: 7 * 2 + 2. An exact count also catches a font that
  // was added without being listed above.
  EXPECT_EQ(fonts, 16);
}

TEST(WebUiArchive, StartPageRunsTheDiagnosticsScriptFirst) {
  const auto zip = kestrane_web_ui_archive();
  const auto entries = read_zip(zip);
  const ZipEntry* index = find(entries, "index.html");
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->method, 8);  // compressed: read the page from the built folder instead
  std::ifstream file(KESTRANE_WEB_UI_DIST "/index.html");
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Ties the file on disk to the archive: its length must be the uncompressed size recorded there.
  ASSERT_EQ(page.size(), index->size);
  EXPECT_NE(page.find("<html lang=\"ja\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Kestrane</title>"), std::string::npos);
  const auto diagnostics = page.find("__kestranePageDiagnostics");
  const auto module = page.find("<script type=\"module\"");
  const auto stylesheet = page.find("rel=\"stylesheet\"");
  // npos is the largest value, so a missing marker has to be ruled out before positions are
  // compared.
  ASSERT_NE(diagnostics, std::string::npos);
  ASSERT_NE(module, std::string::npos);
  ASSERT_NE(stylesheet, std::string::npos);
  EXPECT_LT(diagnostics, module);
  EXPECT_NE(page.find("src=\"/assets/index-"), std::string::npos);
  EXPECT_NE(page.find("href=\"/assets/index-"), std::string::npos);
  EXPECT_NE(page.find("<body>\n    <div id=\"root\"></div>\n  </body>"), std::string::npos);
}

TEST(WebUiArchive, GuideFilesAreTheStoredHelpEntriesInTheGuidesOrder) {
  const auto zip = kestrane_web_ui_archive();
  const auto entries = read_zip(zip);
  const auto files = help_files();
  const std::vector<std::string> order = {
      "assets/help.css", "assets/help.js", "de.html", "en.html", "es.html", "fr.html", "ja.html", "zh-Hans.html",
      "assets/kestrane_controls.png", "assets/fonts/inter-latin-400-normal.woff2",
      "assets/fonts/inter-latin-600-normal.woff2", "assets/fonts/inter-latin-700-normal.woff2",
      "assets/fonts/noto-sans-jp-japanese-400-normal.woff2", "assets/fonts/noto-sans-jp-japanese-500-normal.woff2",
      "assets/fonts/noto-sans-jp-japanese-600-normal.woff2", "assets/fonts/noto-sans-jp-japanese-700-normal.woff2",
      "assets/fonts/noto-sans-sc-chinese-simplified-400-normal.woff2",
      "assets/fonts/noto-sans-sc-chinese-simplified-600-normal.woff2"};
  // The loop indexes both lists by the same i, so their lengths must agree first.
  ASSERT_EQ(files.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(files[i].relative_path, order[i]);
    const ZipEntry* entry = find(entries, "help/" + order[i]);
    ASSERT_NE(entry, nullptr) << order[i];
    // The table points straight at the archive's bytes, so a compressed entry would hand the
    // browser deflate data.
    EXPECT_EQ(entry->method, 0) << order[i];
    // Compares the build's recorded offset and size with those the reader found independently.
    EXPECT_EQ(files[i].content, stored_text(zip, *entry)) << order[i];
  }
  for (const char* language : {"en", "ja", "de", "fr", "es", "zh-Hans"}) {
    const auto page = std::find_if(files.begin(), files.end(), [&](auto& f) { return f.relative_path == std::string(language) + ".html"; });
    ASSERT_NE(page, files.end());
    const std::string_view html = page->content;
    EXPECT_NE(html.find(std::string("<html lang=\"") + language + "\">"), std::string_view::npos) << language;
    EXPECT_NE(html.find("href=\"./assets/help.css\""), std::string_view::npos) << language;
    EXPECT_NE(html.find("src=\"./assets/help.js\""), std::string_view::npos) << language;
    EXPECT_NE(html.find("src=\"./assets/kestrane_controls.png\""), std::string_view::npos) << language;
    EXPECT_NE(html.find("<details id=\"faq-oversampling-adaa\">"), std::string_view::npos) << language;
    EXPECT_EQ(std::count(html.begin(), html.end(), '\0'), 0);
    // The anchor is the pages' only id; seven questions in the FAQ.
    EXPECT_EQ(count(html, " id=\""), 1u) << language;
    EXPECT_EQ(count(html, "<summary>"), 7u) << language;
  }
}

}  // namespace
}  // namespace kestrane_web_ui
