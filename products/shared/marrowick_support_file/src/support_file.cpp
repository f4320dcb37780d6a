/*
 * Builds the support archive in one pass through write_support_file. It opens and checks the
 * target folder, empties it, flushes and collects logs, selects host reports, reads all contents
 * into memory, writes the manifest from what was read, and only then zips and stores the result.
 * The folder's descriptor stays open throughout, so cleanup and the creation of the archive act on
 * the folder that was checked. Failures in the folder, the logs or the ZIP end the run with an
 * Internal error, while cleanup problems are just logged and unreadable reports are listed in the
 * manifest.
 */
#include "marrowick_support_file/support_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "marrowick_support_file/host_reports.hpp"
#include "platform_os/folders.hpp"
#include "platform_os/unique_fd.hpp"
#include "tesk_log/file_logger.hpp"
#include "tesk_log/log.hpp"

namespace marrowick_support_file {
namespace {

namespace fs = std::filesystem;
using kalvor_error::ErrorCode;
using kalvor_error::KalvorError;

constexpr std::string_view kTarget = "marrowick_support_file";
// Limits the recursion of empty_folder, which holds descriptors open at each level.
constexpr int kMaxCleanupDepth = 32;
constexpr std::uint16_t kDosTimeMidnight = 0;
// Works out as 0 + 32 + 1 = 33. Entries carry this fixed date; the time of the run is in the
// manifest's created_at line.
constexpr std::uint16_t kDosDate19800101 = (0 << 9) | (1 << 5) | 1;  // years since 1980, month, day

using platform_os::UniqueFd;

std::string errno_text(int error_number) { return std::strerror(error_number); }

// ---- the support folder -------------------------------------------------------------

// Opens the folder (creating it and its parents when missing) without following a link in
// its place, owned by this user and narrowed to 0700.
std::expected<UniqueFd, std::string> open_support_folder(const fs::path& folder) {
  if (folder.has_parent_path()) {
    if (auto created = platform_os::create_user_folders(folder.parent_path()); !created) {
      return std::unexpected(created.error().message);
    }
  }
  // EEXIST also comes back when a file or a link has the folder's name; the open below refuses
  // both through O_DIRECTORY and O_NOFOLLOW.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  struct stat info {};
  // Owner and mode are taken from the open descriptor, not from the path, so they belong to the
  // folder that is used from here on, even if the path is renamed meanwhile.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_text(errno));
  if (info.st_uid != ::geteuid()) return std::unexpected(fmt::format("owned by user {}", info.st_uid));
  // 077 picks out the group and other bits: 0755 leaves 055 and is narrowed, while 0700 leaves 0
  // and needs no call.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return std::unexpected(errno_text(errno));
  return fd;
}

// Removes everything inside the folder `fd`: files, links (as links) and folders with their
// content; other kinds stay. Failures are logged and the cleanup goes on.
void empty_folder(int fd, const fs::path& shown, int depth, bool top) {
  // The listing needs a descriptor of its own, because closedir closes the one it was given and
  // `fd` is still needed for the removals. A duplicate shares its read position with `fd`, hence
  // the rewind before reading.
  UniqueFd listing_fd(::dup(fd));
  DIR* listing = listing_fd ? ::fdopendir(listing_fd.get()) : nullptr;
  if (listing == nullptr) {
    const int error = errno;
    if (top) {
      TESK_LOG_WARN(kTarget, "failed to read support file folder during cleanup: {}: {}", shown.string(), errno_text(error));
    } else {
      // Part of removing the old subfolder with everything in it.
      TESK_LOG_WARN(kTarget, "failed to remove an old support file entry: {}: {}", shown.string(), errno_text(error));
    }
    return;
  }
  (void)listing_fd.release();  // the listing closes it
  ::rewinddir(listing);
  // Names are gathered first and removed after the listing is closed, because deleting entries
  // while readdir walks the folder leaves it open which of them it still returns.
  std::vector<std::string> names;
  bool failed_last = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      // The end, or an entry that cannot be read: the listing goes on after one failure and
      // stops at a failure that repeats.
      if (errno == 0 || failed_last) break;
      if (top) {
        TESK_LOG_WARN(kTarget, "failed to read an entry in the support file folder: {}", errno_text(errno));
      } else {
        TESK_LOG_WARN(kTarget, "failed to remove an old support file entry: {}: {}", shown.string(), errno_text(errno));
      }
      failed_last = true;
      continue;
    }
    failed_last = false;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);

