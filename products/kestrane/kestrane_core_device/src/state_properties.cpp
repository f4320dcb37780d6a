/*
 * Turns the device's extra state into small JSON records and back, and moves the whole plugin
 * state in and out of a DeviceStateRecord. save_state collects the parameter values and adds JSON
 * properties only for settings that differ from their defaults. load_state first lets stage_state
 * read and check the record without touching the device, then applies the result and tells the
 * listeners. The metadata property decides how a record is read: without it the other properties
 * are ignored and the parameters return to their defaults before the recorded values are stored.
 */
#include "kestrane_core_device/state_properties.hpp"

#include <array>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "kalvor_json/reader.hpp"
#include "kalvor_json/utf8.hpp"
#include "kalvor_json/writer.hpp"
#include "kestrane_core_device/host_params.hpp"
#include "tesk_log/log.hpp"

namespace kestrane_core_device {

namespace {

using kalvor_json::Json;
using kalvor_json::OrderedJson;

constexpr std::string_view kStateLogTarget = "kestrane_core_device::state";

// Pointers into a parsed value, one per field. They are valid only while that Json lives
// unchanged.
template <std::size_t N>
using Fields = std::array<const Json*, N>;

// The record's fields in field order, from an object or an array.
template <std::size_t N>
std::expected<Fields<N>, std::string> record_fields(const Json& value, const std::array<std::string_view, N>& names) {
  // Starts as null pointers, but is returned only once each one is set, so the readers dereference
  // them without a test.
  Fields<N> fields{};
  if (value.is_object()) {
    // Object keys are found by name, so their order is free and extra keys are ignored.
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(std::string(names[i]));
      if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", names[i]));
      fields[i] = &*it;
    }
    return fields;
  }
  if (value.is_array()) {
    // In an array only the position tells the fields apart, so a missing or extra element is
    // refused.
    if (value.size() != N) return std::unexpected(fmt::format("invalid length {}, expected {} elements", value.size(), N));
    for (std::size_t i = 0; i < N; ++i) fields[i] = &value[i];
    return fields;
  }
  return std::unexpected(std::string("expected a JSON object or array"));
}

std::expected<std::uint32_t, std::string> u32_field(const Json& value, std::string_view name) {
  // The range is tested on the 64-bit value before narrowing: 4294967296 is refused instead of
  // turning into 0.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(fmt::format("invalid value for `{}`: expected u32", name));
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::expected<bool, std::string> bool_field(const Json& value, std::string_view name) {
  if (!value.is_boolean()) return std::unexpected(fmt::format("invalid value for `{}`: expected a boolean", name));
  return value.get<bool>();
}

std::expected<std::string, std::string> string_field(const Json& value, std::string_view name) {
  if (!value.is_string()) return std::unexpected(fmt::format("invalid value for `{}`: expected a string", name));
  return value.get<std::string>();
}

// The returned pointers lead into storage, which is why the caller provides it and must keep it
// alive while using them. A local value here would leave them dangling.
template <std::size_t N>
std::expected<Fields<N>, std::string> parse_record(std::string_view text, const std::array<std::string_view, N>& names,
                                                   Json& storage) {
  auto value = kalvor_json::read(text);
  if (!value) return std::unexpected(value.error().display());
  storage = std::move(*value);
  return record_fields(storage, names);
}

std::expected<std::string, std::string> compact(const OrderedJson& record) {
  auto text = kalvor_json::write(record);
  if (!text) return std::unexpected(text.error().display());
  return std::move(*text);
}

}  // namespace

std::expected<std::string, std::string> write_state_meta(const KestranePersistentStateMeta& meta) {
  OrderedJson record;
  record["device_schema_version"] = meta.device_schema_version;
  return compact(record);
}

// The keys are assigned in the order that read_oversampling_state lists them, which is also the
// order it expects in the array form. Renaming a key on one side only makes saved states
// unreadable.
std::expected<std::string, std::string> write_oversampling_state(const OversamplingPersistentState& state) {
  OrderedJson record;
  record["mode"] = state.mode;
  record["custom_factor"] = state.custom_factor;
  record["filter_order"] = state.filter_order;
  record["adaa_enabled"] = state.adaa_enabled;
  return compact(record);
}

std::expected<std::string, std::string> write_active_preset_state(const ActivePresetPersistentState& state) {
  OrderedJson record;
  record["preset_id"] = state.preset_id;
  record["name"] = state.name;
  return compact(record);
}

// gain_link_text has to give exactly the words that read_gain_link_state compares with, `linked`
// and `independent`.
std::expected<std::string, std::string> write_gain_link_state(const GainLinkPersistentState& state) {
  OrderedJson record;
  record["mode"] = std::string(gain_link_text(state.mode));
  return compact(record);
}

// Only parses the number; stage_state decides whether that version is supported.
std::expected<KestranePersistentStateMeta, std::string> read_state_meta(std::string_view text) {
  Json storage;
  auto fields = parse_record<1>(text, {"device_schema_version"}, storage);
  if (!fields) return std::unexpected(fields.error());
  auto version = u32_field(*(*fields)[0], "device_schema_version");
  if (!version) return std::unexpected(version.error());
  return KestranePersistentStateMeta{*version};
}

// Checks types, not meaning: a mode of 7 is read without error here and refused by stage_state.
// The fields are taken in order, so the error names the first bad one.
std::expected<OversamplingPersistentState, std::string> read_oversampling_state(std::string_view text) {
  Json storage;
  auto fields = parse_record<4>(text, {"mode", "custom_factor", "filter_order", "adaa_enabled"}, storage);
  if (!fields) return std::unexpected(fields.error());
  auto mode = u32_field(*(*fields)[0], "mode");
  if (!mode) return std::unexpected(mode.error());
  auto factor = u32_field(*(*fields)[1], "custom_factor");
  if (!factor) return std::unexpected(factor.error());
  auto order = u32_field(*(*fields)[2], "filter_order");
  if (!order) return std::unexpected(order.error());
  auto adaa = bool_field(*(*fields)[3], "adaa_enabled");
  if (!adaa) return std::unexpected(adaa.error());
  return OversamplingPersistentState{*mode, *factor, *order, *adaa};
}

// Takes strings of whatever length; the limits are applied afterwards by
// check_restored_active_preset.
std::expected<ActivePresetPersistentState, std::string> read_active_preset_state(std::string_view text) {
  Json storage;
  auto fields = parse_record<2>(text, {"preset_id", "name"}, storage);
  if (!fields) return std::unexpected(fields.error());
  auto id = string_field(*(*fields)[0], "preset_id");
  if (!id) return std::unexpected(id.error());
  auto name = string_field(*(*fields)[1], "name");
  if (!name) return std::unexpected(name.error());
  return ActivePresetPersistentState{std::move(*id), std::move(*name)};
}

std::expected<GainLinkPersistentState, std::string> read_gain_link_state(std::string_view text) {
  Json storage;
  auto fields = parse_record<1>(text, {"mode"}, storage);
  if (!fields) return std::unexpected(fields.error());
  auto mode = string_field(*(*fields)[0], "mode");
  if (!mode) return std::unexpected(mode.error());
  // The match is exact, so `Linked` with a capital letter is an unknown variant.
  if (*mode == "linked") return GainLinkPersistentState{KestraneGainLinkMode::Linked};
  if (*mode == "independent") return GainLinkPersistentState{KestraneGainLinkMode::Independent};
  return std::unexpected(fmt::format("unknown variant `{}`, expected `linked` or `independent`", *mode));
}

// The limit counts bytes, not characters: an accented letter such as é takes two or more. A text
// of exactly the limit passes. The id is tested before the name, and only the first problem is
// reported.
std::expected<void, std::string> check_restored_active_preset(const ActivePresetPersistentState& state) {
  for (const auto& [what, text] : {std::pair{"preset id", std::string_view(state.preset_id)},
                                   std::pair{"preset name", std::string_view(state.name)}}) {
    if (!kalvor_json::is_valid_utf8(text)) return std::unexpected(fmt::format("{} is not valid UTF-8", what));
    if (text.size() > kMaxActivePresetTextBytes) {
      return std::unexpected(
          fmt::format("{} of {} bytes is longer than {} bytes", what, text.size(), kMaxActivePresetTextBytes));
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Save

Result<sync_device::DeviceStateRecord> KestraneDeviceShared::save_state() {
  sync_device::DeviceStateRecord record;
  record.device_state_version = kDeviceStateVersion;
  for (const auto& info : param_list_) {
    auto value = param_base_value(info.id);
    // One unreadable parameter fails the whole save, so a returned record has a value for each id
    // in param_list_.
    if (!value) return std::unexpected(KalvorError(ErrorCode::InvalidArgument, "Invalid parameter id"));
    record.params[info.id] = *value;
  }
  const OversamplingSettings oversampling = oversampling_settings();
  auto preset = active_preset_state();
  if (!preset) return std::unexpected(std::move(preset.error()));
  const bool linked = gain_link_mode() == KestraneGainLinkMode::Linked;
  // custom_factor takes no part in this test; it is written along when one of the three other
  // settings differs from its default.
  const bool write_oversampling = !(oversampling.mode == kDefaultOversamplingMode &&
                                    oversampling.filter_order == kDefaultFilterOrder &&
                                    oversampling.adaa_enabled == kDefaultAdaaEnabled);
  // The id alone decides; the name is not compared.
  const bool write_preset = preset->preset_id != kInitialPresetId;
  // With these settings at their defaults the record carries parameters only. Without metadata,
  // stage_state later takes its other branch and stages the initial settings.
  if (!write_oversampling && !write_preset && !linked) return record;

  // Takes the result of a write function as it is, so a failed text becomes an Internal error that
  // starts with context, and a good one is stored as raw bytes under key.
  auto put = [&](std::string_view key, std::expected<std::string, std::string> text,
                 std::string_view context) -> Result<void> {
    if (!text) return std::unexpected(KalvorError(ErrorCode::Internal, fmt::format("{}: {}", context, text.error())));
    record.custom_properties[std::string(key)] = std::vector<std::uint8_t>(text->begin(), text->end());
    return {};
  };
  // stage_state looks at the other properties only when the metadata is there, so it goes in
  // whenever one of them does. The empty braces take the default version, which has to equal
  // kDeviceSchemaVersion for the record to load again.
  if (auto r = put(kStateMetaProperty, write_state_meta({}), "Failed to save Kestrane state metadata"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (write_oversampling) {
    if (auto r = put(kOversamplingProperty, write_oversampling_state(oversampling), "Failed to save oversampling settings");
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (write_preset) {
    auto again = active_preset_state();
    if (!again) return std::unexpected(std::move(again.error()));
    if (auto r = put(kActivePresetProperty, write_active_preset_state(*again), "Failed to save active preset state"); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // Only the linked mode is written. Its absence reads back as independent because StagedState
  // starts with linked = false.
  if (linked) {
    if (auto r = put(kGainLinkProperty, write_gain_link_state({KestraneGainLinkMode::Linked}),
                     "Failed to save gain link state");
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return record;
}

// ---------------------------------------------------------------------------------------
// Restore: read and check everything first, then apply.

namespace {

// What load_state will apply, gathered before the first change. A setting that the record lacks
// keeps its initial value here and is still applied, so loading replaces the device's current
// oversampling, preset and link mode instead of leaving them.
struct StagedState {
  bool reset_params = false;
  OversamplingSettings oversampling;
  ActivePresetState preset;
  bool linked = false;
  struct Param {
    std::uint32_t id;
    double value;
  };
  std::vector<Param> params;
};

// For properties that cannot be read. An unknown oversampling mode, filter order or parameter id
// is reported as InvalidArgument instead.
KalvorError data_loss(std::string_view context, const std::string& reason) {
  return KalvorError(ErrorCode::DataLoss, fmt::format("{}: {}", context, reason));
}

Result<StagedState> stage_state(const sync_device::DeviceStateRecord& record) {
  // The version must match exactly, so older records are refused as well as newer ones.
  if (record.device_state_version != kDeviceStateVersion) {
    return std::unexpected(KalvorError(
        ErrorCode::DataLoss, fmt::format("unsupported plugin state format_version: {}", record.device_state_version)));
  }
  // The view points into the record's own bytes, so the record must outlive it. A missing property
  // gives nullopt; one that is present but empty still goes to the parser.
  auto property = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = record.custom_properties.find(std::string(key));
    if (it == record.custom_properties.end()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(it->second.data()), it->second.size());
  };
  StagedState staged;
  if (auto meta_text = property(kStateMetaProperty)) {
    auto meta = read_state_meta(*meta_text);
    if (!meta) return std::unexpected(data_loss("Failed to restore Kestrane state metadata", meta.error()));
    if (meta->device_schema_version != kDeviceSchemaVersion) {
      return std::unexpected(KalvorError(
          ErrorCode::DataLoss, fmt::format("Unsupported Kestrane device schema version: {}", meta->device_schema_version)));
    }
    if (auto text = property(kOversamplingProperty)) {
      auto state = read_oversampling_state(*text);
      if (!state) return std::unexpected(data_loss("Failed to restore oversampling settings", state.error()));
      staged.oversampling = *state;
    }
    // Also runs when the property is absent, on the initial settings. Modes 0, 1 and 2 pass.
    if (staged.oversampling.mode > 2) {
      return std::unexpected(KalvorError(ErrorCode::InvalidArgument,
                                         fmt::format("Unknown oversampling mode: {}", staged.oversampling.mode)));
    }
    if (!validate_filter_order(staged.oversampling.filter_order)) {
      return std::unexpected(KalvorError(ErrorCode::InvalidArgument,
                                         fmt::format("Unknown IIR filter order: {}", staged.oversampling.filter_order)));
    }
    if (auto text = property(kActivePresetProperty)) {
      // The active preset is only a label: one that cannot be taken is dropped, and the
      // project opens with every other setting and no active preset.
      auto state = read_active_preset_state(*text);
      // A parse error and a failed check end up in the same result, so one warning covers both. In
      // either case staged.preset keeps its initial value.
      auto usable = state ? check_restored_active_preset(*state) : std::unexpected(state.error());
      if (usable) {
        staged.preset = std::move(*state);
      } else {
        TESK_LOG_WARN(kStateLogTarget, "state.load: Failed to restore active preset state: {}; the active preset is cleared",
                      usable.error());
      }
    }
    if (auto text = property(kGainLinkProperty)) {
      auto state = read_gain_link_state(*text);
      if (!state) return std::unexpected(data_loss("Failed to restore gain link state", state.error()));
      staged.linked = state->mode == KestraneGainLinkMode::Linked;
    }
  } else {
    // A record without metadata may lack some parameters, and those must not keep values from the
    // previous project. With metadata, a parameter missing from the record keeps its current
    // value.
    staged.reset_params = true;
  }
  for (const auto& [id, value] : record.params) {
    // An unknown id refuses the whole record, with or without metadata; nothing has been applied
    // at this point.
    if (!is_param_id(id)) {
      return std::unexpected(KalvorError(ErrorCode::InvalidArgument, fmt::format("Unknown parameter id: {}", id)));
    }
    // The converted value is staged, so the display text, the store and the notification in
    // load_state work from the same number.
    staged.params.push_back({id, stored_param_value(id, value)});
  }
  return staged;
}

}  // namespace

// An error from any of the early steps returns before parameters, oversampling or link mode are
// written. Keep steps that can fail above the first store, or a refused record could leave the
// device half restored.
Result<void> KestraneDevice::load_state(sync_device::DeviceStateRecord record) {
  auto staged = stage_state(record);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The display texts are made before anything changes, so that a failing text leaves the
  // device as it was.
  std::vector<std::string> texts;
  for (const auto& param : staged->params) {
    auto text = shared_->param_value_to_text(param.id, param.value);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  // The only step that can still fail (a poisoned lock) goes first.
  if (auto set = shared_->set_active_preset(staged->preset.preset_id, staged->preset.name, false); !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (staged->reset_params) {
    // The defaults go in before the recorded values so that the latter win: a record with only the
    // threshold leaves the other five at their defaults.
    for (std::uint32_t id : {kInputGainParamId, kOutputGainParamId, kSaturationParamId, kThresholdParamId,
                             kDryWetParamId, kBypassParamId}) {
      (void)shared_->store_param(id, default_param_value(id));
    }
  }
  (void)shared_->store_oversampling_settings(staged->oversampling);
  shared_->set_gain_link_flag(staged->linked);
  // The ids passed is_param_id in stage_state, so the results are dropped here.
  for (const auto& param : staged->params) (void)shared_->store_param(param.id, param.value);
  // A separate loop after the stores, so a listener that reads other parameters on the first event
  // finds the restored values already in place.
  for (const auto& param : staged->params) {
    shared_->notify(sync_device::ParamValueChanged{param.id, param.value, false});
  }
  // Sent last, when oversampling, preset, link mode and parameters are in place.
  shared_->notify(sync_device::Custom{std::make_shared<ProjectStateRestoredEvent>()});
  return {};
}

}  // namespace kestrane_core_device
