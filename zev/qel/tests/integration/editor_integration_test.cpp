// The test host's editor mode opens the test plug-in's web page in its own X11 window, under
// a private Xvfb, with and without the host's fd and timer support.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; the kill test reads it to hand its own
// environment on to the host.
extern char** environ;

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvor_test_support/files.hpp"
#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kPageColour = 0x2a9d8f;

class EditorIntegration : public ::testing::Test {
 protected:
  // A skip here returns before xvfb_ and dir_ are set. The test body is then left out but TearDown
  // still runs, so TearDown has to cope with both being empty.
  void SetUp() override {
    auto server = kalvor_test_support::XvfbServer::start(1024, 768);
    if (!server) GTEST_SKIP() << server.error();
    xvfb_.emplace(std::move(*server));
    // The process id keeps runs that share the temporary directory apart.
    dir_ = fs::temp_directory_path() /
           ("qel_editor_" + std::to_string(::getpid()) + "_" + kalvor_test_support::current_test_file_name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The display goes first, then the files. The error_code overload keeps a failed removal from
    // throwing out of TearDown.
    xvfb_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Points the host at the private display and moves its home and cache into the test's own
  // directory, so that TearDown removes what is written there. Needs a SetUp that succeeded, since
  // xvfb_ is dereferenced.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"DISPLAY", xvfb_->display()}, {"HOME", dir_.string()}, {"XDG_CACHE_HOME", (dir_ / "cache").string()}};
  }

  std::optional<kalvor_test_support::XvfbServer> xvfb_;
  fs::path dir_;
};

class DrivingModes : public EditorIntegration, public ::testing::WithParamInterface<bool> {};

TEST_P(DrivingModes, ThePageIsDrawnInsideTheTestHostsWindow) {
  const bool host_loop = GetParam();
  const fs::path png = dir_ / "editor.png";
  std::vector<std::string> args{CLI_PATH, "editor", EDITOR_BUNDLE_PATH, "--size", "640x400", "--seconds", "30",
                                "--until-log", "page finished", "--screenshot", png.string()};
  if (!host_loop) args.push_back("--no-host-loop");
  const auto outcome = kalvor_test_support::run_program(args, env());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("editor: page ready"), std::string::npos) << outcome.out;
  // The host names on stderr what it offers, which shows that --no-host-loop took effect and that
  // the two parameters really test different paths.
  EXPECT_NE(outcome.err.find(host_loop ? "(posix-fd-support, timer-support)" : "(no posix-fd-support, no timer-support)"),
            std::string::npos)
      << outcome.err;
  // Each mode must have used its own way of being driven: file descriptor callbacks with host
  // support, main-thread callbacks without it. A reported count of zero means the page was drawn
  // by some other route.
  if (host_loop) {
    EXPECT_EQ(outcome.out.find("on_fd 0 times"), std::string::npos) << outcome.out;
  } else {
    EXPECT_EQ(outcome.out.find("on_main_thread 0 times"), std::string::npos) << outcome.out;
  }
  auto pixels = kalvor_test_support::read_image_pixels(png);
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_EQ(pixels->width, 640);
  // 640 * 400 is 256,000 pixels, so about 179,200 of them must have exactly the page's colour. The
  // remaining 30 percent leaves room for whatever else the page draws.
  EXPECT_GT(pixels->count(kPageColour), static_cast<std::size_t>(640 * 400 * 0.7));
  // Optional copy for looking at by hand. It has to happen here because TearDown deletes dir_, and
  // each mode gets its own file name so that one does not overwrite the other. Overwriting lets a
  // second run use the same directory.
  if (const char* keep = std::getenv("ZEV_QEL_SCREENSHOT_DIR")) {
    fs::copy_file(png, fs::path(keep) / (host_loop ? "editor_host_loop.png" : "editor_fallback.png"),
                  fs::copy_options::overwrite_existing);
  }
}

