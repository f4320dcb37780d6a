// C records of the framework's own CLAP extensions, shared with the format wrapper.
#pragma once

#include <cstdint>

struct clap_host;
struct clap_plugin_factory;

extern "C" {

// Host side, "com.marrowick.tesk.host-latency-change/0": true when the host took the new
// latency; false (or no such extension) means the plug-in asks the host to restart.
typedef struct tesk_host_latency_change {
  bool (*request_latency_change)(const struct clap_host* host, uint32_t latency_samples);
} tesk_host_latency_change_t;

// Factory side, "com.marrowick.tesk.plugin-main-thread-hook/0": a wrapper reports the
// thread it drives the plug-in from.
typedef struct tesk_plugin_main_thread_hook {
  void (*attach)(const struct tesk_plugin_main_thread_hook* hook);
  void (*detach)(const struct tesk_plugin_main_thread_hook* hook);
} tesk_plugin_main_thread_hook_t;

// Factory side, the wrapper information records. Each lookup answers by plug-in index.
typedef struct tesk_plugin_factory_as_vst3 {
  const char* vendor;
  const char* vendor_url;
  const char* email_contact;
  const void* (*get_vst3_info)(const struct tesk_plugin_factory_as_vst3* factory, uint32_t index);
} tesk_plugin_factory_as_vst3_t;

typedef struct tesk_plugin_info_as_auv2 {
  char au_type[5];
  char au_subt[5];
} tesk_plugin_info_as_auv2_t;

typedef struct tesk_plugin_factory_as_auv2 {
  const char* manufacturer_code;
  const char* manufacturer_name;
  bool (*get_auv2_info)(const struct tesk_plugin_factory_as_auv2* factory, uint32_t index,
                        tesk_plugin_info_as_auv2_t* info);
} tesk_plugin_factory_as_auv2_t;

typedef struct tesk_plugin_factory_as_aax {
  const char* aax_name;
  const char* vendor;
  uint32_t aax_identifier;
  const void* (*get_aax_info)(const struct tesk_plugin_factory_as_aax* factory, uint32_t index);
  const void* reserved;
} tesk_plugin_factory_as_aax_t;

typedef struct tesk_aax_sidechain {
  uint32_t (*get_input_port_index)(const struct tesk_aax_sidechain* factory, uint32_t index);
} tesk_aax_sidechain_t;

}  // extern "C"

namespace tesk_clap_adapter {
inline constexpr char kHostLatencyChangeId[] = "com.marrowick.tesk.host-latency-change/0";
inline constexpr char kPluginMainThreadHookId[] = "com.marrowick.tesk.plugin-main-thread-hook/0";
inline constexpr char kFactoryInfoVst3Id[] = "clap.plugin-factory-info-as-vst3/0";
inline constexpr char kFactoryInfoAuv2Id[] = "clap.plugin-factory-info-as-auv2.draft0";
inline constexpr char kFactoryInfoAaxId[] = "clap.plugin-factory-info-as-aax/1";
inline constexpr char kAaxSidechainId[] = "com.marrowick.tesk.aax-sidechain/0";
}  // namespace tesk_clap_adapter
