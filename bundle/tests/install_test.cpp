// The install step of this build tree (`cmake --install`), into temporary folders only: for the
// user, Kestrane.clap with its editor's helper lands in ~/.clap/Marrowick and Kestrane.vst3 in
// ~/.vst3; a host that searches ~/.clap finds it there, qtractor's scanner loads it, and the test
// host opens the installed plug-in's editor, whose helper is the installed one. With a prefix the
// bundle goes into <prefix>/lib/clap and <prefix>/lib/vst3 (below DESTDIR when that is set), and
// a prefix given at the first configure is the one used. A new install replaces the files
// instead of writing into them, so a host that has the old library loaded keeps a whole file.
// Folders are 0755 under any umask. The uninstall step removes what the installs put in place
// and the folders they made. The installs here keep their record (kestrane_install_record.txt)
// in the test's folder, not in the build tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/temp_home.hpp"
#include "kalvor_test_support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_program(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0755) == 0755;
}

// The files of the bundle as installed below `clap` (the vendor folder) and `vst3`.
std::vector<fs::path> installed_files(const fs::path& clap, const fs::path& vst3) {
  return {clap / "Kestrane.clap", clap / "zev_qel_helper", vst3 / "Kestrane.vst3/Contents/x86_64-linux/Kestrane.so",
          vst3 / "Kestrane.vst3/Contents/x86_64-linux/zev_qel_helper"};
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the programs started here inherit: no folder variables or DESTDIR of the session.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "DESTDIR"}) {
      saved_.emplace_back(std::make_unique<kalvor_test_support::ScopedEnv>(name))->unset();
    }
    std::string pattern = (fs::temp_directory_path() / "kestrane_install_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(home());
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path home() const { return root_ / "home"; }

  // `cmake --install` of this tree with `args`, HOME pointing at the test's own.
  kalvor_test_support::RunOutcome install(std::vector<std::string> args, Env env = {}) const {
    args.insert(args.begin(), {CMAKE_COMMAND_PATH, "--install", BUILD_DIR});
    env.emplace_back("HOME", home().string());
    env.emplace_back("KESTRANE_INSTALL_RECORD", record().string());
    return kalvor_test_support::run_program(args, env);
  }
  fs::path record() const { return root_ / "kestrane_install_record.txt"; }

  fs::path root_;
  std::vector<std::unique_ptr<kalvor_test_support::ScopedEnv>> saved_;
};

