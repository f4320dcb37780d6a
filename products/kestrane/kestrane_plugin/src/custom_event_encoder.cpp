/*
 * Picks, from an event's dynamic type, the tagged JSON record that reaches the page and whether it
 * is encoded as retained or transient.
 */
#include "kestrane_plugin/custom_event_encoder.hpp"

#include "kestrane_core_device/kestrane_device.hpp"
#include "kestrane_plugin/editor_records.hpp"

namespace kestrane_plugin {

namespace kcd = kestrane_core_device;
using tesk_core_device::CustomEventEncoding;

CustomEventEncoding encode_custom_device_event(const tesk_core_device::sync_device::CustomDeviceEvent& event) {
  if (dynamic_cast<const kcd::ProjectStateRestoredEvent*>(&event) != nullptr) {
    // A one-time nudge to re-read the active preset: a page that subscribes later has
    // nothing to catch up on.
    return CustomEventEncoding::transient(Json{{"type", "kestrane.project_state_restored.v1"}});
  }
  // Visibility is a state rather than a nudge, so it is encoded as retained, as are the diagnostic
  // settings below.
  if (const auto* visibility = dynamic_cast<const kcd::EditorVisibilityEvent*>(&event)) {
    return CustomEventEncoding::retained(Json{{"type", "kestrane.editor_visibility.v1"}, {"visible", visibility->visible}});
  }
  if (const auto* diagnostics = dynamic_cast<const kcd::DiagnosticSettingsEvent*>(&event)) {
    return CustomEventEncoding::retained(
        Json{{"type", "kestrane.diagnostic_settings.v1"}, {"settings", diagnostic_settings_json(diagnostics->consent)}});
  }
  // This event brings its own complete JSON value, which goes out unchanged with no type tag added
  // here.
  if (const auto* json = dynamic_cast<const tesk_core_device::sync_device::JsonCustomEvent*>(&event)) {
    return CustomEventEncoding::retained(json->value());
  }
  // An event of some other type is no error; the caller is told that there is no encoding for it.
  return CustomEventEncoding::not_encoded();
}

}  // namespace kestrane_plugin
