#include <gtest/gtest.h>

#include "marrowick_plugin_diagnostics/session.hpp"

namespace marrowick_plugin_diagnostics {
namespace {

using platform_error_report::DebugImage;
using platform_error_report::Event;
using platform_error_report::Exception;
using platform_error_report::StackFrame;
using platform_error_report::StackTrace;
using platform_error_report::Thread;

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

TEST(Scrub, GuiReportsLoseStacksAndImagesOthersKeepThemWithoutPaths) {
  const Event gui = scrub_event_before_send(full_event("gui.create_failed"));
  EXPECT_FALSE(gui.stacktrace.has_value());
  EXPECT_TRUE(gui.threads.empty());
  EXPECT_TRUE(gui.exceptions.empty());
  EXPECT_TRUE(gui.debug_images.empty());

  const Event kept = scrub_event_before_send(full_event("clap.main_thread_violation"));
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

TEST(Scrub, OnlyADeviceKindContextLosesItsName) {
  Event event;
  event.contexts = {{"device", {{"type", "custom"}, {"name", "kept"}}}};
  EXPECT_EQ(scrub_event_before_send(event).contexts.at("device").at("name"), "kept");
}

}  // namespace
}  // namespace marrowick_plugin_diagnostics