TEST_F(InstallTest, ForTheUserHostsFindItAndItsEditorOpensWithTheInstalledHelper) {
  // Without a prefix the install is the user's. A tree configured with a prefix of its own
  // would install there, so it runs the same install script with the prefix left empty.
  const auto installed =
      std::string(CONFIGURED_INSTALL_PREFIX).empty()
          ? install({})
          : kalvor_test_support::run_program({CMAKE_COMMAND_PATH, "-DCMAKE_INSTALL_PREFIX=", "-P",
                                              std::string(BUILD_DIR) + "/cmake_install.cmake"},
                                             {{"HOME", home().string()}, {"KESTRANE_INSTALL_RECORD", record().string()}});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const fs::path vendor = home() / ".clap/Marrowick";
  for (const auto& file : installed_files(vendor, home() / ".vst3")) EXPECT_TRUE(is_program(file)) << file;

  // A CLAP host searches ~/.clap and its folders for .clap files: it finds this one only.
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(home() / ".clap")) {
    if (entry.path().extension() == ".clap") found.push_back(entry.path());
  }
  ASSERT_EQ(found, std::vector<fs::path>{vendor / "Kestrane.clap"});

  // The test host opens the installed plug-in's editor; its log names the helper it started.
  auto server = kalvor_test_support::XvfbServer::start(1024, 768);
  if (!server) GTEST_SKIP() << server.error();
  const fs::path done = root_ / "done";
  const fs::path log = home() / ".local/state/Marrowick/Kestrane/Kestrane Latest.log";
  kalvor_test_support::RunOutcome editor;
  std::thread host([&] {
    editor = kalvor_test_support::run_program(
        {CLI_PATH, "editor", found[0].string(), "--size", "960x480", "--seconds", "30", "--until-file", done.string()},
        {{"DISPLAY", server->display()},
         {"HOME", home().string()},
         {"TMPDIR", (root_ / "tmp").string()},
         {"TESK_LOG", "info,zev_qel::web_view=debug"}});
  });
  const auto until = std::chrono::steady_clock::now() + 25s;
  while (read_all(log).find("WebView page load state: Finished") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  std::ofstream(done) << "done\n";
  host.join();
  const std::string text = read_all(log);
  ASSERT_EQ(editor.exit_code, 0) << editor.out << editor.err;
  EXPECT_NE(text.find("WebView page load state: Finished"), std::string::npos) << editor.out << text;
  EXPECT_NE(text.find("helper " + (vendor / "zev_qel_helper").string() + " started"), std::string::npos) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;

  // qtractor's scanner loads the installed Kestrane.clap (it reads "CLAP:<path>" lines).
  if (!fs::exists(QTRACTOR_SCAN)) GTEST_SKIP() << "qtractor_plugin_scan is not installed (scripts/setup.sh installs it)";
  const auto scan = kalvor_test_support::run_program(
      {"/bin/sh", "-c", "printf 'CLAP:%s\\n' \"$1\" | \"$0\"", QTRACTOR_SCAN, found[0].string()},
      {{"HOME", home().string()}, {"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_NE(scan.out.find("CLAP|Kestrane|"), std::string::npos) << scan.out << scan.err;
}

TEST_F(InstallTest, WithAPrefixTheBundleGoesIntoTheSystemFolders) {
  struct Case {
    const char* what;
    std::string prefix;
    std::string destdir;
    fs::path expected;  // where <prefix> lands
  };
  const Case cases[] = {
      {"prefix", (root_ / "usr").string(), "", root_ / "usr"},
      {"prefix below DESTDIR", "/usr", (root_ / "stage").string(), root_ / "stage/usr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto installed = install({"--prefix", c.prefix}, {{"DESTDIR", c.destdir}});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    for (const auto& file : installed_files(c.expected / "lib/clap/Marrowick", c.expected / "lib/vst3")) {
      EXPECT_TRUE(is_program(file)) << file;
    }
  }
  EXPECT_TRUE(fs::is_empty(home())) << "nothing is installed for the user";
}

// A host that has the installed library loaded keeps a whole file: installing a new build puts
// new files in place of the old ones (other inodes) instead of writing into them, and leaves no
// temporary file behind.
TEST_F(InstallTest, ANewInstallReplacesTheFilesInsteadOfWritingIntoThem) {
  const fs::path prefix = root_ / "usr";
  ASSERT_EQ(install({"--prefix", prefix.string()}).exit_code, 0);
  const auto files = installed_files(prefix / "lib/clap/Marrowick", prefix / "lib/vst3");
  // An older build is installed, and a host has its library open.
  std::vector<ino_t> before;
  for (const auto& file : files) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "an older build";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    before.push_back(info.st_ino);
  }
  std::ifstream held(files[0], std::ios::binary);

  const auto installed = install({"--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat info {};
    ASSERT_EQ(::stat(files[i].c_str(), &info), 0) << files[i];
    EXPECT_NE(info.st_ino, before[i]) << files[i];
    EXPECT_TRUE(is_program(files[i])) << files[i];
    EXPECT_GT(info.st_size, 1000) << files[i];
  }
  std::string seen((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "an older build");
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A system-wide install by an administrator whose umask is 077: every user's host must still
// reach the plug-in, so the folders it makes are 0755 like the files.
TEST_F(InstallTest, FoldersAreOpenToEveryUserWhateverTheUmask) {
  const fs::path prefix = root_ / "usr";
  const auto installed = kalvor_test_support::run_program(
      {"/bin/sh", "-c", "umask 077 && exec \"$0\" --install \"$1\" --prefix \"$2\"", CMAKE_COMMAND_PATH, BUILD_DIR,
       prefix.string()},
      {{"HOME", home().string()}, {"KESTRANE_INSTALL_RECORD", record().string()}});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  for (const auto& folder : {prefix, prefix / "lib", prefix / "lib/clap", prefix / "lib/clap/Marrowick", prefix / "lib/vst3",
                             prefix / "lib/vst3/Kestrane.vst3", prefix / "lib/vst3/Kestrane.vst3/Contents",
                             prefix / "lib/vst3/Kestrane.vst3/Contents/x86_64-linux"}) {
    EXPECT_EQ(mode_of(folder), 0755u) << folder;
  }
  for (const auto& file : installed_files(prefix / "lib/clap/Marrowick", prefix / "lib/vst3")) {
    EXPECT_EQ(mode_of(file), 0755u) << file;
  }
}

// Installed for the user and then system-wide from one tree: the uninstall step removes both,
// with every folder the installs made and the bundle's own ones, so no host's scanner meets an
// empty Kestrane.vst3; a folder that also holds someone else's plug-in stays with it.
TEST_F(InstallTest, UninstallRemovesEveryInstallAndTheFoldersItMade) {
  const fs::path prefix = root_ / "opt/audio";
  fs::create_directories(home() / ".vst3/Other.vst3");
  std::ofstream(home() / ".vst3/Other.vst3/keep") << "another plug-in";
  ASSERT_EQ(install({}).exit_code, 0);
  if (!std::string(CONFIGURED_INSTALL_PREFIX).empty()) GTEST_SKIP() << "this tree installs below its own prefix";
  ASSERT_EQ(install({"--prefix", prefix.string()}).exit_code, 0);
  ASSERT_TRUE(fs::exists(home() / ".clap/Marrowick/Kestrane.clap"));
  ASSERT_TRUE(fs::exists(prefix / "lib/vst3/Kestrane.vst3/Contents/x86_64-linux/Kestrane.so"));

  const auto removed = kalvor_test_support::run_program(
      {CMAKE_COMMAND_PATH, "-P", std::string(BUILD_DIR) + "/kestrane_uninstall.cmake"},
      {{"KESTRANE_INSTALL_RECORD", record().string()}});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists(home() / ".clap")) << "made by the install";
  EXPECT_FALSE(fs::exists(home() / ".vst3/Kestrane.vst3"));
  EXPECT_EQ(read_all(home() / ".vst3/Other.vst3/keep"), "another plug-in");
  EXPECT_FALSE(fs::exists(root_ / "opt")) << "made by the install";
  EXPECT_FALSE(fs::exists(record()));

  // The build folder's target runs the same step; nothing is left to remove.
  const auto again = kalvor_test_support::run_program({CMAKE_COMMAND_PATH, "--build", BUILD_DIR, "--target", "uninstall"},
                                                      {{"KESTRANE_INSTALL_RECORD", record().string()}});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("nothing was installed from this build tree"), std::string::npos) << again.out;
}

// The prefix a packager gives at the first configure is the one installed to, /usr/local as
// much as any other; only a tree whose prefix nobody chose installs for the user.
TEST_F(InstallTest, APrefixGivenAtTheFirstConfigureIsKept) {
  const fs::path project = root_ / "project";
  fs::create_directories(project);
  std::ofstream(root_ / "plugin.clap") << "a plug-in";
  std::ofstream(project / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\nproject(prefix_check NONE)\n"
      << "include(\"" << fs::absolute(SOURCE_DIR).lexically_normal().string() << "/cmake/KestraneBundle.cmake\")\n"
      << "add_library(plugin SHARED IMPORTED)\n"
      << "set_target_properties(plugin PROPERTIES IMPORTED_LOCATION \"" << (root_ / "plugin.clap").string() << "\")\n"
      << "kestrane_bundle_install(plugin VENDOR Marrowick)\n";
  const auto prefix_of = [&](const fs::path& tree) {
    std::ifstream cache(tree / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);) {
      if (line.starts_with("CMAKE_INSTALL_PREFIX:")) return line.substr(line.find('=') + 1);
    }
    return std::string("(none)");
  };
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string prefix;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"/usr/local", {"-DCMAKE_INSTALL_PREFIX=/usr/local"}, "/usr/local"},
      {"/usr", {"-DCMAKE_INSTALL_PREFIX=/usr"}, "/usr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tree = root_ / (std::string("tree") + std::to_string(&c - cases));
    std::vector<std::string> configure{CMAKE_COMMAND_PATH, "-S", project.string(), "-B", tree.string()};
    configure.insert(configure.end(), c.options.begin(), c.options.end());
    const auto configured = kalvor_test_support::run_program(configure);
    ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
    EXPECT_EQ(prefix_of(tree), c.prefix);
    // Configuring again changes nothing.
    ASSERT_EQ(kalvor_test_support::run_program({CMAKE_COMMAND_PATH, tree.string()}).exit_code, 0);
    EXPECT_EQ(prefix_of(tree), c.prefix);

    const fs::path stage = root_ / (std::string("stage") + std::to_string(&c - cases));
    const auto installed = kalvor_test_support::run_program(
        {CMAKE_COMMAND_PATH, "--install", tree.string()},
        {{"HOME", home().string()}, {"DESTDIR", stage.string()}, {"KESTRANE_INSTALL_RECORD", record().string()}});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const fs::path expected =
        c.prefix.empty() ? stage / home().relative_path() / ".clap/Marrowick/plugin.clap"
                         : stage / fs::path(c.prefix).relative_path() / "lib/clap/Marrowick/plugin.clap";
    EXPECT_EQ(read_all(expected), "a plug-in") << expected;
  }
}

}  // namespace
