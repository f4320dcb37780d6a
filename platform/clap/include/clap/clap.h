/*
 * Our declarations of the CLAP 1.2.2 binary interface (x86-64 Linux layout).
 *
 *   #include <clap/clap.h>
 *   const clap_plugin_factory_t *f =
 *      (const clap_plugin_factory_t *)entry->get_factory(CLAP_PLUGIN_FACTORY_ID);
 *
 * Every record's size and field offsets are checked by the platform_clap tests.
 */
#pragma once

#include "entry.h"
#include "factory/plugin_factory.h"
#include "color.h"
#include "fixedpoint.h"
#include "id.h"
#include "plugin.h"
#include "plugin_features.h"
#include "process.h"
#include "stream.h"
#include "string_sizes.h"
#include "version.h"

#include "ext/audio_ports.h"
#include "ext/configurable_audio_ports.h"
#include "ext/gui.h"
#include "ext/latency.h"
#include "ext/log.h"
#include "ext/note_ports.h"
#include "ext/params.h"
#include "ext/render.h"
#include "ext/state.h"
#include "ext/tail.h"
#include "ext/posix_fd_support.h"
#include "ext/thread_check.h"
#include "ext/timer_support.h"
#include "ext/track_info.h"
