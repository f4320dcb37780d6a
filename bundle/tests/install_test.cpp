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

#include "kalvor_test_support/files.hpp"
#include "kalvor_test_support/run_program.hpp"
#include "kalvor_test_support/small_tmpfs.hpp"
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

// The text with every run of white space made one blank (CMake wraps its messages).
std::string one_line(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank || (!out.empty() && out.back() != ' ')) out += blank ? ' ' : c;
  }
  return out;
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

  // A project of its own that installs with this tree's install scripts, as the top-level
  // CMakeLists.txt does: a plugin.clap of `plugin_bytes` bytes with a helper beside it, and
  // Plugin.vst3. `after_project` goes after project() (a check that may fail the configuration).
  fs::path mini_project(std::size_t plugin_bytes = 9, std::string_view after_project = "") const {
    const fs::path project = root_ / "project";
    fs::create_directories(project);
    fs::create_directories(root_ / "built/Plugin.vst3/Contents/x86_64-linux");
    std::ofstream(root_ / "built/plugin.clap") << std::string(plugin_bytes, 'p');
    std::ofstream(root_ / "built/helper") << "a helper";
    std::ofstream(root_ / "built/Plugin.vst3/Contents/x86_64-linux/Plugin.so") << "a plug-in";
    std::ofstream(project / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\n"
        << "include(\"" << fs::absolute(SOURCE_DIR).lexically_normal().string() << "/cmake/KestraneBundle.cmake\")\n"
        << "kestrane_bundle_default_prefix()\n"
        << "project(prefix_check NONE)\n"
        << after_project << "\n"
        << "add_library(plugin SHARED IMPORTED)\n"
        << "set_target_properties(plugin PROPERTIES IMPORTED_LOCATION \"" << (root_ / "built/plugin.clap").string()
        << "\")\n"
        << "kestrane_bundle_install(plugin VENDOR Marrowick VST3_BUNDLE \"" << (root_ / "built/Plugin.vst3").string()
        << "\" BESIDE \"" << (root_ / "built/helper").string() << "\")\n";
    return project;
  }
  static kalvor_test_support::RunOutcome configure(const fs::path& project, const fs::path& tree,
                                                   const std::vector<std::string>& options = {}) {
    std::vector<std::string> command{CMAKE_COMMAND_PATH, "-S", project.string(), "-B", tree.string()};
    command.insert(command.end(), options.begin(), options.end());
    return kalvor_test_support::run_program(command);
  }
  // Makes `tree` the build folder of the user nobody (all of it but `keep`), with a home folder
  // root_/nobody, as a user's own build is: nobody's programs reach it and the project.
  void give_to_nobody(const fs::path& tree, const fs::path& keep) const {
    for (fs::path folder = root_; folder != folder.root_path(); folder = folder.parent_path()) {
      struct stat info {};
      ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
      if (folder == root_) {
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      } else if ((info.st_mode & S_IXOTH) == 0) {
        GTEST_SKIP() << folder << " cannot be passed by another user";
      }
    }
    fs::create_directories(root_ / "nobody");
    ASSERT_EQ(::chown((root_ / "nobody").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      if (entry.path() != keep) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
      }
    }
  }
  // The uninstall step of the tree `tree`, with the record `record`.
  static kalvor_test_support::RunOutcome uninstall(const fs::path& tree, const fs::path& record) {
    return kalvor_test_support::run_program({CMAKE_COMMAND_PATH, "-P", (tree / "kestrane_uninstall.cmake").string()},
                                            {{"KESTRANE_INSTALL_RECORD", record.string()}});
  }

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
// much as any other; only a tree whose prefix nobody chose installs for the user, also when its
// first configuration failed after project() had put CMake's own default in place (a package
// missing, say).
TEST_F(InstallTest, APrefixGivenAtTheFirstConfigureIsKept) {
  const fs::path project = mini_project(9, "if(NOT EXISTS \"${CMAKE_CURRENT_LIST_DIR}/ready\")\n"
                                           "  message(FATAL_ERROR \"not ready\")\nendif()");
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
    bool first_fails;
    std::string prefix;
  };
  const Case cases[] = {
      {"none", {}, false, ""},
      {"none, the first configuration failed", {}, true, ""},
      {"/usr/local", {"-DCMAKE_INSTALL_PREFIX=/usr/local"}, false, "/usr/local"},
      {"/usr/local, the first configuration failed", {"-DCMAKE_INSTALL_PREFIX=/usr/local"}, true, "/usr/local"},
      {"/usr", {"-DCMAKE_INSTALL_PREFIX=/usr"}, false, "/usr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string index = std::to_string(&c - cases);
    const fs::path tree = root_ / ("tree" + index);
    if (c.first_fails) {
      fs::remove(project / "ready");
      const auto failed = configure(project, tree, c.options);
      ASSERT_NE(failed.exit_code, 0) << failed.out << failed.err;
      ASSERT_NE(failed.err.find("not ready"), std::string::npos) << failed.err;
    }
    std::ofstream(project / "ready") << "ready";
    // The first configuration that succeeds; a failed one before it is configured again as it
    // was, the way a user runs the same command once the missing package is there.
    const auto configured = configure(project, tree, c.first_fails ? std::vector<std::string>{} : c.options);
    ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
    EXPECT_EQ(prefix_of(tree), c.prefix);
    // Configuring again changes nothing.
    ASSERT_EQ(kalvor_test_support::run_program({CMAKE_COMMAND_PATH, tree.string()}).exit_code, 0);
    EXPECT_EQ(prefix_of(tree), c.prefix);

    const fs::path stage = root_ / ("stage" + index);
    const auto installed = kalvor_test_support::run_program(
        {CMAKE_COMMAND_PATH, "--install", tree.string()},
        {{"HOME", home().string()}, {"DESTDIR", stage.string()}, {"KESTRANE_INSTALL_RECORD", record().string()}});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const fs::path expected =
        c.prefix.empty() ? stage / home().relative_path() / ".clap/Marrowick/plugin.clap"
                         : stage / fs::path(c.prefix).relative_path() / "lib/clap/Marrowick/plugin.clap";
    EXPECT_EQ(read_all(expected), std::string(9, 'p')) << expected;
  }
}

// A folder the install made that the user has since put something of their own into (a folder
// with a note in it) stays with all of it: only what the install put there goes. Also when the
// folder's path holds characters a file name pattern reads as its own ('[').
TEST_F(InstallTest, UninstallKeepsWhatTheUserPutIntoAFolderTheInstallMade) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    fs::path base;  // where lib/clap and lib/vst3 went, or .clap and .vst3
  };
  const fs::path odd = root_ / "opt [1]";
  const Case cases[] = {
      {"for the user", {}, home()},
      {"below a prefix with brackets", {"--prefix", odd.string()}, odd},
  };
  const fs::path tree = root_ / "tree";
  ASSERT_EQ(configure(mini_project(), tree).exit_code, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> command{CMAKE_COMMAND_PATH, "--install", tree.string()};
    command.insert(command.end(), c.options.begin(), c.options.end());
    const auto installed = kalvor_test_support::run_program(
        command, {{"HOME", home().string()}, {"KESTRANE_INSTALL_RECORD", record().string()}});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const bool for_user = c.options.empty();
    const fs::path vendor = c.base / (for_user ? ".clap/Marrowick" : "lib/clap/Marrowick");
    const fs::path bundle = c.base / (for_user ? ".vst3/Plugin.vst3" : "lib/vst3/Plugin.vst3");
    ASSERT_TRUE(fs::exists(vendor / "plugin.clap"));
    fs::create_directories(vendor / "Other");
    std::ofstream(vendor / "Other/my_notes.txt") << "mine";
    fs::create_directories(bundle / "Contents/Resources");

    const auto removed = uninstall(tree, record());
    ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    EXPECT_EQ(read_all(vendor / "Other/my_notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(vendor / "plugin.clap"));
    EXPECT_FALSE(fs::exists(vendor / "helper"));
    EXPECT_TRUE(fs::is_directory(bundle / "Contents/Resources"));
    EXPECT_FALSE(fs::exists(bundle / "Contents/x86_64-linux"));
  }
}

// A reinstall into a folder without room for the new copy fails and says why; the old files stay
// whole, no partial copy stays behind (a hidden one that no uninstall knew of kept the folder),
// and CMake adds no warning of its own to the failure. The uninstall step then removes
// everything, also the partial copy an install that was killed half-way leaves.
TEST_F(InstallTest, AReinstallThatFindsTheDiskFullLeavesTheOldFilesAndNoPartialCopy) {
  const fs::path prefix = root_ / "usr";
  fs::create_directories(prefix);
  auto disk = kalvor_test_support::SmallTmpfs::mount(prefix, 64 * 1024);
  if (!disk) GTEST_SKIP() << disk.error();
  const fs::path tree = root_ / "tree";
  const std::size_t plugin_bytes = 40000;  // twice that does not fit
  ASSERT_EQ(configure(mini_project(plugin_bytes), tree).exit_code, 0);
  const auto install_to_prefix = [&] {
    return kalvor_test_support::run_program({CMAKE_COMMAND_PATH, "--install", tree.string(), "--prefix", prefix.string()},
                                            {{"KESTRANE_INSTALL_RECORD", record().string()}});
  };
  const auto first = install_to_prefix();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const fs::path plugin = prefix / "lib/clap/Marrowick/plugin.clap";
  ASSERT_LT(disk->free_bytes(), plugin_bytes);

  const auto again = install_to_prefix();
  EXPECT_NE(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(one_line(again.err).find("cannot install " + plugin.string() + ": No space left on device"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.err.find("CMake Warning"), std::string::npos) << again.err;
  EXPECT_EQ(read_all(plugin), std::string(plugin_bytes, 'p'));
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".") && entry.path().filename() != ".filler")
        << entry.path();
  }

  std::ofstream(plugin.parent_path() / ".helper.installing") << "a copy cut short";
  const auto removed = uninstall(tree, record());
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_TRUE(fs::is_empty(prefix)) << "only the folder the tmpfs is mounted on stays";
}

