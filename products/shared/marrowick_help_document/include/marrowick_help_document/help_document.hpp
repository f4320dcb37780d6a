// The user guide carried inside the program and written out for the browser.
//
// The guide is a small static site (six language pages and their assets). Asking for help
// writes it into a folder of the user's cache folder (~/.cache/Marrowick/<product>/help/...,
// XDG_CACHE_HOME in place of ~/.cache when set), named by a digest of the
// guide so that another build never mixes its files with this one's, and returns the file
// to open: the language page, or with a section a tiny redirect page that lands on the
// section's anchor.
//
//     auto section = marrowick_help_document::parse_section(requested);   // before any job
//     if (!section) return std::unexpected(section.error());
//     auto page = marrowick_help_document::file_name("de-CH");             // "de.html"
//     auto target = kGuide.materialize_target(page, *section);             // on a worker thread
//
// Nothing from the maker's folder down is ever followed as a link: a link planted in
// place of a folder or file of the guide makes the call fail instead of writing through it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kalvor_error/error.hpp"
#include "platform_os/folders.hpp"

namespace marrowick_help_document {

// One file of the guide. The views refer to data of static storage duration (the built-in
// guide) or to storage that outlives every use of the record (tests).
struct EmbeddedFile {
  std::string_view relative_path;  // "en.html", "assets/help.css"
  std::string_view content;
};

struct EmbeddedHelpDocument {
  std::string_view product_name;  // "Kestrane"
  std::span<const EmbeddedFile> files;

  // Writes every file that differs from the guide and, with a section, the redirect page;
  // returns the path of the file to open or the first error met (files written before it
  // stay). Blocks on the file system: run it on a worker thread.
  std::expected<std::filesystem::path, platform_os::OsError> materialize_target(
      std::string_view page, const std::optional<std::string>& section) const;
};

// The page of a language tag as the page sends it: ja, de, fr and es by their two-letter
// prefix, zh-Hans (also zh-CN, zh-SG) for Simplified Chinese, en.html for everything else.
std::string_view file_name(std::string_view locale) noexcept;

// Absent is valid; a present section must be 1 to 64 ASCII letters, digits, '-' or '_'.
// Else INVALID_ARGUMENT "Invalid help document section: {}".
std::expected<std::optional<std::string>, kalvor_error::KalvorError> parse_section(
    std::optional<std::string_view> section);

// SipHash-1-3 with zero keys over: the file count (u64 little-endian), then per file its
// path, one 0xFF byte, its length (u64 little-endian) and its content.
std::uint64_t bundle_digest(const EmbeddedHelpDocument& bundle) noexcept;

// "<product>/help/<16 lower-case hex digits of the digest>", relative to help_root_folder.
std::filesystem::path relative_guide_folder(const EmbeddedHelpDocument& bundle);

// The folder that holds every guide: the maker's folder in the user's cache folder
// (XDG_CACHE_HOME, else ~/.cache; platform_os::maker_folder), missing folders made 0700; the
// maker's folder itself must be a real folder (not a link) owned by the user and is narrowed
// to 0700.
std::expected<std::filesystem::path, platform_os::OsError> help_root_folder();

// The full text of the redirect page to `target` ("./en.html#faq-oversampling-adaa").
std::string redirect_page(std::string_view target);

// "jump-<stem>-<section>.html", the stem being the page name without trailing ".html".
std::string redirect_file_name(std::string_view page, std::string_view section);

// Writes `content` to root/relative unless that file already holds exactly these bytes (its
// time stamps then stay). Missing folders below `root` are created private (0700), the file
// with 0666 (before the file-creation mask) when new. `root` must exist; no component of
// `relative` is followed as a link. A file that exists but cannot be read is an error and is
// not overwritten.
std::expected<void, platform_os::OsError> write_if_changed(const std::filesystem::path& root,
                                                           const std::filesystem::path& relative,
                                                           std::string_view content);

}  // namespace marrowick_help_document
