// The support archive: one ZIP that a user sends to support, holding a manifest, the most
// recent log files within a size budget and recent crash reports of host applications.
//
//     auto folder = marrowick_support_file::support_file_folder("Kestrane");
//     if (!folder) return std::unexpected(folder.error());          // "$HOME is not set"
//     auto archive = marrowick_support_file::write_support_file(
//         {*folder, {}, "Kestrane", "KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR"});
//     // ~/.cache/Marrowick/Kestrane/Support/Kestrane Support.zip
//
// Each run empties the support folder and writes the archive anew. The folder (0700) and
// the archive (0600) are readable by the user only. Nothing in the folder is followed as a
// link: a link found there is removed as a link; a link in place of the folder itself fails
// the run. Log files and reports are opened without following links and every copy is
// bounded by its budget. Entries: Deflate level 6, dated 1980-01-01 00:00, no ZIP64; two
// entries of one name fail the archive. Blocks on the file system: run it on a worker thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvor_error/error.hpp"

namespace marrowick_support_file {

inline constexpr std::uint32_t kMaxLogFiles = 30;
inline constexpr std::uint64_t kLogBudgetBytes = 5'242'880;

struct SupportFileRequest {
  std::filesystem::path folder;
  std::vector<std::string> extra_manifest_lines;
  std::string product_name;
  std::string host_reports_dir_variable;
};

// Where the log files come from: by default the process's file log.
struct LogSource {
  std::function<std::expected<void, std::string>()> flush;
  // The live file first, then archives newest first, within the count and byte limits.
  std::function<std::expected<std::vector<std::filesystem::path>, std::string>(std::uint32_t max_files,
                                                                                std::uint64_t max_bytes)>
      collect;
};

LogSource process_log_source();

struct SupportFileOptions {
  LogSource logs = process_log_source();
  std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
};

// <user cache folder>/Marrowick/<product>/Support, the cache folder being XDG_CACHE_HOME when
// it is an absolute path, else HOME/.cache; INTERNAL "$HOME is not set" when neither is
// usable (HOME unset, empty or relative). Touches nothing.
std::expected<std::filesystem::path, kalvor_error::KalvorError> support_file_folder(std::string_view product_name);

// Writes "<product> Support.zip" into the request's folder and returns its path.
std::expected<std::filesystem::path, kalvor_error::KalvorError> write_support_file(
    const SupportFileRequest& request, const SupportFileOptions& options = {});

// '/', ':' and '\' become '_'.
std::string sanitize_entry_name(std::string_view name);
// The sanitized last component of the path, or "file" when it has none or it is not UTF-8.
std::string archive_entry_name(const std::filesystem::path& path);
// "logs/<name>" for the live file (index 0), "logs/archived/<name>" for the others.
std::string log_entry_name(std::size_t index, const std::filesystem::path& path);

// Local time in RFC 3339 with the offset: "2025-03-01T10:11:12.500+01:00", the fraction
// in groups of three digits and left out when zero.
std::string format_rfc3339_local(std::chrono::system_clock::time_point when);

}  // namespace marrowick_support_file
