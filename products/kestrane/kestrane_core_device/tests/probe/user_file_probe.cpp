// A program the user-file tests run, so that the settings and preset files are read and written
// by another process, and by another user than root (who reads and writes every file whatever
// its permissions say).
//
//   user_file_probe [--as-uid <n>] [--log <file>] [--meet <folder> <me> <other>] [--fail-rename <errno>]
//                   <command> [<arg>]
//
//   settings-load              prints "frame_rate=<n> hover_help=<text>"
//   settings-set <field=value> frame_rate=60, hover_help=hidden, language=<text>
//   presets-list               prints "presets=<count>"
//   presets-create <name>      adds a preset
//
// Every command then prints the notices held for an editor ("notice <code> <message>") and, on
// failure, "error <text>" with exit status 1. --as-uid drops to that user and group (running as
// root). --log writes the log there. --meet makes a change wait, after its load, until the other
// probe has loaded too or waits for the file's lock, so that two changes overlap exactly where a
// lost update would happen. --fail-rename makes every file write fail with that errno just before
// its rename (platform_os's test hook), as a disk that fails under the write would.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "kestrane_core_device/global_settings.hpp"
#include "marrowick_user_files/notices.hpp"
#include "marrowick_user_presets/store.hpp"
#include "platform_os/atomic_file.hpp"
#include "tesk_log/file_logger.hpp"

namespace {

namespace fs = std::filesystem;
namespace kcd = kestrane_core_device;
using kalvor_error::KalvorError;

struct Meeting {
  fs::path folder;
  std::string me;
  std::string other;
};

// Whether a process other than this one waits for the lock of the file with this inode.
bool other_waits_for_lock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string suffix = fmt::format(":{}", inode);
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, advisory, mode, pid, device;
    fields >> number >> arrow;
    if (arrow != "->") continue;
    fields >> kind >> advisory >> mode >> pid >> device;
    if (device.ends_with(suffix) && pid != std::to_string(::getpid())) return true;
  }
  return false;
}

void meet(const Meeting& meeting, const fs::path& file) {
  std::ofstream(meeting.folder / (meeting.me + ".loaded")) << "loaded\n";
  struct stat lock_file {};
  const bool has_lock = ::stat(platform_os::FileLock::lock_path(file).c_str(), &lock_file) == 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(meeting.folder / (meeting.other + ".loaded")) &&
         !(has_lock && other_waits_for_lock(lock_file.st_ino))) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the other probe neither loaded nor waited for the lock\n");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool drop_to(uid_t uid) {
  const gid_t gid = static_cast<gid_t>(uid);
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

std::expected<void, KalvorError> set_field(kcd::KestraneGlobalSettings& s, std::string_view assignment) {
  const auto equals = assignment.find('=');
  const std::string_view field = assignment.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? "" : assignment.substr(equals + 1);
  if (field == "frame_rate") {
    s.frame_rate = value == "60" ? kcd::KestraneFrameRate::Fps60 : kcd::KestraneFrameRate::Fps30;
  } else if (field == "hover_help") {
    s.hover_help = value == "hidden" ? kcd::KestraneHoverHelp::Hidden : kcd::KestraneHoverHelp::Shown;
  } else if (field == "language") {
    auto language = kcd::parse_language_setting(value);
    if (!language) return std::unexpected(language.error());
    s.language = *language;
  } else {
    return std::unexpected(KalvorError(kalvor_error::ErrorCode::InvalidArgument, fmt::format("unknown field {}", field)));
  }
  return {};
}

int run(std::string_view command, std::string_view argument, const std::optional<Meeting>& meeting) {
  const auto settings_path = kcd::kestrane_global_settings_path();
  const auto presets_path = marrowick_user_presets::user_preset_file_path(kcd::resolve_settings_folder(), "Kestrane");
  const marrowick_user_presets::UserPresetFileLocation location{"Kestrane"};
  std::string failure;
  if (command == "settings-load") {
    const auto settings = kcd::load_kestrane_global_settings_blocking();
    std::printf("frame_rate=%u hover_help=%s\n", kcd::frames_per_second(settings.frame_rate),
                std::string(kcd::hover_help_text(settings.hover_help)).c_str());
  } else if (command == "settings-set") {
    auto updated = kcd::update_global_settings_blocking([&](kcd::KestraneGlobalSettings& s) {
      if (meeting && settings_path) meet(*meeting, *settings_path);
      return set_field(s, argument);
    });
    if (!updated) failure = updated.error().display();
  } else if (command == "presets-list") {
    auto store = marrowick_user_presets::UserPresetStore::create(presets_path, location);
    std::printf("presets=%zu\n", store->presets()->size());
  } else if (command == "presets-create") {
    auto store = marrowick_user_presets::UserPresetStore::create(presets_path, location);
    const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
    auto updated = marrowick_user_presets::update_user_presets_blocking(
        *store, [&](std::vector<marrowick_user_presets::UserPreset>& presets) {
          if (meeting && presets_path) meet(*meeting, *presets_path);
          return marrowick_user_presets::create_user_preset(presets, argument, {}, now);
        });
    if (!updated) failure = updated.error().display();
  } else {
    failure = fmt::format("unknown command {}", command);
  }
  for (const auto& notice : marrowick_user_files::held_user_file_notices()) {
    std::printf("notice %s %s\n", notice.code.c_str(), notice.message.c_str());
  }
  if (!failure.empty()) {
    std::printf("error %s\n", failure.c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<uid_t> uid;
  std::optional<fs::path> log;
  std::optional<Meeting> meeting;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]).starts_with("--"); ++i) {
    const std::string_view option = argv[i];
    if (option == "--as-uid" && i + 1 < argc) {
      uid = static_cast<uid_t>(std::stoul(argv[++i]));
    } else if (option == "--log" && i + 1 < argc) {
      log = argv[++i];
    } else if (option == "--fail-rename" && i + 1 < argc) {
      const int error = std::stoi(argv[++i]);
      platform_os::set_atomic_write_hook_for_testing([error](const fs::path&) { return error; });
    } else if (option == "--meet" && i + 3 < argc) {
      meeting = Meeting{argv[i + 1], argv[i + 2], argv[i + 3]};
      i += 3;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "no command\n");
    return 2;
  }
  if (uid && !drop_to(*uid)) {
    std::perror("dropping privileges");
    return 2;
  }
  std::shared_ptr<tesk_log::FileLoggerState> hold;
  if (log) hold = tesk_log::take_writer_hold(tesk_log::install_file_logger(tesk_log::LogConfig::file(*log)));
  const int status = run(argv[i], i + 1 < argc ? argv[i + 1] : "", meeting);
  std::fflush(stdout);
  if (hold) {
    (void)tesk_log::flush_pending_logs_blocking();
    tesk_log::release_writer_hold(std::move(hold));
  }
  return status;
}
