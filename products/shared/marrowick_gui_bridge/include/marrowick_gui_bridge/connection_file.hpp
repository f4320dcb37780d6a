// The small pieces around the browser bridge: the developer switch in the product's global
// settings file, and the connection files that announce every running bridge to developer
// tools.
//
//     if (marrowick_gui_bridge::read_enable_gui_bridge("Kestrane")) { ... }
//     auto dir = marrowick_gui_bridge::connection_file_dir();   // <private temp>/marrowick_gui_bridge
//     auto file = marrowick_gui_bridge::write_connection_file(*dir, {pid, "com.example", port, url});
//     ...
//     marrowick_gui_bridge::remove_connection_file(*file);
//
// The connection folder lives in the user's private temporary folder, is created owner-only
// and must be a real folder owned by the user; files are created exclusively, owner-only,
// without following links. Files left behind by bridges that are gone are swept by
// `StaleConnectionSweep`, which never waits: its probes are non-blocking connects that the
// bridge's poll advances.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_os/unique_fd.hpp"

namespace marrowick_gui_bridge {

inline constexpr std::string_view kConnectionFileLogTarget = "marrowick_gui_bridge::connection_file";

struct BridgeIoError {
  std::string message;
  int error_number = 0;  // errno, 0 when not a system call's
  const std::string& display() const noexcept { return message; }
};

// The user's settings folder (XDG_CONFIG_HOME, else HOME/.config; platform_os::user_folder);
// none when neither is set to an absolute path.
std::optional<std::filesystem::path> application_support_dir();
// <settings folder>/Marrowick/<name>; none as above or for a name that is not a plain folder
// name (empty, ".", "..", with '/').
std::optional<std::filesystem::path> maker_support_dir(std::string_view name);
// .../Marrowick/<name>/settings.json.
std::optional<std::filesystem::path> settings_file_path(std::string_view name);
// True only when the settings file is a JSON object whose "enable_gui_bridge" is true;
// every failure reads as false.
bool read_enable_gui_bridge(std::string_view name);

struct ConnectionInfo {
  std::uint32_t pid = 0;
  std::string plugin_id;
  std::uint16_t port = 0;
  std::string url;
  bool operator==(const ConnectionInfo&) const = default;
};

// {"pid":..,"plugin_id":..,"port":..,"url":..} compact, in that order.
std::string write_connection_info(const ConnectionInfo& info);
// Members in any order (others ignored) or an array of the four; duplicate or missing
// members and wrong types fail with a description.
std::expected<ConnectionInfo, std::string> read_connection_info(std::string_view text);

// The connection folder (not created here).
std::expected<std::filesystem::path, BridgeIoError> connection_file_dir();
// "<pid>-<port>.json" in `dir`: the folder is created 0700 (and checked to be a real folder
// owned by the user), the file created exclusively with 0600. A regular file of ours already
// under that name is replaced; anything else there is refused.
std::expected<std::filesystem::path, BridgeIoError> write_connection_file(const std::filesystem::path& dir,
                                                                           const ConnectionInfo& info);
// Deletes the file; a failure is logged (warn).
void remove_connection_file(const std::filesystem::path& path);

// Deletes connection files whose port no longer accepts connections. Every probe is a
// non-blocking connect to 127.0.0.1; `poll` advances them without waiting and answers
// whether the sweep is over. A probe that neither connects nor fails within 100 ms counts
// as stale. Files with other extensions, links and files that are not a connection record
// are left alone.
class StaleConnectionSweep {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kProbeLimit{100};

  StaleConnectionSweep() = default;
  StaleConnectionSweep(const StaleConnectionSweep&) = delete;
  StaleConnectionSweep& operator=(const StaleConnectionSweep&) = delete;

  // Lists `dir` (skipping `own_file_name`) and begins one probe per connection file.
  void start(const std::filesystem::path& dir, std::string_view own_file_name, Clock::time_point now = Clock::now());
  // True when no probe is left.
  bool poll(Clock::time_point now = Clock::now());
  bool done() const noexcept { return probes_.empty(); }

 private:
  struct Probe {
    std::string name;
    platform_os::UniqueFd socket;
  };
  void finish(Probe& probe, bool stale);

  platform_os::UniqueFd dir_fd_;
  std::filesystem::path dir_;
  Clock::time_point started_{};
  std::vector<Probe> probes_;
};

}  // namespace marrowick_gui_bridge