  for (const auto& name : names) {
    const fs::path path = shown / name;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a link, so it is unlinked below and
    // its target is never entered.
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      TESK_LOG_WARN(kTarget, "failed to read an old support file entry: {}: {}", path.string(), errno_text(errno));
      continue;
    }
    int flags = 0;
    if (S_ISDIR(info.st_mode)) {
      // The support folder itself has depth 0, so folders are entered down to depth 32. One found
      // there stays, and each folder above it then fails its own removal because it is not empty,
      // which is logged too.
      if (depth >= kMaxCleanupDepth) {
        TESK_LOG_WARN(kTarget, "failed to remove an old support file entry: {}: {}", path.string(), "nested too deeply");
        continue;
      }
      UniqueFd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) {
        TESK_LOG_WARN(kTarget, "failed to remove an old support file entry: {}: {}", path.string(), errno_text(errno));
        continue;
      }
      // The content has to go first, since AT_REMOVEDIR works on empty folders only. If anything
      // inside could not be removed, the unlinkat below fails and is logged as well.
      empty_folder(child.get(), path, depth + 1, false);
      flags = AT_REMOVEDIR;
    } else if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
      continue;
    }
    if (::unlinkat(fd, name.c_str(), flags) != 0) {
      TESK_LOG_WARN(kTarget, "failed to remove an old support file entry: {}: {}", path.string(), errno_text(errno));
    }
  }
}

// ---- reading what goes into the archive ----------------------------------------------

struct FileTail {
  // Stays the size seen at opening even when fewer bytes are kept, and this is the number the
  // manifest shows.
  std::uint64_t size = 0;  // the file's full size when opened
  std::string bytes;       // its last min(size, limit) bytes
};

enum class Keep : std::uint8_t { Head, Tail };

// Opens a regular file without following a link and reads at most `limit` bytes of its
// beginning or its end. The error is the system's text.
std::expected<FileTail, std::string> read_bounded(const fs::path& path, std::uint64_t limit, Keep keep) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG test
  // below then turns it away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  FileTail tail;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    // The size counts as 0: the entry stays, empty.
    TESK_LOG_WARN(kTarget, "failed to read support file metadata: {}: {}", path.string(), errno_text(errno));
    return tail;
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  tail.size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t take = std::min(tail.size, limit);
  tail.bytes.resize(static_cast<std::size_t>(take));
  std::size_t done = 0;
  // For a file of 6,000,000 bytes and a limit of 5,242,880, Tail starts at 757,120 and reads to
  // the end; Head starts at 0. A limit of 0 reads nothing and gives an empty entry.
  const auto start = keep == Keep::Tail ? static_cast<off_t>(tail.size - take) : off_t{0};
  while (done < tail.bytes.size()) {
    const ssize_t got = ::pread(fd.get(), tail.bytes.data() + done, tail.bytes.size() - done,
                                start + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (got == 0) break;  // shrunk since it was opened
    done += static_cast<std::size_t>(got);
  }
  // Cuts the buffer to what was really read, so a file that shrank is not padded with zero bytes.
  tail.bytes.resize(done);
  return tail;
}

// ---- the ZIP writer ------------------------------------------------------------------

struct ZipDeleter {
  // zip_discard drops the archive without writing it, which suits each path that leaves before
  // finish() has succeeded.
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct SourceDeleter {
  void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};

// Builds the archive in memory; entries refer to the caller's buffers until finish().
class ZipBuilder {
 public:
  std::expected<void, std::string> start() {
    zip_error_t error;
    zip_error_init(&error);
    buffer_.reset(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer_) return fail(error);
    // The archive takes over one reference to the source and gives it up when it is closed. The
    // extra one keeps the buffer alive for buffer_, so that finish() can read the result after
    // zip_close.
    zip_source_keep(buffer_.get());
    archive_.reset(zip_open_from_source(buffer_.get(), ZIP_TRUNCATE, &error));
    if (!archive_) {
      // A failed open takes over no reference, so the extra one is given back here and buffer_
      // frees the last.
      zip_source_free(buffer_.get());  // undo the keep
      return fail(error);
    }
    return {};
  }

