#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "device_test_support.hpp"
#include "kestrane_core_device/background_jobs.hpp"
#include "kestrane_core_device/device_requests.hpp"
#include "kestrane_core_device/telemetry_history.hpp"
#include "platform_run_loop/run_loop.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace kestrane_core_device {
namespace {

using marrowick_user_presets::KestraneUserPresetValues;
using marrowick_user_presets::UserPreset;
using testing::TempHomeTest;

class LockedFakeLauncher final : public platform_os::Launcher {
 public:
  std::expected<void, platform_os::OsError> open_and_wait(std::string_view target) override { return open(target); }
  std::expected<void, platform_os::OsError> open_detached(std::string_view target) override { return open(target); }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  bool fail = false;

 private:
  std::expected<void, platform_os::OsError> open(std::string_view target) {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(target);
    if (fail) return std::unexpected(platform_os::OsError{"xdg-open exited with status 4", 0});
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// The run loop of this thread on a clock the test moves, for as long as it lives.
struct FakeLoopClock {
  std::shared_ptr<platform_run_loop::FakeClock> clock = std::make_shared<platform_run_loop::FakeClock>();
  std::shared_ptr<platform_run_loop::CfRunLoop> cf = platform_run_loop::CfRunLoop::current();
  FakeLoopClock() { cf->set_clock(clock); }
  ~FakeLoopClock() { cf->set_clock(nullptr); }
  FakeLoopClock(const FakeLoopClock&) = delete;
  FakeLoopClock& operator=(const FakeLoopClock&) = delete;
};

// Commands run as tasks on a real run loop owned by the test thread.
class CommandHandlerTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    auto guard = zev_run_loop::RunLoop::init();
    ASSERT_TRUE(guard);
    guard_.emplace(std::move(*guard));
    device_ = new_boxed(sink_);
    shared_ = device_->shared();
    shared_->set_command_services({launcher_, std::nullopt});
    control_ = std::static_pointer_cast<KestraneEditControl>(device_->edit_control());
  }
  void TearDown() override {
    guard_.reset();
    TempHomeTest::TearDown();
  }

