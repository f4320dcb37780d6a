/*
 * Drives the editor's controller through the calls of a host: create, set_parent, show or hide,
 * size, scale and destroy. Building a runtime is posted to the run loop, so the tests change the
 * state before pump() and then read the journal, the log and the snapshot. A generation number
 * lets a posted creation find out that its session has been replaced or destroyed meanwhile. A
 * fake clock shows the wait between closing one web view and building the next, and the lease
 * count shows who still holds the GUI thread.
 */
#include <cmath>
#include <limits>
#include <thread>

#include "support/gui_fixture.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace tesk_zev_gui::testing {
namespace {

using Kind = PluginError::Kind;

TEST_F(GuiHostTest, OpeningBuildsOneRuntimeWithTheLatestSizeScaleAndVisibility) {
  auto controller = make_controller();
  // Size and scale are given before create, so they must be stored apart from the session and be
  // picked up when the runtime is built.
  ASSERT_TRUE(controller->set_size(800, 600));
  ASSERT_TRUE(controller->set_scale(2.0));
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 42}));
  // Nothing is built inside the host's call.
  EXPECT_EQ(factory->created, 0);
  ASSERT_TRUE(controller->show());
  pump();

  // 800 x 600 pixels at scale 1 are 1600 x 1200 at scale 2 (the host's pixels).
  EXPECT_EQ(factory->journal->calls, (std::vector<std::string>{"#1 create 1600x1200 parent=42", "#1 set_scale 2",
                                                               "#1 set_size 1600x1200", "#1 set_scale 2"}));
  auto snap = controller->snapshot();
  EXPECT_TRUE(snap.runtime.has_value());
  EXPECT_TRUE(snap.visible);
  EXPECT_FALSE(snap.creation_in_progress);
  EXPECT_FALSE(snap.pending);
  EXPECT_TRUE(log.contains("zev controller: dropping redundant pending runtime creation: generation=1"));
  // Both set_parent and show want a runtime, but the second finds a creation already queued and
  // does not post another.
  EXPECT_EQ(log.count("zev controller: posting runtime creation: generation=1"), 1u);

  // A live runtime gets show, hide, size and scale at once on the GUI thread.
  ASSERT_TRUE(controller->hide());
  ASSERT_TRUE(controller->set_size(900, 700));
  EXPECT_EQ(factory->journal->calls.back(), "#1 set_size 900x700");
  EXPECT_EQ(controller->get_size(), (GuiSize{900, 700}));

  controller->destroy();
  pump();
  EXPECT_EQ(factory->journal->calls.back(), "#1 close");
  // The session and its runtime each hold a lease; a count above zero here would keep the run loop
  // alive after the editor is gone.
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 0u);
}

TEST_F(GuiHostTest, ARuntimeWhosePageEndedIsReplacedWhenTheUserAsksForItWhileShown) {
  auto controller = make_controller();
  open(*controller);
  ASSERT_TRUE(controller->show());
  // Runtimes are numbered in the order they are built. reopen holds the callback with which a
  // runtime reports that the user asks for the editor, and ended marks the numbers whose page has
  // ended.
  auto& journal = *factory->journal;
  ASSERT_TRUE(journal.reopen.contains(1));
  // Asked while the page lives: nothing to do.
  journal.reopen[1]();
  pump();
  EXPECT_EQ(factory->created, 1);

  // Hidden: the next show replaces it, not the request.
  journal.ended.insert(1);
  // An ended page does not remove its runtime by itself, so hide still succeeds on it.
  ASSERT_TRUE(controller->hide());
  journal.reopen[1]();
  pump();
  EXPECT_EQ(factory->created, 1);
  ASSERT_TRUE(controller->show());
  pump();
  EXPECT_EQ(factory->created, 2);
  EXPECT_TRUE(journal.contains("#1 close"));
  // The old runtime's request comes too late: it is no longer the session's.
  journal.reopen[1]();
  pump();
  EXPECT_EQ(factory->created, 2);

  // Shown, its page ended, the user asks: a new runtime takes its place.
  ASSERT_TRUE(journal.reopen.contains(2));
  journal.ended.insert(2);
  const auto before = controller->snapshot().runtime;
  journal.reopen[2]();
  EXPECT_EQ(factory->created, 2);  // not inside the request: posted
  pump();
  EXPECT_EQ(factory->created, 3);
  EXPECT_TRUE(journal.contains("#2 close"));
  // The handle must differ as well: the old one being still present would also satisfy the
  // has_value check below.
  EXPECT_NE(controller->snapshot().runtime, before);
  EXPECT_TRUE(controller->snapshot().runtime.has_value());
  EXPECT_TRUE(log.contains("zev controller: the editor's page had ended; starting it again as the user asked"));
  EXPECT_EQ(journal.live_sessions, 1);
}

