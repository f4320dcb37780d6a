// Host and system values that diagnostic lines and reported events carry, the identity of
// one instance, and the scrubbing applied to every outgoing event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <platform_error_report/client.hpp>
#include <platform_error_report/event.hpp>
#include <tesk_clap_adapter/host_context.hpp>

namespace marrowick_plugin_diagnostics {

struct HostTagValues {
  std::string host_name;
  std::string host_version;   // "12.3", "12" or "unknown"
  std::string os_version;     // or "unknown"
  std::string plugin_format;  // "vst3", "au", "aax" or "unknown"
  std::string os_name;
  std::string os_arch;
  friend bool operator==(const HostTagValues&, const HostTagValues&) = default;
};

HostTagValues host_tag_values(const tesk_clap_adapter::HostContext& host_info);

struct InstanceDiagnostics {
  std::string plugin_version;
  std::string diagnostic_session_id;
  std::string host_name;
  std::string host_version;
  std::string plugin_format;
  std::string os_name;
  std::string os_version;
  std::string os_arch;
  std::uint64_t instance_number = 0;
  bool beta = false;
  tesk_clap_adapter::HostContext host_info;
};

// The six host tags ("host.name" ... "os.arch").
void add_host_tags(platform_error_report::Scope& scope, const HostTagValues& values);
// The instance's own host tags and the extras "instance_id" and "diagnostic_session_id".
void add_instance_tags(platform_error_report::Scope& scope, const InstanceDiagnostics& instance);

// The text after the last "/" or "\"; unchanged without a separator.
std::string strip_path_to_file_name(std::string_view path);

// Removes what names the computer or its folders; GUI failure events ("gui." codes) also
// lose their stacks, threads, exceptions and images. Never drops an event.
platform_error_report::Event scrub_event_before_send(platform_error_report::Event event);

}  // namespace marrowick_plugin_diagnostics
