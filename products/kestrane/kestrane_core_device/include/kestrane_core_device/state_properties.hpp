// The product's part of the plug-in state: four custom properties beside the parameter
// values, each the compact JSON text of one record. A property is written only when its
// value differs from what a new device starts with, so an untouched instance stores none.
//
//     "kestrane.state-meta"     {"device_schema_version":1}
//     "kestrane.oversampling"   {"mode":2,"custom_factor":8,"filter_order":12,"adaa_enabled":true}
//     "kestrane.active-preset"  {"preset_id":"user:17","name":"Warm"}
//     "kestrane.gain-link"      {"mode":"linked"}
//
// Saving is OwnerInterface::save_state of the shared device state; restoring is
// KestraneDevice::load_state, which reads and checks everything before it changes anything:
// a refused state leaves the device as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kestrane_core_device/kestrane_device.hpp"

namespace kestrane_core_device {

inline constexpr std::uint32_t kDeviceStateVersion = 1;
inline constexpr std::uint32_t kDeviceSchemaVersion = 1;

struct KestranePersistentStateMeta {
  std::uint32_t device_schema_version = kDeviceSchemaVersion;
  bool operator==(const KestranePersistentStateMeta&) const = default;
};
using OversamplingPersistentState = OversamplingSettings;
using ActivePresetPersistentState = ActivePresetState;
struct GainLinkPersistentState {
  KestraneGainLinkMode mode = KestraneGainLinkMode::Independent;
  bool operator==(const GainLinkPersistentState&) const = default;
};

// Compact JSON of each record, fields in declaration order.
std::expected<std::string, std::string> write_state_meta(const KestranePersistentStateMeta& meta);
std::expected<std::string, std::string> write_oversampling_state(const OversamplingPersistentState& state);
std::expected<std::string, std::string> write_active_preset_state(const ActivePresetPersistentState& state);
std::expected<std::string, std::string> write_gain_link_state(const GainLinkPersistentState& state);

// Readers: an object with the fields in any order (unknown keys skipped, a missing or
// repeated field refused) or an array of the field values in field order. The error is the
// reader's text ("missing field `mode`").
std::expected<KestranePersistentStateMeta, std::string> read_state_meta(std::string_view text);
std::expected<OversamplingPersistentState, std::string> read_oversampling_state(std::string_view text);
std::expected<ActivePresetPersistentState, std::string> read_active_preset_state(std::string_view text);
std::expected<GainLinkPersistentState, std::string> read_gain_link_state(std::string_view text);

// The one bound on an active preset taken from a project: its id and name are any valid
// UTF-8 text (the page shows them as plain text) of at most 4096 bytes each. A preset that
// fails it is dropped on restore, with a warning, and the rest of the project restored.
inline constexpr std::size_t kMaxActivePresetTextBytes = 4096;
std::expected<void, std::string> check_restored_active_preset(const ActivePresetPersistentState& state);

}  // namespace kestrane_core_device
