/*
 * Finds crash, hang and diagnostic files of known hosts and picks the newest ones that fit a count
 * and a byte budget. Each folder is scanned into one shared candidate list, filtered by file type
 * and by name; the list is then sorted by modification time across all folders and walked once to
 * fill the selection. The name test cuts the process name out of the file name and looks for a
 * host name inside it. Problems met on the way are stored as records in the result, so the caller
 * gets a selection even when a folder cannot be read.
 */
#include "marrowick_support_file/host_reports.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform_os/folders.hpp"

namespace marrowick_support_file {
namespace {

namespace fs = std::filesystem;

// The macOS hosts' names, then the Linux hosts' (reports named after their programs: ardour8,
// qtractor, carla, lmms, zrythm). Bitwig's and REAPER's Linux programs (bitwig-studio,
// BitwigAudioEngine-X64-AVX2, reaper) are found by the names above.
constexpr std::array<std::string_view, 31> kHostNames{
    "Ableton",     "AUHostingService", "AudioPluginHost", "Bitwig",          "BitwigPluginHost",
    "Cubase",      "Digital Performer", "FL Studio",      "GarageBand",      "Live",
    "Logic Pro",   "LUNA",             "MainStage",       "Nuendo",          "Pro Tools",
    "REAPER",      "Reason",           "SONAR",           "Studio One",      "UA Mixer Engine",
    "Vienna Ensemble Pro", "WaveLab",  "auvaltool",       "pluginval",       "vstscanner",
    "VSTScanner",
    "Ardour",      "qtractor",         "Carla",           "LMMS",            "Zrythm",
};

constexpr std::array<std::string_view, 4> kExtensions{"ips", "crash", "diag", "hang"};

// Folds just A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A regular file that passed the name test. Its time and size come from one fstatat call, so
// sorting and budgeting rest on the same view of the file.
struct Candidate {
  fs::path path;
  struct timespec modified {};
  std::uint64_t size = 0;
};

void scan_folder(const fs::path& folder, std::vector<Candidate>& candidates, HostDiagnosticReportSelection& out) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    // A folder that does not exist leaves no record; other failures do, such as a folder the user
    // may not read.
    if (errno != ENOENT) out.skipped_unreadable.push_back(make_unreadable_record(folder, ReportOperation::ReadDir, errno));
    return;
  }
  bool failed_last = false;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // errno is cleared before each call to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      // The end, or an entry that cannot be read: that is recorded and the listing goes on;
      // a failure that repeats at once ends it.
      if (errno == 0 || failed_last) break;
      out.skipped_unreadable.push_back(make_unreadable_record(folder, ReportOperation::ReadDirEntry, errno));
      failed_last = true;
      continue;
    }
    failed_last = false;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / std::string(name);
    struct stat info {};
    // Looks the entry up in the open folder without following links, so a link is seen as a link
    // and fails the S_ISREG test below.
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      out.skipped_unreadable.push_back(make_unreadable_record(path, ReportOperation::Metadata, errno));
      continue;
    }
    if (!S_ISREG(info.st_mode) || !is_host_report_name(name)) continue;
    candidates.push_back(Candidate{path, info.st_mtim, static_cast<std::uint64_t>(info.st_size)});
  }
  ::closedir(listing);
}

// Equal times give false both ways, which lets the stable sort keep such files in the order they
// were scanned.
bool newer(const Candidate& a, const Candidate& b) noexcept {
  if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
  return a.modified.tv_nsec > b.modified.tv_nsec;
}

}  // namespace

std::string_view operation_name(ReportOperation operation) noexcept {
  switch (operation) {
    case ReportOperation::ReadDir: return "read_dir";
    case ReportOperation::ReadDirEntry: return "read_dir_entry";
    case ReportOperation::Metadata: return "metadata";
    case ReportOperation::ModifiedTime: return "modified_time";
  }
  return "metadata";
}

std::span<const std::string_view> host_names() noexcept { return kHostNames; }

