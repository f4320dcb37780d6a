// The product's custom device events as the page receives them. The notification hub
// does not know the product's event types; it asks this encoder, which the factory
// installs once per instance:
//
//     runtime.hub->set_custom_event_encoder(std::make_shared<KestraneCustomDeviceEventEncoder>());
//
//   ProjectStateRestoredEvent  {"type":"kestrane.project_state_restored.v1"}            sent only
//   EditorVisibilityEvent      {"type":"kestrane.editor_visibility.v1","visible":b}      kept as latest
//   DiagnosticSettingsEvent    {"type":"kestrane.diagnostic_settings.v1",
//                               "settings":{"crash_reporting_consent":null|true|false}}  kept as latest
//   a plain JSON value         the value itself                                          kept as latest
//   anything else              dropped
//
// Stateless; safe on any thread.
#pragma once

#include "tesk_core_device/gui_notification_hub.hpp"

namespace kestrane_plugin {

tesk_core_device::CustomEventEncoding encode_custom_device_event(
    const tesk_core_device::sync_device::CustomDeviceEvent& event);

class KestraneCustomDeviceEventEncoder final : public tesk_core_device::CustomDeviceEventEncoder {
 public:
  tesk_core_device::CustomEventEncoding encode_custom_event(
      const tesk_core_device::sync_device::CustomDeviceEvent& event) override {
    return encode_custom_device_event(event);
  }
};

}  // namespace kestrane_plugin
