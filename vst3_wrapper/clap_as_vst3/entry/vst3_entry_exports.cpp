// The bundle's exported VST3 entry points. Compiled into the bundle itself, next to the CLAP
// entry whose plug-ins the wrapper presents.
#include <vst3/vst3.hpp>

#include "clap_as_vst3/factory.hpp"

#define CLAP_AS_VST3_EXPORT extern "C" __attribute__((visibility("default")))

CLAP_AS_VST3_EXPORT Steinberg::IPluginFactory* GetPluginFactory() {
  try {
    return clap_as_vst3::get_plugin_factory();
  } catch (...) {
    return nullptr;
  }
}

CLAP_AS_VST3_EXPORT bool ModuleEntry(void*) {
  try {
    return clap_as_vst3::module_entry();
  } catch (...) {
    return false;
  }
}

CLAP_AS_VST3_EXPORT bool ModuleExit() {
  try {
    return clap_as_vst3::module_exit();
  } catch (...) {
    return false;
  }
}
