/* The host's log: "clap.log". */
#pragma once

#include "../plugin.h"

/* Lets the plug-in send messages with a severity to the host's log from any thread. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_LOG[] = "clap.log";

enum {
   CLAP_LOG_DEBUG = 0,
   CLAP_LOG_INFO = 1,
   CLAP_LOG_WARNING = 2,
   CLAP_LOG_ERROR = 3,
   CLAP_LOG_FATAL = 4,
   /* This value and the next tell which side broke the API's rules, not a degree above fatal. */
   CLAP_LOG_HOST_MISBEHAVING = 5,
   CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
   /* [thread-safe] */
   void(CLAP_ABI *log)(const clap_host_t *host, clap_log_severity severity, const char *msg);
} clap_host_log_t;

CLAP_EXTERN_C_END
