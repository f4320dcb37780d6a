// The extensions a plug-in instance offers through get_extension. Each extension lives in
// its own file and adds one line here.
#include <clap/ext/audio_ports.h>
#include <clap/ext/configurable_audio_ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note_ports.h>
#include <clap/ext/params.h>
#include <clap/ext/posix_fd_support.h>
#include <clap/ext/render.h>
#include <clap/ext/state.h>
#include <clap/ext/tail.h>
#include <clap/ext/timer_support.h>

#include "ext_common.hpp"
#include "instance.hpp"
#include "tesk_clap_adapter/au_host_identifier.hpp"
#include "tesk_clap_adapter/boundary.hpp"

namespace tesk_clap_adapter {
namespace {

// Pairs each extension id with its callback table and, where the extension depends on the plug-in,
// with a predicate that reads a flag from the ExtensionTable. The rows are only data: whoever
// takes the span from plugin_extension_records has to apply the predicates.
bool has_gui(const ExtensionTable& table) { return table.has_gui; }

// ---- parameter, state, port, latency, tail and render extensions (ext_*.cpp)
bool has_state(const ExtensionTable& table) { return table.has_state; }
// Like its neighbours this is a plain function, so that its address can be stored in a row.
bool has_render(const ExtensionTable& table) { return table.has_render; }
bool has_tail(const ExtensionTable& table) { return table.has_tail; }
bool has_audio_ports(const ExtensionTable& table) { return table.has_audio_ports; }
bool has_note_ports(const ExtensionTable& table) { return table.has_note_ports; }
bool has_configurable(const ExtensionTable& table) { return table.has_configurable_audio_ports; }

// Timer and file descriptor support share the GUI's predicate, so they come and go with it.
// Configurable audio ports appear under two ids with the same callbacks, which also serves hosts
// that ask for the compatibility id. Rows that leave out the fourth field get its default. The
// port, state and GUI functions called here only return addresses of static objects, so it does
// not matter which file is initialised first.
const PluginExtensionRecord kRecords[] = {
    {TESK_EXT_AU_HOST_IDENTIFIER, nullptr, au_host_identifier_extension_record(), true},
    {CLAP_EXT_PARAMS, nullptr, params_extension_record()},
    {CLAP_EXT_LATENCY, nullptr, latency_extension_record()},
    {kPluginInfoAsVst3Id, nullptr, plugin_info_as_vst3_extension_record()},
    {CLAP_EXT_STATE, has_state, state_extension_record()},
    {CLAP_EXT_GUI, has_gui, gui_extension_record()},
    {CLAP_EXT_TIMER_SUPPORT, has_gui, timer_support_extension_record()},
    {CLAP_EXT_POSIX_FD_SUPPORT, has_gui, posix_fd_support_extension_record()},
    {CLAP_EXT_RENDER, has_render, render_extension_record()},
    {CLAP_EXT_TAIL, has_tail, tail_extension_record()},
    {CLAP_EXT_AUDIO_PORTS, has_audio_ports, audio_ports_extension_record()},
    {CLAP_EXT_NOTE_PORTS, has_note_ports, note_ports_extension_record()},
    {CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, has_configurable, configurable_audio_ports_extension_record()},
    {CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT, has_configurable, configurable_audio_ports_extension_record()},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count to be updated, and it
// stays valid because the array is static.
std::span<const PluginExtensionRecord> plugin_extension_records() noexcept { return kRecords; }

}  // namespace tesk_clap_adapter
