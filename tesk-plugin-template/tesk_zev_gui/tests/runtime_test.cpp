/*
 * Checks the layer below the controller: the lease that ties the GUI to one thread and the table
 * of runtimes reached by id. The first lease makes its thread the owner, and the run loop lasts
 * until the last one is returned; a runtime holds a lease too. Operations run directly on the
 * owner thread and are posted from other threads, so the tests pair a worker with pump(). A posted
 * operation has returned before it runs, so its outcome shows up in the log.
 */
#include <thread>

#include "support/gui_fixture.hpp"
#include "zev_run_loop/run_loop.hpp"

namespace tesk_zev_gui::testing {
namespace {

using Kind = PluginError::Kind;

// Runs body on a new thread and waits for it, passing the result out through the optional. The
// captures by reference hold because of the join. The body must not wait for the GUI thread, which
// is blocked here meanwhile, and it must return a value.
template <class F>
auto on_worker(F&& body) {
  std::optional<std::invoke_result_t<F>> result;
  std::thread([&] { result.emplace(body()); }).join();
  return std::move(*result);
}

TEST_F(GuiHostTest, LeasesNestOnTheOwnerAndAreRefusedElsewhere) {
  auto first = acquire_gui_thread_lease();
  auto second = acquire_gui_thread_lease();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 2u);
  EXPECT_TRUE(zev_run_loop::RunLoop::is_run_loop_thread());

  const auto owner = gui_thread_lease_snapshot().owner;
  auto refused = on_worker([] { return acquire_gui_thread_lease(); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::UnsupportedHostGuiThreadingModel);
  EXPECT_TRUE(log.contains("; owner is ThreadId(" + std::to_string(owner) + ")"));
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 2u);

  // Assigning an empty lease gives the held one back. The owner stays until the second goes as
  // well; owner 0 then means that no thread holds the GUI.
  first.value() = GuiThreadLease();
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 1u);
  second.value() = GuiThreadLease();
  EXPECT_EQ(gui_thread_lease_snapshot().owner, 0u);
  EXPECT_FALSE(zev_run_loop::RunLoop::is_run_loop_thread());  // the run loop ended with the last lease

  // Free again: another thread may now become the owner.
  auto elsewhere = on_worker([] { return acquire_gui_thread_lease().has_value(); });
  // The worker hands back a bool and not the lease, so the lease is returned on the thread that
  // took it.
  EXPECT_TRUE(elsewhere);
}

TEST_F(GuiHostTest, ALeaseDroppedOnAWorkerIsReleasedWhenTheRunLoopRunsTheTask) {
  auto lease = acquire_gui_thread_lease();
  ASSERT_TRUE(lease);
  std::thread([lease = std::move(*lease)]() mutable { lease = GuiThreadLease(); }).join();
  EXPECT_TRUE(log.contains("zev GUI thread lease: dispatching release from thread"));
  // The worker has just posted the release. The count changes on the owner thread, when pump runs
  // the task.
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 1u);
  pump();
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 0u);
}

TEST_F(GuiHostTest, ALeaseWhoseOwnerThreadHasEndedNoLongerPinsTheProcess) {
  std::optional<GuiThreadLease> orphan;
  std::thread([&] {
    auto lease = acquire_gui_thread_lease();
    ASSERT_TRUE(lease);
    orphan.emplace(std::move(*lease));
  }).join();  // the owner thread ends: its run loop goes with it
  // There is no run loop left to post the release to. The count has to drop all the same, or this
  // thread would be refused as a second owner below.
  orphan.reset();
  EXPECT_TRUE(log.contains("zev GUI thread lease: failed to release on owner thread"));
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 0u);
  auto here = acquire_gui_thread_lease();
  EXPECT_TRUE(here);
}