  std::expected<void, std::string> add(const std::string& name, std::string_view bytes) {
    // The final 0 tells libzip not to free the bytes: they stay the caller's and must remain
    // unchanged until finish() returns.
    zip_source_t* source = zip_source_buffer(archive_.get(), bytes.data(), bytes.size(), 0);
    if (source == nullptr) return std::unexpected(std::string(zip_strerror(archive_.get())));
    // No overwrite flag is given, so a name that is already in the archive makes this call fail.
    const zip_int64_t index = zip_file_add(archive_.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The source passes to the archive only when the add succeeds; after a failure it still has
      // to be freed here.
      zip_source_free(source);
      return std::unexpected(std::string(zip_strerror(archive_.get())));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_.get(), entry, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive_.get(), entry, kDosTimeMidnight, kDosDate19800101, 0) != 0) {
      return std::unexpected(std::string(zip_strerror(archive_.get())));
    }
    return {};
  }

  // Writes the central directory and returns the archive's bytes.
  std::expected<std::string, std::string> finish() {
    // The entries are read and compressed here, not in add(). If it fails, archive_ still owns the
    // archive and discards it on destruction.
    if (zip_close(archive_.get()) != 0) return std::unexpected(std::string(zip_strerror(archive_.get())));
    (void)archive_.release();  // closed
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer_.get(), &stat) != 0 || zip_source_open(buffer_.get()) != 0) {
      return std::unexpected(std::string(zip_error_strerror(zip_source_error(buffer_.get()))));
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t got = zip_source_read(buffer_.get(), bytes.data(), bytes.size());
    zip_source_close(buffer_.get());
    // A short read counts as a failure, since a ZIP without its last bytes lacks the directory
    // that readers start from.
    if (got < 0 || static_cast<std::uint64_t>(got) != stat.size) {
      return std::unexpected(std::string("cannot read the finished archive"));
    }
    return bytes;
  }

 private:
  static std::unexpected<std::string> fail(zip_error_t& error) {
    // The text is copied before zip_error_fini, because the string belongs to the error object.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }

  // Members are destroyed in reverse order, so an archive left over from a failure is discarded
  // before buffer_ gives up its own reference.
  std::unique_ptr<zip_source_t, SourceDeleter> buffer_;
  std::unique_ptr<zip_t, ZipDeleter> archive_;
};

// write may take fewer bytes than it was offered, so the loop goes on from `done`; a call
// interrupted by a signal is repeated.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

struct ArchivedFile {
  std::string entry_name;
  FileTail content;
};

// Writes one key=value line per fact after the caller's extra lines: counts first, then the single
// files. A log of 6,000,000 bytes appears with size=6000000 although only its last 5,242,880 bytes
// can be in the archive. Skipped files are named by their last path component, without their
// folder.
std::string build_manifest(const SupportFileRequest& request, std::chrono::system_clock::time_point now,
                           const std::vector<ArchivedFile>& logs, const std::vector<ArchivedFile>& reports,
                           const HostDiagnosticReportSelection& selection) {
  std::string text;
  auto line = [&text](std::string_view l) {
    text += l;
    text += '\n';
  };
  for (const auto& extra : request.extra_manifest_lines) line(extra);
  line(fmt::format("max_log_bytes={} oversized_logs_include_tail=true", kLogBudgetBytes));
  line(fmt::format("created_at={}", format_rfc3339_local(now)));
  line(fmt::format("included_log_files={}", logs.size()));
  for (const auto& log : logs) line(fmt::format("log_file={} size={}", log.entry_name, log.content.size));
  line(fmt::format("included_host_diagnostic_reports={}", reports.size()));
  line(fmt::format("skipped_large_host_diagnostic_reports={}", selection.skipped_large.size()));
  line(fmt::format("skipped_unreadable_host_diagnostic_reports={}", selection.skipped_unreadable.size()));
  for (const auto& report : reports) {
    line(fmt::format("host_diagnostic_report={} size={}", report.entry_name, report.content.size));
  }
  for (const auto& large : selection.skipped_large) {
    line(fmt::format("skipped_large_host_diagnostic_report={} size={}", archive_entry_name(large.path), large.size));
  }
  for (const auto& item : selection.skipped_unreadable) {
    line(fmt::format("skipped_unreadable_host_diagnostic_report={} operation={} error={}",
                     archive_entry_name(item.path), item.operation, item.error));
  }
  return text;
}

}  // namespace

