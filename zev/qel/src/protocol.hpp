// The protocol between the plug-in side and the web-view helper: length-prefixed frames on
// one Unix stream socket. A frame is a 4-byte little-endian payload length, a 1-byte type
// and the payload; payload fields are little-endian integers, doubles and length-prefixed
// byte strings. The first frame each way carries the protocol version. A frame that does not
// read back exactly ends the editor on the side that received it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zev_qel::protocol {

inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::uint32_t kMaxPayload = 256u * 1024u * 1024u;
inline constexpr std::uint32_t kMaxItems = 65536;

enum class Type : std::uint8_t {
  // plug-in -> helper
  Create = 1,
  SetBounds = 2,
  SetVisible = 3,
  FocusParent = 4,
  Evaluate = 5,
  SchemeResponse = 6,
  KeyRouting = 7,
  SetZoom = 8,
  Navigate = 9,
  NavigationDecision = 10,
  DownloadDecision = 11,
  FocusWebView = 12,
  Inspector = 13,
  ClearData = 14,
  // helper -> plug-in
  Ready = 101,
  SchemeRequest = 102,
  Ipc = 103,
  PageLoad = 104,
  EvalResult = 105,
  Title = 106,
  ProcessTerminated = 107,
  NavigationRequest = 108,
  DownloadRequest = 109,
  DownloadDone = 110,
  Drag = 111,
  NewWindow = 112,
  KeyForwarded = 113,
};

class Writer {
 public:
  explicit Writer(Type type) { bytes_.resize(kHeaderSize); bytes_[4] = static_cast<std::uint8_t>(type); }
  Writer& u8(std::uint8_t v) { bytes_.push_back(v); return *this; }
  Writer& u16(std::uint16_t v) { return raw(&v, 2); }
  Writer& u32(std::uint32_t v) { return raw(&v, 4); }
  Writer& i32(std::int32_t v) { return raw(&v, 4); }
  Writer& u64(std::uint64_t v) { return raw(&v, 8); }
  Writer& f64(double v) { return raw(&v, 8); }
  Writer& str(std::string_view s) { u32(static_cast<std::uint32_t>(s.size())); return raw(s.data(), s.size()); }
  Writer& bytes(std::span<const std::uint8_t> b) { u32(static_cast<std::uint32_t>(b.size())); return raw(b.data(), b.size()); }
  // The finished frame.
  std::vector<std::uint8_t> finish() {
    const auto length = static_cast<std::uint32_t>(bytes_.size() - kHeaderSize);
    std::memcpy(bytes_.data(), &length, 4);
    return std::move(bytes_);
  }

 private:
  Writer& raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

// Reads one payload; every read past the end or of a count beyond the limits marks the
// reader failed, and later reads give zero values.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> payload) : data_(payload) {}
  std::uint8_t u8() { std::uint8_t v = 0; raw(&v, 1); return v; }
  std::uint16_t u16() { std::uint16_t v = 0; raw(&v, 2); return v; }
  std::uint32_t u32() { std::uint32_t v = 0; raw(&v, 4); return v; }
  std::int32_t i32() { std::int32_t v = 0; raw(&v, 4); return v; }
  std::uint64_t u64() { std::uint64_t v = 0; raw(&v, 8); return v; }
  double f64() { double v = 0; raw(&v, 8); return v; }
  bool flag() { const auto v = u8(); if (v > 1) failed_ = true; return v == 1; }
  std::string str() {
    const auto n = u32();
    if (failed_ || n > data_.size() - pos_) { failed_ = true; return {}; }
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return s;
  }
  std::vector<std::uint8_t> bytes() {
    const auto n = u32();
    if (failed_ || n > data_.size() - pos_) { failed_ = true; return {}; }
    std::vector<std::uint8_t> b(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return b;
  }
  // A count of items that follow; refused above `kMaxItems`.
  std::uint32_t count() { const auto n = u32(); if (n > kMaxItems) { failed_ = true; return 0; } return n; }
  // True when every byte was read and nothing failed.
  bool done() const noexcept { return !failed_ && pos_ == data_.size(); }
  bool failed() const noexcept { return failed_; }

 private:
  void raw(void* p, std::size_t n) {
    if (failed_ || n > data_.size() - pos_) { failed_ = true; std::memset(p, 0, n); return; }
    std::memcpy(p, data_.data() + pos_, n);
    pos_ += n;
  }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

struct Frame {
  Type type;
  std::vector<std::uint8_t> payload;
};

// Splits received bytes into frames.
class FrameBuffer {
 public:
  void append(const std::uint8_t* data, std::size_t n) { buffer_.insert(buffer_.end(), data, data + n); }
  // The next whole frame; nothing while incomplete. `error` is set for a frame over the size
  // limit.
  std::optional<Frame> next(bool& error) {
    error = false;
    if (buffer_.size() - pos_ < kHeaderSize) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data() + pos_, 4);
    if (length > kMaxPayload) { error = true; return std::nullopt; }
    if (buffer_.size() - pos_ < kHeaderSize + length) return std::nullopt;
    Frame frame{static_cast<Type>(buffer_[pos_ + 4]),
                std::vector<std::uint8_t>(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + kHeaderSize),
                                          buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + kHeaderSize + length))};
    pos_ += kHeaderSize + length;
    if (pos_ == buffer_.size()) { buffer_.clear(); pos_ = 0; }
    else if (pos_ > (1u << 20)) { buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_)); pos_ = 0; }
    return frame;
  }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
};

// Whether a frame at `url` belongs to the editor: its origin is exactly one of `allowed`
// (a blob: URL by the origin that made it), or it is the empty document of a new frame.
bool is_editor_origin(std::string_view url, std::span<const std::string> allowed);

// Whether WebKit lets a page's own handler serve this scheme: a valid scheme name that is
// not one the engine handles itself (http, file, data, ...).
bool is_registrable_scheme(std::string_view scheme);

// A plain file name for a download: the last path component of the suggested name without
// control characters, slashes or backslashes, not "." or "..", at most 200 bytes; "download"
// when nothing usable is left.
std::string sanitize_file_name(std::string_view suggested);

// The first path in `folder` for `name` that does not exist: "name", then "stem (1).ext",
// "stem (2).ext", ... (the extension starts at the first dot).
std::string unique_path(const std::string& folder, const std::string& name);

// The helper's control socket: the plug-in passes the socket of each further editor over it,
// one byte with the descriptor. `pass_socket` is false when the socket could not go at once
// (the helper is gone); `receive_sockets` gives the sockets that arrived (close-on-exec), or
// nullopt at the control socket's end.
bool pass_socket(int control, int socket);
std::optional<std::vector<int>> receive_sockets(int control);

}  // namespace zev_qel::protocol
