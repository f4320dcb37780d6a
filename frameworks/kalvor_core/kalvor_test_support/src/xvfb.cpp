/*
 * Runs a private X server as a child process, and captures and decodes images of its windows with
 * external tools. start() spawns the server and waits for it to write its display number to a
 * pipe; the resulting object owns the process until stop() reaps it or a move hands it on. The
 * image functions go through run_program() and turn a missing tool or a non-zero exit into an
 * error.
 */
#include "kalvor_test_support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "kalvor_test_support/run_program.hpp"

extern char** environ;

namespace kalvor_test_support {

namespace {

std::string find_program(const char* name) {
  // Only these folders are searched, in this order, and PATH is not consulted; an empty result
  // means not found.
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::filesystem::path path = std::filesystem::path(dir) / name;
    if (::access(path.c_str(), X_OK) == 0) return path.string();
  }
  return {};
}

}  // namespace

std::expected<XvfbServer, std::string> XvfbServer::start(int width, int height) {
  const std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) return std::unexpected("Xvfb is not installed");
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the server, which keeps just the copy made on fd 3.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The display number arrives on fd 3; output of the server goes nowhere.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args{xvfb, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawn returns its error code directly, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(std::string("Xvfb could not start: ") + std::strerror(rc));
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The number may arrive in pieces, and only the newline shows that it is complete. Polling in
  // slices of 100 ms lets the deadline be checked while the server is silent.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    // End of file means that the server closed its end without finishing the line; the parent has
    // closed its own write end, which would otherwise hide this.
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos) {
    // A temporary owner lets stop() end and reap the child, so a failed start leaves no process
    // behind.
    XvfbServer failed(pid, {});
    failed.stop();
    return std::unexpected("Xvfb did not report a display");
  }
  // A reply of "99\n" becomes "99", and the display ":99".
  number.erase(number.find('\n'));
  return XvfbServer(pid, ":" + number);
}

// The source is left with pid -1, so its destructor does not stop the server that has moved here.
XvfbServer::XvfbServer(XvfbServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), display_(std::move(other.display_)) {}

XvfbServer& XvfbServer::operator=(XvfbServer&& other) noexcept {
  if (this != &other) {
    // The server held so far has to end first, since overwriting its pid would leave it running
    // with no owner.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    display_ = std::move(other.display_);
  }
  return *this;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() noexcept {
  // Besides making repeated calls harmless, this keeps 0 and -1 away from kill(), where they
  // address a process group or every process it may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  // Zero means still running; the pid, once reaped, or -1 on an error ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

std::expected<std::filesystem::path, std::string> screenshot_window(const XvfbServer& server, std::uint64_t window,
                                                                    const std::filesystem::path& png) {
  const std::string import = find_program("import");
  if (import.empty()) return std::unexpected("imagemagick's import is not installed");
  const auto outcome = run_program({import, "-display", server.display(), "-window", std::to_string(window), png.string()},
                                   {{"DISPLAY", server.display()}});
  if (outcome.exit_code != 0) return std::unexpected("import failed: " + outcome.err);
  return png;
}

// The comparison uses the packed value from at(), so 0xFF0000 matches the bytes 255, 0, 0.
std::size_t Pixels::count(std::uint32_t colour) const {
  std::size_t n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (at(x, y) == colour) ++n;
  return n;
}

std::expected<Pixels, std::string> read_image_pixels(const std::filesystem::path& image) {
  const std::string convert = find_program("convert");
  if (convert.empty()) return std::unexpected("imagemagick's convert is not installed");
  // The suffix is appended, not swapped: "a.png" decodes through "a.png.ppm" beside it.
  const std::filesystem::path ppm = image.string() + ".ppm";
  const auto outcome = run_program({convert, image.string(), "-depth", "8", "ppm:" + ppm.string()});
  if (outcome.exit_code != 0) return std::unexpected("convert failed: " + outcome.err);
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  // Exactly one whitespace byte separates the header from the pixels; skipping more could swallow
  // pixel bytes that look like whitespace.
  in.get();
  // A maximum of 255 means one byte per sample, and positive sizes keep the casts below from
  // wrapping.
  if (magic != "P6" || width <= 0 || height <= 0 || max != 255) return std::unexpected("not an 8-bit PPM");
  // A 2 x 3 image needs 2 * 3 * 3 = 18 bytes.
  Pixels pixels{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  in.read(reinterpret_cast<char*>(pixels.rgb.data()), static_cast<std::streamsize>(pixels.rgb.size()));
  std::filesystem::remove(ppm);
  // Reading fewer bytes than the header promised sets the stream's fail state, which outlasts the
  // file's removal.
  if (!in) return std::unexpected("short PPM");
  return pixels;
}

}  // namespace kalvor_test_support
