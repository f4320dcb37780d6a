/* The entry record a CLAP bundle exports under the symbol name "clap_entry". */
#pragma once

#include "version.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_plugin_entry {
   clap_version_t clap_version;

   /* Called once after the host opened the bundle; plugin_path is the bundle's path. */
   bool(CLAP_ABI *init)(const char *plugin_path);

   /* Called once before the host closes the bundle; only after a successful init. */
   void(CLAP_ABI *deinit)(void);

   /* Returns the factory with this id, or null. */
   const void *(CLAP_ABI *get_factory)(const char *factory_id);
} clap_plugin_entry_t;

/* The record every bundle exports. */
CLAP_EXPORT extern const clap_plugin_entry_t clap_entry;

CLAP_EXTERN_C_END
