/*
 * Holds stateless checks and helpers for both ends of the editor: which frames and scheme names to
 * accept, where a download is stored, and how a socket moves between processes. unique_path uses
 * its name as given, so a suggested name goes through sanitize_file_name first. pass_socket sends
 * one byte with each descriptor and receive_sockets reads one byte a call, so sends and receives
 * pair up.
 */
#include "protocol.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "zev_qel/origin.hpp"

namespace zev_qel::protocol {

bool is_editor_origin(std::string_view url, std::span<const std::string> allowed) {
  // Only these exact texts pass; "about:blank#x" goes on to url_origin, has no "://" and is
  // refused.
  if (url == "about:blank" || url == "about:srcdoc") return true;
  if (url.starts_with("blob:")) url.remove_prefix(5);  // a blob belongs to the origin that made it
  const std::string origin = url_origin(url);
  // Without this test an empty entry in `allowed` would match every URL that has no origin.
  if (origin.empty()) return false;
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

bool is_registrable_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  std::string name;
  for (char c : scheme) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
    // Lower case, so that "HTTP" is found in the list below as well.
    name.push_back(static_cast<char>(std::tolower(u)));
  }
  // The URL standard's special schemes and the ones the engine serves itself.
  static constexpr std::string_view kEngineSchemes[] = {"about", "blob", "data", "file", "ftp",
                                                         "http", "https", "javascript", "ws", "wss"};
  return std::find(std::begin(kEngineSchemes), std::end(kEngineSchemes), name) == std::end(kEngineSchemes);
}

std::string sanitize_file_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested = suggested.substr(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    name.push_back(c);
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (name.size() > 200) {
    // The cut can fall inside a UTF-8 character. Continuation bytes at the end go first, then
    // their lead byte: with a two-byte character at 199 and 200, the lead byte is left last and
    // dropped, giving 199 bytes.
    name.resize(200);
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  }
  if (name.empty() || name == "." || name == ".." || name.find_first_not_of('.') == std::string::npos) {
    return "download";
  }
  return name;
}

std::string unique_path(const std::string& folder, const std::string& name) {
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  const auto dot = name.find('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string candidate = base + name;
  struct stat st {};
  // lstat rather than stat, so that a symbolic link whose target is missing still counts as a
  // taken name.
  for (unsigned n = 1; ::lstat(candidate.c_str(), &st) == 0 && n < 100000; ++n) {
    candidate = base + stem + " (" + std::to_string(n) + ")" + ext;
  }
  return candidate;
}

bool pass_socket(int control, int socket) {
  // A stream socket carries a descriptor only along with data, hence the one byte. The peer gets a
  // duplicate; the caller still owns `socket`.
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &socket, sizeof(int));
  for (;;) {
    // One byte on a socket that holds no more than a few: it goes at once or the peer is gone.
    const ssize_t n = ::sendmsg(control, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

std::optional<std::vector<int>> receive_sockets(int control) {
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  const ssize_t n = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC);
  // An empty list means nothing arrived this time and the control socket is still usable, unlike
  // nullopt. The caller owns the descriptors returned later on.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::vector<int>{};
  if (n <= 0) return std::nullopt;
  std::vector<int> sockets;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The length counts the header too: with a 16-byte header, a length of 24 leaves 8 bytes, so
    // two descriptors.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int socket = -1;
      std::memcpy(&socket, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      sockets.push_back(socket);
    }
  }
  return sockets;
}

}  // namespace zev_qel::protocol