// Decodes each sequence and then checks its value. For C3 A9 the lead byte gives 3 and the next
// adds six bits: 3 * 64 + 0x29 = 0xE9, which is accepted. A sequence cut off by the end of the
// text is rejected.
bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      length = 2;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Indexed by sequence length: the smallest value that needs that many bytes. C0 80 decodes to
    // 0, below 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as a
    // surrogate.
    constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

// For "Live_2024-05-01.ips" the year is found at index 5 with '_' before it, so the part is
// "Live". A year after any other character is passed over and the search goes on, so "Host
// 2019_2024.ips" gives "Host 2019".
std::string_view process_name_part(std::string_view file_name) noexcept {
  for (std::size_t i = 0; i + 4 <= file_name.size(); ++i) {
    const std::string_view run = file_name.substr(i, 4);
    const bool year = (run.starts_with("19") || run.starts_with("20")) && is_digit(run[2]) && is_digit(run[3]);
    if (!year) continue;
    if (i == 0) return {};
    if (file_name[i - 1] == '_' || file_name[i - 1] == '-') {
      std::string_view part = file_name.substr(0, i - 1);
      while (!part.empty() && (part.back() == '-' || part.back() == '_' || part.back() == ' ')) part.remove_suffix(1);
      return part;
    }
  }
  return file_name;
}

bool is_host_report_name(std::string_view file_name) noexcept {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || !is_valid_utf8(file_name)) return false;
  const std::string_view extension = file_name.substr(dot + 1);
  if (std::ranges::none_of(kExtensions, [&](std::string_view e) { return equals_ignoring_case(extension, e); })) {
    return false;
  }
  // lower() allocates, and an exception leaving a noexcept function would end the process; a
  // failed allocation makes the name count as no report instead. The match is by substring, so
  // "ardour8" is found through "Ardour".
  try {
    const std::string part = lower(process_name_part(file_name));
    return std::ranges::any_of(kHostNames, [&](std::string_view host) { return part.find(lower(host)) != std::string::npos; });
  } catch (...) {
    return false;
  }
}

UnreadableReport make_unreadable_record(const fs::path& path, ReportOperation operation, int error_number) {
  return UnreadableReport{path, std::string(operation_name(operation)), std::strerror(error_number)};
}

HostDiagnosticReportSelection collect_host_diagnostic_reports(std::string_view override_variable) {
  return collect_host_diagnostic_reports(override_variable, platform_os::host_crash_report_folders());
}

HostDiagnosticReportSelection collect_host_diagnostic_reports(std::string_view override_variable,
                                                              std::span<const fs::path> system_folders) {
  std::vector<fs::path> folders;
  const std::string variable(override_variable);
  // Only a null result means unset: a variable set to an empty value still replaces the system
  // folders.
  if (const char* override_dir = std::getenv(variable.c_str()); override_dir != nullptr) {
    folders.emplace_back(override_dir);
  } else {
    folders.assign(system_folders.begin(), system_folders.end());
  }

  HostDiagnosticReportSelection out;
  std::vector<Candidate> candidates;
  for (const auto& folder : folders) scan_folder(folder, candidates, out);
  std::ranges::stable_sort(candidates, newer);

  std::uint64_t total = 0;
  for (const auto& candidate : candidates) {
    // Reports older than the eighth included one are neither included nor recorded as skipped.
    if (out.included.size() == kMaxHostReports) break;
    // Saturates instead of wrapping, so an enormous size cannot come out as a small sum and slip
    // under the budget.
    const std::uint64_t sum = total > UINT64_MAX - candidate.size ? UINT64_MAX : total + candidate.size;
    // A report that does not fit is passed over and older, smaller ones may still go in: with 6, 5
    // and 3 MiB, newest first, the 5 would make 11 and is skipped, and the 3 brings the total to
    // 9.
    if (sum > kHostReportBudgetBytes) {
      out.skipped_large.push_back(LargeReport{candidate.path, candidate.size});
      continue;
    }
    out.included.push_back(candidate.path);
    total = sum;
  }
  return out;
}

}  // namespace marrowick_support_file
