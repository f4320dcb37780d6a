/*
 * Drives the plugin entry layer through a Product fixture, whose fake product writes what reaches
 * it to an event log. The init tests count which calls are passed on to the product. The factory
 * tests ask get_factory for a function table by identifier and then call through its pointers as a
 * host would. Refused calls are checked by their return value and often also by the line they
 * leave in a LogCapture, which is built before the calls it observes. The last test covers the
 * wrapper that keeps C++ exceptions from leaving a C callback.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/fakes.hpp"
#include "tesk_clap_adapter/boundary.hpp"
#include "tesk_clap_adapter/framework_extensions.hpp"

namespace tesk_clap_adapter::testing {
namespace {

TEST(EntryInit, CountsBalancedInitAndDeinit) {
  Product product;
  auto& log = *product.log;
  EXPECT_TRUE(product.state.init("/bundle/Test.clap"));
  // Only raises the count. That this null path is not passed on shows further down, where
  // "init:null" is still counted just once after the later first init.
  EXPECT_TRUE(product.state.init(nullptr));
  EXPECT_EQ(log.count("init:/bundle/Test.clap"), 1u);
  EXPECT_EQ(log.count("log_config"), 1u);
  // Two inits succeeded, so this call takes the count from 2 to 1 and the product hears nothing.
  // The next one reaches 0 and is forwarded.
  product.state.deinit();
  EXPECT_EQ(log.count("deinit"), 0u);
  product.state.deinit();
  EXPECT_EQ(log.count("deinit"), 1u);
  product.state.deinit();  // unbalanced: nothing
  EXPECT_EQ(log.count("deinit"), 1u);
  EXPECT_EQ(product.state.init_count(), 0u);
  // The next init is a first init again.
  EXPECT_TRUE(product.state.init(nullptr));
  EXPECT_EQ(log.count("init:null"), 1u);
  EXPECT_EQ(log.count("log_config"), 2u);
}

TEST(EntryInit, FailedFirstInitLeavesCountAtZero) {
  struct Case {
    const char* path;
    bool product_fails;
  };
  // The two cases fail in different places. In the first, 0xC3 opens a two-byte UTF-8 sequence
  // that 0x28 cannot continue, so the path is refused although the product would accept. In the
  // second the path is fine and the product itself refuses.
  for (const Case& c : {Case{"bad\xC3\x28path", false}, Case{"/ok", true}}) {
    Product product;
    product.entry->fail_init = c.product_fails;
    EXPECT_FALSE(product.state.init(c.path));
    EXPECT_EQ(product.state.init_count(), 0u);
    product.entry->fail_init = false;
    // A null path is valid input. Had the failed attempt been counted, this call would be a second
    // init and the product would not see it.
    EXPECT_TRUE(product.state.init(nullptr));
    EXPECT_EQ(product.log->count("init:null"), 1u) << "the next init is a first init";
  }
}

TEST(EntryInit, InstallsTheProcessLogOnce) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("adapter-log-" + std::to_string(::getpid()));
  Product first;
  first.entry->config = tesk_log::LogConfig::in_folder(folder, "AdapterTest");
  Product second;
  second.entry->config = tesk_log::LogConfig::in_folder(folder / "other", "Other");
  // Both inits must succeed although the two products ask for different log folders within one
  // process.
  ASSERT_TRUE(first.state.init(nullptr));
  ASSERT_TRUE(second.state.init(nullptr));
  const auto a = install_process_log_once(tesk_log::LogConfig::disabled());
  const auto b = install_process_log_once(tesk_log::LogConfig::disabled());
  EXPECT_EQ(a, b);
  // The second configuration's folder lies inside this one, so a single recursive removal covers
  // both.
  std::filesystem::remove_all(folder);
}

TEST(EntryFactory, AnswersOnlyExactIdentifiers) {
  Product product;  // get_factory works before init
  struct Case {
    const char* id;
    bool offered;
  };
  // The last three rows are near misses: a trailing space, a shortened name and upper case. They
  // hold the lookup to a case-sensitive comparison of the whole string.
  const Case cases[] = {
      {"clap.plugin-factory", true},
      {"com.marrowick.tesk.plugin-main-thread-hook/0", true},
      {"clap.plugin-factory-info-as-vst3/0", true},         // the descriptor has a VST3 part
      {"clap.plugin-factory-info-as-auv2.draft0", true},    // and an AU part
      {"clap.plugin-factory-info-as-aax/1", false},         // but no AAX part
      {"com.marrowick.tesk.aax-sidechain/0", false},
      {"clap.plugin-factory ", false},
      {"clap.plugin", false},
      {"CLAP.PLUGIN-FACTORY", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(product.state.get_factory(c.id) != nullptr, c.offered) << c.id;
  }
  EXPECT_EQ(product.state.get_factory(nullptr), nullptr);
}

TEST(EntryFactory, DescribesTheProductsPlugins) {
  LogCapture capture;
  Product product;
  auto* factory = product.clap_factory();
  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  EXPECT_STREQ(factory->get_plugin_descriptor(factory, 0)->id, "com.marrowick.test.passthrough");
  // With a count of 1, index 0 is the only valid one and 1 is the first past the end.
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
  EXPECT_TRUE(capture.contains("factory.get_plugin_descriptor: invalid index=1"));
  // The factory argument is checked apart from the table the call goes through, so null gives 0
  // here instead of the real count of 1.
  EXPECT_EQ(factory->get_plugin_count(nullptr), 0u);
  EXPECT_TRUE(capture.contains("factory.get_plugin_count: invalid factory pointer"));

  auto* auv2 = static_cast<const tesk_plugin_factory_as_auv2*>(product.state.get_factory(kFactoryInfoAuv2Id));
  tesk_plugin_info_as_auv2 info{};
  EXPECT_TRUE(auv2->get_auv2_info(auv2, 0, &info));
  EXPECT_STREQ(info.au_type, "aufx");
  EXPECT_STREQ(info.au_subt, "Test");
  // A null output is refused even though index 0 is valid. An index past the end, as in the next
  // call, is reported with a different line.
  EXPECT_FALSE(auv2->get_auv2_info(auv2, 0, nullptr));
  EXPECT_TRUE(capture.contains("auv2.get_info: invalid arguments index=0 info_is_null=true"));
  EXPECT_FALSE(auv2->get_auv2_info(auv2, 3, &info));
  EXPECT_TRUE(capture.contains("auv2.get_info: descriptor not found index=3"));
}

TEST(EntryFactory, CreatePluginChecksItsArguments) {
  LogCapture capture;
  Product product;
  FakeHost host;
  // CLAP treats versions below 1.0.0 as incompatible, so 0.9.0 must be turned away. The host
  // further down reports exactly 1.0.0, the lowest version that passes.
  FakeHost old_host("Old", clap_version_t{0, 9, 0});
  auto* factory = product.clap_factory();
  struct Case {
    const clap_plugin_factory* factory;
    const clap_host* host;
    const char* id;
    const char* line;
  };
  // A row spoils one argument and keeps the others usable, so the logged line shows which check
  // answered. The byte 0xFF never occurs in UTF-8, which makes that id malformed instead of merely
  // unknown.
  const Case cases[] = {
      {factory, nullptr, "com.marrowick.test.passthrough",
       "factory.create_plugin: invalid arguments host_is_null=true plugin_id_is_null=false"},
      {factory, host.get(), nullptr, "factory.create_plugin: invalid arguments host_is_null=false plugin_id_is_null=true"},
      {factory, old_host.get(), "com.marrowick.test.passthrough", "factory.create_plugin: incompatible CLAP version"},
      {nullptr, host.get(), "com.marrowick.test.passthrough", "factory.create_plugin: invalid factory pointer"},
      {factory, host.get(), "com.marrowick.test\xFF", "factory.create_plugin: invalid UTF-8 plugin id: invalid utf-8"},
      {factory, host.get(), "com.marrowick.test.passthroughX", "factory.create_plugin: requested unknown plugin id"},
      {factory, host.get(), "COM.marrowick.test.passthrough", "factory.create_plugin: requested unknown plugin id"},
  };
  for (const auto& c : cases) {
    // The last two rows expect the same line, so without clearing, the first of them could satisfy
    // the second.
    capture.clear();
    EXPECT_EQ(factory->create_plugin(c.factory, c.host, c.id), nullptr) << c.line;
    EXPECT_TRUE(capture.contains(c.line)) << c.line;
  }
  // The seven refused calls must leave no counted instance behind and must not have attached the
  // main thread.
  EXPECT_EQ(product.state.instance_count(), 0u);
  EXPECT_EQ(product.log->count("attach"), 0u);
  FakeHost v100("Host", clap_version_t{1, 0, 0});
  const clap_plugin* plugin = factory->create_plugin(factory, v100.get(), "com.marrowick.test.passthrough");
  ASSERT_NE(plugin, nullptr);
  // An instance counts from create_plugin on, before any plugin.init, and until destroy.
  EXPECT_EQ(product.state.instance_count(), 1u);
  plugin->destroy(plugin);
  EXPECT_EQ(product.state.instance_count(), 0u);
}

TEST(EntryFactory, MainThreadStaysAttachedWhileANativeInstanceLives) {
  Product product;
  FakeHost native;
  // Only the host name differs from the native fake, so the name is what marks a host as wrapped.
  FakeHost wrapped("Cubase (CLAP-as-VST3)");
  const clap_plugin* a = product.create(native);
  const clap_plugin* b = product.create(native);
  const clap_plugin* w = product.create(wrapped);
  EXPECT_EQ(product.log->count("attach"), 2u) << "only native hosts attach";
  // Attaches and detaches do not pair up one to one. Two native instances gave two attaches, but
  // the single detach waits until the last native one, b, is gone. The wrapped instance has no
  // part in this.
  a->destroy(a);
  EXPECT_EQ(product.log->count("detach"), 0u) << "b is still alive";
  w->destroy(w);
  EXPECT_EQ(product.log->count("detach"), 0u);
  b->destroy(b);
  EXPECT_EQ(product.log->count("detach"), 1u);
}

TEST(EntryFactory, MainThreadHookForwardsToTheProduct) {
  LogCapture capture;
  Product product;
  auto* hook = static_cast<const tesk_plugin_main_thread_hook*>(product.state.get_factory(kPluginMainThreadHookId));
  // The hook reaches the product directly, without a plugin instance having been created.
  hook->attach(hook);
  hook->detach(hook);
  // Refused before it reaches the product, which is why the attach count below stays at 1.
  hook->attach(nullptr);
  EXPECT_EQ(product.log->count("attach"), 1u);
  EXPECT_EQ(product.log->count("detach"), 1u);
  EXPECT_TRUE(capture.contains("main_thread_hook.attach: invalid hook pointer"));
}

TEST(Boundary, CatchesFailuresAndAnswersTheFailureValue) {
  LogCapture capture;
  // The first argument is the value handed back when the callable throws, here 7, so the caller
  // gets an ordinary result instead of an exception.
  EXPECT_EQ(ffi_boundary(7, []() -> int { throw std::runtime_error("boom"); }), 7);
  EXPECT_TRUE(capture.contains("panic in CLAP callback: boom"));
  // An int is not a std::exception and has no message, yet it must be caught and logged too, which
  // brings the count to 2.
  ffi_boundary_void([] { throw 3; });
  EXPECT_EQ(capture.count("panic in CLAP callback"), 2u);
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
