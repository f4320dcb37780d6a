// The editor's telemetry commands, run on the GUI thread under the history lock.
//
//     set_telemetry_visible(*atomics, true);             // editor shown
//     auto result = poll_telemetry_frame(*atomics, cursor);
//     if (result && result->telemetry) cursor = result->telemetry->seq;
//     reset_telemetry_maxima(*atomics);
//
// Each fails only with "telemetry history mutex poisoned".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "kalvor_sync/poisonable_mutex.hpp"
#include "kestrane_core_device/telemetry_atomics.hpp"

namespace kestrane_core_device {

using TelemetryError = kalvor_sync::PoisonError;

std::expected<TelemetryPollResult, TelemetryError> poll_telemetry_frame(TelemetryAtomics& atomics,
                                                                         std::optional<std::uint64_t> after);
std::expected<void, TelemetryError> set_telemetry_visible(TelemetryAtomics& atomics, bool visible);
std::expected<void, TelemetryError> reset_telemetry_maxima(TelemetryAtomics& atomics);

}  // namespace kestrane_core_device