INSTANTIATE_TEST_SUITE_P(HostLoop, DrivingModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FdAndTimerSupport" : "RequestCallbackOnly"; });

// Each closing as the test host reports it: (ms until the host's window was empty, ms until
// the plug-in's child processes had ended and were reaped); -1 when not within its wait.
std::vector<std::pair<int, int>> closings(const std::string& out) {
  // Looks for the fixed lead text and reads the two numbers that follow it. A report counts only
  // if sscanf fills both; a cut or reworded one is passed over, which the caller notices by the
  // number of entries. %d also reads the -1 of a wait that ran out.
  std::vector<std::pair<int, int>> found;
  const std::string lead = "editor: after gui.destroy the host's window was empty after ";
  for (std::size_t at = out.find(lead); at != std::string::npos; at = out.find(lead, at + 1)) {
    int window = 0, children = 0;
    if (std::sscanf(out.c_str() + at + lead.size(), "%d ms and the plug-in's child processes were gone after %d ms",
                    &window, &children) == 2) {
      found.emplace_back(window, children);
    }
  }
  return found;
}

struct Teardown {
  bool host_loop;
  bool stop_helper;
};

// GoogleTest finds this by its name and the parameter's type and uses it to describe the parameter
// in its messages, in place of a dump of the bytes.
void PrintTo(const Teardown& t, std::ostream* out) {
  *out << (t.host_loop ? "fd and timer support" : "request_callback only") << (t.stop_helper ? ", stopped helper" : "");
}

class Teardowns : public EditorIntegration, public ::testing::WithParamInterface<Teardown> {};

// The shipped editor opened and closed twice while the host plays audio and keeps running:
// each time its window leaves the host's window within a second and its helper is gone
// (ended and reaped) within three, also when the helper was stopped before the close.
TEST_P(Teardowns, TheEditorLeavesTheHostsWindowAndItsHelperEndsWhenItCloses) {
  const Teardown t = GetParam();
  std::vector<std::string> args{CLI_PATH, "editor", KESTRANE_BUNDLE_PATH, "--size", "640x400", "--seconds", "2",
                                "--reopen-after", "3", "--signal", "sine:1000:-6"};
  if (!t.host_loop) args.push_back("--no-host-loop");
  if (t.stop_helper) args.push_back("--stop-helper");
  const auto outcome = kalvor_test_support::run_program(args, env());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  // The message about a helper that did not end is looked for in both streams together, so the
  // check does not depend on which one carries it.
  const std::string all = outcome.out + outcome.err;
  const auto seen = closings(outcome.out);
  // One closing for the first opening and one for the reopening. The loop below would pass without
  // checking anything if the list were empty, hence the assertion.
  ASSERT_EQ(seen.size(), 2u) << all;
  for (const auto& [window, children] : seen) {
    // A helper that runs takes its window away itself; a stopped one only goes when it is
    // ended (SIGTERM after a second, SIGKILL a second later).
    EXPECT_GE(window, 0) << all;
    // For a stopped helper, SIGTERM comes after about one second and SIGKILL after about two, so
    // 3000 ms leaves roughly one second for the end itself.
    EXPECT_LE(window, t.stop_helper ? 3000 : 1000) << all;
    EXPECT_GE(children, 0) << all;
    EXPECT_LE(children, 3000) << all;
  }
  // Compares two truths, so it checks both ways: the message must appear when the helper was
  // stopped and must be absent when it was running.
  EXPECT_EQ(all.find("did not end within") != std::string::npos, t.stop_helper) << all;
  EXPECT_NE(outcome.out.find("editor: longest main-thread callback after the first 500 ms: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(HostLoop, Teardowns,
                         ::testing::Values(Teardown{true, false}, Teardown{false, false}, Teardown{true, true},
                                           Teardown{false, true}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs a different name for each parameter, for example
                           // FdAndTimerSupportStoppedHelper.
                           return std::string(info.param.host_loop ? "FdAndTimerSupport" : "RequestCallbackOnly") +
                                  (info.param.stop_helper ? "StoppedHelper" : "");
                         });

// Reads the parent of every process from /proc. Processes may end during the scan: their stat file
// then gives no line, no bracket is found and they are skipped.
std::set<pid_t> children_of(pid_t parent) {
  std::set<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in brackets and may itself hold spaces and brackets, so the last one
    // is the safe place to start. In "42 (a) b) S 7" the text from two past it is "S 7": the
    // state, then the parent.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A zombie has already ended and only waits to be reaped, so it is not counted as a running
    // child.
    if (ppid == parent && state != 'Z') out.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Walks down from root, which is not itself in the result. A process whose parent has ended gets a
// new parent and can no longer be reached this way, so the tree must be taken while root is alive.
std::set<pid_t> descendants_of(pid_t root) {
  std::set<pid_t> all;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children_of(p)) {
      // Only a pid seen for the first time is queued, which keeps the walk finite even if pids
      // change hands between two scans.
      if (all.insert(c).second) todo.push_back(c);
    }
  }
  return all;
}

// False for a missing process and for a zombie. Orphans are reaped by whichever process inherits
// them, at a time this test does not control, so a zombie must count as gone.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

TEST_F(EditorIntegration, WhenTheHostIsKilledTheHelperAndItsWebProcessesGoToo) {
  const fs::path out = dir_ / "host.out";
  std::vector<std::string> args{CLI_PATH, "editor", EDITOR_BUNDLE_PATH, "--seconds", "60"};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
  // null at the end marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& [k, v] : env()) env_text.push_back(k + "=" + v);
  // Filled only once env_text is complete, because a growing vector moves its strings and would
  // leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to a file and not a pipe, so the host cannot block on a pipe that nobody reads.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t host = -1;
  ASSERT_EQ(::posix_spawn(&host, CLI_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Wait until the helper and WebKit's processes run under the host.
  std::set<pid_t> tree;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    tree = descendants_of(host);
    if (tree.size() >= 3) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(tree.size(), 3u) << "helper and web processes did not start";
  ::kill(host, SIGKILL);
  int status = 0;
  ::waitpid(host, &status, 0);
  const auto gone_by = std::chrono::steady_clock::now() + 5s;
  // Starts from the tree taken before the kill; asking for the dead host's descendants now would
  // find none, even if they were still running.
  std::set<pid_t> left = tree;
  while (!left.empty() && std::chrono::steady_clock::now() < gone_by) {
    std::erase_if(left, [](pid_t p) { return !alive(p); });
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) outlived the host";
  // Runs after the check, so survivors still fail the test but are not left behind on the machine.
  for (pid_t p : left) ::kill(p, SIGKILL);
}

}  // namespace
