/*
 * Publishes where a running bridge listens as a small JSON file named after its pid and port,
 * reads such files back, and clears out those whose port no longer answers. The sweep has two
 * steps: start() opens and lists the folder and begins a loopback connect for the files it can
 * parse, then poll() is called again until it returns true. Both steps end a probe through
 * finish(), which removes files relative to the folder descriptor that start() opened. The setting
 * that enables the bridge is read here too.
 */
#include "marrowick_gui_bridge/connection_file.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "kalvor_json/reader.hpp"
#include "json_kind.hpp"
#include "kalvor_json/writer.hpp"
#include "platform_os/folders.hpp"
#include "tesk_log/log.hpp"

namespace marrowick_gui_bridge {

namespace fs = std::filesystem;
using kalvor_json::Json;
using platform_os::UniqueFd;

namespace {

// Bounds both the file read from disk and the text given to the parser: 4096 bytes pass, 4097 do
// not.
constexpr std::size_t kMaxConnectionFileBytes = 4096;

BridgeIoError system_error(std::string_view what, const fs::path& path, int error_number) {
  return BridgeIoError{fmt::format("{} {}: {}", what, path.string(), std::strerror(error_number)), error_number};
}

// Reads a small regular file below `dir_fd` without following a link; none on any failure.
std::optional<std::string> read_small_file(int dir_fd, const char* name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO of that name. Type and size are then checked
  // on the open descriptor, so the file that was checked is also the one that is read.
  const UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<std::size_t>(info.st_size) <= kMaxConnectionFileBytes) {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
      // If the file shrank after fstat, the read ends early, `done` stays below the size and the
      // text is dropped rather than returned cut short.
      if (got <= 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    if (done == bytes.size()) {
      text = std::move(bytes);
    }
  }
  return text;
}

// Compares at 64 bits before narrowing, so a number too large for T is refused instead of wrapped:
// 70000 read as a port gives "invalid value: integer `70000`, expected u16". Negative and
// fractional numbers fail the type test.
template <class T>
std::expected<T, std::string> read_unsigned(const Json& value, std::string_view expected) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", json_kind(value), expected));
  }
  return static_cast<T>(value.get<std::uint64_t>());
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string", json_kind(value)));
  }
  return value.get<std::string>();
}

// Checks the values in the order pid, plugin_id, port, url and stops at the first bad one, so a
// record with several errors reports one of them.
std::expected<ConnectionInfo, std::string> connection_info_from(const Json& pid, const Json& plugin_id,
                                                                 const Json& port, const Json& url) {
  ConnectionInfo info;
  auto p = read_unsigned<std::uint32_t>(pid, "u32");
  if (!p) return std::unexpected(p.error());
  auto id = read_string(plugin_id);
  if (!id) return std::unexpected(id.error());
  auto po = read_unsigned<std::uint16_t>(port, "u16");
  if (!po) return std::unexpected(po.error());
  auto u = read_string(url);
  if (!u) return std::unexpected(u.error());
  return ConnectionInfo{*p, std::move(*id), *po, std::move(*u)};
}

}  // namespace

// Describes a value for the error texts above, with its content for scalars and just its kind for
// null, arrays and objects.
std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    // Written back as JSON, so quotes and control characters in the string arrive escaped in the
    // error text.
    case Json::value_t::string: return fmt::format("string {}", kalvor_json::write(value).value_or("\"\""));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::optional<fs::path> application_support_dir() { return platform_os::user_folder(platform_os::UserFolder::Config); }

std::optional<fs::path> maker_support_dir(std::string_view name) {
  auto folder = platform_os::maker_folder(platform_os::UserFolder::Config, {name});
  if (!folder) {
    return std::nullopt;
  }
  return *folder;
}

std::optional<fs::path> settings_file_path(std::string_view name) {
  auto folder = maker_support_dir(name);
  if (!folder) {
    return std::nullopt;
  }
  return *folder / "settings.json";
}

// The bridge stays off unless the file can be read and holds a literal true. No settings file, a
// document that is not an object, or a value such as 1 or "true" all give false.
bool read_enable_gui_bridge(std::string_view name) {
  const auto path = settings_file_path(name);
  if (!path) {
    return false;
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) {
    return false;
  }
  kalvor_json::ReadOptions options;
  options.max_bytes = 1024 * 1024;
  auto document = kalvor_json::read(bytes.str(), options);
  if (!document || !document->is_object()) {
    return false;
  }
  const auto it = document->find("enable_gui_bridge");
  return it != document->end() && it->is_boolean() && it->get<bool>();
}

