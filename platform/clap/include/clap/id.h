/* Identifiers of parameters, ports and other objects. */
#pragma once

#include <stdint.h>

#include "private_macros.h"

CLAP_EXTERN_C_BEGIN

typedef uint32_t clap_id;

static const CLAP_CONSTEXPR clap_id CLAP_INVALID_ID = UINT32_MAX;

CLAP_EXTERN_C_END
