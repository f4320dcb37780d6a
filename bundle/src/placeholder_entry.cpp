// Stand-in entry of the shipped bundle until the product's entry is linked in: a valid CLAP
// entry whose plug-in factory offers no plug-ins. Replace this file in bundle/CMakeLists.txt.
#include <clap/clap.h>

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t plugin_count(const clap_plugin_factory_t*) noexcept { return 0; }

const clap_plugin_descriptor_t* plugin_descriptor(const clap_plugin_factory_t*, std::uint32_t) noexcept {
  return nullptr;
}

const clap_plugin_t* create_plugin(const clap_plugin_factory_t*, const clap_host_t*, const char*) noexcept {
  return nullptr;
}

constexpr clap_plugin_factory_t kFactory{plugin_count, plugin_descriptor, create_plugin};

bool entry_init(const char*) noexcept { return true; }
void entry_deinit() noexcept {}
const void* entry_get_factory(const char* id) noexcept {
  return id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

}  // namespace

extern "C" {
CLAP_EXPORT extern const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entry_init, entry_deinit,
                                                           entry_get_factory};
CLAP_EXPORT const clap_plugin_entry_t* get_clap_entry(const void*) { return &clap_entry; }
}
