/*
 * Checks the audio ports a device shows to the host and the JSON commands that read and edit its
 * parameters. The port tests build an Instance from a DeviceConfig and ask its core for the port
 * extensions; a layout request is judged against the ports that can be read and, once accepted,
 * reaches the device as a whole layout. The command tests call the dispatcher on a TestDevice
 * without an Instance and share its DeviceValues, so that they can change the device under a
 * command. A command ends in a reply, an error, or an empty result when it is not a standard one.
 */
#include <gtest/gtest.h>

#include "support/fixture.hpp"
#include "tesk_core_device/standard_commands.hpp"

namespace tesk_core_device::testing {
namespace {

using kalvor_json::Json;
using tesk_clap_adapter::AudioPortConfigRequest;
using tesk_clap_adapter::AudioPortType;
using tesk_clap_adapter::PluginError;

TEST(PortsTest, DummyBusesAndPortLayouts) {
  struct Case {
    const char* what;
    DeviceConfig config;
    std::uint32_t inputs, outputs;
    std::optional<std::string> first_input_name;
  };
  // A side without buses gets one dummy bus when the other side has some: outputs alone give an
  // input named "In". A note input removes the need for that dummy input, and a device with no
  // audio ports at all gets none.
  const Case cases[] = {
      {"output only", {.outputs = {2}}, 1, 1, "In"},
      {"output only with note input", {.outputs = {2}, .note_inputs = 1}, 0, 1, std::nullopt},
      {"input only", {.inputs = {1}}, 1, 1, "Port 0"},
      {"no ports", {}, 0, 0, std::nullopt},
      {"two and three", {.inputs = {2, 1}, .outputs = {2, 2, 3}}, 2, 3, "Port 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instance instance(c.config);
    ASSERT_TRUE(instance.adapter);
    auto ports = instance.core().audio_ports();
    EXPECT_EQ(ports->audio_port_count(true), c.inputs);
    EXPECT_EQ(ports->audio_port_count(false), c.outputs);
    if (c.first_input_name) {
      auto info = ports->audio_port_info(0, true);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->name, *c.first_input_name);
      // Port ids are the zero-based index plus one, so the first port has id 1 and the third,
      // further down, id 3.
      EXPECT_EQ(info->id, 1U);
      EXPECT_TRUE(info->is_main);
      EXPECT_TRUE(info->supports_64bits);
      EXPECT_TRUE(info->requires_common_sample_size);
    }
  }
  Instance dummy({.outputs = {2}});
  // The dummy takes its channel count from the other side: two output channels make the dummy
  // input stereo, and one input channel makes the dummy output mono. It is returned for index 5
  // too, although the count is 1.
  auto in = dummy.core().audio_ports()->audio_port_info(5, true);
  EXPECT_EQ(in->channel_count, 2U);
  EXPECT_EQ(in->port_type, AudioPortType::Stereo);
  Instance input_only({.inputs = {1}});
  auto out = input_only.core().audio_ports()->audio_port_info(0, false);
  EXPECT_EQ(out->name, "Out");
  EXPECT_EQ(out->port_type, AudioPortType::Mono);

  // Output 1 cannot be read, yet output 2 keeps id 3, because ids follow the device's index and
  // not the position among readable ports. Its three channels are neither mono nor stereo, so the
  // type is Unspecified.
  Instance many({.inputs = {2}, .outputs = {2, 2, 3}, .failing_output_port = 1});
  auto ports = many.core().audio_ports();
  EXPECT_FALSE(ports->audio_port_info(1, false));
  auto third = ports->audio_port_info(2, false);
  EXPECT_EQ(third->id, 3U);
  EXPECT_FALSE(third->is_main);
  EXPECT_EQ(third->port_type, AudioPortType::Unspecified);
}

TEST(PortsTest, ConfigurationsApplyToTheCurrentLayout) {
  // The unreadable output 1 is left out of the current layout, so outputs 0 and 2 of the device
  // stand at positions 0 and 1 there.
  Instance instance({.inputs = {2}, .outputs = {2, 2, 3}, .failing_output_port = 1});
  auto configurable = instance.core().configurable_audio_ports();
  const AudioPortConfigRequest mono_out{false, 0, 1, AudioPortType::Mono};
  const AudioPortConfigRequest third_out{false, 2, 1, AudioPortType::Mono};  // only two ports listed
  const AudioPortConfigRequest wide_out{false, 0, 6, AudioPortType::Unspecified};
  EXPECT_TRUE(configurable->can_apply_audio_port_configuration({&mono_out, 1}));
  EXPECT_FALSE(configurable->can_apply_audio_port_configuration({&third_out, 1}));
  EXPECT_FALSE(configurable->can_apply_audio_port_configuration({&wide_out, 1}));
  // The two refusals differ: a position outside the layout gives invalid_state, while six channels
  // on an existing port give invalid_parameter.
  EXPECT_EQ(configurable->apply_audio_port_configuration({&third_out, 1}).error(), PluginError::invalid_state());
  EXPECT_EQ(configurable->apply_audio_port_configuration({&wide_out, 1}).error(), PluginError::invalid_parameter());
  ASSERT_TRUE(configurable->apply_audio_port_configuration({&mono_out, 1}));
  // The request names one port, but the device gets the whole layout. Output 0 now has one
  // channel, and the other entry is carried over with the device's own id, Output2, which counts
  // from zero and shows that output 1 was skipped.
  const auto& layout = *instance.values->applied_layout;
  ASSERT_EQ(layout.outputs.size(), 2U);
  EXPECT_EQ(layout.outputs[0].channel_count, 1U);
  EXPECT_EQ(layout.outputs[1].id, "Output2");

  instance.core().on_main_thread();
  instance.core().destroy();
  EXPECT_EQ(instance.values->destroyed, 1);
}

// Runs commands on a bare device with a choice parameter 1 and a numeric parameter 2. The device
// shares values_, so a test can alter the stored values after construction.
class StandardCommandsTest : public ::testing::Test {
 protected:
  StandardCommandsTest()
      : device_(DeviceConfig{.params = {choice_param(1, {"a", "b", "c", "d", "e"}, 0.5), plain_param(2, 0.25)}},
                values_) {}

