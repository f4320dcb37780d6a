/* The plug-in factory, id "clap.plugin-factory". */
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

typedef struct clap_plugin_factory {
   uint32_t(CLAP_ABI *get_plugin_count)(const struct clap_plugin_factory *factory);

   /* Null for an index past the end. */
   const clap_plugin_descriptor_t *(CLAP_ABI *get_plugin_descriptor)(
      const struct clap_plugin_factory *factory, uint32_t index);

   /* Null if the id is unknown or the instance could not be made. [main-thread] */
   const clap_plugin_t *(CLAP_ABI *create_plugin)(const struct clap_plugin_factory *factory,
                                                  const clap_host_t *host,
                                                  const char *plugin_id);
} clap_plugin_factory_t;

CLAP_EXTERN_C_END