  Result<DeviceCommandResponse> send(DeviceCommandRequest request) {
    auto done = guard_->local()->block_on(control_->handle_request(std::move(request)));
    if (!done) return std::unexpected(KalvorError(ErrorCode::Internal, "block_on failed"));
    return std::move(*done);
  }
  template <class Command>
  Result<typename Command::Response> call(typename Command::Request request = {}) {
    auto response = send(pack_device_request<Command>(std::move(request)));
    if (!response) return std::unexpected(std::move(response.error()));
    return unpack_device_response<Command>(std::move(*response));
  }
  // Sends `requests` at once, as a page does that sends several before any is answered, and
  // waits for all the answers; `failures` gets the texts of the failed ones.
  void send_together(std::vector<DeviceCommandRequest> requests, std::vector<std::string>& failures) {
    std::size_t answered = 0;
    std::vector<std::shared_ptr<zev_run_loop::RunLoopTask>> tasks;
    for (auto& request : requests) {
      tasks.push_back(guard_->local()->spawn(
          [this, request = std::move(request), &answered, &failures]() mutable -> zev_run_loop::Task<> {
            auto response = co_await control_->handle_request(std::move(request));
            if (!response) failures.push_back(response.error().display());
            ++answered;
          }));
    }
    // Each block_on runs the loop, and with it the spawned commands, until its own answer (a
    // command that awaits a job, so that the loop runs meanwhile).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answered < requests.size() && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(call<GetHoverHelp>());
    }
    ASSERT_EQ(answered, requests.size());
  }
  // A poll of a page at rest that shows the frame `after`: it waits for a change beyond the
  // steady tolerance (none: any change) and puts the answer into `answer`. Spawn it on the loop.
  zev_run_loop::Task<> waiting_poll(std::uint64_t after, std::optional<float> steady_db,
                                    std::optional<Result<TelemetryPollResult>>* answer) {
    auto response = co_await control_->handle_request(
        pack_device_request<GetTelemetry>({after, kTelemetryFloorDb + 10.0F, steady_db}));
    *answer = response ? unpack_device_response<GetTelemetry>(std::move(*response))
                       : Result<TelemetryPollResult>(std::unexpected(std::move(response.error())));
  }
  std::string settings_text() const {
    std::ifstream in(settings_folder() / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::optional<zev_run_loop::RunLoopGuard> guard_;
  std::shared_ptr<LockedFakeLauncher> launcher_ = std::make_shared<LockedFakeLauncher>();
  std::unique_ptr<KestraneDevice> device_;
  std::shared_ptr<KestraneDeviceShared> shared_;
  std::shared_ptr<KestraneEditControl> control_;
};

TEST_F(CommandHandlerTest, UnknownNamesAreUnimplemented) {
  for (std::string name : {"kestrane.nope", "kestrane.GET_GAIN_LINK", "core.get_gain_link", ""}) {
    auto response = send({name, GetGainLink::Request{}, type_identity_of<GetGainLink::Response>()});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().display(),
              fmt::format("[UNIMPLEMENTED] Device request {} is not supported by KestraneEditControl", name));
  }
  // A known name with a foreign payload fails in its unpack.
  auto mismatched = send({"kestrane.set_gain_link", GetGainLink::Request{}, type_identity_of<GetGainLink::Response>()});
  EXPECT_EQ(mismatched.error().display(), "[INTERNAL] Unexpected request payload for kestrane.set_gain_link");
}

TEST_F(CommandHandlerTest, TelemetryAndGainLink) {
  auto poll = call<GetTelemetry>({std::nullopt});
  ASSERT_TRUE(poll);
  EXPECT_FALSE(poll->visible);
  ASSERT_TRUE(call<SetTelemetryVisible>({true}));
  ASSERT_TRUE(call<SetTelemetryVisible>({true}));
  auto sent = sink_->take();
  ASSERT_EQ(sent.size(), 2U);
  for (const auto& s : sent) {
    auto* event = dynamic_cast<const EditorVisibilityEvent*>(std::get<sync_device::Custom>(s).event.get());
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->visible);
  }
  EXPECT_TRUE(call<GetTelemetry>({std::nullopt})->visible);
  EXPECT_TRUE(call<ResetTelemetryMaxima>());

  EXPECT_EQ(*call<GetGainLink>(), KestraneGainLinkMode::Independent);
  EXPECT_EQ(*call<SetGainLink>({KestraneGainLinkMode::Linked}), KestraneGainLinkMode::Linked);
  EXPECT_EQ(*call<SetGainLink>({KestraneGainLinkMode::Linked}), KestraneGainLinkMode::Linked);
  EXPECT_EQ(sink_->count<sync_device::MarkStateDirty>(), 1U);
  EXPECT_EQ(*call<GetGainLink>(), KestraneGainLinkMode::Linked);
}