TEST_F(GuiHostTest, UnsupportedConfigurationsAreRefusedAndLeaveTheSessionRunning) {
  auto controller = make_controller();
  open(*controller);
  const auto runtime = controller->snapshot().runtime;
  ASSERT_TRUE(runtime);
  for (GuiConfig config : {GuiConfig{GuiApi::Cocoa, false}, GuiConfig{GuiApi::Win32, false},
                           GuiConfig{kNativeGuiApi, true}}) {
    // A supported create on an open session destroys its runtime, so the configuration has to be
    // checked before anything is torn down.
    auto created = controller->create(config);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), PluginError::message("unsupported GUI configuration"));
  }
  EXPECT_EQ(log.count("zev controller: create rejected unsupported configuration"), 3u);
  EXPECT_EQ(controller->snapshot().runtime, runtime);
  EXPECT_EQ(factory->journal->live_sessions, 1);
}

TEST_F(GuiHostTest, CallsWithoutSessionOrParent) {
  auto controller = make_controller();
  EXPECT_EQ(controller->show().error().kind(), Kind::InvalidState);
  EXPECT_EQ(controller->hide().error().kind(), Kind::InvalidState);
  EXPECT_EQ(controller->set_parent({kNativeGuiApi, 1}).error().kind(), Kind::InvalidState);
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  // With a session but no parent there is nowhere to build the runtime, so show fails, while hide
  // needs just the session.
  EXPECT_EQ(controller->show().error().kind(), Kind::InvalidState);
  // hide before a parent records the wish; the runtime built later is hidden at once.
  ASSERT_TRUE(controller->hide());
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 5}));
  pump();
  EXPECT_EQ(factory->journal->calls.back(), "#1 hide");
  EXPECT_TRUE(log.contains("zev controller: posted runtime creation hiding initially hidden runtime"));
}

TEST_F(GuiHostTest, ScaleIsCheckedAndTheSizeInPixelsFollowsItKeepingTheLogicalSize) {
  auto controller = make_controller();
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto scaled = controller->set_scale(bad);
    ASSERT_FALSE(scaled);
    EXPECT_EQ(scaled.error().display(), "invalid GUI scale");
  }
  EXPECT_EQ(size->requested_scale(), 1.0);
  // The smallest positive double is finite and above zero, so it passes the check, although a size
  // in pixels would shrink to nothing at that scale.
  EXPECT_TRUE(controller->set_scale(std::numeric_limits<double>::denorm_min()));
  EXPECT_TRUE(controller->set_scale(1.5));
  // 640 x 480 at 1.5 is 960 x 720, even right after the tiny scale. The logical size therefore has
  // to be stored on its own; one worked back from the last pixel size would have been lost.
  EXPECT_EQ(controller->get_size(), (GuiSize{960, 720}));
  EXPECT_TRUE(controller->set_scale(1.0));
  EXPECT_EQ(controller->get_size(), (GuiSize{640, 480}));
}

TEST_F(GuiHostTest, SizesAreClampedAndRevisionCountsEveryStore) {
  auto controller = make_controller();
  // 5000 is cut to the largest width and 10 raised to the smallest height. Adjusting just answers
  // the host: it stores nothing, so the revision stays at 0.
  EXPECT_EQ(controller->adjust_size(5000, 10), (GuiSize{1200, 300}));
  EXPECT_EQ(size->size_revision(), 0u);
  ASSERT_TRUE(controller->set_size(5000, 10));
  EXPECT_EQ(controller->get_size(), (GuiSize{1200, 300}));
  open(*controller);
  // Both counts are taken after opening, which makes calls of its own, so that the checks below
  // measure a single set_size.
  const auto calls = factory->journal->calls.size();
  const auto revision = size->size_revision();
  ASSERT_TRUE(controller->set_size(1200, 300));  // unchanged: the runtime is not resized
  EXPECT_EQ(factory->journal->calls.size(), calls);
  // The revision rises even though the size is the same, so it tells that a size was stored, not
  // that it changed.
  EXPECT_EQ(size->size_revision(), revision + 1);
}

