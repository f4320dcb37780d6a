// A private X server for tests that show windows, and screenshots of its windows.
//
// Each `XvfbServer` starts its own `Xvfb` on a free display (chosen by the server with
// -displayfd), keeps its process id and stops it when destroyed; nothing relies on a display
// from outside.
//
//     auto server = kalvor_test_support::XvfbServer::start();
//     if (!server) GTEST_SKIP() << server.error();
//     setenv("DISPLAY", server->display().c_str(), 1);
//     ...
//     auto png = kalvor_test_support::screenshot_window(*server, window_id, "/tmp/editor.png");
//     auto pixels = kalvor_test_support::read_png_pixels(*png);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <utility>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kalvor_test_support {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of `width` x `height` x 24 and waits (at most 10 s) until it
  // accepts clients. The error says why it could not (Xvfb missing, no display).
  static std::expected<XvfbServer, std::string> start(int width = 1280, int height = 800);

  XvfbServer(XvfbServer&& other) noexcept;
  XvfbServer& operator=(XvfbServer&& other) noexcept;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  // ":<n>".
  const std::string& display() const noexcept { return display_; }
  pid_t pid() const noexcept { return pid_; }
  // Ends the server (SIGTERM, then SIGKILL after 2 s) and reaps it.
  void stop() noexcept;

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_ = -1;
  std::string display_;
};

// Writes a PNG of the X window `window` (with its children) on the server's display with
// imagemagick's `import`. Returns the path or why it failed.
std::expected<std::filesystem::path, std::string> screenshot_window(const XvfbServer& server, std::uint64_t window,
                                                                    const std::filesystem::path& png);

struct Pixels {
  int width = 0;
  int height = 0;
  // RGB triples, row by row.
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
  // How many pixels have this exact colour (0xRRGGBB).
  std::size_t count(std::uint32_t colour) const;
};

// Decodes an image file into pixels (through imagemagick's `convert` to a PPM).
std::expected<Pixels, std::string> read_image_pixels(const std::filesystem::path& image);

}  // namespace kalvor_test_support