TEST_F(CommandHandlerTest, AWaitingPollAtRestWakesTheLoopOncePerGridStepAndAnswersAChangeWithinAStep) {
  // A page at rest: its poll waits for a change. On the run loop's clock it looks less often,
  // then once per step of the rest grid; a change made at any moment is answered by the next
  // look, at most one step later.
  FakeLoopClock fake;
  const auto& clock = fake.clock;
  const auto& cf = fake.cf;
  ASSERT_TRUE(call<SetTelemetryVisible>({true}));
  auto first = call<GetTelemetry>({std::nullopt});
  ASSERT_TRUE(first && first->telemetry);
  std::optional<Result<TelemetryPollResult>> answer;
  auto task = guard_->local()->spawn(waiting_poll(first->telemetry->seq, std::nullopt, &answer));
  // Serves the loop in 1 ms steps of its clock; counts the passes in which a timer was due.
  int wakes = 0;
  const auto run_for = [&](std::chrono::milliseconds span) {
    for (auto elapsed = std::chrono::milliseconds(0); elapsed < span && !answer; elapsed += std::chrono::milliseconds(1)) {
      clock->advance(std::chrono::milliseconds(1));
      const auto armed = guard_->local()->platform().snapshot().armed_fire_date;
      if (armed && *armed <= clock->now()) ++wakes;
      cf->run_in_mode(platform_run_loop::kDefaultMode, std::chrono::seconds(0), false);
    }
  };
  run_for(std::chrono::milliseconds(1000));
  ASSERT_FALSE(answer) << "answered with nothing changed";
  wakes = 0;
  run_for(std::chrono::milliseconds(1000));
  EXPECT_LE(wakes, 10) << "at rest the poll woke the loop more than once per 100 ms";
  // Something the page shows: the audio starts, with a level above its quiet one.
  clock->advance(std::chrono::milliseconds(37));
  auto& atomics = *shared_->telemetry();
  atomics.processing_state.store(1);
  atomics.input_total.peak_db.store(-6.0F);
  atomics.frame_seq.fetch_add(1);
  const auto changed = clock->now();
  run_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer);
  EXPECT_TRUE((*answer)->telemetry.has_value());
  EXPECT_LE(clock->now() - changed, zev_run_loop::kRestGrid);
}

TEST_F(CommandHandlerTest, AWaitingPollAnswersAfterItsLongestWaitOnTheRunLoopsClock) {
  // The wait's times are the run loop's, as its steps are: however slowly the loop is served,
  // a poll answers after its longest wait by that clock, and not before.
  FakeLoopClock fake;
  ASSERT_TRUE(call<SetTelemetryVisible>({true}));
  auto first = call<GetTelemetry>({std::nullopt});
  ASSERT_TRUE(first && first->telemetry);
  std::optional<Result<TelemetryPollResult>> answer;
  auto task = guard_->local()->spawn(waiting_poll(first->telemetry->seq, std::nullopt, &answer));
  const auto started = fake.clock->now();
  while (!answer && fake.clock->now() - started < kTelemetryMaxWait + std::chrono::seconds(1)) {
    fake.clock->advance(std::chrono::milliseconds(10));
    fake.cf->run_in_mode(platform_run_loop::kDefaultMode, std::chrono::seconds(0), false);
  }
  ASSERT_TRUE(answer) << "no answer after the longest wait of the loop's clock";
  ASSERT_TRUE(*answer);
  EXPECT_TRUE((*answer)->visible);
  EXPECT_GE(fake.clock->now() - started, kTelemetryMaxWait);
  EXPECT_LE(fake.clock->now() - started, kTelemetryMaxWait + zev_run_loop::kRestGrid);
}

