// The product the shipped bundle carries.
#include "kestrane_plugin/plugin.hpp"
#include "tesk_clap_adapter/entry.hpp"

std::shared_ptr<tesk_clap_adapter::PluginEntry> tesk_clap_adapter::create_product_entry() {
  return std::make_shared<kestrane_plugin::KestranePluginEntry>();
}
