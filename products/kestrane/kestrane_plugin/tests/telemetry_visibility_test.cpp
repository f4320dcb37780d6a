#include <gtest/gtest.h>

#include "kestrane_plugin/custom_event_encoder.hpp"
#include "kestrane_plugin/telemetry_visibility.hpp"
#include "support/editor_fixture.hpp"

namespace kestrane_plugin {
namespace {

namespace kcd = kestrane_core_device;
using namespace std::chrono_literals;
using testing::EditorFixture;
namespace sync_device = tesk_core_device::sync_device;
using tesk_core_device::CustomEventEncoding;

class TelemetryVisibilityTest : public EditorFixture {
 protected:
  bool device_visible() {
    auto poll = run({{"type", "kestrane.get_telemetry"}});
    // poll.error() is evaluated only when the expectation fails, so a good poll never reads the
    // missing error. A failed poll marks the test and counts as not visible.
    EXPECT_TRUE(poll) << poll.error();
    return poll && (*poll)["visible"] == true;
  }
  // The visibility events the device posted since the last call.
  std::vector<bool> visibility_events() {
    std::vector<bool> seen;
    // take() empties the sink, so notifications of other kinds are dropped here and a second call
    // sees only what came later.
    for (const auto& sent : sink_->take()) {
      if (const auto* custom = std::get_if<sync_device::Custom>(&sent)) {
        if (const auto* event = dynamic_cast<const kcd::EditorVisibilityEvent*>(custom->event.get())) {
          seen.push_back(event->visible);
        }
      }
    }
    return seen;
  }
};

TEST_F(TelemetryVisibilityTest, SwitchesTheDeviceAndPostsAnEventEveryTime) {
  EXPECT_EQ(set_telemetry_visibility(requests_, /*hidden=*/false), std::nullopt);
  EXPECT_TRUE(device_visible());
  EXPECT_EQ(set_telemetry_visibility(requests_, false), std::nullopt);
  EXPECT_EQ(set_telemetry_visibility(requests_, true), std::nullopt);
  EXPECT_FALSE(device_visible());
  EXPECT_EQ(set_telemetry_visibility(requests_, true), std::nullopt);
  // The argument says hidden while the event says visible, so false, false, true, true comes out
  // as true, true, false, false. The repeats matter: a switch to the state already set still posts
  // its event.
  EXPECT_EQ(visibility_events(), (std::vector<bool>{true, true, false, false}));
}

// Gives the same reply to any request. reply_ is copied out, so one object can answer repeatedly,
// but it has to outlive a task that has not finished yet.
class AnswersWith final : public DeviceEditController {
 public:
  explicit AnswersWith(Result<kcd::DeviceCommandResponse> reply) : reply_(std::move(reply)) {}
  zev_run_loop::Task<Result<kcd::DeviceCommandResponse>> create_command_handler(kcd::DeviceCommandRequest) override {
    co_return reply_;
  }

