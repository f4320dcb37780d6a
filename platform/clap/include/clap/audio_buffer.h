/* One audio port's channels in a process call. */
#pragma once

#include <stdint.h>

#include "private_macros.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_audio_buffer {
   /* Exactly one of data32 and data64 is set. */
   float **data32;
   double **data64;
   uint32_t channel_count;
   uint32_t latency;
   /* Bit n set: channel n is constant over the whole block. */
   uint64_t constant_mask;
} clap_audio_buffer_t;

CLAP_EXTERN_C_END
