// The newest crash, hang and diagnostic reports of known host applications, for the support
// archive. A crash inside a host is reported under the host's name, so the reports are
// found by the host names in their file names.
//
//     auto selection = marrowick_support_file::collect_host_diagnostic_reports(
//         "KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR");
//     for (const auto& path : selection.included) { ... }   // newest first
//
// Folders scanned: only the one the override variable names when it is set; otherwise the
// system's crash-report folders (platform_os::host_crash_report_folders), in their order.
// Linux has none, so there only the override finds reports.
// Entries are examined without following links (a link is not a report). Nothing here fails:
// every problem becomes a skipped_unreadable record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marrowick_support_file {

inline constexpr std::size_t kMaxHostReports = 8;
inline constexpr std::uint64_t kHostReportBudgetBytes = 10'485'760;

enum class ReportOperation : std::uint8_t { ReadDir, ReadDirEntry, Metadata, ModifiedTime };

// "read_dir", "read_dir_entry", "metadata", "modified_time".
std::string_view operation_name(ReportOperation operation) noexcept;

struct UnreadableReport {
  std::filesystem::path path;
  std::string operation;
  std::string error;  // the system's text of the error
  bool operator==(const UnreadableReport&) const = default;
};

struct LargeReport {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool operator==(const LargeReport&) const = default;
};

struct HostDiagnosticReportSelection {
  std::vector<std::filesystem::path> included;  // newest first; at most 8 and 10 MiB together
  std::vector<LargeReport> skipped_large;
  std::vector<UnreadableReport> skipped_unreadable;
};

// The host names, in table order: the 26 of macOS hosts, then Ardour, qtractor, Carla, LMMS
// and Zrythm for Linux.
std::span<const std::string_view> host_names() noexcept;

// The part of a report's file name that names the process: the text before the first
// "_YYYY" or "-YYYY" year (19xx or 20xx) without trailing '-', '_' and blanks; empty when
// the name starts with a year; the whole name when it has no year.
std::string_view process_name_part(std::string_view file_name) noexcept;

// Whether a file name is a host report: valid UTF-8, extension ips, crash, diag or hang in
// any case, and a process-name part that contains a host name (ASCII case ignored).
bool is_host_report_name(std::string_view file_name) noexcept;

UnreadableReport make_unreadable_record(const std::filesystem::path& path, ReportOperation operation,
                                        int error_number);

HostDiagnosticReportSelection collect_host_diagnostic_reports(std::string_view override_variable);
// The same with the folders searched when the override is unset given, in the order given.
HostDiagnosticReportSelection collect_host_diagnostic_reports(std::string_view override_variable,
                                                              std::span<const std::filesystem::path> system_folders);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace marrowick_support_file