// Adapts the process's file log to LogSource by turning its errors into plain text. Tests or other
// callers can pass their own two functions in its place.
LogSource process_log_source() {
  LogSource source;
  source.flush = []() -> std::expected<void, std::string> {
    auto flushed = tesk_log::flush_pending_logs_blocking();
    if (!flushed) return std::unexpected(flushed.error().display());
    return {};
  };
  source.collect = [](std::uint32_t max_files,
                      std::uint64_t max_bytes) -> std::expected<std::vector<fs::path>, std::string> {
    auto files = tesk_log::collect_recent_log_files(max_files, max_bytes);
    if (!files) return std::unexpected(files.error().display());
    return std::move(*files);
  };
  return source;
}

std::expected<fs::path, KalvorError> support_file_folder(std::string_view product_name) {
  // Without a cache folder and without a usable HOME to put the default one in, HOME is the
  // variable to mend.
  if (!platform_os::user_folder(platform_os::UserFolder::Cache)) {
    return std::unexpected(KalvorError(ErrorCode::Internal, "$HOME is not set"));
  }
  auto folder = platform_os::maker_folder(platform_os::UserFolder::Cache, {product_name, "Support"});
  if (!folder) return std::unexpected(KalvorError(ErrorCode::Internal, folder.error().display()));
  return *folder;
}

// Turns "a/b:c\d" into "a_b_c_d", so a name cannot add folder levels to its entry.
std::string sanitize_entry_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  return out;
}

std::string archive_entry_name(const fs::path& path) {
  const std::string name = path.filename().string();
  // A path ending in '/' has an empty last component and becomes "file". "." and ".." do so too,
  // because inside an archive they would read as steps in a path.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "file";
  return sanitize_entry_name(name);
}

// The index is the position in the collected list, so the source must put the live file first for
// it to land outside logs/archived/.
std::string log_entry_name(std::size_t index, const fs::path& path) {
  return (index == 0 ? "logs/" : "logs/archived/") + archive_entry_name(path);
}

std::string format_rfc3339_local(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = duration_cast<nanoseconds>(since_epoch - seconds).count();
  // The cast to seconds rounds toward zero, so times before 1970 leave a negative rest. Half a
  // second before the epoch gives 0 s and -500,000,000 ns, which becomes -1 s and 500,000,000 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t time = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  ::localtime_r(&time, &local);
  std::string fraction;
  if (nanos != 0) {
    // Takes the shortest form that loses nothing: 500,000,000 ns gives ".500", 1,500,000 ns gives
    // ".001500" and 500 ns gives ".000000500".
    if (nanos % 1'000'000 == 0) {
      fraction = fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      fraction = fmt::format(".{:06}", nanos / 1'000);
    } else {
      fraction = fmt::format(".{:09}", nanos);
    }
  }
  const long offset = local.tm_gmtoff;
  // The sign is printed separately, so the division works on the absolute value: -12,600 s is 210
  // minutes and prints as -03:30. An offset of zero prints as +00:00.
  const long offset_minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction, offset < 0 ? '-' : '+',
                     offset_minutes / 60, offset_minutes % 60);
}

