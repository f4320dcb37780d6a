/* Audio port layouts requested by the host: "clap.configurable-audio-ports/1". */
#pragma once

#include "audio_ports.h"

CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] =
   "clap.configurable-audio-ports/1";
/* The id hosts used before the extension was final; same record. */
static CLAP_CONSTEXPR const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] =
   "clap.configurable-audio-ports.draft1";

typedef struct clap_audio_port_configuration_request {
   bool is_input;
   uint32_t port_index;
   uint32_t channel_count;
   const char *port_type;
   /* Type-specific details (surround channel map, ambisonic config) or null. */
   const void *port_details;
} clap_audio_port_configuration_request_t;

typedef struct clap_plugin_configurable_audio_ports {
   /* [main-thread && !active] */
   bool(CLAP_ABI *can_apply_configuration)(
      const clap_plugin_t *plugin,
      const struct clap_audio_port_configuration_request *requests,
      uint32_t request_count);
   /* [main-thread && !active] */
   bool(CLAP_ABI *apply_configuration)(const clap_plugin_t *plugin,
                                       const struct clap_audio_port_configuration_request *requests,
                                       uint32_t request_count);
} clap_plugin_configurable_audio_ports_t;

CLAP_EXTERN_C_END
