/* The host's thread identification: "clap.thread-check". */
#pragma once

#include "../plugin.h"

/* Lets the plug-in ask the host which kind of thread it is running on, for example to assert the
   thread rules noted beside each function. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

typedef struct clap_host_thread_check {
   /* [thread-safe] */
   bool(CLAP_ABI *is_main_thread)(const clap_host_t *host);
   /* [thread-safe] */
   bool(CLAP_ABI *is_audio_thread)(const clap_host_t *host);
} clap_host_thread_check_t;

CLAP_EXTERN_C_END