std::expected<fs::path, KalvorError> write_support_file(const SupportFileRequest& request,
                                                        const SupportFileOptions& options) {
  const std::string& product = request.product_name;
  auto folder = open_support_folder(request.folder);
  if (!folder) {
    return std::unexpected(KalvorError(ErrorCode::Internal, fmt::format("Failed to create {} support file folder: {}: {}",
                                                                        product, request.folder.string(), folder.error())));
  }
  empty_folder(folder->get(), request.folder, 0, true);

  const std::string archive_name = fmt::format("{} Support.zip", product);
  const fs::path archive_path = request.folder / archive_name;

  // Flushing comes before collecting, so that lines still pending are in the files when these are
  // chosen and read. An empty function skips its step; without `collect` the archive simply holds
  // no logs.
  if (options.logs.flush) {
    if (auto flushed = options.logs.flush(); !flushed) {
      return std::unexpected(
          KalvorError(ErrorCode::Internal, fmt::format("Failed to flush support logs: {}", flushed.error())));
    }
  }
  std::vector<fs::path> log_paths;
  if (options.logs.collect) {
    auto collected = options.logs.collect(kMaxLogFiles, kLogBudgetBytes);
    if (!collected) {
      return std::unexpected(KalvorError(ErrorCode::Internal,
                                         fmt::format("Failed to collect {} log files: {}", product, collected.error())));
    }
    log_paths = std::move(*collected);
  }
  HostDiagnosticReportSelection selection = collect_host_diagnostic_reports(request.host_reports_dir_variable);

  auto failure = [&](std::string_view error) {
    return std::unexpected(KalvorError(
        ErrorCode::Internal, fmt::format("Failed to create {} support file: {}: {}", product, archive_path.string(), error)));
  };

  // Created relative to the checked folder and not through its path. O_NOFOLLOW refuses a link
  // under the archive's name that the cleanup could not remove.
  UniqueFd archive(::openat(folder->get(), archive_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!archive.valid()) return failure(errno_text(errno));
  // The mode given to openat counts for a new file only and is reduced by the umask; this sets
  // 0600 on a file that survived the cleanup as well.
  if (::fchmod(archive.get(), 0600) != 0) return failure(errno_text(errno));

  // Everything is read before the manifest is written, so that it lists the sizes of the
  // files as they were opened; no copy goes past its budget even if a file grew meanwhile.
  std::vector<ArchivedFile> logs;
  std::uint64_t log_budget = kLogBudgetBytes;
  for (std::size_t i = 0; i < log_paths.size(); ++i) {
    auto tail = read_bounded(log_paths[i], log_budget, Keep::Tail);
    // A log that cannot be read ends the run, unlike a report further down.
    if (!tail) return failure(tail.error());
    // Cannot go below zero, since read_bounded returns at most the budget it was given. After a
    // first log of 5,000,000 bytes 242,880 remain, and a second one contributes at most its last
    // 242,880 bytes.
    log_budget -= tail->bytes.size();
    logs.push_back(ArchivedFile{log_entry_name(i, log_paths[i]), std::move(*tail)});
  }
  // A report that cannot be read any more (the system removed it since the scan) is recorded
  // as unreadable in the manifest instead of costing the user the whole archive.
  std::vector<ArchivedFile> reports;
  std::vector<fs::path> included;
  std::uint64_t report_budget = kHostReportBudgetBytes;
  for (const auto& path : selection.included) {
    // Reports keep their beginning when the remaining budget is too small, whereas logs keep their
    // end.
    auto content = read_bounded(path, report_budget, Keep::Head);
    if (!content) {
      // Added before the manifest is built, so the report is counted and listed there with the
      // others that were skipped.
      selection.skipped_unreadable.push_back(
          UnreadableReport{path, std::string(operation_name(ReportOperation::Metadata)), content.error()});
      continue;
    }
    report_budget -= content->bytes.size();
    included.push_back(path);
    reports.push_back(ArchivedFile{"host-diagnostic-reports/" + archive_entry_name(path), std::move(*content)});
  }
  selection.included = std::move(included);
  const auto now = options.now ? options.now() : std::chrono::system_clock::now();
  const std::string manifest = build_manifest(request, now, logs, reports, selection);

  // The entries point into `manifest`, `logs` and `reports`, so these must not be changed or moved
  // between here and finish().
  ZipBuilder zip;
  if (auto started = zip.start(); !started) return failure(started.error());
  if (auto added = zip.add("manifest.txt", manifest); !added) return failure(added.error());
  for (const auto& file : logs) {
    if (auto added = zip.add(file.entry_name, file.content.bytes); !added) return failure(added.error());
  }
  for (const auto& file : reports) {
    if (auto added = zip.add(file.entry_name, file.content.bytes); !added) return failure(added.error());
  }
  auto bytes = zip.finish();
  if (!bytes) return failure(bytes.error());
  if (auto written = write_all(archive.get(), *bytes); !written) return failure(written.error());
  // Closed explicitly, because a write error that the system reports only at close would be lost
  // in the destructor and the run would count as a success.
  if (const int error = archive.close(); error != 0) return failure(errno_text(error));
  return archive_path;
}

}  // namespace marrowick_support_file
