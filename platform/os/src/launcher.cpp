/*
 * Runs an opener program with one target and turns the outcome into an error or success. Both ways
 * of opening go through start(), which checks the target, prepares descriptors and environment,
 * and spawns the child. They differ in who collects the exit status: open_and_wait blocks for it
 * and reports it, while open_detached leaves it to a background thread that discards it.
 */
#include "platform_os/launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace platform_os {
namespace {

class SpawnLauncher final : public Launcher {
 public:
  explicit SpawnLauncher(std::string program) : program_(std::move(program)) {}

  std::expected<void, OsError> open_and_wait(std::string_view target) override {
    auto pid = start(target);
    if (!pid) return std::unexpected(pid.error());
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(*pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      const int error = errno;
      return std::unexpected(OsError{fmt::format("cannot wait for {}: {}", program_, std::strerror(error)), error});
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) {
      // The opener ran, so no errno applies: the number is 0 here and for a signal, and only the
      // message tells what happened.
      return std::unexpected(OsError{fmt::format("{} exited with status {}", program_, WEXITSTATUS(status)), 0});
    }
    return std::unexpected(
        OsError{fmt::format("{} was ended by signal {}", program_, WIFSIGNALED(status) ? WTERMSIG(status) : 0), 0});
  }

  std::expected<void, OsError> open_detached(std::string_view target) override {
    auto pid = start(target);
    if (!pid) return std::unexpected(pid.error());
    // Reap the child when it ends so that no zombie stays behind; nobody waits for this.
    try {
      // The pid is captured by value and the thread touches nothing of the launcher, which may be
      // destroyed before the child ends.
      std::thread([child = *pid] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // No thread: the child stays a zombie until the process ends; it was started.
    }
    return {};
  }

 private:
  std::expected<pid_t, OsError> start(std::string_view target) const {
    // The test for empty comes first because front() needs at least one character.
    if (target.empty() || target.front() == '-' || target.find('\0') != std::string_view::npos) {
      return std::unexpected(OsError{fmt::format("refusing to open \"{}\"", target), EINVAL});
    }
    // A string_view need not end in a NUL, so the argument is copied into a string that does and
    // that lives until the spawn call returns.
    const std::string argument(target);
    char* argv[] = {const_cast<char*>(program_.c_str()), const_cast<char*>(argument.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
      return std::unexpected(spawn_error(error));
    }
    // These calls return their error and do not set errno. The actions run in the child in this
    // order: standard input is opened first, then all descriptors from 3 upwards are closed.
    int error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    // The opener and the program it starts use the folders the plug-in uses.
    const auto environment = child_environment();
    if (error == 0) {
      error = program_.find('/') == std::string::npos
                  ? ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv, environment.envp())
                  : ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environment.envp());
    }
    ::posix_spawn_file_actions_destroy(&actions);
    // Tested only after the actions are destroyed, so they are freed on failure too. It covers
    // errors from preparing the actions as well as from the spawn.
    if (error != 0) return std::unexpected(spawn_error(error));
    return pid;
  }

  OsError spawn_error(int error) const {
    return OsError{fmt::format("cannot start {}: {}", program_, std::strerror(error)), error};
  }

  std::string program_;
};

}  // namespace

std::shared_ptr<Launcher> make_spawn_launcher(std::string program) {
  return std::make_shared<SpawnLauncher>(std::move(program));
}

std::shared_ptr<Launcher> system_launcher() {
  // Created on the first call and then shared; the language makes this initialization happen once
  // even when threads race to it.
  static const std::shared_ptr<Launcher> launcher = make_spawn_launcher("xdg-open");
  return launcher;
}

}  // namespace platform_os