TEST_F(CommandHandlerTest, TheFirstChangeAfterARestReachesThePageWithin100Ms) {
  // A page at rest waits for a change, looking less and less often while nothing changes. Its
  // first change must still reach it within 100 ms, whatever the rest was (silence, or a steady
  // loud signal the page already shows) and whenever the change comes: early in the rest while
  // the looks slow down, or after a long rest, at any moment between two looks.
  FakeLoopClock fake;
  const auto& clock = fake.clock;
  const auto& cf = fake.cf;
  ASSERT_TRUE(call<SetTelemetryVisible>({true}));
  auto& atomics = *shared_->telemetry();
  // One block of the audio thread, published as it publishes: every level at `db` (peaks kept
  // until the next frame is taken), or silence.
  const auto publish = [&](std::optional<float> db) {
    const float level_db = db.value_or(kTelemetryFloorDb);
    atomics.processing_state.store(db ? 1 : 0);
    const auto set = [&](auto& level) {
      atomic_max(level.peak_db, level_db);
      atomic_max(level.max_peak_db, level_db);
      level.rms_db.store(level_db);
    };
    for (auto* level : {&atomics.input_total, &atomics.output_total}) set(*level);
    for (auto* channels : {&atomics.input_channels, &atomics.output_channels}) {
      for (auto& channel : *channels) set(channel);
    }
    atomics.curve_marker_db.store(level_db);
    atomics.frame_seq.fetch_add(1);
  };
  struct Rest {
    const char* name;
    std::optional<float> level;        // what plays during the rest (none: silence, nothing published)
    std::optional<float> steady_db;    // the page's steady tolerance
    float changed_db;                  // the first change: a level the page shows differently
  };
  const Rest rests[] = {
      {"silence", std::nullopt, std::nullopt, -6.0F},
      {"a steady -6 dB signal", -6.0F, 0.05F, -3.0F},
  };
  for (const auto& rest : rests) {
    for (int moment = 0; moment < 2200; moment += 7) {
      SCOPED_TRACE(fmt::format("{}, change {} ms into the rest", rest.name, moment));
      publish(rest.level);
      auto shown = call<GetTelemetry>({std::nullopt});
      ASSERT_TRUE(shown && shown->telemetry);
      std::optional<Result<TelemetryPollResult>> answer;
      auto task = guard_->local()->spawn(waiting_poll(shown->telemetry->seq, rest.steady_db, &answer));
      // Serves the loop in 1 ms steps of its clock; a steady signal goes on in blocks of 10 ms.
      int elapsed = 0;
      const auto run_until = [&](int until) {
        for (; elapsed < until && !answer; ++elapsed) {
          clock->advance(std::chrono::milliseconds(1));
          if (rest.level && elapsed % 10 == 9) publish(rest.level);
          cf->run_in_mode(platform_run_loop::kDefaultMode, std::chrono::seconds(0), false);
        }
      };
      run_until(moment);
      ASSERT_FALSE(answer) << "answered with nothing changed";
      publish(rest.changed_db);
      const int changed = elapsed;
      run_until(moment + 1000);
      ASSERT_TRUE(answer);
      ASSERT_TRUE(*answer);
      ASSERT_TRUE((*answer)->telemetry.has_value());
      EXPECT_LE(elapsed - changed, 100) << "the first change waited for a look of the back-off";
    }
  }
}

TEST_F(CommandHandlerTest, Oversampling) {
  auto fresh = call<GetOversampling>();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->state, (OversamplingState{"balanced", 4, 8, false}));
  EXPECT_EQ(fresh->state, fresh->metadata.default_state);
  EXPECT_EQ(fresh->metadata.modes, (std::vector<OversamplingModeEntry>{
                                       {"off", "OFF (1x)"}, {"balanced", "BALANCED (4x)"}, {"quality", "QUALITY (16x)"}}));
  EXPECT_EQ(fresh->metadata.filter_orders, (std::vector<std::uint32_t>{6, 8, 10, 12}));

  struct Case {
    const char* mode;  // null: absent
    std::optional<std::uint32_t> filter_order;
    std::optional<bool> adaa;
    std::optional<OversamplingState> state;  // none: refused with `error`
    const char* error;
    std::size_t reports;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, std::nullopt, OversamplingState{"balanced", 4, 8, false}, "", 0},
      {"eco", std::nullopt, std::nullopt, OversamplingState{"off", 1, 8, false}, "", 1},
      {"quality", 12, true, OversamplingState{"quality", 16, 12, true}, "", 1},
      {nullptr, std::nullopt, true, OversamplingState{"quality", 16, 12, true}, "", 0},
      {"balanced", 7, std::nullopt, std::nullopt, "[INVALID_ARGUMENT] Unknown IIR filter order: 7", 0},
      {"Balanced", 7, std::nullopt, std::nullopt, "[INVALID_ARGUMENT] Unknown oversampling mode: Balanced", 0},
      {nullptr, 10, false, OversamplingState{"quality", 16, 10, false}, "", 1},
  };
  for (const auto& c : cases) {
    SetOversampling::Request request;
    if (c.mode != nullptr) request.mode = c.mode;
    request.filter_order = c.filter_order;
    request.adaa_enabled = c.adaa;
    auto before = shared_->oversampling_settings();
    auto result = call<SetOversampling>(std::move(request));
    EXPECT_EQ(sink_->take().size(), c.reports) << c.error;
    if (!c.state) {
      EXPECT_EQ(result.error().display(), c.error);
      EXPECT_EQ(shared_->oversampling_settings(), before);
      continue;
    }
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state, *c.state);
  }
  EXPECT_EQ(shared_->parameters()->filter_order.load(), 10U);
}