// The member order here is also the order in which read_connection_info() takes the elements of an
// array, so the two must change together. Doubled braces are fmt's escape for a single one.
std::string write_connection_info(const ConnectionInfo& info) {
  std::string out = fmt::format("{{\"pid\":{},\"plugin_id\":", info.pid);
  if (!kalvor_json::write_string(out, info.plugin_id)) out += "\"\"";
  out += fmt::format(",\"port\":{},\"url\":", info.port);
  if (!kalvor_json::write_string(out, info.url)) out += "\"\"";
  out += '}';
  return out;
}

// Accepts the record as an object or as an array of its four values. Object members other than the
// four are ignored.
std::expected<ConnectionInfo, std::string> read_connection_info(std::string_view text) {
  kalvor_json::ReadOptions options;
  options.max_bytes = kMaxConnectionFileBytes;
  auto document = kalvor_json::read(text, options);
  if (!document) {
    const auto& error = document.error();
    if (error.kind == kalvor_json::ReadErrorKind::DuplicateKey) {
      return std::unexpected(fmt::format("duplicate field `{}`", error.detail));
    }
    return std::unexpected(error.display());
  }
  if (document->is_array()) {
    // The length is settled before the elements are indexed: an array of three is refused with
    // "invalid length 3".
    if (document->size() != 4) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct ConnectionInfo with 4 elements", document->size()));
    }
    return connection_info_from((*document)[0], (*document)[1], (*document)[2], (*document)[3]);
  }
  if (!document->is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct ConnectionInfo", json_kind(*document)));
  }
  // Lets the at() calls below rely on each member being there. The first one absent in this order
  // is the one named in the error.
  for (const char* member : {"pid", "plugin_id", "port", "url"}) {
    if (!document->contains(member)) {
      return std::unexpected(fmt::format("missing field `{}`", member));
    }
  }
  return connection_info_from(document->at("pid"), document->at("plugin_id"), document->at("port"),
                              document->at("url"));
}

std::expected<fs::path, BridgeIoError> connection_file_dir() {
  auto folder = platform_os::maker_temp_folder({"marrowick_gui_bridge"});
  if (!folder) {
    return std::unexpected(BridgeIoError{folder.error().message, folder.error().error_number});
  }
  return *folder;
}

namespace {

// O_EXCL makes the call fail with EEXIST when the name is taken, even by a link, so an existing
// file is never opened or truncated. Mode 0600 keeps other users from reading it. The caller reads
// errno right after this returns.
UniqueFd create_exclusive(int dir_fd, const std::string& name) {
  return UniqueFd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace

std::expected<fs::path, BridgeIoError> write_connection_file(const fs::path& dir, const ConnectionInfo& info) {
  auto opened = platform_os::open_private_folder(dir);
  if (!opened) {
    return std::unexpected(BridgeIoError{opened.error().message, opened.error().error_number});
  }
  // Creating, checking and unlinking go through this descriptor, so they act in the folder that
  // was opened even if its path is renamed meanwhile.
  const int dir_fd = opened->get();
  const std::string name = fmt::format("{}-{}.json", info.pid, info.port);
  const fs::path path = dir / name;
  UniqueFd fd = create_exclusive(dir_fd, name);
  if (!fd && errno == EEXIST) {
    // Left by an earlier process with our pid and port: replace it, but only a regular file
    // of ours, never a link or anything planted there.
    struct stat info_there {};
    if (::fstatat(dir_fd, name.c_str(), &info_there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info_there.st_mode) &&
        info_there.st_uid == ::getuid() && ::unlinkat(dir_fd, name.c_str(), 0) == 0) {
      // Still exclusive: if the name is taken again after the unlink, this fails rather than
      // opening someone else's file.
      fd = create_exclusive(dir_fd, name);
    } else {
      // The failed check or unlink may have changed errno; the error reported below is that the
      // name is taken.
      errno = EEXIST;
    }
  }
  if (!fd) {
    return std::unexpected(system_error("cannot create", path, errno));
  }
  const std::string text = write_connection_info(info);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd.get(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      // Saved first because closing and unlinking can overwrite errno. A write of 0 bytes sets no
      // errno, so EIO stands in for it. The unlink keeps a half-written record from staying in the
      // folder.
      const int error = wrote < 0 ? errno : EIO;
      fd.reset();
      ::unlinkat(dir_fd, name.c_str(), 0);
      return std::unexpected(system_error("cannot write", path, error));
    }
    done += static_cast<std::size_t>(wrote);
  }
  return path;
}

// Failure is logged and otherwise ignored. A file that has already gone counts as a failure too.
void remove_connection_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) {
    TESK_LOG_WARN(kConnectionFileLogTarget, "Failed to remove GUI browser connection file {}: {}", path.string(),
                  std::strerror(errno));
  }
}

