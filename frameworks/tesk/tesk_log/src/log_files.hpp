// File operations of the file log: archiving the previous live file, pruning archives and
// collecting recent files. Entries of the log folder are created, renamed, deleted and
// examined without following symbolic links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tesk_log/file_logger.hpp"

namespace tesk_log::detail {

LogError os_error(int error_number);

// Renames the live file to "<prefix> <stamp>.log" (or "-1" to "-999" on a clash); succeeds
// when there is no live file.
LogResult<void> archive_latest_log(const std::filesystem::path& live, std::string_view prefix, std::string_view stamp);

// Deletes the oldest archives of the prefix beyond kMaxLogArchives.
void prune_archived_logs(const std::filesystem::path& folder, std::string_view prefix, std::string_view live_name);

LogResult<std::vector<std::filesystem::path>> collect_log_files(const std::filesystem::path& live,
                                                                std::uint32_t max_files, std::uint64_t max_bytes);

}  // namespace tesk_log::detail
