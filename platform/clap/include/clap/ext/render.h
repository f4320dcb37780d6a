/* Real-time or offline rendering: "clap.render". */
#pragma once

#include "../plugin.h"

/* Lets the host switch the plug-in between real-time and offline rendering, and ask whether it
   must run in real time. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_RENDER[] = "clap.render";

enum {
   CLAP_RENDER_REALTIME = 0,
   CLAP_RENDER_OFFLINE = 1,
};
/* A fixed-width type, since an enum's size is up to the compiler. */
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render {
   /* [main-thread] */
   bool(CLAP_ABI *has_hard_realtime_requirement)(const clap_plugin_t *plugin);
   /* [main-thread] */
   bool(CLAP_ABI *set)(const clap_plugin_t *plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

CLAP_EXTERN_C_END