// ---- stale sweep ---------------------------------------------------------------------------

void StaleConnectionSweep::start(const fs::path& dir, std::string_view own_file_name, Clock::time_point now) {
  dir_ = dir;
  started_ = now;
  dir_fd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // closedir() closes the descriptor it was given, while finish() needs dir_fd_ long after the
  // listing ends, so the listing gets a duplicate. Duplicates share one read position, hence the
  // rewind before reading.
  UniqueFd listing_fd(dir_fd_ ? ::dup(dir_fd_.get()) : -1);
  DIR* listing = listing_fd ? ::fdopendir(listing_fd.get()) : nullptr;
  if (listing == nullptr) {
    TESK_LOG_DEBUG(kConnectionFileLogTarget, "Failed to list GUI browser connection files: {}", std::strerror(errno));
    return;
  }
  (void)listing_fd.release();  // the listing closes it
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // ".json" is five characters, so a bare ".json" is skipped. Our own file is left out so that
    // the sweep neither probes nor removes it.
    if (name.size() <= 5 || !name.ends_with(".json") || name == own_file_name) {
      continue;
    }
    auto text = read_small_file(dir_fd_.get(), entry->d_name);
    // A file that cannot be read or parsed names no port to probe, so it is left where it is.
    if (!text) {
      continue;
    }
    auto info = read_connection_info(*text);
    if (!info) {
      continue;
    }
    Probe probe{std::string(name), UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))};
    if (!probe.socket) {
      continue;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(info->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect can end three ways here: connected at once, so the file stays; still
    // under way, so poll() decides later; or failed, so the file is stale.
    if (::connect(probe.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      finish(probe, false);
    } else if (errno == EINPROGRESS) {
      probes_.push_back(std::move(probe));
    } else {
      finish(probe, true);
    }
  }
  ::closedir(listing);
}

// Resetting the socket is what marks a probe as done; poll() drops the probes without one.
void StaleConnectionSweep::finish(Probe& probe, bool stale) {
  probe.socket.reset();
  if (stale && ::unlinkat(dir_fd_.get(), probe.name.c_str(), 0) != 0) {
    TESK_LOG_DEBUG(kConnectionFileLogTarget, "Failed to remove stale GUI browser connection file {}: {}",
                   (dir_ / probe.name).string(), std::strerror(errno));
  }
}

// Never waits, so it can be called from a periodic tick. True means that no probe is left, which
// is at once the case when start() queued none.
bool StaleConnectionSweep::poll(Clock::time_point now) {
  const bool expired = now - started_ > kProbeLimit;
  for (auto& probe : probes_) {
    pollfd entry{probe.socket.get(), POLLOUT, 0};
    // A connect that has ended makes the socket ready whether it succeeded or failed. This is
    // asked before the time limit, so an answer that is already there still counts on the last
    // call.
    if (::poll(&entry, 1, 0) == 1) {
      int error = 0;
      socklen_t size = sizeof(error);
      // SO_ERROR holds the result of the connect: 0 when something accepted it, an error such as
      // ECONNREFUSED when nothing listens.
      const bool connected =
          ::getsockopt(probe.socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 && !(entry.revents & POLLERR);
      finish(probe, !connected);
    } else if (expired) {
      // No answer within the limit is treated like a refused connection, and the file goes.
      finish(probe, true);
    }
  }
  // Erased after the loop, because erasing inside it would invalidate the iteration.
  std::erase_if(probes_, [](const Probe& probe) { return !probe.socket; });
  return probes_.empty();
}

}  // namespace marrowick_gui_bridge