TEST_F(GuiHostTest, CubaseAsVst3ResyncsTheBoundsLaterEvenForAnUnchangedSize) {
  tesk_clap_adapter::HostContext cubase;
  cubase.stored_host.family = tesk_clap_adapter::HostFamily::SteinbergCubase;
  cubase.plugin_format = tesk_clap_adapter::PluginFormat::Vst3;
  auto controller = make_controller(cubase);
  open(*controller);
  // Cleared so that the empty check below proves that set_size did not reach the runtime inside
  // the host's call; the pump then delivers it. With the fixture's default host an unchanged size
  // is dropped instead.
  factory->journal->calls.clear();
  ASSERT_TRUE(controller->set_size(640, 480));
  EXPECT_TRUE(log.contains("zev controller: scheduling Cubase VST3 async bounds resync: width=640, height=480"));
  EXPECT_TRUE(factory->journal->calls.empty());
  pump();
  EXPECT_EQ(factory->journal->calls, std::vector<std::string>{"#1 set_size 640x480"});
}

// since_destroy is how far the clock moves between the close and the next opening. wait_line is
// the log line expected for the wait, or empty if there must be no wait.
struct WaitCase {
  std::chrono::milliseconds since_destroy;
  std::optional<std::string> wait_line;
};

class RecreateWaitTest : public GuiHostTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RecreateWaitTest, ANewWebViewWaitsOutTheRestOf500Ms) {
  auto controller = make_controller();
  open(*controller);
  controller->destroy();
  pump();
  // Moved after the pump that closes the runtime, because the wait is counted from that close.
  clock->advance(GetParam().since_destroy);
  // Cleared so that the searches below see just the second opening.
  log.clear();
  open(*controller);
  ASSERT_EQ(factory->created, 2);
  if (GetParam().wait_line) {
    EXPECT_TRUE(log.contains(*GetParam().wait_line));
    ASSERT_EQ(clock->sleeps.size(), 1u);
    // The rest of the time since the close: 500 - 200 leaves 300 ms.
    EXPECT_EQ(clock->sleeps[0], 500ms - GetParam().since_destroy);
    EXPECT_TRUE(log.contains("zev controller: WebView recreate wait completed"));
  } else {
    EXPECT_FALSE(log.contains("waiting before WebView recreate"));
    EXPECT_TRUE(clock->sleeps.empty());
  }
}

// The limit itself still counts as too early: at 500 ms a sleep of zero is made and logged, and at
// 501 ms there is none.
INSTANTIATE_TEST_SUITE_P(Delays, RecreateWaitTest,
                         ::testing::Values(WaitCase{200ms, "zev controller: waiting before WebView recreate: 300ms"},
                                           WaitCase{500ms, "zev controller: waiting before WebView recreate: 0ms"},
                                           WaitCase{501ms, std::nullopt}),
                         [](const auto& info) { return "After" + std::to_string(info.param.since_destroy.count()) + "ms"; });

TEST_F(GuiHostTest, ASecondCreateDestroysTheFirstRuntimeAndTheNextOneWaits) {
  auto controller = make_controller();
  open(*controller);
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  pump();
  // The second create closes the old runtime but builds no new one, because the new session has no
  // parent yet.
  EXPECT_EQ(factory->journal->live_sessions, 0);
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 8}));
  pump();
  EXPECT_EQ(factory->journal->live_sessions, 1);
  // The clock was not advanced after the close, so the full 500 ms is slept.
  EXPECT_EQ(clock->sleeps, std::vector<std::chrono::nanoseconds>{500ms});
}

TEST_F(GuiHostTest, DestroyBeforeTheQueuedCreationRunsEndsTheCreationAndTheEditorOpensAgain) {
  auto controller = make_controller();
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 3}));
  // The session's lease was the last one: its release ends the run loop and its queue.
  controller->destroy();
  EXPECT_FALSE(controller->snapshot().creation_in_progress);
  // The queued task is thrown away with the run loop and still has to clear the in-progress flag.
  // A flag left set would claim that a creation is under way when no task is left to finish it.
  EXPECT_TRUE(log.contains("zev controller: runtime creation ended without running: generation=1"));
  open(*controller);
  ASSERT_TRUE(controller->show());
  pump();
  EXPECT_EQ(factory->created, 1);
  EXPECT_TRUE(controller->snapshot().runtime.has_value());
}

