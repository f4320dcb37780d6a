// The extensions a plug-in instance offers through get_extension. Each extension lives in
// its own file and adds one line here.
#include <clap/ext/gui.h>

#include "instance.hpp"
#include "tesk_clap_adapter/boundary.hpp"

namespace tesk_clap_adapter {
namespace {

// "clap.plugin-info-as-vst3/0": how the format wrapper maps note ports and expressions.
struct PluginInfoAsVst3 {
  std::uint32_t (*get_num_midi_channels)(const clap_plugin* plugin, std::uint32_t note_port);
  std::uint32_t (*supported_note_expressions)(const clap_plugin* plugin);
};

std::uint32_t num_midi_channels(const clap_plugin*, std::uint32_t) noexcept { return 1; }
std::uint32_t supported_note_expressions(const clap_plugin*) noexcept { return 0; }

const PluginInfoAsVst3 kPluginInfoAsVst3{num_midi_channels, supported_note_expressions};

bool has_gui(const ExtensionTable& table) { return table.has_gui; }

const PluginExtensionRecord kRecords[] = {
    {"clap.plugin-info-as-vst3/0", nullptr, &kPluginInfoAsVst3},
    {CLAP_EXT_GUI, has_gui, gui_extension_record()},
};

}  // namespace

std::span<const PluginExtensionRecord> plugin_extension_records() noexcept { return kRecords; }

}  // namespace tesk_clap_adapter