TEST_F(CommandHandlerTest, ActivePreset) {
  EXPECT_EQ(*call<GetActivePreset>(), (ActivePresetState{"initial-state", ""}));
  EXPECT_EQ(*call<SetActivePreset>({"initial-state", ""}), (ActivePresetState{"initial-state", ""}));
  EXPECT_TRUE(sink_->take().empty());
  EXPECT_EQ(*call<SetActivePreset>({"factory:punchy", ""}), (ActivePresetState{"factory:punchy", ""}));
  EXPECT_EQ(sink_->count<sync_device::MarkStateDirty>(), 1U);
}

TEST_F(CommandHandlerTest, GlobalSettingsAreReadAndWrittenThroughJobs) {
  EXPECT_EQ(*call<GetFrameRate>(), KestraneFrameRate::Fps30);
  EXPECT_EQ(*call<SetFrameRate>({KestraneFrameRate::Fps60}), KestraneFrameRate::Fps60);
  EXPECT_EQ(*call<GetFrameRate>(), KestraneFrameRate::Fps60);
  EXPECT_EQ(*call<SetControlsVisibility>({KestraneControlsVisibility::Open}), KestraneControlsVisibility::Open);
  EXPECT_EQ(*call<GetControlsVisibility>(), KestraneControlsVisibility::Open);
  EXPECT_EQ(*call<SetHoverHelp>({KestraneHoverHelp::Hidden}), KestraneHoverHelp::Hidden);
  EXPECT_EQ(*call<GetHoverHelp>(), KestraneHoverHelp::Hidden);
  EXPECT_EQ(*call<SetPresetChangeZarnAdjust>({false}), false);
  EXPECT_EQ(*call<GetPresetChangeZarnAdjust>(), false);

  auto language = call<SetLanguageSettings>({"de"});
  ASSERT_TRUE(language) << language.error().display();
  EXPECT_EQ(language->language, KestraneLanguage::De);
  EXPECT_EQ(language->supported_languages.size(), 7U);
  EXPECT_EQ(call<GetLanguageSettings>()->language, KestraneLanguage::De);
  const std::string before = settings_text();
  EXPECT_EQ(call<SetLanguageSettings>({"EN"}).error().display(), "[INVALID_ARGUMENT] Unsupported Kestrane language: EN");
  EXPECT_EQ(settings_text(), before);

  sink_->take();
  EXPECT_EQ(*call<GetDiagnosticSettings>(), CrashReportingConsent::Unset);
  EXPECT_EQ(*call<SetDiagnosticSettings>({CrashReportingConsent::Granted}), CrashReportingConsent::Granted);
  EXPECT_EQ(*call<GetDiagnosticSettings>(), CrashReportingConsent::Granted);
  std::vector<CrashReportingConsent> events;
  for (const auto& s : sink_->take()) {
    events.push_back(dynamic_cast<const DiagnosticSettingsEvent&>(*std::get<sync_device::Custom>(s).event).consent);
  }
  EXPECT_EQ(events, (std::vector<CrashReportingConsent>{CrashReportingConsent::Unset, CrashReportingConsent::Granted,
                                                        CrashReportingConsent::Granted}));
  const auto saved = parse_kestrane_global_settings(settings_text());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->frame_rate, KestraneFrameRate::Fps60);
  EXPECT_EQ(saved->diagnostics.crash_reporting_consent, CrashReportingConsent::Granted);
}