TEST_F(GuiHostTest, DestroyBeforeTheCreationRunsWhileTheRunLoopLivesOn) {
  // Unlike in the test above, the queue outlives the session's lease, so the creation does run and
  // has to notice that its session is gone.
  auto other = zev_run_loop::RunLoop::init();  // another holder keeps the run loop
  ASSERT_TRUE(other);
  auto controller = make_controller();
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 3}));
  controller->destroy();
  // The destroy cannot finish while the creation is queued. It is marked as deferred, and the task
  // then ends with InvalidState without calling the factory.
  EXPECT_TRUE(controller->snapshot().destroy_deferred);
  pump();
  EXPECT_TRUE(log.contains("zev controller: posted runtime creation failed: generation=1, error=InvalidState"));
  EXPECT_EQ(factory->created, 0);
  EXPECT_FALSE(controller->snapshot().creation_in_progress);
  open(*controller);
  EXPECT_EQ(factory->created, 1);
}

TEST_F(GuiHostTest, CreateSetParentTwiceInQuickSuccessionBuildsOnlyTheSecondGeneration) {
  auto controller = make_controller();
  // Keeps the queue alive across the second create, so that the first creation is still in it when
  // pump runs.
  auto other = zev_run_loop::RunLoop::init();
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 3}));
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 4}));
  pump();
  // Parent 4 in the first journal line shows that the creation queued for parent 3 built nothing.
  EXPECT_EQ(factory->journal->calls.front(), "#1 create 640x480 parent=4");
  EXPECT_EQ(factory->created, 1);
  EXPECT_EQ(controller->snapshot().generation, 3u);  // two creates, one deferred destroy
}

TEST_F(GuiHostTest, AReparentWhileTheCreationIsQueuedBuildsIntoTheNewParent) {
  auto controller = make_controller();
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 100}));
  // The parent is read when the queued creation runs, not when it is posted, so the later one wins
  // and no runtime is built for 100.
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 200}));
  pump();
  EXPECT_EQ(factory->journal->calls.front(), "#1 create 640x480 parent=200");
  EXPECT_EQ(factory->journal->live_sessions, 1);
}

TEST_F(GuiHostTest, AReparentDuringTheFactoryRebuildsIntoTheNewParent) {
  auto controller = make_controller();
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 100}));
  // Runs inside the factory: the runtime for parent 100 is half built when the parent changes,
  // which is too late to redirect it.
  factory->during_create = [&] { ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 300})); };
  pump();
  // The first pump builds the runtime for the old parent and closes it as stale; the second gives
  // work posted meanwhile its turn.
  pump();
  EXPECT_TRUE(log.contains("zev controller: destroying newly created runtime after stale/deferred destroy"));
  EXPECT_EQ(factory->journal->live_sessions, 1);
  EXPECT_TRUE(factory->journal->contains("#2 create 640x480 parent=300"));
  EXPECT_TRUE(controller->snapshot().runtime.has_value());
}

TEST_F(GuiHostTest, AReparentOffTheGuiThreadIsRefused) {
  auto controller = make_controller();
  open(*controller);
  std::optional<GuiResult> result;
  // Joined at once, so the result can be read here without a race. The refusal must come before
  // the old runtime is touched, which is why one session is still live at the end.
  std::thread([&] { result = controller->set_parent({kNativeGuiApi, 9}); }).join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().kind(), Kind::UnsupportedHostGuiThreadingModel);
  EXPECT_TRUE(log.contains("zev controller: set_parent rejected non-GUI thread reparent"));
  EXPECT_EQ(factory->journal->live_sessions, 1);
}

TEST_F(GuiHostTest, AReparentOnTheGuiThreadReplacesTheRuntime) {
  auto controller = make_controller();
  open(*controller);
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 9}));
  EXPECT_TRUE(log.contains("zev controller: set_parent destroying old runtime before reparent"));
  pump();
  EXPECT_TRUE(factory->journal->contains("#1 close"));
  EXPECT_TRUE(factory->journal->contains("#2 create 640x480 parent=9"));
  // A count of 3 would mean that the closed runtime had kept its lease.
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 2u);  // the session's and the runtime's
}

