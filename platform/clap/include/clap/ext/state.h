/* Saving and loading the plug-in's state: "clap.state". */
#pragma once

#include "../plugin.h"
#include "../stream.h"

/* Saves and restores the plug-in's state through streams the host supplies. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_STATE[] = "clap.state";

/* A stream may move fewer bytes than asked, so both functions need to loop until done. */
typedef struct clap_plugin_state {
   /* [main-thread] */
   bool(CLAP_ABI *save)(const clap_plugin_t *plugin, const clap_ostream_t *stream);
   /* [main-thread] */
   bool(CLAP_ABI *load)(const clap_plugin_t *plugin, const clap_istream_t *stream);
} clap_plugin_state_t;

/* Tells the host that the state needs saving again. */
typedef struct clap_host_state {
   /* [main-thread] */
   void(CLAP_ABI *mark_dirty)(const clap_host_t *host);
} clap_host_state_t;

CLAP_EXTERN_C_END
