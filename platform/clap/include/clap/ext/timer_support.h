/* Periodic timers on the host's main thread: "clap.timer-support". */
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

typedef struct clap_plugin_timer_support {
   /* [main-thread] */
   void(CLAP_ABI *on_timer)(const clap_plugin_t *plugin, clap_id timer_id);
} clap_plugin_timer_support_t;

typedef struct clap_host_timer_support {
   /* The host may round the period; returns false when it refused. [main-thread] */
   bool(CLAP_ABI *register_timer)(const clap_host_t *host, uint32_t period_ms, clap_id *timer_id);
   /* [main-thread] */
   bool(CLAP_ABI *unregister_timer)(const clap_host_t *host, clap_id timer_id);
} clap_host_timer_support_t;

CLAP_EXTERN_C_END
