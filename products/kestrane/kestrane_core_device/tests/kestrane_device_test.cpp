/*
 * Drives a whole device through its realtime view, main-thread object, shared state and edit
 * control, and watches what it sends through a recording sink. Most checks pair a call's result
 * with the events it caused, since an unwanted event matters as much as a missing one.
 * sink_->take() hands over the events and empties the sink, so each step sees just its own;
 * sink_->count() leaves them in place. Each test gets a new device in a temporary home folder.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "device_test_support.hpp"
#include "kestrane_core_device/host_params.hpp"
#include "kestrane_core_device/kestrane_device.hpp"

namespace kestrane_core_device {
namespace {

using testing::RecordingSink;
using testing::TempHomeTest;
using sync_device::Direction;

// The base SetUp has to run before the device is built, because a device works out its preset path
// from the environment on construction.
class KestraneDeviceTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    device_ = new_boxed(sink_);
    shared_ = device_->shared();
    // This cast is unchecked, so edit_control() must really return a KestraneEditControl.
    control_ = std::static_pointer_cast<KestraneEditControl>(device_->edit_control());
  }
  // Declared first and so destroyed last: control_ and shared_ let go of their references before
  // the device goes.
  std::unique_ptr<KestraneDevice> device_;
  std::shared_ptr<KestraneDeviceShared> shared_;
  std::shared_ptr<KestraneEditControl> control_;
};

TEST_F(KestraneDeviceTest, NewDeviceReportsItsDefaults) {
  auto& view = *device_->realtime_description();
  auto& owner = *device_->main_thread_object();
  EXPECT_EQ(view.param_count(), 6U);
  auto params = owner.list_param_info();
  ASSERT_TRUE(params);
  std::vector<std::uint32_t> ids;
  for (const auto& p : *params) {
    ids.push_back(p.id);
    EXPECT_EQ(p.kind, p.id == kBypassParamId ? sync_device::ParamKind::Bypass : sync_device::ParamKind::Automatable);
    EXPECT_EQ(*view.param_base_value(p.id), default_param_value(p.id)) << p.id;
  }
  // Sorted so that the test fixes which ids exist and leaves their order to the table test.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 4, 5, 7, 9}));
  // The loop above compares two answers of the device's own code, which could change together;
  // these literals hold the actual defaults.
  const std::pair<std::uint32_t, double> defaults[] = {{1, 0.25}, {2, 0.75}, {4, 0.0}, {5, 0.875}, {7, 1.0}, {9, 0.0}};
  for (auto [id, value] : defaults) EXPECT_EQ(*view.param_base_value(id), value) << id;
  // The realtime view gives a fixed message without the id, unlike the edit control's "Unknown
  // parameter id: 3".
  EXPECT_EQ(view.param_base_value(3).error().message, "Invalid parameter id");

  // Each direction has one stereo port, so index 1 is the first invalid one. The realtime view
  // answers it with nullopt, the main-thread object with an error.
  for (Direction d : {Direction::Input, Direction::Output}) {
    EXPECT_EQ(view.audio_port_count(d), 1U);
    EXPECT_EQ(view.audio_port_channel_count(0, d), 2U);
    EXPECT_EQ(view.audio_port_channel_count(1, d), std::nullopt);
    EXPECT_EQ(view.note_port_count(d), 0U);
    EXPECT_EQ(owner.audio_port_info(1, d).error().display(), "[NOT_FOUND] Audio port info is not available");
  }
  EXPECT_EQ(owner.audio_port_info(0, Direction::Input)->display_name, "Input");
  EXPECT_EQ(owner.audio_port_info(0, Direction::Output)->display_name, "Output");
  EXPECT_EQ(owner.note_port_info(3, Direction::Output).error().display(), "[NOT_FOUND] Note port 3 (output) is not available");
  EXPECT_EQ(view.tail().kind, sync_device::TailLength::Kind::None);

  // The fields are mode, custom factor, filter order and ADAA: mode 1 is balanced, with order 8.
  EXPECT_EQ(shared_->oversampling_settings(), (OversamplingSettings{1, 8, 8, false}));
  EXPECT_EQ(*shared_->active_preset_state(), (ActivePresetState{"initial-state", ""}));
  EXPECT_EQ(shared_->gain_link_mode(), KestraneGainLinkMode::Independent);
  EXPECT_EQ(shared_->presets()->path(), settings_folder() / "user_presets.json");

  auto activated = device_->activate({512, 48000.0, false});
  ASSERT_TRUE(activated);
  // The device reports no latency to the host even though its default mode runs oversampling
  // filters.
  EXPECT_EQ(activated->latency, 0U);
  // activate() gives the processor to the caller, and deactivate() must get the same one back by
  // move.
  EXPECT_TRUE(device_->deactivate(std::move(activated->processor)));
  // Reading the defaults and a full activation cycle must not send anything.
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(KestraneDeviceTest, ParameterEditsStoreByTheDeviceRulesAndNotify) {
  struct Case {
    std::uint32_t id;
    sync_device::EditInput input;
    std::optional<double> stored;  // none: refused
    std::string error;
  };
  // Bypass snaps at 0.5, so 0.49 stores 0.0; other numbers are clamped, so 1.7 stores 1.0. Text
  // goes through the same parser the host uses, so "50 %" stores 0.5.
  const Case cases[] = {
      {9, 0.5, 1.0, ""},
      {9, 0.49, 0.0, ""},
      {9, std::string("on"), 1.0, ""},
      {1, 1.7, 1.0, ""},
      {7, -3.0, 0.0, ""},
      {7, std::string("50 %"), 0.5, ""},
      {3, 0.5, std::nullopt, "[INVALID_ARGUMENT] Unknown parameter id: 3"},
      {7, std::string("loud"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto applied = control_->set_param_value(c.id, c.input);
    // Taken before the branches so that a refused edit can't leave an event behind for the next
    // case.
    auto sent = sink_->take();
    if (!c.stored) {
      EXPECT_FALSE(applied) << c.id;
      // An empty error on a refused case, as for "loud", means that only the refusal counts and
      // not its wording.
      if (!c.error.empty()) {
        EXPECT_EQ(applied.error().display(), c.error);
      }
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_TRUE(applied) << c.id << " " << applied.error().display();
    EXPECT_EQ(applied->value, *c.stored);
    // The reply carries the text of the stored value, not of the input: for 1.7 it is the text of
    // 1.0.
    EXPECT_EQ(applied->text, *parameter_value_to_text(c.id, *c.stored));
    EXPECT_EQ(*shared_->param_base_value(c.id), *c.stored);
    ASSERT_EQ(sent.size(), 1U);
    const auto& changed = std::get<sync_device::ParamValueChanged>(sent[0]);
    EXPECT_EQ(changed.param_id, c.id);
    EXPECT_EQ(changed.value, *c.stored);
    EXPECT_TRUE(changed.notify_host);
  }
  // Host values while inactive follow the same rules and notify nothing.
  EXPECT_EQ(*shared_->apply_param_input(9, 0.7), 1.0);
  EXPECT_EQ(shared_->apply_param_input(8, 0.7).error().display(), "[INVALID_ARGUMENT] Unknown parameter id: 8");
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(KestraneDeviceTest, GesturesAreForwardedForKnownIdsOnly) {
  EXPECT_EQ(control_->begin_param_gesture(8).error().display(), "[INVALID_ARGUMENT] Unknown parameter id: 8");
  EXPECT_EQ(control_->end_param_gesture(8).error().display(), "[INVALID_ARGUMENT] Unknown parameter id: 8");
  EXPECT_TRUE(sink_->take().empty());
  ASSERT_TRUE(control_->begin_param_gesture(5));
  ASSERT_TRUE(control_->end_param_gesture(5));
  auto sent = sink_->take();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(std::get<sync_device::ParamGestureBegin>(sent[0]).param_id, 5U);
  EXPECT_EQ(std::get<sync_device::ParamGestureEnd>(sent[1]).param_id, 5U);
  // Gestures only frame an edit; the value is still the default.
  EXPECT_EQ(*shared_->param_base_value(5), 0.875);
}

// A layout is accepted with exactly one port on each side, both mono or both stereo.
TEST_F(KestraneDeviceTest, PortLayoutRules) {
  auto layout = [](std::vector<std::uint32_t> in, std::vector<std::uint32_t> out) {
    sync_device::AudioPortLayout l;
    for (auto c : in) l.inputs.push_back({"", "", c, 0, 0});
    for (auto c : out) l.outputs.push_back({"", "", c, 0, 0});
    return l;
  };
  struct Case {
    sync_device::AudioPortLayout layout;
    bool accepted;
  };
  const Case cases[] = {
      {layout({1}, {1}), true},  {layout({2}, {2}), true},      {layout({1}, {2}), false},
      {layout({2}, {1}), false}, {layout({3}, {3}), false},     {layout({}, {2}), false},
      {layout({2, 2}, {2}), false}, {layout({0}, {0}), false},
  };
  for (const auto& c : cases) {
    // The query and the change must agree in every case, since a host may ask first and then rely
    // on the answer.
    EXPECT_EQ(device_->can_apply_audio_port_layout(c.layout), c.accepted);
    auto applied = device_->apply_audio_port_layout(c.layout);
    EXPECT_EQ(applied.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(shared_->channel_count(), c.layout.inputs[0].channel_count);
    }
  }
  // Starting from mono makes a half-applied change visible: if the refused layout had stored its
  // stereo input, the checks below would find 2 channels.
  ASSERT_TRUE(device_->apply_audio_port_layout(layout({1}, {1})));
  EXPECT_FALSE(device_->apply_audio_port_layout(layout({2}, {1})));
  for (Direction d : {Direction::Input, Direction::Output}) {
    EXPECT_EQ(shared_->audio_port_channel_count(0, d), 1U);
    EXPECT_EQ(shared_->audio_port_info(0, d)->channel_count, 1U);
  }
}

TEST_F(KestraneDeviceTest, StateOperationsNotifyOnlyRealChanges) {
  // The second call sets the mode already in force, so one event is expected for the two calls.
  shared_->set_gain_link_mode(KestraneGainLinkMode::Linked);
  shared_->set_gain_link_mode(KestraneGainLinkMode::Linked);
  EXPECT_EQ(sink_->count<sync_device::MarkStateDirty>(), 1U);
  shared_->set_gain_link_mode(KestraneGainLinkMode::Independent);
  EXPECT_EQ(sink_->count<sync_device::MarkStateDirty>(), 2U);
  sink_->take();

  // The last argument asks for a dirty mark, but it counts only with a real change: the same
  // preset sends nothing, a new one with false sends nothing, and a new one with true sends one
  // event.
  ASSERT_TRUE(shared_->set_active_preset("initial-state", "", true));
  EXPECT_TRUE(sink_->take().empty());
  ASSERT_TRUE(shared_->set_active_preset("factory:warm", "Warm", false));
  EXPECT_TRUE(sink_->take().empty());
  ASSERT_TRUE(shared_->set_active_preset("user:1", "Mine", true));
  EXPECT_EQ(sink_->take().size(), 1U);

  struct Case {
    OversamplingSettings settings;
    std::string error;
    bool changed;
  };
  // The order matters, as all cases use one device: the last repeats the settings just stored and
  // so reports no change. The first has both a bad mode and a bad order, and the mode is reported.
  const Case cases[] = {
      {{3, 8, 7, false}, "[INVALID_ARGUMENT] Unknown oversampling mode: 3", false},
      {{0, 8, 7, false}, "[INVALID_ARGUMENT] Unknown IIR filter order: 7", false},
      {{1, 8, 8, false}, "", false},
      {{1, 99, 8, false}, "", false},  // the custom factor is not a setting
      {{2, 8, 12, true}, "", true},
      {{2, 8, 12, true}, "", false},
  };
  for (const auto& c : cases) {
    auto changed = shared_->store_oversampling_settings(c.settings);
    if (!c.error.empty()) {
      EXPECT_EQ(changed.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, c.changed);
  }
  EXPECT_EQ(shared_->oversampling_settings(), (OversamplingSettings{2, 8, 12, true}));
  // Storing these settings tells the caller through the returned flag and sends no event itself.
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(KestraneDeviceTest, PoisonedActivePresetIsReportedNotCleared) {
  try {
    // The exception must leave this scope while the guard is held: the lock is poisoned when
    // unwinding destroys the guard, not by an ordinary release.
    auto guard = shared_->active_preset_lock().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(shared_->active_preset_state().error().display(), "[INTERNAL] Failed to read active preset state");
  EXPECT_EQ(shared_->set_active_preset("a", "b", true).error().display(),
            "[INTERNAL] Failed to update active preset state");
  // Saving needs the active preset, so it fails as a whole instead of writing a state without it.
  EXPECT_EQ(shared_->save_state().error().display(), "[INTERNAL] Failed to read active preset state");
  EXPECT_TRUE(shared_->active_preset_lock().is_poisoned());
}

TEST_F(KestraneDeviceTest, PresetFileFallsBackToThePrivateTemporaryFolder) {
  ::unsetenv("HOME");  // put back by the fixture
  // A second device is needed because the fixture's own was built while HOME was still set.
  auto device = new_boxed(std::make_shared<RecordingSink>());
  ASSERT_TRUE(device->shared()->presets()->path());
  const auto path = *device->shared()->presets()->path();
  EXPECT_EQ(path.filename(), "user_presets.json");
  EXPECT_EQ(path.parent_path().filename(), "Kestrane");
  EXPECT_EQ(path.parent_path().parent_path().filename(), "Marrowick");
  // TMPDIR has to be set here, since starts_with reads the returned pointer as a C string.
  EXPECT_TRUE(path.string().starts_with(std::getenv("TMPDIR"))) << path;
}

}  // namespace
}  // namespace kestrane_core_device
