/* The plug-in's audio ports: "clap.audio-ports". */
#pragma once

#include "../plugin.h"
#include "../string_sizes.h"

/* Lets the host list the plug-in's audio ports by count and index, and lets the plug-in tell the
   host which parts of that list have changed. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
/* Each source file that includes this gets its own copy of these arrays, so compare port types by
   content, not by address. */
static CLAP_CONSTEXPR const char CLAP_PORT_MONO[] = "mono";
static CLAP_CONSTEXPR const char CLAP_PORT_STEREO[] = "stereo";

enum {
   CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
   CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
   CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
   CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

/* The plug-in fills this in for the host; flags combines the CLAP_AUDIO_PORT_ bits above. */
typedef struct clap_audio_port_info {
   clap_id id;
   char name[CLAP_NAME_SIZE];
   uint32_t flags;
   uint32_t channel_count;
   const char *port_type; /* CLAP_PORT_MONO, CLAP_PORT_STEREO, another type or null */
   clap_id in_place_pair; /* CLAP_INVALID_ID if none */
} clap_audio_port_info_t;

/* Inputs and outputs are indexed separately, each from 0 to its own count minus one. */
typedef struct clap_plugin_audio_ports {
   /* [main-thread] */
   uint32_t(CLAP_ABI *count)(const clap_plugin_t *plugin, bool is_input);
   /* [main-thread] */
   bool(CLAP_ABI *get)(const clap_plugin_t *plugin,
                       uint32_t index,
                       bool is_input,
                       clap_audio_port_info_t *info);
} clap_plugin_audio_ports_t;

enum {
   CLAP_AUDIO_PORTS_RESCAN_NAMES = 1 << 0,
   CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1 << 1,
   CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1 << 2,
   CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1 << 3,
   CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1 << 4,
   CLAP_AUDIO_PORTS_RESCAN_LIST = 1 << 5,
};

/* Ask about a flag before passing it to rescan, which takes several joined with OR. */
typedef struct clap_host_audio_ports {
   /* [main-thread] */
   bool(CLAP_ABI *is_rescan_flag_supported)(const clap_host_t *host, uint32_t flag);
   /* [main-thread] */
   void(CLAP_ABI *rescan)(const clap_host_t *host, uint32_t flags);
} clap_host_audio_ports_t;

CLAP_EXTERN_C_END
