/* The track the plug-in sits on: "clap.track-info/1". */
#pragma once

#include "../plugin.h"
#include "../color.h"
#include "../string_sizes.h"

/* Lets the plug-in read the name, colour and channel layout of its track, and lets the host
   announce that they changed. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_TRACK_INFO[] = "clap.track-info/1";

enum {
   CLAP_TRACK_INFO_HAS_TRACK_NAME = (1 << 0),
   CLAP_TRACK_INFO_HAS_TRACK_COLOR = (1 << 1),
   CLAP_TRACK_INFO_HAS_AUDIO_CHANNEL = (1 << 2),
   CLAP_TRACK_INFO_IS_FOR_RETURN_TRACK = (1 << 3),
   CLAP_TRACK_INFO_IS_FOR_BUS = (1 << 4),
   CLAP_TRACK_INFO_IS_FOR_MASTER = (1 << 5),
};

/* Check flags before reading: the name, the colour and the two audio fields each count only when
   their HAS bit is set. */
typedef struct clap_track_info {
   uint64_t flags;
   char name[CLAP_NAME_SIZE];
   clap_color_t color;
   int32_t audio_channel_count;
   const char *audio_port_type;
} clap_track_info_t;

/* This carries no data; the plug-in fetches the new record with the host's get. */
typedef struct clap_plugin_track_info {
   /* [main-thread] */
   void(CLAP_ABI *changed)(const clap_plugin_t *plugin);
} clap_plugin_track_info_t;

typedef struct clap_host_track_info {
   /* [main-thread] */
   bool(CLAP_ABI *get)(const clap_host_t *host, clap_track_info_t *info);
} clap_host_track_info_t;

CLAP_EXTERN_C_END