TEST_F(GuiHostTest, AFailedInitialScaleCountsAsADestructionForTheRecreateWait) {
  auto controller = make_controller();
  factory->fail_scale = true;
  open(*controller);
  EXPECT_TRUE(log.contains("zev controller: initial set_scale failed: Message(\"failed to resize webview\")"));
  // The runtime was already built when its scale failed, so it is closed again and not left at a
  // wrong scale.
  EXPECT_FALSE(controller->snapshot().runtime);
  factory->fail_scale = false;
  // Session and parent are still in place, so show is enough to post a new creation. It waits the
  // full 500 ms because a web view had existed, if only briefly.
  ASSERT_TRUE(controller->show());
  pump();
  EXPECT_EQ(clock->sleeps, std::vector<std::chrono::nanoseconds>{500ms});
  EXPECT_TRUE(controller->snapshot().runtime.has_value());
}

TEST_F(GuiHostTest, AFailingFactoryEndsTheCreationAndTheNextShowPostsAgain) {
  auto controller = make_controller();
  open(*controller);
  const GuiRuntimeHandle first = *controller->snapshot().runtime;
  controller->destroy();
  pump();
  log.clear();
  // Fails a single creation: the show further down succeeds without a reset.
  factory->fail_next = PluginError::message("failed to build webview");
  open(*controller);
  EXPECT_TRUE(log.contains("zev runtime: factory failed: Message(\"failed to build webview\")"));
  EXPECT_FALSE(controller->snapshot().creation_in_progress);
  // What is left is the session's lease; the failed creation has given its own back.
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 1u);
  ASSERT_TRUE(controller->show());
  pump();
  // The failed creation took no runtime id.
  EXPECT_EQ(controller->snapshot().runtime, first + 1);
}

TEST_F(GuiHostTest, AnUnusableParentEndsTheCreation) {
  auto controller = make_controller();
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  // X11 window ids have 32 bits, and this is the first value that no longer fits. set_parent still
  // accepts it; the failure appears when the posted creation runs.
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, std::uint64_t{1} << 32}));
  pump();
  EXPECT_TRUE(log.contains("zev controller: posted runtime creation failed: generation=1, error=InvalidState"));
  EXPECT_FALSE(controller->snapshot().creation_in_progress);
}

TEST_F(GuiHostTest, AFailedInitialHideDestroysTheRuntime) {
  auto controller = make_controller();
  factory->fail_hide = true;
  ASSERT_TRUE(controller->create({kNativeGuiApi, false}));
  // Recorded before there is a runtime, and applied right after the build. If that fails, the
  // runtime is closed, so that no editor stays visible against the host's wish.
  ASSERT_TRUE(controller->hide());
  ASSERT_TRUE(controller->set_parent({kNativeGuiApi, 5}));
  pump();
  EXPECT_TRUE(log.contains(
      "zev controller: posted runtime creation initial hide failed: Message(\"failed to hide webview\")"));
  EXPECT_EQ(factory->journal->live_sessions, 0);
  EXPECT_FALSE(controller->snapshot().runtime);
}

TEST_F(GuiHostTest, APageResizeGoesThroughTheLiveRuntime) {
  auto controller = make_controller();
  EXPECT_EQ(size->resize_runtime(700, 500).error().display(), "failed to resize webview");
  open(*controller);
  ASSERT_TRUE(size->resize_runtime(700, 500));
  EXPECT_EQ(factory->journal->calls.back(), "#1 set_size 700x500");
  // The size state outlives the controller. Its way to the runtime must end here, or the next
  // resize would reach into a destroyed object.
  controller.reset();
  EXPECT_EQ(size->resize_runtime(700, 500).error().display(), "failed to resize webview");
}

TEST_F(GuiHostTest, DroppingTheControllerClosesItsRuntime) {
  auto controller = make_controller();
  open(*controller);
  controller.reset();
  pump();
  EXPECT_EQ(factory->journal->live_sessions, 0);
  // Dropping the controller closes the runtime and returns the leases without going through the
  // host's destroy call, whose log line must be missing.
  EXPECT_FALSE(log.contains("zev controller: destroy called"));
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 0u);
}

}  // namespace
}  // namespace tesk_zev_gui::testing
