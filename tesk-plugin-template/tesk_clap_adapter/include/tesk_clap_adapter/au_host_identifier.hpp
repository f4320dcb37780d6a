// The plug-in side of "com.marrowick.tesk.au-host-identifier/1": an AU wrapper hands the
// instance the bundle identifier of its host as a string object (null clears it). The
// instance offers the record even before plugin.init:
//
//     auto* ext = static_cast<const tesk_au_host_identifier_t*>(
//         plugin->get_extension(plugin, TESK_EXT_AU_HOST_IDENTIFIER));
//     ext->set(plugin, host_bundle_identifier);   // a platform_cf_string::CfStringRef
#pragma once

struct clap_plugin;

extern "C" {

#define TESK_EXT_AU_HOST_IDENTIFIER "com.marrowick.tesk.au-host-identifier/1"

typedef struct tesk_au_host_identifier {
  // false when the instance is missing or the string does not convert to UTF-8.
  bool (*set)(const struct clap_plugin* plugin, const void* host_identifier);
} tesk_au_host_identifier_t;

}  // extern "C"
