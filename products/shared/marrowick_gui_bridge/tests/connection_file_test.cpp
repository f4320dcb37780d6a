/*
 * Tests the switch that enables the bridge, the connection files a running process leaves behind,
 * and the sweep that deletes stale ones. Each test works in its own temporary home, so the paths
 * under test resolve from HOME, XDG_CONFIG_HOME and the temporary folder the fixture provides.
 * Connection records go through a full cycle: written, compared as exact text, parsed back and
 * removed. The sweep test adds real listening sockets, because whether a record is stale depends
 * on its port.
 */
#include "marrowick_gui_bridge/connection_file.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kalvor_test_support/temp_home.hpp"

namespace marrowick_gui_bridge {
namespace {

namespace fs = std::filesystem;

class ConnectionFileTest : public ::testing::Test {
 protected:
  // A fatal failure while entering the temporary home ends SetUp, and GoogleTest then skips the
  // test body, so no test runs against a half-prepared home.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(home_.enter("gui_bridge_files")); }
  // An empty `config` stands for ~/.config in the temporary home. The stream truncates the file,
  // so a second call replaces the earlier settings.
  void write_settings(const std::string& text, const fs::path& config = {}) {
    const fs::path folder = (config.empty() ? home_.home() / ".config" : config) / "Marrowick" / "Kestrane";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json", std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so a comparison with expected text
  // fails without a separate check.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // lstat reports on a link itself instead of its target. The mask drops the file type but keeps
  // the set-id and sticky bits, so a comparison with 0700 also fails when one of those is set.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  kalvor_test_support::TempHome home_;
};

TEST_F(ConnectionFileTest, OnlyTheJsonValueTrueSwitchesTheBridgeOn) {
  EXPECT_FALSE(read_enable_gui_bridge("Kestrane"));  // no file
  // Each case overwrites the same settings file. The near misses are a number, a string, null, an
  // absent member, empty or broken text, and a true that sits inside an array instead of the
  // top-level object.
  const std::pair<const char*, bool> cases[] = {
      {R"({"schema_version":5,"enable_gui_bridge":true})", true},
      {R"({"enable_gui_bridge":false})", false},
      {R"({"enable_gui_bridge":1})", false},
      {R"({"enable_gui_bridge":"true"})", false},
      {R"({"enable_gui_bridge":null})", false},
      {R"({"schema_version":5})", false},
      {"", false},
      {"{not json", false},
      {R"([{"enable_gui_bridge":true}])", false},
  };
  for (const auto& [text, expected] : cases) {
    write_settings(text);
    EXPECT_EQ(read_enable_gui_bridge("Kestrane"), expected) << text;
  }
  // The file holds a valid true from here on, so the refusals below come from the empty product
  // name and the unset HOME, not from the settings.
  write_settings(R"({"enable_gui_bridge":true})");
  EXPECT_FALSE(read_enable_gui_bridge(""));
  kalvor_test_support::ScopedEnv home("HOME");
  home.unset();
  EXPECT_FALSE(settings_file_path("Kestrane"));
  EXPECT_FALSE(read_enable_gui_bridge("Kestrane"));
}

// The switch lives in the user's configuration folder: XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config; a file in the macOS place is not read.
TEST_F(ConnectionFileTest, TheSwitchIsReadFromTheUsersConfigurationFolder) {
  // This is the only settings file in the home so far; reading true here would mean that the macOS
  // place is consulted.
  write_settings(R"({"enable_gui_bridge":true})", home_.home() / "Library" / "Application Support");
  EXPECT_FALSE(read_enable_gui_bridge("Kestrane"));
  EXPECT_EQ(settings_file_path("Kestrane"), home_.home() / ".config/Marrowick/Kestrane/settings.json");

  kalvor_test_support::ScopedEnv config("XDG_CONFIG_HOME");
  config.set((home_.root() / "conf").string());
  write_settings(R"({"enable_gui_bridge":true})", home_.root() / "conf");
  EXPECT_EQ(application_support_dir(), home_.root() / "conf");
  EXPECT_EQ(settings_file_path("Kestrane"), home_.root() / "conf/Marrowick/Kestrane/settings.json");
  EXPECT_TRUE(read_enable_gui_bridge("Kestrane"));
  config.set("conf");  // relative: ignored
  EXPECT_EQ(settings_file_path("Kestrane"), home_.home() / ".config/Marrowick/Kestrane/settings.json");
  // No settings were written under ~/.config in this test, so falling back there turns the switch
  // off although conf still holds true.
  EXPECT_FALSE(read_enable_gui_bridge("Kestrane"));
}

TEST_F(ConnectionFileTest, FileIsOwnerOnlyInAnOwnerOnlyFolderInsideThePrivateTemporaryFolder) {
  auto dir = connection_file_dir();
  ASSERT_TRUE(dir) << dir.error().display();
  // The folder lies exactly two levels below the temporary folder.
  EXPECT_EQ(dir->parent_path().parent_path(), home_.tmp());
  const ConnectionInfo info{4242, "com.example.plugin", 50123, "ws://127.0.0.1:50123/?token=x"};
  auto file = write_connection_file(*dir, info);
  ASSERT_TRUE(file) << file.error().display();
  // The file name is pid, hyphen, port, which lets several processes or ports share one folder.
  EXPECT_EQ(*file, *dir / "4242-50123.json");
  EXPECT_EQ(mode_of(*dir), 0700);
  EXPECT_EQ(mode_of(*file), 0600);
  // The text is compared byte for byte, which pins the member order and the absence of spaces.
  EXPECT_EQ(read(*file),
            R"({"pid":4242,"plugin_id":"com.example.plugin","port":50123,"url":"ws://127.0.0.1:50123/?token=x"})");
  EXPECT_EQ(read_connection_info(read(*file)), info);

  // Written again (a restarted process with the same pid and port): replaced.
  ASSERT_TRUE(write_connection_file(*dir, info));
  remove_connection_file(*file);
  EXPECT_FALSE(fs::exists(*file));
  remove_connection_file(*file);  // only logged
}

TEST_F(ConnectionFileTest, LinksPlantedInPlaceOfTheFolderOrTheFileAreRefused) {
  const fs::path elsewhere = home_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  const ConnectionInfo info{1, "id", 2, "ws://127.0.0.1:2/?token=x"};

  const fs::path linked_dir = home_.tmp() / "linked";
  fs::create_directory_symlink(elsewhere, linked_dir);
  EXPECT_FALSE(write_connection_file(linked_dir, info));
  // The refusal must come before anything is created, so the link's target stays empty.
  EXPECT_TRUE(fs::is_empty(elsewhere));

  const fs::path dir = home_.tmp() / "bridge";
  // This write makes a real folder for the link below. Its record is named 9-9.json, so it does
  // not collide with 1-2.json, the name that pid 1 and port 2 give.
  ASSERT_TRUE(write_connection_file(dir, {9, "id", 9, "u"}));
  // The link dangles on purpose: opening it for creation while following links would make
  // target.json, and the last check would see it.
  fs::create_symlink(elsewhere / "target.json", dir / "1-2.json");
  EXPECT_FALSE(write_connection_file(dir, info));
  EXPECT_FALSE(fs::exists(elsewhere / "target.json"));

  // A folder of the right name that others may enter is narrowed to owner-only.
  const fs::path wide = home_.tmp() / "wide";
  fs::create_directory(wide);
  // Permissions are set explicitly because the file-creation mask would otherwise narrow the new
  // folder before the test starts.
  fs::permissions(wide, fs::perms::all);
  ASSERT_TRUE(write_connection_file(wide, info));
  EXPECT_EQ(mode_of(wide), 0700);
}

TEST_F(ConnectionFileTest, ReadingAcceptsAnyOrderAndAnArrayAndRefusesDuplicatesAndMissingMembers) {
  const ConnectionInfo info{7, "p", 80, "u"};
  EXPECT_EQ(read_connection_info(R"({"url":"u","port":80,"x":1,"plugin_id":"p","pid":7})"), info);
  // The array form is positional: pid, plugin_id, port, url. In the object form above, the order
  // is free and the unknown member x is ignored.
  EXPECT_EQ(read_connection_info(R"([7,"p",80,"u"])"), info);
  // Messages are compared in full, so their wording is part of the tested behaviour. The repeated
  // pid is refused even though both values are 7.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"pid":7,"pid":7,"plugin_id":"p","port":80,"url":"u"})", "duplicate field `pid`"},
      {R"({"pid":7,"plugin_id":"p","url":"u"})", "missing field `port`"},
      {R"([7,"p",80])", "invalid length 3, expected struct ConnectionInfo with 4 elements"},
  };
  for (const auto& [text, message] : failures) {
    auto read = read_connection_info(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message);
  }
  // 70000 is beyond 65535, the largest port.
  EXPECT_FALSE(read_connection_info(R"({"pid":7,"plugin_id":"p","port":70000,"url":"u"})"));
  EXPECT_FALSE(read_connection_info(R"("text")"));
}

// A listening socket on 127.0.0.1 and its port.
struct Listener {
  // The port stays zero for bind, so the kernel picks a free one; getsockname then has to run
  // after bind to learn which.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd, 8);
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

TEST_F(ConnectionFileTest, SweepDeletesFilesWhosePortIsClosedAndKeepsEverythingElse) {
  const fs::path dir = home_.tmp() / "bridge";
  Listener live;
  std::uint16_t dead_port = 0;
  {
    // The inner scope closes this listener at once, leaving the number of a port that was just in
    // use and now has no listener.
    Listener gone;
    dead_port = gone.port;
  }
  auto live_file = write_connection_file(dir, {11, "a", live.port, "u"});
  auto dead_file = write_connection_file(dir, {12, "b", dead_port, "u"});
  ASSERT_TRUE(live_file && dead_file);
  std::ofstream(dir / "13-1.JSON") << R"({"pid":13,"plugin_id":"c","port":1,"url":"u"})";
  std::ofstream(dir / "notes.json") << "not a connection record";
  // The own record needs a port other than the dead one: 50123 gives 50124, while 65535 would wrap
  // to 0 and gives 1 instead.
  auto own = write_connection_file(dir, {14, "own", static_cast<std::uint16_t>(dead_port == 65535 ? 1 : dead_port + 1), "u"});
  ASSERT_TRUE(own);

  StaleConnectionSweep sweep;
  // Passing the own file name exempts that record, whether or not something listens on its port.
  sweep.start(dir, own->filename().string());
  // The sweep is polled up to 1000 times with a pause of 1 ms, so one that never finishes fails
  // the check below instead of hanging the test.
  for (int i = 0; i < 1000 && !sweep.poll(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sweep.done());
  EXPECT_TRUE(fs::exists(*live_file));
  EXPECT_FALSE(fs::exists(*dead_file));
  EXPECT_TRUE(fs::exists(dir / "13-1.JSON"));
  EXPECT_TRUE(fs::exists(dir / "notes.json"));
  EXPECT_TRUE(fs::exists(*own));

  // A folder that cannot be listed leaves nothing to do.
  StaleConnectionSweep missing;
  missing.start(home_.tmp() / "missing", "");
  // done() must hold straight after start, with no poll in between.
  EXPECT_TRUE(missing.done());
}

}  // namespace
}  // namespace marrowick_gui_bridge
