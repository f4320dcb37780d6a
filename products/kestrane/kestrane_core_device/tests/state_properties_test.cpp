/*
 * Exercises saving a device's settings into a record of numeric parameters and text properties,
 * and loading such records back. Records come either from save_state on a configured device or
 * from make_record with hand-written text, and go into load_state. The outcome is read in two
 * ways: as a Snapshot of the shared state, and as the messages left in the inherited sink. Devices
 * built in one test share that sink, so it has to be emptied before a step whose messages are
 * counted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "device_test_support.hpp"
#include "kestrane_core_device/state_properties.hpp"

namespace kestrane_core_device {
namespace {

using testing::TempHomeTest;
using Properties = std::map<std::string, std::string>;

// Copies the bytes unchanged into strings, so that a whole set of properties can be compared with
// an expected map in one step and a failure prints readable text.
Properties text_properties(const sync_device::DeviceStateRecord& record) {
  Properties out;
  for (const auto& [key, bytes] : record.custom_properties) out[key] = std::string(bytes.begin(), bytes.end());
  return out;
}

// The defaults describe a record with no parameters and the supported version 1, so a test names
// only what it wants to be different.
sync_device::DeviceStateRecord make_record(const Properties& properties, std::map<std::uint32_t, double> params = {},
                                           std::uint32_t version = 1) {
  sync_device::DeviceStateRecord record;
  record.device_state_version = version;
  record.params = std::move(params);
  for (const auto& [key, text] : properties) record.custom_properties[key] = {text.begin(), text.end()};
  return record;
}

class StatePropertiesTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    device_ = new_boxed(sink_);
    shared_ = device_->shared();
  }
  // Everything a restore may change, for before/after comparisons.
  struct Snapshot {
    std::vector<double> params;
    OversamplingSettings oversampling;
    ActivePresetState preset;
    KestraneGainLinkMode gain_link;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() { return snapshot_of(*shared_); }
  // Static and given the shared state explicitly, so that a second device can be compared with the
  // fixture's own.
  static Snapshot snapshot_of(KestraneDeviceShared& shared) {
    Snapshot s;
    // The order of these ids fixes the positions in params: index 3 is parameter 5. The result is
    // dereferenced unchecked, so only ids the device knows belong here. A setting missing from the
    // snapshot would escape every before/after comparison.
    for (std::uint32_t id : {1U, 2U, 4U, 5U, 7U, 9U}) s.params.push_back(*shared.param_base_value(id));
    s.oversampling = shared.oversampling_settings();
    s.preset = *shared.active_preset_state();
    s.gain_link = shared.gain_link_mode();
    return s;
  }
  // Moves all four parts of the snapshot away from a new device's values, for example parameter 5
  // from 0.875 to 0.5, so that a load which forgets to reset one of them is noticed. The final
  // take discards whatever these calls sent, leaving the sink empty for the caller.
  void make_non_default() {
    ASSERT_TRUE(shared_->store_param(5, 0.5));
    ASSERT_TRUE(shared_->store_oversampling_settings({2, 8, 12, true}));
    ASSERT_TRUE(shared_->set_active_preset("user:42", "Warm", false));
    shared_->set_gain_link_mode(KestraneGainLinkMode::Linked);
    sink_->take();
  }

  std::unique_ptr<KestraneDevice> device_;
  std::shared_ptr<KestraneDeviceShared> shared_;
};

TEST_F(StatePropertiesTest, SaveWritesOnlyPropertiesThatDifferFromANewDevice) {
  const std::string meta = R"({"device_schema_version":1})";
  struct Case {
    std::string what;
    std::function<void(KestraneDeviceShared&)> change;
    Properties expected;
  };
  // The expected text is compared exactly, including the order of the JSON fields. Parameters
  // travel in the record's own map and so add no property. Switching ADAA on and off again also
  // adds none, because what counts is the present value against the default, not whether a setter
  // ran.
  const Case cases[] = {
      {"new device", [](auto&) {}, {}},
      {"parameters only", [](auto& s) { (void)s.store_param(1, 0.9); }, {}},
      {"quality",
       [](auto& s) { (void)s.store_oversampling_settings({2, 8, 8, false}); },
       {{"kestrane.state-meta", meta}, {"kestrane.oversampling", R"({"mode":2,"custom_factor":8,"filter_order":8,"adaa_enabled":false})"}}},
      {"ADAA alone",
       [](auto& s) { (void)s.store_oversampling_settings({1, 8, 8, true}); },
       {{"kestrane.state-meta", meta}, {"kestrane.oversampling", R"({"mode":1,"custom_factor":8,"filter_order":8,"adaa_enabled":true})"}}},
      {"ADAA back off", [](auto& s) {
         (void)s.store_oversampling_settings({1, 8, 8, true});
         (void)s.store_oversampling_settings({1, 8, 8, false});
       }, {}},
      {"active preset",
       [](auto& s) { (void)s.set_active_preset("user:7", "Säge \"x\"", false); },
       {{"kestrane.state-meta", meta}, {"kestrane.active-preset", R"({"preset_id":"user:7","name":"Säge \"x\""})"}}},
      {"gain link",
       [](auto& s) { s.set_gain_link_mode(KestraneGainLinkMode::Linked); },
       {{"kestrane.state-meta", meta}, {"kestrane.gain-link", R"({"mode":"linked"})"}}},
  };
  for (const auto& c : cases) {
    // A new device for each case, since changes left by an earlier one would add properties to the
    // next.
    auto device = new_boxed(sink_);
    c.change(*device->shared());
    auto saved = device->shared()->save_state();
    ASSERT_TRUE(saved) << c.what;
    EXPECT_EQ(saved->device_state_version, 1U);
    // All six parameters are saved whether changed or not, unlike the properties. The metadata
    // property appears only together with another one.
    EXPECT_EQ(saved->params.size(), 6U) << c.what;
    EXPECT_EQ(text_properties(*saved), c.expected) << c.what;
  }
}

TEST_F(StatePropertiesTest, RestoreRoundTripsAndNotifiesTheEditorNotTheHost) {
  make_non_default();
  auto saved = shared_->save_state();
  ASSERT_TRUE(saved);
  const Snapshot before = snapshot();

  auto other = new_boxed(sink_);
  ASSERT_TRUE(other->load_state(*saved));
  auto sent = sink_->take();
  // One message per parameter in the record, changed or not: only parameter 5 differs from the new
  // device's value, yet six arrive. A single event after them covers the other settings.
  ASSERT_EQ(sent.size(), 7U);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& changed = std::get<sync_device::ParamValueChanged>(sent[i]);
    EXPECT_FALSE(changed.notify_host);
    EXPECT_EQ(changed.value, saved->params.at(changed.param_id));
  }
  const auto& restored = std::get<sync_device::Custom>(sent[6]);
  EXPECT_NE(dynamic_cast<const ProjectStateRestoredEvent*>(restored.event.get()), nullptr);
  EXPECT_EQ(snapshot_of(*other->shared()), before);
  // Saving the restored device must give the same record again, so nothing was lost or rewritten
  // on the way.
  EXPECT_EQ(*other->shared()->save_state(), *saved);
}

// Every active preset the device can come to hold through its commands (a user preset named
// with an inner tab, a preset of the preset file whose name is padded or too long) is saved
// in a state that loads again: the host's project keeps the instance's settings.
TEST_F(StatePropertiesTest, EveryActivePresetTheDeviceHoldsSavesAStateThatLoads) {
  const ActivePresetState held[] = {
      {"user:1700000000000", "Bass\tLine"},
      {"user:1700000000001", "Two\nLines"},
      {"user:1700000000002", "  Padded  "},
      {"user:1700000000003", std::string(65, 'n')},
  };
  for (const auto& preset : held) {
    auto device = new_boxed(sink_);
    auto& shared = *device->shared();
    ASSERT_TRUE(shared.store_param(5, 0.5));
    ASSERT_TRUE(shared.store_oversampling_settings({2, 8, 12, true}));
    ASSERT_TRUE(shared.set_active_preset(preset.preset_id, preset.name, true));
    auto saved = shared.save_state();
    ASSERT_TRUE(saved) << preset.name;

    // Loading into another new device means that the values checked below can only have come from
    // the record.
    auto restored = new_boxed(sink_);
    auto loaded = restored->load_state(*saved);
    ASSERT_TRUE(loaded) << preset.name << ": " << loaded.error().display();
    EXPECT_EQ(*restored->shared()->param_base_value(5), 0.5) << preset.name;
    EXPECT_EQ(restored->shared()->oversampling_settings(), (OversamplingSettings{2, 8, 12, true})) << preset.name;
  }
  sink_->take();
}

TEST_F(StatePropertiesTest, StateWithoutMetaResetsEverySetting) {
  make_non_default();
  // Without the metadata property the gain link text beside it is not applied, although it is
  // valid. The parameters are still read: parameter 2 becomes 0.5, while parameter 5, absent from
  // the record, goes back from 0.5 to 0.875.
  ASSERT_TRUE(device_->load_state(make_record({{"kestrane.gain-link", R"({"mode":"linked"})"}}, {{2, 0.5}})));
  const Snapshot s = snapshot();
  EXPECT_EQ(s.params, (std::vector<double>{0.25, 0.5, 0.0, 0.875, 1.0, 0.0}));
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(s.oversampling, (OversamplingSettings{1, 8, 8, false}));
  EXPECT_EQ(s.preset, (ActivePresetState{"initial-state", ""}));
  EXPECT_EQ(s.gain_link, KestraneGainLinkMode::Independent);
}

TEST_F(StatePropertiesTest, RecordsReadFromObjectsInAnyOrderOrArrays) {
  // Fields are found by key, and the unknown key x is skipped together with its array. The array
  // form on the next check has no keys, so there position decides: mode, factor, order, ADAA.
  EXPECT_EQ(*read_oversampling_state(R"({"adaa_enabled":true,"filter_order":6,"x":[1],"custom_factor":2,"mode":0})"),
            (OversamplingSettings{0, 2, 6, true}));
  EXPECT_EQ(*read_oversampling_state("[2,8,12,false]"), (OversamplingSettings{2, 8, 12, false}));
  EXPECT_EQ(*read_active_preset_state(R"(["user:1","A"])"), (ActivePresetState{"user:1", "A"}));
  EXPECT_EQ(read_gain_link_state(R"({"mode":"independent"})")->mode, KestraneGainLinkMode::Independent);
  // A repeated key is refused even when both values agree. Columns count from 1: the first key and
  // its value fill columns 2 to 26, the comma is 27, and the second key's opening quote is 28.
  EXPECT_EQ(read_state_meta(R"({"device_schema_version":1,"device_schema_version":1})").error(),
            "duplicate key `device_schema_version` at line 1 column 28");
}

// Every refused state leaves the device exactly as it was, whatever step refuses it.
TEST_F(StatePropertiesTest, RefusedStatesChangeNothing) {
  const std::string meta = R"({"device_schema_version":1})";
  // Valid and different from what the device holds (mode 0 and order 6 against 2 and 12), so in
  // rows where a later item is refused, settings applied too early would show in the snapshot.
  const std::string good_os = R"({"mode":0,"custom_factor":8,"filter_order":6,"adaa_enabled":true})";
  struct Case {
    Properties properties;
    std::map<std::uint32_t, double> params;
    std::uint32_t version;
    std::string error;
  };
  // Text that cannot be read as its record and unsupported versions give DATA_LOSS, while readable
  // but unknown values give INVALID_ARGUMENT: mode -1 is no u32, mode 3 is one without a meaning.
  // The last row has no metadata, yet its parameter ids are still checked.
  const Case cases[] = {
      {{}, {}, 2, "[DATA_LOSS] unsupported plugin state format_version: 2"},
      {{{"kestrane.state-meta", "{"}}, {}, 1, "[DATA_LOSS] Failed to restore Kestrane state metadata: "},
      {{{"kestrane.state-meta", R"({"device_schema_version":2})"}}, {}, 1,
       "[DATA_LOSS] Unsupported Kestrane device schema version: 2"},
      {{{"kestrane.state-meta", "{}"}}, {}, 1,
       "[DATA_LOSS] Failed to restore Kestrane state metadata: missing field `device_schema_version`"},
      {{{"kestrane.state-meta", meta}, {"kestrane.oversampling", "[1,8,8]"}}, {}, 1,
       "[DATA_LOSS] Failed to restore oversampling settings: invalid length 3, expected 4 elements"},
      {{{"kestrane.state-meta", meta}, {"kestrane.oversampling", R"({"mode":-1,"custom_factor":8,"filter_order":8,"adaa_enabled":true})"}},
       {}, 1, "[DATA_LOSS] Failed to restore oversampling settings: invalid value for `mode`: expected u32"},
      {{{"kestrane.state-meta", meta}, {"kestrane.oversampling", "[3,8,8,false]"}}, {}, 1,
       "[INVALID_ARGUMENT] Unknown oversampling mode: 3"},
      {{{"kestrane.state-meta", meta}, {"kestrane.oversampling", "[1,8,7,false]"}}, {}, 1,
       "[INVALID_ARGUMENT] Unknown IIR filter order: 7"},
      {{{"kestrane.state-meta", meta}, {"kestrane.oversampling", good_os}, {"kestrane.gain-link", R"({"mode":"both"})"}}, {}, 1,
       "[DATA_LOSS] Failed to restore gain link state: unknown variant `both`, expected `linked` or `independent`"},
      {{{"kestrane.state-meta", meta}, {"kestrane.oversampling", good_os}}, {{1, 0.1}, {3, 0.5}}, 1,
       "[INVALID_ARGUMENT] Unknown parameter id: 3"},
      {{}, {{1, 0.1}, {10, 0.5}}, 1, "[INVALID_ARGUMENT] Unknown parameter id: 10"},
  };
  make_non_default();
  // Taken once for all rows: one device goes through every refusal, so a change made by any of
  // them would also fail the rows after it.
  const Snapshot before = snapshot();
  for (const auto& c : cases) {
    auto loaded = device_->load_state(make_record(c.properties, c.params, c.version));
    ASSERT_FALSE(loaded) << c.error;
    // Only the start is compared, because the row with the broken metadata leaves out the parser's
    // own wording.
    EXPECT_TRUE(loaded.error().display().starts_with(c.error)) << loaded.error().display();
    EXPECT_EQ(snapshot(), before) << c.error;
    EXPECT_TRUE(sink_->take().empty()) << c.error;
  }
  // Unknown keys beside a valid meta are ignored.
  ASSERT_TRUE(device_->load_state(make_record({{"kestrane.state-meta", meta}, {"kestrane.future", "?"}})));
  // The record holds no preset, so the one set by make_non_default gives way to the initial one,
  // which shows that this load did take effect.
  EXPECT_EQ(*shared_->active_preset_state(), (ActivePresetState{"initial-state", ""}));
}

// The active preset's texts are labels: any valid UTF-8 is taken as it is and saved as the
// device holds it. Only an id or a name that is not UTF-8 or longer than 4096 bytes (or a
// record that cannot be read) is dropped, and then the rest of the project still loads.
TEST_F(StatePropertiesTest, ActivePresetTextsAreTakenAsTheyAreWithinOneBound) {
  const std::string meta = R"({"device_schema_version":1})";
  const std::string oversampling = R"({"mode":2,"custom_factor":8,"filter_order":12,"adaa_enabled":true})";
  struct Case {
    const char* what;
    std::string preset;  // the property's text
    std::optional<ActivePresetState> restored;  // none: dropped
  };
  // Exactly at the limit, so the rows that append one more n are the shortest texts to be dropped.
  const std::string long_name(kMaxActivePresetTextBytes, 'n');
  const Case cases[] = {
      {"tab and line break", R"(["user:1","a\tb\nc"])", ActivePresetState{"user:1", "a\tb\nc"}},
      {"padding", R"(["user:1"," padded "])", ActivePresetState{"user:1", " padded "}},
      {"65 characters", R"(["user:1",")" + std::string(65, 'n') + R"("])", ActivePresetState{"user:1", std::string(65, 'n')}},
      {"user id that is not a number", R"(["user:12x","A"])", ActivePresetState{"user:12x", "A"}},
      {"empty id, factory id", R"(["","A"])", ActivePresetState{"", "A"}},
      {"non-ASCII", R"(["factory:\u00e9t\u00e9","\u6e29\u304b\u3044"])",
       ActivePresetState{"factory:\u00e9t\u00e9", "\u6e29\u304b\u3044"}},
      {"4096-byte name", R"(["user:1",")" + long_name + R"("])", ActivePresetState{"user:1", long_name}},
      {"4097-byte name", R"(["user:1",")" + long_name + R"(n"])", std::nullopt},
      {"4097-byte id", R"([")" + long_name + R"(n","A"])", std::nullopt},
      {"invalid UTF-8", "[\"user:1\",\"a\xff\xfe" "b\"]", std::nullopt},
      {"unreadable record", R"({"preset_id":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Repeated for each case so that the device holds preset user:42 before the load. A dropped
    // preset must then end as the initial one, not as the one held before.
    make_non_default();
    ASSERT_TRUE(device_->load_state(make_record({{"kestrane.state-meta", meta},
                                                 {"kestrane.oversampling", oversampling},
                                                 {"kestrane.active-preset", c.preset}},
                                                {{5, 0.25}})));
    const Snapshot s = snapshot();
    EXPECT_EQ(s.preset, c.restored.value_or(ActivePresetState{"initial-state", ""}));
    EXPECT_EQ(s.oversampling, (OversamplingSettings{2, 8, 12, true}));
    // The record has no gain link property, so the Linked mode set above falls back to the default
    // even though other properties were restored.
    EXPECT_EQ(s.gain_link, KestraneGainLinkMode::Independent);
    EXPECT_EQ(s.params[3], 0.25);
    EXPECT_EQ(sink_->take().size(), 2U);  // the parameter and the restored event
    if (!c.restored) continue;

    // What the device holds is saved, and comes back unchanged.
    auto saved = shared_->save_state();
    ASSERT_TRUE(saved);
    auto other = new_boxed(sink_);
    ASSERT_TRUE(other->load_state(*saved));
    EXPECT_EQ(*other->shared()->active_preset_state(), *c.restored);
    sink_->take();
  }
}

}  // namespace
}  // namespace kestrane_core_device
