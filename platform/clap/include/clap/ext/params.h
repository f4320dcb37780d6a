/* Parameters: plug-in side and host side of "clap.params". */
#pragma once

#include "../plugin.h"
#include "../string_sizes.h"

/* Describes the plug-in's parameters to the host, converts their values to and from text and
   carries changes as events. The host finds parameters by index through count and get_info, then
   uses the id from the record in later calls. Changes travel in process, or through flush when
   process is not running. */
CLAP_EXTERN_C_BEGIN

static CLAP_CONSTEXPR const char CLAP_EXT_PARAMS[] = "clap.params";

/* Bits for clap_param_info.flags, joined with OR; an enum parameter must be stepped as well. */
enum {
   CLAP_PARAM_IS_STEPPED = 1 << 0,
   CLAP_PARAM_IS_PERIODIC = 1 << 1,
   CLAP_PARAM_IS_HIDDEN = 1 << 2,
   CLAP_PARAM_IS_READONLY = 1 << 3,
   CLAP_PARAM_IS_BYPASS = 1 << 4,
   CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
   CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
   CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
   CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
   CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
   CLAP_PARAM_IS_MODULATABLE = 1 << 10,
   CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
   CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
   CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
   CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
   CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
   CLAP_PARAM_IS_ENUM = 1 << 16,
};
typedef uint32_t clap_param_info_flags;

typedef struct clap_param_info {
   clap_id id;
   clap_param_info_flags flags;
   /* The plug-in's own pointer, handed back in parameter events so that it can skip the lookup by
      id; events may also carry null. */
   void *cookie;
   char name[CLAP_NAME_SIZE];
   /* A path such as "osc/shape" with slashes between levels, by which the host can group
      parameters. */
   char module[CLAP_PATH_SIZE];
   double min_value;
   double max_value;
   double default_value;
} clap_param_info_t;

/* get_info takes an index, the other parameter calls an id; the two need not be equal. The
   capacity given to value_to_text includes the NUL. */
typedef struct clap_plugin_params {
   /* [main-thread] */
   uint32_t(CLAP_ABI *count)(const clap_plugin_t *plugin);
   /* [main-thread] */
   bool(CLAP_ABI *get_info)(const clap_plugin_t *plugin,
                            uint32_t param_index,
                            clap_param_info_t *param_info);
   /* [main-thread] */
   bool(CLAP_ABI *get_value)(const clap_plugin_t *plugin, clap_id param_id, double *out_value);
   /* [main-thread] */
   bool(CLAP_ABI *value_to_text)(const clap_plugin_t *plugin,
                                 clap_id param_id,
                                 double value,
                                 char *out_buffer,
                                 uint32_t out_buffer_capacity);
   /* [main-thread] */
   bool(CLAP_ABI *text_to_value)(const clap_plugin_t *plugin,
                                 clap_id param_id,
                                 const char *param_value_text,
                                 double *out_value);
   /* [active ? audio-thread : main-thread], never together with process */
   void(CLAP_ABI *flush)(const clap_plugin_t *plugin,
                         const clap_input_events_t *in,
                         const clap_output_events_t *out);
} clap_plugin_params_t;

/* These tell how much the host must read again; CLAP_PARAM_RESCAN_ALL, for changes such as added
   or removed parameters, needs an inactive plug-in. */
enum {
   CLAP_PARAM_RESCAN_VALUES = 1 << 0,
   CLAP_PARAM_RESCAN_TEXT = 1 << 1,
   CLAP_PARAM_RESCAN_INFO = 1 << 2,
   CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
typedef uint32_t clap_param_rescan_flags;

enum {
   CLAP_PARAM_CLEAR_ALL = 1 << 0,
   CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
   CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};
typedef uint32_t clap_param_clear_flags;

/* request_flush only asks: the host answers later with flush or process, so the plug-in must not
   expect events before it returns. */
typedef struct clap_host_params {
   /* [main-thread] */
   void(CLAP_ABI *rescan)(const clap_host_t *host, clap_param_rescan_flags flags);
   /* [main-thread] */
   void(CLAP_ABI *clear)(const clap_host_t *host, clap_id param_id, clap_param_clear_flags flags);
   /* [thread-safe, not audio-thread] */
   void(CLAP_ABI *request_flush)(const clap_host_t *host);
} clap_host_params_t;

CLAP_EXTERN_C_END
