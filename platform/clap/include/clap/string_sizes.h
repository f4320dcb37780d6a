/* Capacities of the fixed text fields of the CLAP records. */
#pragma once

#include "private_macros.h"

CLAP_EXTERN_C_BEGIN

enum {
   CLAP_NAME_SIZE = 256,
   CLAP_PATH_SIZE = 1024,
};

CLAP_EXTERN_C_END
