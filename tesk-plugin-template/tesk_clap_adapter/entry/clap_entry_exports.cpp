// The bundle's exported CLAP entry. Compiled into the bundle itself (not the adapter
// library), next to the product's create_product_entry().
#include <clap/entry.h>

#include "tesk_clap_adapter/boundary.hpp"
#include "tesk_clap_adapter/entry.hpp"

namespace tesk_clap_adapter {

EntryState& process_entry_state() {
  // Created on first use and never destroyed: hosts may call the entry during exit.
  static EntryState* state = new EntryState(create_product_entry());
  return *state;
}

bool clap_entry_init(const char* plugin_path) noexcept {
  return ffi_boundary(false, [&] { return process_entry_state().init(plugin_path); });
}

void clap_entry_deinit() noexcept {
  ffi_boundary_void([] { process_entry_state().deinit(); });
}

const void* clap_entry_get_factory(const char* factory_id) noexcept {
  return ffi_boundary<const void*>(nullptr, [&] { return process_entry_state().get_factory(factory_id); });
}

}  // namespace tesk_clap_adapter

extern "C" {
CLAP_EXPORT extern const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT, tesk_clap_adapter::clap_entry_init, tesk_clap_adapter::clap_entry_deinit,
    tesk_clap_adapter::clap_entry_get_factory};

CLAP_EXPORT const clap_plugin_entry_t* get_clap_entry(const void*) { return &clap_entry; }
}