// A page sends several settings at once (frame rate, hover help and language clicked within a
// moment): every one reaches the file, none is put back by another command's older copy.
TEST_F(CommandHandlerTest, SettingsSentTogetherAllReachTheFile) {
  std::vector<DeviceCommandRequest> requests;
  requests.push_back(pack_device_request<SetFrameRate>({KestraneFrameRate::Fps60}));
  requests.push_back(pack_device_request<SetHoverHelp>({KestraneHoverHelp::Hidden}));
  requests.push_back(pack_device_request<SetControlsVisibility>({KestraneControlsVisibility::Open}));
  requests.push_back(pack_device_request<SetPresetChangeZarnAdjust>({false}));
  requests.push_back(pack_device_request<SetLanguageSettings>({"ja"}));
  requests.push_back(pack_device_request<SetDiagnosticSettings>({CrashReportingConsent::Granted}));
  std::vector<std::string> failures;
  ASSERT_NO_FATAL_FAILURE(send_together(std::move(requests), failures));
  EXPECT_TRUE(failures.empty()) << failures.front();

  const auto saved = parse_kestrane_global_settings(settings_text());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->frame_rate, KestraneFrameRate::Fps60);
  EXPECT_EQ(saved->hover_help, KestraneHoverHelp::Hidden);
  EXPECT_EQ(saved->controls_visibility, KestraneControlsVisibility::Open);
  EXPECT_FALSE(saved->preset_change_zarn_adjust_enabled);
  EXPECT_EQ(saved->language, KestraneLanguage::Ja);
  EXPECT_EQ(saved->diagnostics.crash_reporting_consent, CrashReportingConsent::Granted);
}

TEST_F(CommandHandlerTest, SettingsCommandsFailWithoutAHomeFolder) {
  ::unsetenv("HOME");
  const std::string message = "[INTERNAL] The user settings directory cannot be resolved";
  EXPECT_EQ(call<GetFrameRate>().error().display(), message);
  EXPECT_EQ(call<SetFrameRate>({KestraneFrameRate::Fps60}).error().display(), message);
  EXPECT_EQ(call<GetDiagnosticSettings>().error().display(), message);
  EXPECT_EQ(call<SetLanguageSettings>({"en"}).error().display(), message);
  EXPECT_TRUE(sink_->take().empty());
  EXPECT_FALSE(std::filesystem::exists(settings_folder()));
}

TEST_F(CommandHandlerTest, UserPresetsMoveTheActivePreset) {
  const KestraneUserPresetValues values{0.1, 0.2, 0.3, 0.4, 0.5, marrowick_user_presets::KestraneUserPresetOversampling::Off,
                                        true};
  auto first = call<SaveUserPreset>({"  First ", values});
  ASSERT_TRUE(first) << first.error().display();
  auto second = call<SaveUserPreset>({"Second", values});
  ASSERT_TRUE(second);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(second->presets.size(), 2U);
  EXPECT_EQ(*shared_->active_preset_state(), (ActivePresetState{second->id, "Second"}));

  // Renaming another preset leaves the active one alone; renaming the active one follows.
  sink_->take();
  ASSERT_TRUE(call<RenameUserPreset>({first->id, "Renamed"}));
  EXPECT_EQ(shared_->active_preset_state()->name, "Second");
  EXPECT_TRUE(sink_->take().empty());
  ASSERT_TRUE(call<RenameUserPreset>({second->id, "Now"}));
  EXPECT_EQ(*shared_->active_preset_state(), (ActivePresetState{second->id, "Now"}));
  EXPECT_EQ(sink_->count<sync_device::MarkStateDirty>(), 1U);

  auto overwritten = call<OverwriteUserPreset>({first->id, values});
  ASSERT_TRUE(overwritten);
  EXPECT_EQ(*shared_->active_preset_state(), (ActivePresetState{first->id, "Renamed"}));

  auto deleted = call<DeleteUserPreset>({first->id});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->size(), 1U);
  EXPECT_EQ(shared_->active_preset_state()->preset_id, first->id);
  EXPECT_EQ(*call<ListUserPresets>(), *deleted);

  KestraneUserPresetValues bad = values;
  bad.threshold = 1.5;
  const std::vector<std::pair<std::string, Result<SaveUserPresetResult>>> refused = {
      {"[INVALID_ARGUMENT] Preset name must not be empty", call<SaveUserPreset>({"   ", values})},
      {"[INVALID_ARGUMENT] User preset value", call<SaveUserPreset>({"x", bad})},
  };
  for (const auto& [error, result] : refused) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with(error)) << result.error().display();
  }
  EXPECT_EQ(call<RenameUserPreset>({"factory:punchy", "x"}).error().display(),
            "[INVALID_ARGUMENT] Factory presets cannot be modified: factory:punchy");
  EXPECT_EQ(call<DeleteUserPreset>({first->id}).error().display(),
            fmt::format("[INVALID_ARGUMENT] Unknown user preset id: {}", first->id));
  EXPECT_EQ(call<ListUserPresets>()->size(), 1U);
}

