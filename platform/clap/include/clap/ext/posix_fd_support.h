/* File descriptors watched by the host's main loop: "clap.posix-fd-support". */
#pragma once

#include "../plugin.h"

/* Lets the plug-in have descriptors watched by the host's loop, which reports readiness through
   on_fd. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

/* Used both for what to watch and for what happened. */
enum {
   CLAP_POSIX_FD_READ = 1 << 0,
   CLAP_POSIX_FD_WRITE = 1 << 1,
   CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
   /* [main-thread] */
   void(CLAP_ABI *on_fd)(const clap_plugin_t *plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

/* Drop write interest with modify_fd once nothing is left to send, or on_fd may be called over and
   over for a writable descriptor. */
typedef struct clap_host_posix_fd_support {
   /* [main-thread] */
   bool(CLAP_ABI *register_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
   /* [main-thread] */
   bool(CLAP_ABI *modify_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
   /* [main-thread] */
   bool(CLAP_ABI *unregister_fd)(const clap_host_t *host, int fd);
} clap_host_posix_fd_support_t;

CLAP_EXTERN_C_END
