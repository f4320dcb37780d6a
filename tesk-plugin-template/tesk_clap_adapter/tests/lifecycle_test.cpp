/*
 * Drives a fake plug-in through the CLAP callback table and checks three things: the value a call
 * returns, the line it logs and the core callbacks that ran. The fixture stops after creation, so
 * a test picks its own starting state by calling init and activate itself. Hooks in
 * `product.behaviour` script failures and re-entrant calls. Where a test needs a busy instance, a
 * pair of latches holds a hook open on a second thread while the main thread makes the calls that
 * must be refused.
 */
#include <gtest/gtest.h>

#include <latch>
#include <new>
#include <thread>

#include "support/fakes.hpp"

namespace tesk_clap_adapter::testing {
namespace {

// Value-initialised, so the buffer and event pointers are null and their counts zero.
clap_process_t empty_block(std::uint32_t frames) {
  clap_process_t process{};
  process.frames_count = frames;
  return process;
}

// Only creates the instance. A test that destroys it must set `plugin` to null, or TearDown would
// destroy it a second time.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { plugin = product.create(host); }
  void TearDown() override {
    if (plugin != nullptr) {
      plugin->destroy(plugin);
    }
  }
  // The block lives on the caller's stack, so two threads can be inside this helper at once.
  int process(std::uint32_t frames = 0) {
    auto block = empty_block(frames);
    return plugin->process(plugin, &block);
  }