TEST_F(GuiHostTest, RuntimeOperationsRunAtOnceOnTheGuiThreadAndArePostedElsewhere) {
  auto lease = acquire_gui_thread_lease();
  auto local = zev_run_loop::RunLoop::current_local();
  ASSERT_TRUE(lease && local);
  auto id = create_gui_runtime(*factory, {kNativeGuiApi, false}, 640, 480, {kNativeGuiApi, 1}, *local);
  ASSERT_TRUE(id);
  EXPECT_TRUE(log.contains("zev runtime " + std::to_string(*id) + ": inserted runtime on GUI thread"));

  ASSERT_TRUE(runtime_show(*id));
  EXPECT_EQ(factory->journal->calls.back(), "#1 show");
  // Never registered: InvalidState on the GUI thread, a skip line when posted.
  EXPECT_EQ(runtime_set_scale(*id + 100, 2.0).error().kind(), Kind::InvalidState);
  // True means that the call was posted, not that the runtime exists; the missing id shows up in
  // the log after the pump.
  EXPECT_TRUE(on_worker([&] { return runtime_set_scale(*id + 100, 2.0).has_value(); }));
  factory->journal->calls.clear();
  EXPECT_TRUE(on_worker([&] { return runtime_hide(*id).has_value(); }));
  // Posts even on the GUI thread, so it lands behind the worker's hide and the journal shows the
  // two in that order.
  ASSERT_TRUE(runtime_post_set_size(*id, 700, 500));
  EXPECT_TRUE(factory->journal->calls.empty());
  pump();
  EXPECT_EQ(factory->journal->calls, (std::vector<std::string>{"#1 hide", "#1 set_size 700x500"}));
  EXPECT_TRUE(log.contains("zev runtime " + std::to_string(*id + 100) + ": set_scale skipped missing runtime"));

  // destroy, then show from a worker: the show finds the runtime gone.
  std::thread([&] {
    runtime_destroy(*id);
    EXPECT_TRUE(runtime_show(*id));
  }).join();
  pump();
  EXPECT_TRUE(log.contains("zev runtime " + std::to_string(*id) + ": show skipped missing runtime"));
  EXPECT_EQ(factory->journal->live_sessions, 0);
  // The test's own lease remains; the runtime's went with it.
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 1u);
}

TEST_F(GuiHostTest, RemovingTheLastRuntimeEndsTheRunLoop) {
  auto lease = acquire_gui_thread_lease();
  auto id = create_gui_runtime(*factory, {kNativeGuiApi, false}, 640, 480, {kNativeGuiApi, 1},
                               *zev_run_loop::RunLoop::current_local());
  ASSERT_TRUE(id);
  runtime_destroy(*id);
  lease.value() = GuiThreadLease();
  // The test's lease is gone, but the runtime's is still counted until the run loop has finished
  // the removal. That keeps the loop alive long enough to do it.
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 1u);
  pump();
  EXPECT_EQ(gui_thread_lease_snapshot().ref_count, 0u);
  EXPECT_FALSE(zev_run_loop::RunLoop::is_run_loop_thread());
}

TEST_F(GuiHostTest, OperationsWithoutARunLoopLeaveNothingBehind) {
  EXPECT_EQ(runtime_hide(1).error().kind(), Kind::InvalidState);
  EXPECT_EQ(runtime_post_set_size(1, 1, 1).error().kind(), Kind::InvalidState);
  // Has no result to report, so the log line is the sign that it came to an end without a run
  // loop.
  runtime_destroy(1);
  EXPECT_TRUE(log.contains("zev runtime 1: destroy completed"));
  EXPECT_FALSE(post_to_gui_run_loop([] {}));
}

TEST_F(GuiHostTest, ASessionFailureIsLoggedWhenPosted) {
  auto lease = acquire_gui_thread_lease();
  auto local = zev_run_loop::RunLoop::current_local();
  factory->fail_hide = true;
  auto id = create_gui_runtime(*factory, {kNativeGuiApi, false}, 640, 480, {kNativeGuiApi, 1}, *local);
  ASSERT_TRUE(id);
  // The worker sees success because the post worked; the session's failure is found in the log
  // alone.
  EXPECT_TRUE(on_worker([&] { return runtime_hide(*id).has_value(); }));
  pump();
  EXPECT_TRUE(log.contains("zev runtime " + std::to_string(*id) +
                           ": hide completed: result=Err(Message(\"failed to hide webview\"))"));
  runtime_destroy(*id);
}

}  // namespace
}  // namespace tesk_zev_gui::testing
