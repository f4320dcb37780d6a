// The archive itself, pulled into read-only data at build time, and the guide's file table
// pointing into it.
#include "kestrane_web_ui/web_ui.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#ifndef KESTRANE_WEB_UI_ARCHIVE_PATH
#error "KESTRANE_WEB_UI_ARCHIVE_PATH names the built archive"
#endif

extern "C" {
extern const unsigned char kestrane_web_ui_archive_begin[];
extern const unsigned char kestrane_web_ui_archive_end[];
}

__asm__(
    ".section .rodata.kestrane_web_ui,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl kestrane_web_ui_archive_begin\n"
    ".hidden kestrane_web_ui_archive_begin\n"
    "kestrane_web_ui_archive_begin:\n"
    ".incbin \"" KESTRANE_WEB_UI_ARCHIVE_PATH "\"\n"
    ".globl kestrane_web_ui_archive_end\n"
    ".hidden kestrane_web_ui_archive_end\n"
    "kestrane_web_ui_archive_end:\n"
    ".byte 0\n"
    ".previous\n");

namespace kestrane_web_ui {

namespace {

struct HelpEntry {
  std::string_view path;
  std::uint32_t offset;  // of the stored data inside the archive
  std::uint32_t size;
};

// Part of this object's text, so that a compiler cache never hands out an object that embeds
// an older archive.
[[gnu::used]] constexpr char kArchiveDigest[] =
#include "kestrane_web_ui/archive_digest.inc"
    ;

constexpr HelpEntry kHelpEntries[] = {
#include "kestrane_web_ui/help_files.inc"
};

}  // namespace

std::span<const std::uint8_t> kestrane_web_ui_archive() noexcept {
  return {kestrane_web_ui_archive_begin,
          static_cast<std::size_t>(kestrane_web_ui_archive_end - kestrane_web_ui_archive_begin)};
}

std::span<const marrowick_help_document::EmbeddedFile> help_files() noexcept {
  static const auto files = [] {
    std::array<marrowick_help_document::EmbeddedFile, std::size(kHelpEntries)> table{};
    const char* base = reinterpret_cast<const char*>(kestrane_web_ui_archive_begin);
    for (std::size_t i = 0; i < table.size(); ++i) {
      table[i] = {kHelpEntries[i].path, std::string_view(base + kHelpEntries[i].offset, kHelpEntries[i].size)};
    }
    return table;
  }();
  return files;
}

}  // namespace kestrane_web_ui
