/*
 * Builds the host, system and instance data attached to error events, and removes local details
 * from an event before it is sent. Host data is flattened into plain strings first, then copied to
 * the scope as tags, with the instance's ids as extras. The scrubber drops all stack data from GUI
 * reports; other events keep theirs with paths cut to file names.
 */
#include "marrowick_plugin_diagnostics/session.hpp"

namespace marrowick_plugin_diagnostics {

using platform_error_report::Event;
using platform_error_report::StackTrace;

// A missing OS version becomes "unknown", so the tag is always set.
HostTagValues host_tag_values(const tesk_clap_adapter::HostContext& host_info) {
  const tesk_clap_adapter::DetectedHost host = host_info.host();
  return HostTagValues{
      .host_name = host.name,
      .host_version = host.version.text(),
      .os_version = host_info.system.os_version.value_or("unknown"),
      .plugin_format = std::string(name(host_info.plugin_format)),
      .os_name = host_info.system.os,
      .os_arch = host_info.system.arch,
  };
}

void add_host_tags(platform_error_report::Scope& scope, const HostTagValues& values) {
  scope.tags["host.name"] = values.host_name;
  scope.tags["host.version"] = values.host_version;
  scope.tags["plugin.format"] = values.plugin_format;
  scope.tags["os.name"] = values.os_name;
  scope.tags["os.version"] = values.os_version;
  scope.tags["os.arch"] = values.os_arch;
}

void add_instance_tags(platform_error_report::Scope& scope, const InstanceDiagnostics& instance) {
  add_host_tags(scope, host_tag_values(instance.host_info));
  scope.extras["instance_id"] = instance.instance_number;
  scope.extras["diagnostic_session_id"] = instance.diagnostic_session_id;
}

// Splits at either separator, whatever the platform: "C:\a\b.dll" and "/a/b.dll" both end at the
// last part. Text without a separator is returned unchanged.
std::string strip_path_to_file_name(std::string_view path) {
  const auto last = path.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

namespace {

void scrub_frames(StackTrace& trace) {
  for (auto& frame : trace.frames) {
    // The name has to be taken from the absolute path before that is reset below, or the frame
    // would lose its file.
    if (!frame.filename && frame.abs_path) {
      frame.filename = strip_path_to_file_name(*frame.abs_path);
    }
    frame.abs_path.reset();
    if (frame.package) {
      frame.package = strip_path_to_file_name(*frame.package);
    }
  }
}

}  // namespace

Event scrub_event_before_send(Event event) {
  // Matches the codes of GUI failures and page reports. A code such as
  // "clap.main_thread_violation" does not match, so that event keeps its stacks. Clearing comes
  // first and leaves the loops below nothing to do.
  if (const auto code = event.tags.find("code"); code != event.tags.end() && code->second.starts_with("gui.")) {
    event.stacktrace.reset();
    event.threads.clear();
    event.exceptions.clear();
    event.debug_images.clear();
  }
  event.server_name.reset();
  if (event.contexts.is_object()) {
    // Touches just the device's name; its other fields and the other contexts stay.
    if (const auto device = event.contexts.find("device");
        device != event.contexts.end() && device->is_object() && device->value("type", std::string()) == "device") {
      device->erase("name");
    }
  }
  for (auto& image : event.debug_images) {
    image.code_file = strip_path_to_file_name(image.code_file);
    if (image.debug_file) {
      image.debug_file = strip_path_to_file_name(*image.debug_file);
    }
  }
  if (event.stacktrace) scrub_frames(*event.stacktrace);
  for (auto& exception : event.exceptions) {
    if (exception.stacktrace) scrub_frames(*exception.stacktrace);
  }
  for (auto& thread : event.threads) {
    if (thread.stacktrace) scrub_frames(*thread.stacktrace);
  }
  return event;
}

}  // namespace marrowick_plugin_diagnostics
