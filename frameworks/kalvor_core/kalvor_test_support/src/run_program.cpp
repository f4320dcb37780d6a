/*
 * Runs a child process to its end with its output going to two temporary files, then reads those
 * files back. With files instead of pipes, a child that prints a lot cannot block on a full pipe
 * while the parent sits in waitpid. Arguments and environment are built before the fork, and the
 * output is read only after the child has been reaped.
 */
#include "kalvor_test_support/run_program.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace kalvor_test_support {
namespace {

// An unnamed file to take one output stream; -1 when none could be made.
int capture_file() {
  std::string pattern = (std::filesystem::temp_directory_path() / "run_program_XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  // Without a name the file lives only as long as its descriptors, so nothing is left behind even
  // if the test crashes.
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

std::string read_all(int fd) {
  std::string text;
  // The child wrote through a duplicate of this descriptor, which shares its offset, so reading
  // has to start with a rewind.
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // End of file and real errors both return what was read so far; only an interrupted read is
      // tried again.
      return text;
    }
  }
}

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool overridden = false;
    for (const auto& [name, value] : env) {
      // The '=' test stops a name from matching a longer one: overriding HOME drops HOME=/root but
      // keeps HOMEPAGE=x.
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') overridden = true;
    }
    if (!overridden) merged.emplace_back(text);
  }
  for (const auto& [name, value] : env) merged.push_back(name + "=" + value);
  return merged;
}

}  // namespace

RunOutcome run_program(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  RunOutcome outcome;
  if (args.empty()) {
    outcome.err = "run_program: no program given";
    return outcome;
  }
  // Everything the child needs is prepared here: between fork and exec it only redirects
  // and replaces itself.
  std::vector<std::string> argv_text = args;
  // These pointers lead into argv_text, which must stay alive and unchanged until execve.
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envp_text = merged_environment(env);
  std::vector<char*> envp;
  for (std::string& entry : envp_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int out_fd = capture_file();
  const int err_fd = capture_file();
  if (out_fd < 0 || err_fd < 0) {
    outcome.err = std::string("run_program: no capture file: ") + std::strerror(errno);
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    return outcome;
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    outcome.err = std::string("run_program: fork failed: ") + std::strerror(errno);
  } else {
    int status = 0;
    pid_t waited = -1;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child ended by signal 9 gives 128 + 9 = 137.
    if (waited == pid) outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = read_all(out_fd);
    outcome.err = read_all(err_fd);
  }
  ::close(out_fd);
  ::close(err_fd);
  return outcome;
}

}  // namespace kalvor_test_support
