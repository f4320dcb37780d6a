/* The host record handed to the plug-in at creation. */
#pragma once

#include "version.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_host {
   clap_version_t clap_version;
   void *host_data; /* reserved for the host */

   const char *name;    /* mandatory */
   const char *vendor;  /* may be null */
   const char *url;     /* may be null */
   const char *version; /* mandatory */

   /* Returns the host extension with this id, or null. [thread-safe] */
   const void *(CLAP_ABI *get_extension)(const struct clap_host *host, const char *extension_id);

   /* Asks the host to deactivate and reactivate the plug-in. [thread-safe] */
   void(CLAP_ABI *request_restart)(const struct clap_host *host);

   /* Asks the host to activate the plug-in and start processing. [thread-safe] */
   void(CLAP_ABI *request_process)(const struct clap_host *host);

   /* Asks the host to call clap_plugin.on_main_thread soon. [thread-safe] */
   void(CLAP_ABI *request_callback)(const struct clap_host *host);
} clap_host_t;

CLAP_EXTERN_C_END
