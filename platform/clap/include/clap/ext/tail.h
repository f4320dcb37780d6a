/* The plug-in's tail: "clap.tail". */
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_TAIL[] = "clap.tail";

typedef struct clap_plugin_tail {
   /* Tail in samples; INT32_MAX or more means infinite. [main-thread, audio-thread] */
   uint32_t(CLAP_ABI *get)(const clap_plugin_t *plugin);
} clap_plugin_tail_t;

typedef struct clap_host_tail {
   /* [audio-thread] */
   void(CLAP_ABI *changed)(const clap_host_t *host);
} clap_host_tail_t;

CLAP_EXTERN_C_END