 private:
  Result<kcd::DeviceCommandResponse> reply_;
};

// A device that never answers.
class Silent final : public DeviceEditController {
 public:
  zev_run_loop::Task<Result<kcd::DeviceCommandResponse>> create_command_handler(kcd::DeviceCommandRequest) override {
    auto [sender, receiver] = zev_run_loop::one_shot<int>();
    // The sender is kept in the object and never used, so the channel stays open and the receiver
    // below has nothing to wake it. The error after the wait is only reached if that wait ends,
    // and its text would then show up in the result.
    senders.push_back(std::move(sender));
    co_await std::move(receiver);
    co_return std::unexpected(KalvorError(kalvor_error::ErrorCode::Internal, "answered after all"));
  }
  std::vector<zev_run_loop::OneShotSender<int>> senders;
};

TEST_F(TelemetryVisibilityTest, FailuresAreLoggedAndNeverTheCallers) {
  // The controller's error is turned into text: a fixed opening, the code in brackets, then the
  // message.
  auto refused = std::make_shared<AnswersWith>(
      std::unexpected(KalvorError(kalvor_error::ErrorCode::Unavailable, "telemetry history mutex poisoned")));
  EXPECT_EQ(set_telemetry_visibility(refused, false),
            "Failed to set telemetry visibility: [UNAVAILABLE] telemetry history mutex poisoned");
  // A valid reply, but to a different command. Unpacking it must fail and name both ids instead of
  // taking it for success.
  auto confused = std::make_shared<AnswersWith>(kcd::pack_device_response<kcd::GetFrameRate>(kcd::KestraneFrameRate::Fps30));
  EXPECT_EQ(set_telemetry_visibility(confused, true),
            "Failed to set telemetry visibility: [INTERNAL] Unexpected response request id: expected "
            "kestrane.set_telemetry_visible, got kestrane.get_frame_rate");
}

TEST_F(TelemetryVisibilityTest, ADeviceThatNeverAnswersCostsTheBoundAndLeavesTheEditorUsable) {
  auto silent = std::make_shared<Silent>();
  // The run loop's clock moves past the bound while the GUI thread waits.
  zev_run_loop::RunLoop::sender()->send([clock = clock_] { clock->advance(2s); });
  // The bound is 1s of the fake clock, and the callback queued above moves that clock by 2s, so
  // the wait times out without a real second passing. It has to be queued beforehand, because this
  // call keeps the thread until it returns.
  auto failure = set_telemetry_visibility(silent, false, 1s);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, fmt::format("Failed to wait for telemetry visibility: {}",
                                  zev_run_loop::display(zev_run_loop::WaitError::TimedOut)));
  // The next switch goes through as usual.
  EXPECT_EQ(set_telemetry_visibility(requests_, false), std::nullopt);
  EXPECT_TRUE(device_visible());
}

TEST_F(TelemetryVisibilityTest, ASwitchInsideAnotherWaitRunsAsItsTask) {
  // block_on is already waiting on this thread when the lambda calls the switch, which makes the
  // switch's own wait a nested one. The std::nullopt inside therefore only says that no failure
  // was reported, not that the device has switched.
  auto outer = local()->block_on([this]() -> zev_run_loop::Task<bool> {
    // A second bounded wait is refused here; the switch must neither fail nor abort.
    EXPECT_EQ(set_telemetry_visibility(requests_, false), std::nullopt);
    co_await zev_run_loop::sleep_for(local(), 0ns);
    co_return true;
  });
  ASSERT_TRUE(outer);
  // The switch may finish after the outer wait, so the loop is turned by hand until its event
  // arrives. The limit of 100 turns, each without waiting, keeps a lost event from hanging the
  // test. visibility_events() consumes the event that ends the loop, so the final check asks the
  // device.
  for (int i = 0; i < 100 && visibility_events().empty(); ++i) {
    cf_->run_in_mode(platform_run_loop::kDefaultMode, 0s, false);
  }
  EXPECT_TRUE(device_visible());
}

TEST(CustomEventEncoderTest, EncodesTheProductEventsAndDropsStrangers) {
  struct Case {
    const char* name;
    std::shared_ptr<const tesk_core_device::sync_device::CustomDeviceEvent> event;
    CustomEventEncoding::Kind kind;
    Json payload;
  };
  // Derives from the base event only, so the encoder has no form for it: NotEncoded with a null
  // payload.
  struct Stranger final : tesk_core_device::sync_device::CustomDeviceEvent {};
  // Consent has three states on the wire: undecided is null, which the page must be able to tell
  // from a refusal, sent as false. The restore event is the only Transient one here, and the hub
  // check below depends on that.
  const Case cases[] = {
      {"restored", std::make_shared<kcd::ProjectStateRestoredEvent>(), CustomEventEncoding::Kind::Transient,
       {{"type", "kestrane.project_state_restored.v1"}}},
      {"visible", std::make_shared<kcd::EditorVisibilityEvent>(true), CustomEventEncoding::Kind::Retained,
       {{"type", "kestrane.editor_visibility.v1"}, {"visible", true}}},
      {"consent undecided", std::make_shared<kcd::DiagnosticSettingsEvent>(kcd::CrashReportingConsent::Unset),
       CustomEventEncoding::Kind::Retained,
       {{"type", "kestrane.diagnostic_settings.v1"}, {"settings", {{"crash_reporting_consent", nullptr}}}}},
      {"consent denied", std::make_shared<kcd::DiagnosticSettingsEvent>(kcd::CrashReportingConsent::Refused),
       CustomEventEncoding::Kind::Retained,
       {{"type", "kestrane.diagnostic_settings.v1"}, {"settings", {{"crash_reporting_consent", false}}}}},
      {"plain json", std::make_shared<tesk_core_device::sync_device::JsonCustomEvent>(Json{{"any", 1}}),
       CustomEventEncoding::Kind::Retained, {{"any", 1}}},
      {"stranger", std::make_shared<Stranger>(), CustomEventEncoding::Kind::NotEncoded, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = encode_custom_device_event(*c.event);
    EXPECT_EQ(encoded.kind, c.kind);
    EXPECT_EQ(encoded.payload, c.payload);
  }

  // Through the hub: the latest kept event is the last visibility, not the restore nudge.
  auto hub = tesk_core_device::new_gui_notification_hub();
  // Set before the first event, since the hub needs it to turn product events into JSON.
  hub->set_custom_event_encoder(std::make_shared<KestraneCustomDeviceEventEncoder>());
  hub->handle(tesk_core_device::sync_device::Custom{std::make_shared<kcd::EditorVisibilityEvent>(true)});
  hub->handle(tesk_core_device::sync_device::Custom{std::make_shared<kcd::EditorVisibilityEvent>(false)});
  hub->handle(tesk_core_device::sync_device::Custom{std::make_shared<kcd::ProjectStateRestoredEvent>()});
  hub->handle(tesk_core_device::sync_device::Custom{std::make_shared<Stranger>()});
  // The second visibility event replaced the first. The Transient and the NotEncoded event came
  // later and must not displace it.
  EXPECT_EQ(hub->latest_custom_event(), (Json{{"type", "kestrane.editor_visibility.v1"}, {"visible", false}}));
}

}  // namespace
}  // namespace kestrane_plugin
