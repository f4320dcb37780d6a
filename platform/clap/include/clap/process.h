/* The record handed to clap_plugin.process. */
#pragma once

#include "audio_buffer.h"
#include "events.h"

CLAP_EXTERN_C_BEGIN

enum {
   CLAP_PROCESS_ERROR = 0,
   CLAP_PROCESS_CONTINUE = 1,
   CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
   CLAP_PROCESS_TAIL = 3,
   CLAP_PROCESS_SLEEP = 4,
};
typedef int32_t clap_process_status;

typedef struct clap_process {
   /* Sample count since the start of processing, or -1 if unknown. */
   int64_t steady_time;
   uint32_t frames_count;
   /* Null when the host has no transport (free running). */
   const clap_event_transport_t *transport;
   const clap_audio_buffer_t *audio_inputs;
   clap_audio_buffer_t *audio_outputs;
   uint32_t audio_inputs_count;
   uint32_t audio_outputs_count;
   const clap_input_events_t *in_events;
   const clap_output_events_t *out_events;
} clap_process_t;

CLAP_EXTERN_C_END