// Preset changes sent at once (two editors saving within a moment): each reads the file, changes
// it and saves it in one step, so none writes back a list that lacks another's preset.
TEST_F(CommandHandlerTest, PresetChangesSentTogetherAllReachTheFile) {
  const KestraneUserPresetValues values{};
  auto kept = call<SaveUserPreset>({"Kept", values});
  ASSERT_TRUE(kept) << kept.error().display();
  std::vector<DeviceCommandRequest> requests;
  for (const char* name : {"One", "Two", "Three"}) requests.push_back(pack_device_request<SaveUserPreset>({name, values}));
  requests.push_back(pack_device_request<RenameUserPreset>({kept->id, "Renamed"}));
  std::vector<std::string> failures;
  ASSERT_NO_FATAL_FAILURE(send_together(std::move(requests), failures));
  EXPECT_TRUE(failures.empty()) << failures.front();

  auto list = call<ListUserPresets>();
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& preset : *list) names.push_back(preset.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Renamed", "Three", "Two"}));
}

TEST_F(CommandHandlerTest, FailedPresetSaveChangesNothingInMemory) {
  // A folder where the preset file belongs makes every save fail.
  std::filesystem::create_directories(settings_folder() / "user_presets.json" / "in-the-way");
  const KestraneUserPresetValues values{};
  auto saved = call<SaveUserPreset>({"Mine", values});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code(), ErrorCode::Internal) << saved.error().display();
  EXPECT_EQ(*shared_->active_preset_state(), (ActivePresetState{"initial-state", ""}));
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(CommandHandlerTest, SupportActionsRunAsJobs) {
  ASSERT_TRUE(call<OpenProductPage>());
  EXPECT_EQ(launcher_->opened(), (std::vector<std::string>{std::string(kKestraneProductPageUrl)}));

  EXPECT_EQ(call<OpenHelpDocument>({"de", std::string("no spaces!")}).error().display(),
            "[INVALID_ARGUMENT] Invalid help document section: no spaces!");
  EXPECT_EQ(launcher_->opened().size(), 1U);
  ASSERT_TRUE(call<OpenHelpDocument>({"en-GB", std::nullopt}));
  ASSERT_EQ(launcher_->opened().size(), 2U);
  EXPECT_TRUE(launcher_->opened()[1].ends_with("en.html")) << launcher_->opened()[1];

  // The support archive needs the process's log file, which this test process does not write:
  // the job fails and nothing is opened.
  auto support = call<GenerateSupportFile>();
  ASSERT_FALSE(support);
  EXPECT_EQ(support.error().display(),
            "[INTERNAL] Failed to collect Kestrane log files: tesk_log is not writing to a log file");
  EXPECT_EQ(launcher_->opened().size(), 2U);

  launcher_->fail = true;
  auto failed = call<OpenProductPage>();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), fmt::format("[INTERNAL] Failed to open Kestrane product page: {}: xdg-open exited with status 4",
                                                  kKestraneProductPageUrl));
}

}  // namespace
}  // namespace kestrane_core_device
