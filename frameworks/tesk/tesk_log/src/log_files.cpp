/*
 * Chooses the path of the live log and manages the archives beside it. The names carry the state:
 * a live file is a prefix plus kLiveLogSuffix, an archive is the prefix, a space, a stamp and
 * ".log". archive_latest_log moves the live file to such a name, prune_archived_logs deletes the
 * oldest ones, and collect_log_files returns the live file followed by newer to older archives.
 * Pruning and collecting both find archives through list_archives and is_log_archive_name, so a
 * change to the stamp format must be matched in is_stamp or archives are no longer recognised.
 */
#include "log_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "platform_os/folders.hpp"
#include "tesk_log/line_format.hpp"

namespace fs = std::filesystem;

namespace tesk_log {

LogConfig LogConfig::default_folder(std::string application_name) {
  return {LogConfigMode::DefaultFolder, std::move(application_name), {}, {}};
}
LogConfig LogConfig::in_folder(fs::path folder, std::string application_name) {
  return {LogConfigMode::Folder, std::move(application_name), std::move(folder), {}};
}
LogConfig LogConfig::file(fs::path path) { return {LogConfigMode::FilePath, {}, {}, std::move(path)}; }
LogConfig LogConfig::disabled() { return {}; }

namespace {

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp) {
  // Does not check for surrogates or values above U+10FFFF; its input comes from decode_lossy,
  // which yields neither.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes text leniently: an invalid byte reads as U+FFFD.
std::u32string decode_lossy(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    // This is only a guess from the lead byte. A stray continuation byte such as 0x80 gets length
    // 2 here and is then refused by is_valid_utf8.
    length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length <= text.size() && is_valid_utf8(text.substr(i, length))) {
      char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
      for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      out.push_back(cp);
      i += length;
    } else {
      // Advances one byte, not the guessed length, so a valid character right after a broken one
      // is kept. A cut-off E2 82 therefore gives two replacement characters.
      out.push_back(0xFFFD);
      i += 1;
    }
  }
  return out;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool all_digits(std::string_view text) {
  // all_of is true for an empty range, so emptiness is refused explicitly; is_log_archive_name
  // relies on this before it reads n[0].
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD_hhmmss_mmm", or the fallback "<seconds>_mmm" with optional minus sign.
bool is_stamp(std::string_view text) {
  // 8 date digits, 6 time digits, 3 millisecond digits and two underscores make 19. Only digits
  // are checked, not whether they form a real date.
  if (text.size() == 19 && text[8] == '_' && text[15] == '_') {
    return all_digits(text.substr(0, 8)) && all_digits(text.substr(9, 6)) && all_digits(text.substr(16, 3));
  }
  // The distance of 4 is the underscore plus exactly three digits. In "-5_042" the underscore is
  // at 2 and the size is 6, so it passes, and the minus sign is then dropped before the digit
  // check.
  const auto underscore = text.rfind('_');
  if (underscore == std::string_view::npos || text.size() - underscore != 4) {
    return false;
  }
  std::string_view seconds = text.substr(0, underscore);
  if (seconds.starts_with('-')) {
    seconds.remove_prefix(1);
  }
  return all_digits(seconds) && all_digits(text.substr(underscore + 1));
}

std::optional<std::string> process_environment(const char* name) {
  // The value is copied at once because a later change to the environment may invalidate the
  // pointer.
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

std::string sanitize_application_name(std::string_view name) {
  std::u32string text = decode_lossy(name);
  for (char32_t& cp : text) {
    // Replacement runs before trimming, so a leading tab turns into '_' and stays, while a leading
    // space is removed: " a/b " becomes "a_b".
    if (cp < 32 || (cp >= 127 && cp <= 159) || std::u32string_view(U"\"*/:<>?\\|").find(cp) != std::u32string_view::npos) {
      cp = U'_';
    }
  }
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_white_space(text[first])) ++first;
  while (last > first && is_white_space(text[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    append_utf8(out, text[i]);
  }
  // A name that is empty or all spaces still needs a usable file name.
  return out.empty() ? std::string("Application") : out;
}

std::optional<fs::path> live_log_path(const LogConfig& config, const EnvLookup& environment) {
  // An empty environment function falls back to the process environment. The const reference keeps
  // the resulting temporary alive until the function returns.
  const EnvLookup& lookup = environment ? environment : EnvLookup(process_environment);
  const std::string file_name = sanitize_application_name(config.application_name) + std::string(kLiveLogSuffix);
  switch (config.mode) {
    case LogConfigMode::DefaultFolder: {
      // A value that is not an absolute path (empty included) counts as unset, as relative XDG
      // values do: it would put the log into whatever folder the host works in.
      if (auto dir = lookup(kLogDirVariable); dir && dir->starts_with('/') && is_valid_utf8(*dir)) {
        return fs::path(*dir) / file_name;
      }
      // The user's state folder (XDG_STATE_HOME, else ~/.local/state), Marrowick/<application>.
      if (auto folder = platform_os::maker_folder(platform_os::UserFolder::State, {config.application_name}, lookup)) {
        return *folder / file_name;
      }
      return std::nullopt;
    }
    case LogConfigMode::Folder:
      return config.folder / file_name;
    case LogConfigMode::FilePath:
      // An explicit path is used as given: no sanitising and no suffix, which is why
      // collect_log_files must cope with names that lack kLiveLogSuffix.
      return config.file_path;
    case LogConfigMode::Disabled:
      break;
  }
  return std::nullopt;
}

std::string format_log_file_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds down before the epoch too, which keeps millis within 0 to 999: -1500 ms becomes
  // -2 s and 500 ms, where truncation would leave a negative remainder.
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto millis = duration_cast<milliseconds>(when - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm parts{};
  bool ok = false;
  // Local time is used only if its UTC offset is below 26 hours either way; otherwise the stamp is
  // in UTC, and if that conversion fails as well it is the plain seconds count.
  if (localtime_r(&t, &parts) != nullptr && std::labs(parts.tm_gmtoff) < 26L * 3600) {
    ok = true;
  } else if (gmtime_r(&t, &parts) != nullptr) {
    ok = true;
  }
  std::string stamp = ok ? fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec)
                         : fmt::format("{}", static_cast<long long>(t));
  // The zero padding matters because is_stamp demands three digits: 42 ms is written as "_042".
  return fmt::format("{}_{:03}", stamp, millis);
}

std::string format_log_file_stamp() { return format_log_file_stamp(std::chrono::system_clock::now()); }

bool is_log_archive_name(std::string_view name, std::string_view prefix) noexcept {
  // The space straight after the prefix and the strict stamp check keep similar names apart: with
  // prefix "App", the file "App Two 5_042.log" is refused because "Two 5_042" is no stamp.
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != ' ' ||
      !name.ends_with(".log")) {
    return false;
  }
  // Cannot underflow: ".log" holds no space, so the space found above lies before it and the name
  // has at least prefix + 1 + 4 bytes.
  std::string_view rest = name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - 4);
  // An optional "-<n>" clash suffix, n from 1 to 999 without leading zeros.
  if (const auto dash = rest.rfind('-'); dash != std::string_view::npos && dash > 0) {
    const std::string_view n = rest.substr(dash + 1);
    if (all_digits(n) && n.size() <= 3 && n[0] != '0' && is_stamp(rest.substr(0, dash))) {
      return true;
    }
  }
  return is_stamp(rest);
}

namespace detail {

LogError os_error(int error_number) {
  return LogError{LogErrorKind::Io, error_number, std::generic_category().message(error_number)};
}

namespace {

bool entry_exists(const fs::path& path) {
  struct stat info{};
  // Any failure other than ENOENT counts as existing, so in doubt the rename is refused rather
  // than replacing something. lstat also makes a dangling link count as an entry.
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Renames without replacing an existing entry; links are renamed, never followed.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // EINVAL and ENOSYS mean the flag or the call is not supported here; every other error is final
  // and goes to the caller.
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // The file system cannot refuse to replace: check first.
  if (entry_exists(to)) {
    return EEXIST;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

LogResult<void> archive_latest_log(const fs::path& live, std::string_view prefix, std::string_view stamp) {
  struct stat info{};
  // Other lstat failures are not reported here; the rename below runs into the problem and returns
  // its error.
  if (::lstat(live.c_str(), &info) != 0 && errno == ENOENT) {
    return {};
  }
  const fs::path folder = live.parent_path();
  for (unsigned attempt = 0; attempt < kArchiveNameAttempts; ++attempt) {
    const std::string name = attempt == 0 ? fmt::format("{} {}.log", prefix, stamp)
                                          : fmt::format("{} {}-{}.log", prefix, stamp, attempt);
    // ENOENT means the live file vanished since the check, so nothing is left to archive. Only
    // EEXIST moves on to the next name: "App 5_042.log", then "App 5_042-1.log".
    const int error = rename_no_replace(live, folder / name);
    if (error == 0 || error == ENOENT) {
      return {};
    }
    if (error != EEXIST) {
      return std::unexpected(os_error(error));
    }
  }
  return std::unexpected(LogError{
      LogErrorKind::AlreadyExists, EEXIST,
      fmt::format("failed to find a unique archived log file name for '{}' after {} attempts", prefix,
                  kArchiveNameAttempts)});
}

namespace {

// When the entry could not be examined, has_time stays false and modified, size and regular keep
// their defaults, so check has_time before using them.
struct Archive {
  fs::path path;
  std::string name;
  bool has_time = false;
  struct timespec modified{};
  off_t size = 0;
  bool regular = false;
};

// Lists the archives of the prefix in the folder, in listing order. A failure to list is
// returned as an error.
LogResult<std::vector<Archive>> list_archives(const fs::path& folder, std::string_view prefix,
                                              std::string_view live_name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    return std::unexpected(os_error(errno));
  }
  std::vector<Archive> archives;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared here and again after each listed entry, because a failed fstatat would otherwise look
  // like a listing error.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == live_name || !is_valid_utf8(name) || !is_log_archive_name(name, prefix)) {
      continue;
    }
    Archive archive{folder / std::string(name), std::string(name)};
    struct stat info{};
    // A failure here keeps the entry without a time: pruning treats it as oldest, while collecting
    // gives up with an error.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      archive.has_time = true;
      archive.modified = info.st_mtim;
      archive.size = info.st_size;
      archive.regular = S_ISREG(info.st_mode);
    }
    archives.push_back(std::move(archive));
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    return std::unexpected(os_error(error));
  }
  return archives;
}

bool older(const Archive& a, const Archive& b) {
  if (a.has_time != b.has_time) {
    return !a.has_time;  // unreadable times first
  }
  if (a.modified.tv_sec != b.modified.tv_sec) {
    return a.modified.tv_sec < b.modified.tv_sec;
  }
  return a.modified.tv_nsec < b.modified.tv_nsec;
}

}  // namespace

void prune_archived_logs(const fs::path& folder, std::string_view prefix, std::string_view live_name) {
  auto archives = list_archives(folder, prefix, live_name);
  // Pruning is best effort: if the folder cannot be listed, nothing is deleted and no error is
  // reported.
  if (!archives || archives->size() <= kMaxLogArchives) {
    return;
  }
  // Oldest first, so the excess sits at the front; archives with equal times stay in listing
  // order.
  std::ranges::stable_sort(*archives, older);
  const std::size_t excess = archives->size() - kMaxLogArchives;
  for (std::size_t i = 0; i < excess; ++i) {
    ::unlink((*archives)[i].path.c_str());  // removes a link itself, never its target
  }
}

LogResult<std::vector<fs::path>> collect_log_files(const fs::path& live, std::uint32_t max_files,
                                                   std::uint64_t max_bytes) {
  const std::string live_name = live.filename().string();
  // A path without a folder part, such as a bare file name, gives an empty list rather than an
  // error.
  if (!live.has_parent_path() || live_name.empty() || !is_valid_utf8(live_name)) {
    return std::vector<fs::path>{};
  }
  // Without the suffix no archive prefix can be derived, so only the live path is returned, and
  // neither its existence nor the limits are checked.
  if (!live_name.ends_with(kLiveLogSuffix) || live_name.size() <= kLiveLogSuffix.size()) {
    return std::vector<fs::path>{live};
  }
  const std::string prefix = live_name.substr(0, live_name.size() - kLiveLogSuffix.size());
  auto archives = list_archives(live.parent_path(), prefix, live_name);
  if (!archives) {
    return std::unexpected(archives.error());
  }
  std::vector<Archive> candidates;
  for (auto& archive : *archives) {
    if (!archive.has_time) {
      return std::unexpected(os_error(EIO));
    }
    // Only plain files go into a support archive: a link could point anywhere.
    if (archive.regular) {
      candidates.push_back(std::move(archive));
    }
  }
  // The swapped arguments turn the oldest-first order into newest first.
  std::ranges::stable_sort(candidates, [](const Archive& a, const Archive& b) { return older(b, a); });

  // The live file goes first so that both limits below spare it; even max_files of 0 is raised to
  // 1.
  std::vector<fs::path> paths{live};
  for (const auto& archive : candidates) {
    paths.push_back(archive.path);
  }
  paths.resize(std::min<std::size_t>(paths.size(), std::max<std::uint32_t>(max_files, 1)));

  std::vector<fs::path> kept;
  std::uint64_t total = 0;
  for (const auto& path : paths) {
    struct stat info{};
    // A file that has disappeared since the listing, or a missing live file, fails the whole call.
    if (::lstat(path.c_str(), &info) != 0) {
      return std::unexpected(os_error(errno));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Saturates instead of wrapping, since a wrapped sum would look small and pass the limit.
    const std::uint64_t sum = total > UINT64_MAX - size ? UINT64_MAX : total + size;
    // The first file is kept whatever its size. A later one that does not fit is skipped without
    // adding to total, so a smaller, older one may still get in: with a limit of 100, sizes 60, 50
    // and 30 keep 60 and 30.
    if (kept.empty() || sum <= max_bytes) {
      kept.push_back(path);
      total = sum;
    }
  }
  return kept;
}

}  // namespace detail
}  // namespace tesk_log
