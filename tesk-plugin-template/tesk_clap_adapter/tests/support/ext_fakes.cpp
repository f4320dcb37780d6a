/*
 * Implements the flush recorder and the fixture that builds an instance through the entry's
 * factory, as a host would. Setup makes the entry own itself, so destroy() must run to release it.
 */
#include "support/ext_fakes.hpp"

namespace tesk_clap_adapter::testing {

std::expected<void, PluginError> record_flush(FlushRecord& record, const clap_input_events* in) noexcept {
  if (record.during) {
    record.during();
  }
  std::vector<double> values;
  if (in != nullptr) {
    for (std::uint32_t i = 0; i < in->size(in); ++i) {
      const auto* header = in->get(in, i);
      if (header != nullptr && header->type == CLAP_EVENT_PARAM_VALUE) {
        values.push_back(reinterpret_cast<const clap_event_param_value*>(header)->value);
      }
    }
  }
  // Recorded before the scripted answer, so a refused flush counts too; a null or empty list adds
  // an empty vector. A hook that throws ends the program, as the function is noexcept.
  record.flushes.push_back(std::move(values));
  if (record.answer) {
    return record.answer();
  }
  return {};
}

void ExtFixture::create_and_init() {
  host.offer(CLAP_EXT_PARAMS, &HostParamsRecorder::record);
  HostParamsRecorder::values_rescans = 0;
  entry = std::make_shared<ExtEntry>(objects);
  // Must be set before EntryState can ask for the factory.
  entry->self = entry;
  entry_state = std::make_unique<EntryState>(entry);
  const auto* factory = static_cast<const clap_plugin_factory*>(entry_state->get_factory(CLAP_PLUGIN_FACTORY_ID));
  plugin = factory->create_plugin(factory, host.get(), test_descriptor().id.data());
  ASSERT_NE(plugin, nullptr);
  if (initialise) {
    ASSERT_TRUE(plugin->init(plugin));
  }
}

const clap_plugin* ExtFixture::create_another() {
  const auto* factory = static_cast<const clap_plugin_factory*>(entry_state->get_factory(CLAP_PLUGIN_FACTORY_ID));
  const clap_plugin* other = factory->create_plugin(factory, host.get(), test_descriptor().id.data());
  EXPECT_NE(other, nullptr);
  EXPECT_TRUE(other != nullptr && other->init(other));
  return other;
}

// Safe to call twice, since the pointers are cleared.
void ExtFixture::destroy() {
  if (plugin != nullptr) {
    plugin->destroy(plugin);
    plugin = nullptr;
  }
  if (entry) {
    entry->self.reset();
  }
}

}  // namespace tesk_clap_adapter::testing