// A user who may not read the record (written by an install with sudo under umask 077 by an
// older version) is told so, and nothing is installed or removed: an install that went on would
// write a record without the other install's lines, and the uninstall step, "nothing was
// installed", would then never remove them.
TEST_F(InstallTest, ARecordThisUserCannotReadStopsTheInstallAndTheUninstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to leave a record that another user cannot read";
  const fs::path tree = root_ / "tree";
  ASSERT_EQ(configure(mini_project(), tree).exit_code, 0);
  const fs::path owners_record = tree / "kestrane_install_record.txt";
  const std::string lines = "file /usr/lib/clap/Marrowick/plugin.clap\n";
  std::ofstream(owners_record) << lines;
  ASSERT_EQ(::chmod(owners_record.c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(give_to_nobody(tree, owners_record));
  if (IsSkipped()) return;
  const std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

  std::vector<std::string> install_command = as_nobody;
  install_command.insert(install_command.end(), {CMAKE_COMMAND_PATH, "--install", tree.string()});
  const auto installed = kalvor_test_support::run_program(install_command, {{"HOME", (root_ / "nobody").string()}});
  EXPECT_NE(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_NE(one_line(installed.err).find("cannot be read by this user"), std::string::npos) << installed.err;
  EXPECT_FALSE(fs::exists(root_ / "nobody/.clap"));

  std::vector<std::string> uninstall_command = as_nobody;
  uninstall_command.insert(uninstall_command.end(), {CMAKE_COMMAND_PATH, "-P", (tree / "kestrane_uninstall.cmake").string()});
  const auto removed = kalvor_test_support::run_program(uninstall_command);
  EXPECT_NE(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_NE(one_line(removed.err).find("cannot be read by this user"), std::string::npos) << removed.err;
  EXPECT_EQ(kalvor_test_support::read_file(owners_record), lines);
}

// The tree's owner builds, an administrator whose umask is 077 installs system-wide with sudo,
// the owner installs for themselves: the record keeps both installs' lines (the owner can read
// it), and the uninstall step with sudo removes both.
TEST_F(InstallTest, AnInstallByTheOwnerAfterOneWithSudoUnderUmask077KeepsBothInTheRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to install as root and then as another user";
  const fs::path tree = root_ / "tree";
  ASSERT_EQ(configure(mini_project(), tree).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(give_to_nobody(tree, {}));
  if (IsSkipped()) return;
  const fs::path prefix = root_ / "usr";
  const auto with_sudo = kalvor_test_support::run_program(
      {"/bin/sh", "-c", "umask 077 && exec \"$0\" --install \"$1\" --prefix \"$2\"", CMAKE_COMMAND_PATH, tree.string(),
       prefix.string()});
  ASSERT_EQ(with_sudo.exit_code, 0) << with_sudo.out << with_sudo.err;

  const auto by_owner = kalvor_test_support::run_program(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", CMAKE_COMMAND_PATH, "--install",
       tree.string()},
      {{"HOME", (root_ / "nobody").string()}});
  ASSERT_EQ(by_owner.exit_code, 0) << by_owner.out << by_owner.err;
  const std::string recorded = read_all(tree / "kestrane_install_record.txt");
  for (const fs::path& file : {prefix / "lib/clap/Marrowick/plugin.clap", root_ / "nobody/.clap/Marrowick/plugin.clap"}) {
    EXPECT_NE(recorded.find("file " + file.string() + "\n"), std::string::npos) << recorded;
  }

  const auto removed = uninstall(tree, tree / "kestrane_install_record.txt");
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists(prefix));
  EXPECT_FALSE(fs::exists(root_ / "nobody/.clap"));
  EXPECT_FALSE(fs::exists(root_ / "nobody/.vst3"));
}

}  // namespace