  LogCapture capture;
  FakeHost host;
  Product product;
  const clap_plugin* plugin = nullptr;
};

// Walks one instance through created, initialised, active, inactive and destroyed, trying calls
// that the current state does not permit as well as those it does. The order of the steps is the
// test: later counts rely on refused calls not having reached the core.
TEST_F(Lifecycle, CallbacksFollowTheStateTable) {
  // Created, not initialised.
  EXPECT_FALSE(plugin->activate(plugin, 48000, 1, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: plugin instance is not initialized"));
  EXPECT_FALSE(plugin->start_processing(plugin));
  EXPECT_TRUE(capture.contains("plugin.start_processing: no processor is available"));
  plugin->reset(plugin);
  EXPECT_TRUE(capture.contains("plugin.reset: no processor is available"));
  // Without a processor the answer is sleep, not an error; the error value is checked further down
  // for an oversized block.
  EXPECT_EQ(process(), CLAP_PROCESS_SLEEP);
  EXPECT_TRUE(capture.contains("plugin.process: no processor is available"));
  plugin->on_main_thread(plugin);
  EXPECT_TRUE(capture.contains("plugin.on_main_thread: plugin core is not initialized"));
  EXPECT_EQ(plugin->get_extension(plugin, "clap.plugin-info-as-vst3/0"), nullptr);
  EXPECT_TRUE(capture.contains("plugin.get_extension: plugin instance is not initialized"));
  plugin->deactivate(plugin);

  // Initialised.
  ASSERT_TRUE(plugin->init(plugin));
  EXPECT_TRUE(capture.contains("plugin.init: host_context host=\""));
  EXPECT_TRUE(capture.contains("format=unknown clap_host_name=\"Test Host\""));
  EXPECT_TRUE(capture.contains("plugin.init: plugin has no latency extension; exposing zero-latency wrapper fallback"));
  EXPECT_FALSE(plugin->init(plugin));
  EXPECT_TRUE(capture.contains("plugin.init: plugin instance is already initialized"));
  EXPECT_NE(plugin->get_extension(plugin, "clap.plugin-info-as-vst3/0"), nullptr);
  EXPECT_EQ(plugin->get_extension(plugin, "clap.gui"), nullptr) << "the core has no GUI";
  EXPECT_FALSE(plugin->start_processing(plugin));
  plugin->on_main_thread(plugin);
  // One, although on_main_thread was also called before init: that earlier call stopped at the
  // adapter.
  EXPECT_EQ(product.log->count("on_main_thread"), 1u);

  // Active.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 256));
  EXPECT_FALSE(plugin->activate(plugin, 48000, 1, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: processor already exists or audio callback is busy"));
  EXPECT_TRUE(plugin->start_processing(plugin));
  plugin->reset(plugin);
  // Again one, since the reset made before init had no processor to reach.
  EXPECT_EQ(product.log->count("reset"), 1u);
  EXPECT_EQ(process(256), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  // One frame above the maximum of 256 given to activate.
  EXPECT_EQ(process(257), CLAP_PROCESS_ERROR) << "longer than the activated maximum";
  plugin->stop_processing(plugin);

  // Back to inactive, then destroy.
  plugin->deactivate(plugin);
  EXPECT_EQ(product.log->count("deactivate"), 1u);
  EXPECT_EQ(process(), CLAP_PROCESS_SLEEP);
  // Left active on purpose, so that destroy has something to deactivate and the count goes from 1
  // to 2.
  ASSERT_TRUE(plugin->activate(plugin, 44100, 1, 64)) << "activate again after deactivate";
  plugin->destroy(plugin);
  plugin = nullptr;
  EXPECT_EQ(product.log->count("deactivate"), 2u) << "destroy deactivates an active instance";
  EXPECT_EQ(product.log->count("destroy"), 1u);
  EXPECT_EQ(product.log->count("core.released"), 1u);
}

// A successful init can't be repeated, but a refused one must not use up that single chance.
TEST_F(Lifecycle, RefusedInitLeavesTheInstanceCreated) {
  product.factory->refuse = true;
  EXPECT_FALSE(plugin->init(plugin));
  EXPECT_TRUE(capture.contains("plugin.init: product factory returned no plugin core"));
  EXPECT_FALSE(product.factory->last_core);
  product.factory->refuse = false;
  EXPECT_TRUE(plugin->init(plugin)) << "init may be tried again";
}

// The second activate can succeed only if the failed one left an inactive processor behind for it
// to take.
TEST_F(Lifecycle, ActivationErrorLeavesAFreshInactiveProcessor) {
  ASSERT_TRUE(plugin->init(plugin));
  product.behaviour->fail_activate = true;
  EXPECT_FALSE(plugin->activate(plugin, 48000, 1, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: plugin activate failed: activation refused"));
  product.behaviour->fail_activate = false;
  EXPECT_TRUE(plugin->activate(plugin, 48000, 1, 256));
}

// An allocation that fails while the core builds its processor (a host asking for a huge
// block) must not cost the instance its processor: the host can still activate it with a
// smaller block afterwards.
TEST_F(Lifecycle, ActivationThatThrowsLeavesAFreshInactiveProcessor) {
  ASSERT_TRUE(plugin->init(plugin));
  product.behaviour->on_activate = [] { throw std::bad_alloc(); };
  // The exception comes from the hook, so the result doesn't depend on how much memory the machine
  // has.
  EXPECT_FALSE(plugin->activate(plugin, 48000, 1, 0xFFFFFFFFu));
  product.behaviour->on_activate = nullptr;
  EXPECT_TRUE(plugin->activate(plugin, 48000, 1, 256));
  EXPECT_FALSE(capture.contains("plugin.activate: inactive processor is unavailable"));
}

TEST_F(Lifecycle, MainThreadCallbacksRefuseWhileAnotherHoldsTheLifecycle) {
  ASSERT_TRUE(plugin->init(plugin));
  // `inside` tells the main thread that the worker is within activate, and `release` lets the
  // worker go on. Without the wait on `inside`, the calls below could run before activate has
  // taken the lifecycle and would then not be refused as busy.
  std::latch inside(1);
  std::latch release(1);
  product.behaviour->on_activate = [&] {
    inside.count_down();
    release.wait();
  };
  std::thread activating([&] { EXPECT_TRUE(plugin->activate(plugin, 48000, 1, 256)); });
  inside.wait();
  EXPECT_FALSE(plugin->init(plugin));
  EXPECT_TRUE(capture.contains("plugin.init: lifecycle is busy"));
  EXPECT_FALSE(plugin->activate(plugin, 48000, 1, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: lifecycle is busy"));
  release.count_down();
  // The processor is in place only once activate has returned, so the join must come before the
  // process call.
  activating.join();
  EXPECT_EQ(process(16), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
}

TEST_F(Lifecycle, AudioCallbacksRefuseWhileProcessHoldsTheProcessor) {
  ASSERT_TRUE(plugin->init(plugin));
  std::latch inside(1);
  std::latch release(1);
  // Blocks the audio thread inside the processor until the main thread has finished its checks, so
  // the overlap doesn't depend on timing.
  product.behaviour->on_process = [&](const ProcessContext&) -> std::expected<ProcessStatus, PluginError> {
    inside.count_down();
    release.wait();
    return ProcessStatus::Continue;
  };
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 256));
  std::thread audio([&] { EXPECT_EQ(process(8), CLAP_PROCESS_CONTINUE); });
  inside.wait();
  // The second caller gets sleep at once and doesn't wait for the first; waiting would hang the
  // test, as `release` is still closed.
  EXPECT_EQ(process(8), CLAP_PROCESS_SLEEP);
  EXPECT_TRUE(capture.contains("plugin.process busy fd=0"));
  EXPECT_TRUE(capture.contains("plugin.process: processor is busy"));
  // Unlike process and reset, this succeeds while the processor is in use.
  EXPECT_TRUE(plugin->start_processing(plugin));
  plugin->reset(plugin);
  EXPECT_TRUE(capture.contains("plugin.reset: processor is busy"));
  EXPECT_EQ(product.log->count("reset"), 0u);
  release.count_down();
  audio.join();
  // Both process and reset were turned away, yet the end of the busy period is logged once.
  EXPECT_EQ(capture.count("processor.busy clear pd=1 fd=0"), 1u) << "the releasing process call reports once";
}

// The thread making the nested calls is the one already inside activate, so waiting for the
// lifecycle to become free would never end. Both calls must return refused, and the outer activate
// must still succeed.
TEST_F(Lifecycle, DeactivateAndDestroyRefuseReentryInsteadOfSpinning) {
  ASSERT_TRUE(plugin->init(plugin));
  // A host that answers a call the plug-in makes during activation by deactivating and
  // destroying the instance on the same thread.
  product.behaviour->on_activate = [&] {
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
  };
  EXPECT_TRUE(plugin->activate(plugin, 48000, 1, 256));
  EXPECT_TRUE(capture.contains("plugin.deactivate: rejected lifecycle re-entry"));
  EXPECT_TRUE(capture.contains("plugin.destroy: rejected lifecycle re-entry"));
  EXPECT_EQ(product.log->count("destroy"), 0u) << "the instance is still usable";
  product.behaviour->on_activate = nullptr;
  plugin->deactivate(plugin);
  // The nested deactivate never reached the core, so this is the first one counted.
  EXPECT_EQ(product.log->count("deactivate"), 1u);
}

TEST(LifecycleMissing, NullPluginAnswersFailureValues) {
  LogCapture capture;
  clap_plugin_t orphan{};
  FakeHost host;
  Product product;
  const clap_plugin* plugin = product.create(host);
  // Copies the real callback table and then clears only plugin_data, so the genuine callbacks run
  // with no instance behind them.
  orphan = *plugin;
  orphan.plugin_data = nullptr;
  EXPECT_FALSE(orphan.init(&orphan));
  EXPECT_FALSE(orphan.activate(&orphan, 1, 1, 1));
  EXPECT_FALSE(orphan.start_processing(&orphan));
  EXPECT_EQ(orphan.process(&orphan, nullptr), CLAP_PROCESS_ERROR);
  // Both the id and the instance are missing here; the message expected below names the id, so
  // that is checked first.
  EXPECT_EQ(orphan.get_extension(&orphan, nullptr), nullptr);
  orphan.destroy(&orphan);
  for (const char* line : {"plugin.init: missing plugin instance", "plugin.activate: missing plugin instance",
                           "plugin.start_processing: missing plugin instance", "plugin.process: missing plugin instance",
                           "plugin.get_extension: null extension id", "plugin.destroy: missing plugin instance"}) {
    EXPECT_TRUE(capture.contains(line)) << line;
  }
  // With an instance present the null block is what gets reported, and the answer is sleep instead
  // of the error above.
  EXPECT_EQ(plugin->process(plugin, nullptr), CLAP_PROCESS_SLEEP);
  EXPECT_TRUE(capture.contains("plugin.process: null process pointer"));
  plugin->destroy(plugin);
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