  // The result has three states: an error, a success without a value for a command that is not
  // standard, and a success with the reply. Callers have to check both layers before they read the
  // Json.
  std::expected<std::optional<Json>, kalvor_error::KalvorError> run(const Json& command) {
    return execute_standard_core_device_command(*device_.main_thread_object(), *device_.realtime_description(),
                                                *device_.edit_control(), command);
  }

  // values_ has to be declared before device_: members are initialized in the order of
  // declaration, and the constructor passes values_ on to device_.
  std::shared_ptr<DeviceValues> values_ = std::make_shared<DeviceValues>();
  TestDevice device_;
};

TEST_F(StandardCommandsTest, RepliesOfEachCommand) {
  // The extra param_id 3 names no parameter and is ignored, as the list covers the whole device.
  // Values stay normalized here: the five-label choice shows 0.5, not the 2.0 a host would see.
  // The reply is compared as a string, so key order and number format count.
  auto list = run(Json{{"type", "core.param.list"}, {"param_id", 3}});
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((*list)->dump(),
            R"({"ok":true,"params":[{"default_value":0.5,"display_name":"Choice 1","kind":"choice","options":["a","b","c","d","e"],)"
            R"("param_id":1,"step":null,"text":"1:0.500000","value":0.5},{"default_value":0.25,"display_name":"Param 2",)"
            R"("kind":"numeric","options":[],"param_id":2,"step":null,"text":"2:0.250000","value":0.25}]})");

  struct Case {
    Json command;
    std::string reply;
  };
  // The cases share one device and run in table order, as one edit from begin to end. 1.5 is
  // clamped to 1.0 and the reply carries the clamped value. When both are given, normalized_value
  // is used rather than value, and value_text is parsed into a number.
  const Case cases[] = {
      {{{"type", "core.param.value.get"}, {"param_id", 2}}, R"({"ok":true,"text":"2:0.250000","value":0.25})"},
      {{{"type", "core.param_edit.begin"}, {"param_id", 2}}, R"({"ok":true})"},
      {{{"type", "core.param_edit.value"}, {"param_id", 2}, {"value", 1.5}}, R"({"ok":true,"text":"text 1.000000","value":1.0})"},
      {{{"type", "core.param_edit.value"}, {"param_id", 2}, {"value", 1.5}, {"normalized_value", 0.25}},
       R"({"ok":true,"text":"text 0.250000","value":0.25})"},
      {{{"type", "core.param_edit.value"}, {"param_id", 2}, {"value_text", "0.75"}},
       R"({"ok":true,"text":"text 0.750000","value":0.75})"},
      {{{"type", "core.param_edit.end"}, {"param_id", 2}}, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.dump());
    auto reply = run(c.command);
    ASSERT_TRUE(reply && *reply) << (reply ? "none" : reply.error().display());
    EXPECT_EQ((*reply)->dump(), c.reply);
  }
}

TEST_F(StandardCommandsTest, ErrorsAndCommandsThatAreNotStandard) {
  // A type that is not a string, a missing type, an unknown name and an array all count as not
  // standard. They succeed without a reply, so the caller can tell them from a standard command
  // that failed.
  for (const Json& other : {Json{{"type", 7}}, Json{{"kind", "core.param.list"}}, Json{{"type", "kestrane.x"}},
                            Json::array({"core.param.list"})}) {
    auto reply = run(other);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
  }
  struct Case {
    Json command;
    std::string error;
  };
  // Once the type is recognized, a bad argument is an error: a missing id, no value in any
  // accepted form, or an id the device does not have.
  const Case cases[] = {
      {{{"type", "core.param.value.get"}}, "[INVALID_ARGUMENT] missing field `param_id`"},
      {{{"type", "core.param_edit.value"}, {"param_id", 2}}, "[INVALID_ARGUMENT] missing parameter value"},
      {{{"type", "core.param.value.get"}, {"param_id", 9}}, "[INVALID_ARGUMENT] Invalid parameter id"},
      {{{"type", "core.param_edit.begin"}, {"param_id", 9}}, "[INVALID_ARGUMENT] Invalid parameter id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.dump());
    auto reply = run(c.command);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), c.error);
  }
  values_->values.erase(2);  // the second value read fails: no partial list
  auto list = run(Json{{"type", "core.param.list"}});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().display(), "[INVALID_ARGUMENT] Invalid parameter id");
}

}  // namespace
}  // namespace tesk_core_device::testing
