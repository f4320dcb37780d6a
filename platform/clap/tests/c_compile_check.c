/* Compiles the declarations as C and checks the records hosts written in C use most. */
#include <clap/clap.h>

#include <stddef.h>

_Static_assert(sizeof(clap_plugin_entry_t) == 40, "entry");
_Static_assert(sizeof(clap_plugin_t) == 96, "plugin");
_Static_assert(sizeof(clap_host_t) == 88, "host");
_Static_assert(sizeof(clap_process_t) == 64, "process");
_Static_assert(sizeof(clap_event_param_value_t) == 56, "param value");
_Static_assert(sizeof(clap_param_info_t) == 1320, "param info");
_Static_assert(sizeof(clap_window_t) == 16, "window");
_Static_assert(offsetof(clap_window_t, x11) == 8, "window handle");
