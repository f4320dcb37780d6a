/*
 * Sends JSON commands through the editor's command layer to a device and compares the JSON
 * answers, or the exact rejection texts, with what the page should get. Most tests are tables run
 * in order against one device, so a later row sees what an earlier row stored. Two tests change
 * the setup: one puts a device with a canned reply behind the dispatcher to provoke mismatched
 * answers, the other goes through the editor's managed commands with an observer attached.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrane_plugin/device_commands.hpp"
#include "kestrane_plugin/gui_runtime.hpp"
#include "support/editor_fixture.hpp"

namespace kestrane_plugin {
namespace {

namespace kcd = kestrane_core_device;
using testing::EditorFixture;

// One command and its expected outcome. Rows that expect a rejection put nullptr in `result`
// merely to reach `error`, and that value is then not compared.
struct Case {
  const char* name;
  Json command;
  // The page's result, or the rejection text when `error` is set.
  Json result;
  // Left null in rows that expect success, which is how expect_cases chooses between the two
  // checks.
  const char* error = nullptr;
};

class DeviceCommandsTest : public EditorFixture {
 protected:
  // Rows run in the given order on the test's one device. A failed ASSERT returns from this helper
  // only: the remaining rows are skipped, but the test that called it carries on with its next
  // statement.
  void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // Adds the row's name to failure messages, since the line number is the same for all rows.
      SCOPED_TRACE(c.name);
      auto answer = run(c.command);
      if (c.error != nullptr) {
        // The streamed message is evaluated only when the assertion fails, which is just when
        // `answer` holds a value to dump. The success branch relies on the same rule for error().
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error(), c.error);
      } else {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.result) << answer->dump();
      }
    }
  }
};

// A complete set of the seven preset fields. `saturation` is written as an integer here, and the
// preset test expects it back as the number 1.0.
const Json kPresetValues = {{"input_gain", 0.5},  {"output_gain", 0.25},         {"saturation", 1},
                            {"threshold", 0.75},  {"dry_wet", 1.0},              {"oversampling_mode", "quality"},
                            {"adaa_enabled", true}};

TEST_F(DeviceCommandsTest, GettersAnswerTheDefaultsOfAFreshDevice) {
  const Json languages = {"system", "en", "ja", "de", "fr", "es", "zh-Hans"};
  // The factor goes with the mode: "balanced" stands for 4x here, and the setter test expects 16
  // once the mode is "quality".
  const Json default_state = {{"adaa_enabled", false}, {"effective_factor", 4}, {"filter_order", 8}, {"mode", "balanced"}};
  const Json metadata = {{"default_state", default_state},
                         {"filter_orders", {6, 8, 10, 12}},
                         {"modes",
                          {{{"label", "OFF (1x)"}, {"value", "off"}},
                           {{"label", "BALANCED (4x)"}, {"value", "balanced"}},
                           {{"label", "QUALITY (16x)"}, {"value", "quality"}}}}};
  // Rows with nullptr and no error text do expect a JSON null, as for resetting the maxima. The
  // last row passes a junk `frame_rate` to a getter and still expects 30, so members that a
  // command doesn't use must not be checked.
  expect_cases({
      {"frame rate", {{"type", "kestrane.get_frame_rate"}}, 30},
      {"controls", {{"type", "kestrane.get_controls_visibility"}}, "closed"},
      {"hover help", {{"type", "kestrane.get_hover_help"}}, "shown"},
      {"gain link", {{"type", "kestrane.get_gain_link"}}, "independent"},
      {"language", {{"type", "kestrane.get_language_settings"}},
       {{"language", "system"}, {"supported_languages", languages}}},
      {"consent undecided", {{"type", "kestrane.get_diagnostic_settings"}}, {{"crash_reporting_consent", nullptr}}},
      {"zarn", {{"type", "kestrane.get_preset_change_zarn_adjust"}}, {{"preset_change_zarn_adjust_enabled", true}}},
      {"oversampling", {{"type", "kestrane.get_oversampling"}}, {{"metadata", metadata}, {"state", default_state}}},
      {"presets", {{"type", "kestrane.list_user_presets"}}, Json::array()},
      {"active preset", {{"type", "kestrane.get_active_preset"}}, {{"name", ""}, {"preset_id", "initial-state"}}},
      {"hidden telemetry", {{"type", "kestrane.get_telemetry"}}, {{"telemetry", nullptr}, {"visible", false}}},
      {"telemetry, null cursor", {{"type", "kestrane.get_telemetry"}, {"after", nullptr}},
       {{"telemetry", nullptr}, {"visible", false}}},
      {"reset maxima", {{"type", "kestrane.reset_telemetry_maxima"}}, nullptr},
      {"extra members ignored", {{"type", "kestrane.get_frame_rate"}, {"frame_rate", "junk"}, {"x", 1}}, 30},
  });
}

TEST_F(DeviceCommandsTest, SettersStoreAndAnswerWhatWasStored) {
  // The order of rows matters: each read-back row follows its setter and shows that the value was
  // stored, not just echoed. Visibility is first set to "open" so that the one-key map {"closed":
  // null} has to change something to pass.
  expect_cases({
      {"frame rate", {{"type", "kestrane.set_frame_rate"}, {"frame_rate", 60}}, 60},
      {"frame rate read back", {{"type", "kestrane.get_frame_rate"}}, 60},
      {"controls", {{"type", "kestrane.set_controls_visibility"}, {"visibility", "open"}}, "open"},
      {"controls as one-key map", {{"type", "kestrane.set_controls_visibility"}, {"visibility", {{"closed", nullptr}}}},
       "closed"},
      {"hover help", {{"type", "kestrane.set_hover_help"}, {"hover_help", "hidden"}}, "hidden"},
      {"gain link", {{"type", "kestrane.set_gain_link"}, {"mode", "linked"}}, "linked"},
      {"gain link read back", {{"type", "kestrane.get_gain_link"}}, "linked"},
      {"language", {{"type", "kestrane.set_language_settings"}, {"language", "ja"}},
       {{"language", "ja"}, {"supported_languages", {"system", "en", "ja", "de", "fr", "es", "zh-Hans"}}}},
      {"consent denied", {{"type", "kestrane.set_diagnostic_settings"}, {"crash_reporting_consent", false}},
       {{"crash_reporting_consent", false}}},
      {"consent read back", {{"type", "kestrane.get_diagnostic_settings"}}, {{"crash_reporting_consent", false}}},
      {"zarn", {{"type", "kestrane.set_preset_change_zarn_adjust_settings"}, {"preset_change_zarn_adjust_enabled", false}},
       {{"preset_change_zarn_adjust_enabled", false}}},
      {"active preset without name", {{"type", "kestrane.set_active_preset"}, {"preset_id", "factory:1"}},
       {{"name", ""}, {"preset_id", "factory:1"}}},
  });
  // Sets all three settings away from their defaults, so that the next command can show whether
  // they are kept.
  auto oversampling = run({{"type", "kestrane.set_oversampling"}, {"mode", "quality"}, {"filter_order", 12}, {"adaa_enabled", true}});
  ASSERT_TRUE(oversampling) << oversampling.error();
  EXPECT_EQ((*oversampling)["state"],
            (Json{{"adaa_enabled", true}, {"effective_factor", 16}, {"filter_order", 12}, {"mode", "quality"}}));
  // With no members given, the command must leave each setting as it is. The expected state is the
  // one just stored (quality, 16, 12, true), so falling back to the defaults would fail here.
  auto unchanged = run({{"type", "kestrane.set_oversampling"}});
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ((*unchanged)["state"], (*oversampling)["state"]);
}

TEST_F(DeviceCommandsTest, UserPresetsGoThroughTheWholeCycle) {
  // The spaces around the name are there to be trimmed: the saved list below has "Drums".
  auto saved = run({{"type", "kestrane.save_user_preset"}, {"name", " Drums "}, {"values", kPresetValues}});
  ASSERT_TRUE(saved) << saved.error();
  // The id isn't known beforehand, so it is taken from the answer and used by all the later steps
  // on this preset.
  const std::string id = (*saved)["id"];
  // rfind with position 0 can match only at the start, so a result of 0 means that the id begins
  // with "user:".
  EXPECT_EQ(id.rfind("user:", 0), 0U) << id;
  Json values = kPresetValues;
  values["saturation"] = 1.0;
  // Saving answers an object with the new id and the whole list of presets. Overwriting and
  // renaming answer the list itself, which is why the checks below index with [0] directly.
  EXPECT_EQ((*saved)["presets"], (Json::array({{{"id", id}, {"name", "Drums"}, {"values", values}}})));

  // Values may come as an array in field order.
  const Json as_array = {0, 0, 0, 0, 0, "off", false};
  // The seven values stand for the fields by position, so "off" in the sixth place is the
  // oversampling mode. It replaces "quality" from the save, which makes the overwrite visible.
  auto overwritten = run({{"type", "kestrane.overwrite_user_preset"}, {"preset_id", id}, {"values", as_array}});
  ASSERT_TRUE(overwritten) << overwritten.error();
  EXPECT_EQ((*overwritten)[0]["values"]["oversampling_mode"], "off");

  // Uses the same id after the overwrite, so the preset must have kept its identity.
  auto renamed = run({{"type", "kestrane.rename_user_preset"}, {"preset_id", id}, {"name", "Bus"}});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ((*renamed)[0]["name"], "Bus");
  // The factory id is refused by its kind while the user preset still exists. Deletion comes last
  // because it uses up the id, and it answers the remaining list, now empty.
  expect_cases({
      {"factory preset", {{"type", "kestrane.delete_user_preset"}, {"preset_id", "factory:1"}}, nullptr,
       "[INVALID_ARGUMENT] Factory presets cannot be modified: factory:1"},
      {"delete", {{"type", "kestrane.delete_user_preset"}, {"preset_id", id}}, Json::array()},
  });
}

TEST_F(DeviceCommandsTest, HelpAndProductPageAnswerNull) {
  // Both commands answer null, so their effect can be seen only in what the launcher was asked to
  // open. The help row passes numbers as locale and section, and these must not be refused.
  expect_cases({
      {"product page", {{"type", "kestrane.open_product_page"}}, nullptr},
      {"help, lenient arguments", {{"type", "kestrane.open_help_document"}, {"locale", 3}, {"section", 4}}, nullptr},
  });
  // The launcher's entries follow the order of the rows: the product page first, the help document
  // second.
  const auto opened = launcher_->opened();
  // Must be an ASSERT, because the lines below index both entries.
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_NE(opened[0].find("kestrane"), std::string::npos) << opened[0];
  // The locale was the number 3, so this also pins the fallback to the English document.
  EXPECT_NE(opened[1].find("en.html"), std::string::npos) << opened[1];
}

TEST_F(DeviceCommandsTest, ArgumentErrorsNameTheProblemAndSendNothing) {
  // Shared by three rows: a type that isn't a string, an object without a type and a command that
  // isn't an object are all reported as a missing type.
  const char* kMissingType = "[INVALID_ARGUMENT] Unsupported Kestrane device command: missing type";
  // Neighbouring rows separate checks that are easily merged. For the frame rate, "60" and 59.5
  // are not unsigned integers, 4294967296 is one more than 32 bits can hold, 45 is a fine integer
  // but not an allowed rate, and a missing member has its own text. Absent and null may differ
  // too: a preset without `values` is told they are required, while null is an invalid type. The
  // row with quiet level -72 expects success, as the counterpart to the refused 6.
  expect_cases({
      {"type is a number", {{"type", 5}}, nullptr, kMissingType},
      {"no type", Json::object(), nullptr, kMissingType},
      {"not an object", Json::array({1}), nullptr, kMissingType},
      {"unknown type", {{"type", "kestrane.Get_frame_rate"}}, nullptr,
       "[INVALID_ARGUMENT] Unsupported Kestrane device command: kestrane.Get_frame_rate"},
      {"editor's own request", {{"type", "kestrane.set_telemetry_visible"}, {"visible", true}}, nullptr,
       "[INVALID_ARGUMENT] Unsupported Kestrane device command: kestrane.set_telemetry_visible"},
      {"unknown core type", {{"type", "core.nothing"}}, nullptr,
       "[INVALID_ARGUMENT] Unsupported Kestrane device command: core.nothing"},
      {"frame rate 45", {{"type", "kestrane.set_frame_rate"}, {"frame_rate", 45}}, nullptr,
       "[INVALID_ARGUMENT] Frame rate must be 30 or 60"},
      {"frame rate string", {{"type", "kestrane.set_frame_rate"}, {"frame_rate", "60"}}, nullptr,
       "[INVALID_ARGUMENT] frame_rate must be an unsigned integer"},
      {"frame rate fraction", {{"type", "kestrane.set_frame_rate"}, {"frame_rate", 59.5}}, nullptr,
       "[INVALID_ARGUMENT] frame_rate must be an unsigned integer"},
      {"frame rate too big", {{"type", "kestrane.set_frame_rate"}, {"frame_rate", 4294967296ULL}}, nullptr,
       "[INVALID_ARGUMENT] frame_rate is out of range"},
      {"frame rate missing", {{"type", "kestrane.set_frame_rate"}}, nullptr, "[INVALID_ARGUMENT] Frame rate is required"},
      {"cursor -1", {{"type", "kestrane.get_telemetry"}, {"after", -1}}, nullptr, "[INVALID_ARGUMENT] Invalid telemetry cursor"},
      {"cursor 1.5", {{"type", "kestrane.get_telemetry"}, {"after", 1.5}}, nullptr, "[INVALID_ARGUMENT] Invalid telemetry cursor"},
      {"cursor text", {{"type", "kestrane.get_telemetry"}, {"after", "3"}}, nullptr, "[INVALID_ARGUMENT] Invalid telemetry cursor"},
      {"quiet level text", {{"type", "kestrane.get_telemetry"}, {"after", 3}, {"quiet_db", "-72"}}, nullptr,
       "[INVALID_ARGUMENT] Invalid telemetry quiet level"},
      {"quiet level above 0 dB", {{"type", "kestrane.get_telemetry"}, {"after", 3}, {"quiet_db", 6}}, nullptr,
       "[INVALID_ARGUMENT] Invalid telemetry quiet level"},
      {"quiet level, hidden telemetry", {{"type", "kestrane.get_telemetry"}, {"after", 3}, {"quiet_db", -72}},
       {{"telemetry", nullptr}, {"visible", false}}},
      {"oversampling mode null", {{"type", "kestrane.set_oversampling"}, {"mode", nullptr}}, nullptr,
       "[INVALID_ARGUMENT] mode must be a string"},
      {"filter order negative", {{"type", "kestrane.set_oversampling"}, {"filter_order", -8}}, nullptr,
       "[INVALID_ARGUMENT] filter_order must be an unsigned integer"},
      {"adaa not bool", {{"type", "kestrane.set_oversampling"}, {"adaa_enabled", 1}}, nullptr,
       "[INVALID_ARGUMENT] adaa_enabled must be a boolean"},
      {"unknown filter order (device)", {{"type", "kestrane.set_oversampling"}, {"filter_order", 7}}, nullptr,
       "[INVALID_ARGUMENT] Unknown IIR filter order: 7"},
      {"hover help capitalised", {{"type", "kestrane.set_hover_help"}, {"hover_help", "Hidden"}}, nullptr,
       "[INVALID_ARGUMENT] Invalid hover help: unknown variant `Hidden`, expected `shown` or `hidden`"},
      {"gain link missing", {{"type", "kestrane.set_gain_link"}}, nullptr,
       "[INVALID_ARGUMENT] Invalid gain link mode: invalid type: null, expected string or map"},
      {"controls two keys", {{"type", "kestrane.set_controls_visibility"}, {"visibility", {{"open", nullptr}, {"closed", nullptr}}}},
       nullptr, "[INVALID_ARGUMENT] Invalid controls visibility: invalid value: map, expected map with a single key"},
      {"controls unknown key", {{"type", "kestrane.set_controls_visibility"}, {"visibility", {{"a", 1}}}}, nullptr,
       "[INVALID_ARGUMENT] Invalid controls visibility: unknown variant `a`, expected `open` or `closed`"},
      {"language missing", {{"type", "kestrane.set_language_settings"}}, nullptr, "[INVALID_ARGUMENT] Language must be a string"},
      {"language unknown (device)", {{"type", "kestrane.set_language_settings"}, {"language", "xx"}}, nullptr,
       "[INVALID_ARGUMENT] Unsupported Kestrane language: xx"},
      {"consent missing", {{"type", "kestrane.set_diagnostic_settings"}, {"crash_reporting_consent", nullptr}}, nullptr,
       "[INVALID_ARGUMENT] Diagnostic crash reporting consent flag is required"},
      {"zarn missing", {{"type", "kestrane.set_preset_change_zarn_adjust_settings"}}, nullptr,
       "[INVALID_ARGUMENT] Preset Change Zarn Adjust enabled flag is required"},
      {"preset without values", {{"type", "kestrane.save_user_preset"}, {"name", "A"}}, nullptr,
       "[INVALID_ARGUMENT] User preset values are required"},
      {"preset values null", {{"type", "kestrane.save_user_preset"}, {"name", "A"}, {"values", nullptr}}, nullptr,
       "[INVALID_ARGUMENT] Invalid user preset values: invalid type: null, expected struct KestraneUserPresetValues"},
      {"preset name not text", {{"type", "kestrane.save_user_preset"}, {"name", 3}, {"values", kPresetValues}}, nullptr,
       "[INVALID_ARGUMENT] Preset name must be a string"},
      {"preset id missing", {{"type", "kestrane.delete_user_preset"}}, nullptr, "[INVALID_ARGUMENT] Preset id must be a string"},
      {"rename without name", {{"type", "kestrane.rename_user_preset"}, {"preset_id", "user:1"}}, nullptr,
       "[INVALID_ARGUMENT] Preset name must be a string"},
      {"active preset id number", {{"type", "kestrane.set_active_preset"}, {"preset_id", 7}}, nullptr,
       "[INVALID_ARGUMENT] Active preset id must be a string"},
  });
  // None of the refused setters reached the device.
  auto rate = run({{"type", "kestrane.get_frame_rate"}});
  ASSERT_TRUE(rate);
  // 30 is the default of a fresh device, so a refused 45 that had been stored anyway would show up
  // here.
  EXPECT_EQ(*rate, 30);
  auto presets = run({{"type", "kestrane.list_user_presets"}});
  ASSERT_TRUE(presets);
  // The refused save commands must not have left a preset behind.
  EXPECT_EQ(*presets, Json::array());
}

TEST_F(DeviceCommandsTest, StandardCommandsAreAnsweredBeforeTheProductOnes) {
  auto list = run({{"type", "core.param.list"}});
  ASSERT_TRUE(list) << list.error();
  // Standard commands answer an object with its own `ok` flag, so success of the call and success
  // inside the answer are checked separately.
  EXPECT_EQ((*list)["ok"], true);
  EXPECT_EQ((*list)["params"].size(), 6U);
  // Runs after the list command on the same device; the answer must carry the value that was sent.
  auto value = run({{"type", "core.param_edit.value"}, {"param_id", 5}, {"value", 0.5}});
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["value"], 0.5);
}

// A device handler that answers every request with a fixed reply.
class FixedReply final : public DeviceEditController {
 public:
  // The reply is kept for the life of the object and copied out for each request, so one instance
  // can answer several times.
  explicit FixedReply(kcd::DeviceCommandResponse reply) : reply_(std::move(reply)) {}
  // The request is ignored on purpose: which reply type is expected depends only on the command
  // that the dispatcher was given.
  zev_run_loop::Task<Result<kcd::DeviceCommandResponse>> create_command_handler(kcd::DeviceCommandRequest) override {
    co_return reply_;
  }

 private:
  kcd::DeviceCommandResponse reply_;
};

// A reply carries a request id and a payload of any type, and nothing but the dispatcher's checks
// ties them to the command. A mismatch is the device's error, hence INTERNAL and not
// INVALID_ARGUMENT.
TEST_F(DeviceCommandsTest, AReplyThatDoesNotMatchItsRequestIsInternal) {
  struct Mismatch {
    const char* name;
    kcd::DeviceCommandResponse reply;
    Json command;
    const char* error;
  };
  // The first reply is wrong in both id and payload, and the text about the id must win. The other
  // two have the right id, so only the type inside std::any can give them away: a string for the
  // frame rate, an empty response for telemetry.
  const std::vector<Mismatch> cases = {
      {"another command's reply (name checked first)",
       kcd::pack_device_response<kcd::GetHoverHelp>(kcd::KestraneHoverHelp::Shown),
       {{"type", "kestrane.get_frame_rate"}},
       "[INTERNAL] Unexpected response request id: expected kestrane.get_frame_rate, got kestrane.get_hover_help"},
      {"right name, wrong payload", kcd::DeviceCommandResponse{"kestrane.get_frame_rate", std::any(std::string("60"))},
       {{"type", "kestrane.get_frame_rate"}},
       "[INTERNAL] Unexpected response payload for kestrane.get_frame_rate"},
      {"telemetry reply of another type", kcd::DeviceCommandResponse{"kestrane.get_telemetry", std::any(kcd::EmptyResponse{})},
       {{"type", "kestrane.get_telemetry"}}, "[INTERNAL] Unexpected response payload for kestrane.get_telemetry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result has two layers: the outer one belongs to the wait, the inner one to the command.
    // The wait must succeed and the command must fail, so the asserts below look at each in turn.
    auto result = local()->block_on(dispatch_gui_command(c.command, std::make_shared<FixedReply>(c.reply)));
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().display(), c.error);
  }
  // A no-value reply passes for any no-value command and becomes null.
  auto empty = local()->block_on(dispatch_gui_command(
      {{"type", "kestrane.open_product_page"}},
      std::make_shared<FixedReply>(kcd::pack_device_response<kcd::OpenProductPage>(kcd::EmptyResponse{}))));
  // The && keeps the inner result from being read when the wait itself has failed.
  ASSERT_TRUE(empty && *empty);
  // The first star opens the wait's result, the second the command's, which leaves the JSON value.
  EXPECT_EQ(**empty, nullptr);
}

}  // namespace
}  // namespace kestrane_plugin

namespace kestrane_plugin {
namespace {

// Keeps a copy of each result in order of arrival, so the test can compare them after the commands
// have finished.
class RecordingObserver final : public CommandResultObserver {
 public:
  void observe(const Json& result) override { seen.push_back(result); }
  std::vector<Json> seen;
};

// Through the shipped editor's managed commands, as the page sends them.
TEST_F(DeviceCommandsTest, TheObserverSeesEverySuccessfulResultBeforeThePage) {
  // The test keeps its own share of the observer and reads `seen` through it at the end.
  auto observer = std::make_shared<RecordingObserver>();
  auto environment = default_editor_environment();
  ASSERT_TRUE(environment);
  // The device behind these commands is the fixture's own handler, so the setter and the getter
  // below act on the same stored consent.
  auto commands = environment->make_commands({.device_commands = handler_, .observer = observer});
  const auto* execute = commands->browser_commands().find("execute_device_command");
  // Must be an ASSERT, because `send` dereferences this pointer.
  ASSERT_NE(execute, nullptr);
  // Wraps the command as {"request": {"command": ...}}, the form this handler takes. It returns
  // true only if both the wait and the handler succeeded, so a false doesn't tell which of them
  // failed.
  const auto send = [&](const Json& command) {
    auto done = local()->block_on((*execute->handler)(Json{{"request", {{"command", command}}}}, std::nullopt));
    return done && done->has_value();
  };
  ASSERT_TRUE(send({{"type", "kestrane.set_diagnostic_settings"}, {"crash_reporting_consent", false}}));
  ASSERT_TRUE(send({{"type", "kestrane.get_diagnostic_settings"}}));
  ASSERT_TRUE(send({{"type", "core.param_edit.begin"}, {"param_id", 5}}));
  // Refused because the frame rate is missing. It comes after the three successful commands, and
  // the count below shows that it wasn't observed.
  ASSERT_FALSE(send({{"type", "kestrane.set_frame_rate"}}));
  // Four commands were sent and three succeeded. The size must be asserted before the entries are
  // indexed.
  ASSERT_EQ(observer->seen.size(), 3U);
  EXPECT_EQ(observer->seen[0], (Json{{"crash_reporting_consent", false}}));
  EXPECT_EQ(observer->seen[1], (Json{{"crash_reporting_consent", false}}));
  // The third result comes from a standard command, so the observer isn't limited to the product's
  // own ones.
  EXPECT_EQ(observer->seen[2]["ok"], true);
}

}  // namespace
}  // namespace kestrane_plugin
