/*
 * Checks that reports lose the computer's name and folder paths before they leave the process. The
 * first tests call the path and event scrubbers directly on hand-built input. The last one sends a
 * real violation to a local HTTP server and searches the received body, so it also covers data
 * that the client gathers by itself.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "marrowick_plugin_diagnostics/session.hpp"
#include "support/diagnostics_harness.hpp"
#include "support/local_http_server.hpp"

namespace marrowick_plugin_diagnostics {
namespace {

using platform_error_report::DebugImage;
using platform_error_report::Event;
using platform_error_report::Exception;
using platform_error_report::StackFrame;
using platform_error_report::StackTrace;
using platform_error_report::Thread;

// Both separators count on any platform, and the later one wins: "a/b\c" gives "c". A path that
// ends in a separator has an empty last component.
TEST(Scrub, LastPathComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/", ""}, {"C:\\a\\b.dll", "b.dll"}, {"plain", "plain"}, {"a/b\\c", "c"}, {"", ""}, {"/", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(strip_path_to_file_name(path), expected) << path;
}

StackFrame frame(std::optional<std::string> filename, std::optional<std::string> abs_path,
                 std::optional<std::string> package) {
  StackFrame f;
  f.filename = std::move(filename);
  f.abs_path = std::move(abs_path);
  f.package = std::move(package);
  f.instruction_addr = 0x1000;
  return f;
}

// The same trace sits in the event, a thread and an exception, so a scrubber that misses one of
// the three places is caught. Both contexts have a name, but only the device's may go.
Event full_event(const std::string& code) {
  Event event;
  event.tags["code"] = code;
  event.server_name = "studio-mac.local";
  event.contexts = {{"device", {{"type", "device"}, {"name", "Studio Mac"}, {"arch", "x86_64"}}},
                    {"os", {{"type", "os"}, {"name", "Linux"}}}};
  const StackTrace trace{{frame(std::nullopt, "/Users/x/Lib/Foo.framework/Foo", "/usr/lib/libfoo.so"),
                          frame("given.cpp", "/home/x/src/given.cpp", "C:\\a\\b.dll"),
                          frame(std::nullopt, std::nullopt, std::nullopt)}};
  event.stacktrace = trace;
  event.threads = {Thread{1, "main", true, false, trace}};
  event.exceptions = {Exception{"Error", "boom", trace}};
  DebugImage image;
  image.code_file = "/home/x/Library/Kestrane.clap";
  image.debug_file = "/home/x/Library/Kestrane.debug";
  event.debug_images = {image};
  return event;
}

// The code tag alone decides what is dropped, since both events are otherwise equal. A main-thread
// violation keeps its stacks even though a GUI call can cause it.
TEST(Scrub, GuiReportsLoseStacksAndImagesOthersKeepThemWithoutPaths) {
  const Event gui = scrub_event_before_send(full_event("gui.create_failed"));
  EXPECT_FALSE(gui.stacktrace.has_value());
  EXPECT_TRUE(gui.threads.empty());
  EXPECT_TRUE(gui.exceptions.empty());
  EXPECT_TRUE(gui.debug_images.empty());

  const Event kept = scrub_event_before_send(full_event("clap.main_thread_violation"));
  // The first frame had no filename, so it gets "Foo" from the end of its abs_path; the second
  // keeps "given.cpp". Both lose abs_path, and the empty frame stays empty.
  const StackTrace expected{{frame("Foo", std::nullopt, "libfoo.so"), frame("given.cpp", std::nullopt, "b.dll"),
                             frame(std::nullopt, std::nullopt, std::nullopt)}};
  ASSERT_TRUE(kept.stacktrace.has_value());
  EXPECT_EQ(*kept.stacktrace, expected);
  ASSERT_EQ(kept.threads.size(), 1u);
  EXPECT_EQ(kept.threads[0].stacktrace, expected);
  ASSERT_EQ(kept.exceptions.size(), 1u);
  EXPECT_EQ(kept.exceptions[0].stacktrace, expected);
  ASSERT_EQ(kept.debug_images.size(), 1u);
  EXPECT_EQ(kept.debug_images[0].code_file, "Kestrane.clap");
  EXPECT_EQ(kept.debug_images[0].debug_file, "Kestrane.debug");

  for (const Event* event : {&gui, &kept}) {
    EXPECT_FALSE(event->server_name.has_value());
    EXPECT_FALSE(event->contexts.at("device").contains("name"));
    EXPECT_EQ(event->contexts.at("device").at("arch"), "x86_64");
    EXPECT_EQ(event->contexts.at("os").at("name"), "Linux");
  }
}

// The context's type field decides, not the key it is stored under.
TEST(Scrub, OnlyADeviceKindContextLosesItsName) {
  Event event;
  event.contexts = {{"device", {{"type", "custom"}, {"name", "kept"}}}};
  EXPECT_EQ(scrub_event_before_send(event).contexts.at("device").at("name"), "kept");
}

// Every string under a key that names a file, anywhere in the event.
void collect_paths(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (item.is_string() && (key == "package" || key == "code_file" || key == "debug_file" || key == "filename" ||
                               key == "abs_path")) {
        // The key goes in front of the value so that the caller can tell an abs_path entry from
        // the others.
        out.push_back(key + "=" + item.get<std::string>());
      }
      collect_paths(item, out);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) collect_paths(item, out);
  }
}

// The event as it leaves the process, read by the service's stand-in: the computer's name and
// the folders of the loaded images are gone, while the image and frame names stay.
TEST(Scrub, AnEventAsSentHoldsNoComputerNameAndNoFolders) {
  platform_error_report_test::LocalHttpServer server;
  auto config = marrowick_plugin_diagnostics_test::Harness::test_config();
  config.endpoint = fmt::format("http://publickey@127.0.0.1:{}/42", server.port());
  marrowick_plugin_diagnostics_test::Harness harness(config);
  harness.real_transport = true;
  harness.client().begin_diagnostic_session(
      marrowick_plugin_diagnostics_test::make_host("Bitwig Studio", tesk_clap_adapter::HostVersion::of(5)), true);
  harness.client().detach_plugin_main_thread();  // a violation: stack and images are kept
  const auto request = server.wait_for_request(0);
  ASSERT_TRUE(request.has_value());
  harness.client().end_diagnostic_session();

  std::vector<std::string> lines;
  std::istringstream in(request->body);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The body is split by lines: two header lines come first and the event's JSON is the third.
  ASSERT_EQ(lines.size(), 3u);
  const auto event = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(event.at("tags").at("code"), "clap.main_thread_detach_without_attach");
  EXPECT_FALSE(event.contains("server_name"));
  ASSERT_TRUE(event.at("contexts").contains("device"));
  EXPECT_FALSE(event.at("contexts").at("device").contains("name"));
  utsname uts{};
  ASSERT_EQ(::uname(&uts), 0);
  // The quotes limit the search to a whole JSON string; a bare short computer name could match
  // inside unrelated text.
  EXPECT_EQ(request->body.find(fmt::format("\"{}\"", uts.nodename)), std::string::npos);

  std::vector<std::string> paths;
  collect_paths(event, paths);
  // Without these two checks the loop below would pass on an event that holds no images or paths.
  EXPECT_FALSE(event.at("debug_meta").at("images").empty());
  EXPECT_FALSE(paths.empty());
  for (const auto& path : paths) {
    EXPECT_EQ(path.find('/'), std::string::npos) << path;
    EXPECT_FALSE(path.starts_with("abs_path=")) << path;
  }
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(request->body.find(program.parent_path().string()), std::string::npos);
  EXPECT_NE(request->body.find(program.filename().string()), std::string::npos);  // the name stays
}

}  // namespace
}  // namespace marrowick_plugin_diagnostics
