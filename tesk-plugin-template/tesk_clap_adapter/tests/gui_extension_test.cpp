/*
 * Checks how the adapter guards and translates CLAP GUI calls on their way to a fake GUI object.
 * The fake records the name of each main-thread call that gets through and can run a hook inside
 * it, which the tests use to call back into the adapter or destroy the plugin. The rules under
 * test are that GUI calls need an initialised plugin, that main-thread calls neither nest nor
 * change thread while an editor exists, and that size queries are exempt from both. The fixture
 * creates the plugin but leaves init to each test.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "support/fakes.hpp"

namespace tesk_clap_adapter::testing {
namespace {

// A GUI object whose main-thread calls can run a hook (to re-enter or to wait).
class FakeGui final : public GuiExtension,
                      PluginGuiApiSupportExtension,
                      PluginGuiQueryExtension,
                      PluginGuiMainThreadExtension {
 public:
  // One object serves all three interfaces. Their bases are private, so outside code reaches them
  // only through these accessors.
  PluginGuiApiSupportExtension& api_support() override { return *this; }
  PluginGuiQueryExtension& query() override { return *this; }
  PluginGuiMainThreadExtension& main_thread() override { return *this; }

  bool is_api_supported(GuiApi api, bool floating) override { return api == GuiApi::Cocoa && !floating; }
  std::optional<GuiConfig> preferred_api() override { return GuiConfig{GuiApi::Cocoa, false}; }
  std::expected<GuiSize, PluginError> get_size() override { return GuiSize{800, 600}; }
  bool can_resize() override { return true; }
  std::optional<GuiResizeHints> resize_hints() override { return GuiResizeHints{0, 0, true, true, false}; }
  // Fails for every size, so a test can check that the host's own width and height survive an
  // error.
  std::expected<GuiSize, PluginError> adjust_size(std::uint32_t, std::uint32_t) override {
    return std::unexpected(PluginError::message("no sizes"));
  }
  std::expected<void, PluginError> create(GuiConfig) override { return run("create"); }
  void destroy() override { (void)run("destroy"); }
  std::expected<void, PluginError> set_scale(double) override { return run("set_scale"); }
  std::expected<void, PluginError> set_size(std::uint32_t, std::uint32_t) override { return run("set_size"); }
  std::expected<void, PluginError> set_parent(HostWindow) override { return run("set_parent"); }
  std::expected<void, PluginError> show() override { return run("show"); }
  std::expected<void, PluginError> hide() override { return run("hide"); }

  std::function<void(const std::string&)> hook;
  std::vector<std::string> calls;

 private:
  // The name is recorded before the hook runs, so nested calls appear after the call they came
  // from. The result is success whatever the hook does.
  std::expected<void, PluginError> run(const std::string& name) {
    calls.push_back(name);
    if (hook) {
      hook(name);
    }
    return {};
  }
};

class GuiExtensionTest : public ::testing::Test {
 protected:
  // The GUI object is given to the product before the plugin is created from it. The fixture keeps
  // its own reference, so `calls` can still be read after the plugin is gone.
  void SetUp() override {
    gui = std::make_shared<FakeGui>();
    product.behaviour->gui = gui;
    plugin = product.create(host);
  }
  // A test that destroys the plugin itself sets the pointer to null, which prevents a second
  // destroy here.
  void TearDown() override {
    if (plugin != nullptr) {
      plugin->destroy(plugin);
    }
  }
  // Asks the plugin anew each time; before init the answer is null.
  const clap_plugin_gui* ext() { return static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, "clap.gui")); }

  LogCapture capture;
  FakeHost host;
  Product product;
  std::shared_ptr<FakeGui> gui;
  const clap_plugin* plugin = nullptr;
};

TEST_F(GuiExtensionTest, EveryCallbackBeforeInitAnswersItsFailureValue) {
  EXPECT_EQ(plugin->get_extension(plugin, "clap.gui"), nullptr);
  ASSERT_TRUE(plugin->init(plugin));
  const auto* gui_ext = ext();
  ASSERT_NE(gui_ext, nullptr);
  // The same record serves an instance that is not initialised.
  const clap_plugin* other = product.create(host);
  std::uint32_t w = 1, h = 1;
  EXPECT_FALSE(gui_ext->create(other, "cocoa", false));
  EXPECT_TRUE(capture.contains("gui.create: plugin has no GUI"));
  EXPECT_FALSE(gui_ext->get_size(other, &w, &h));
  EXPECT_TRUE(capture.contains("gui.query: plugin has no GUI"));
  EXPECT_FALSE(gui_ext->is_api_supported(other, "cocoa", false));
  EXPECT_TRUE(capture.contains("gui.is_api_supported: plugin has no GUI"));
  EXPECT_FALSE(gui_ext->show(nullptr));
  EXPECT_TRUE(capture.contains("gui.show: missing plugin instance"));
  other->destroy(other);
}

TEST_F(GuiExtensionTest, TranslatesArgumentsAndChecksPointers) {
  ASSERT_TRUE(plugin->init(plugin));
  const auto* g = ext();
  EXPECT_TRUE(g->is_api_supported(plugin, "cocoa", false));
  // API names are matched by case, so "Cocoa" is refused with the same message as a null pointer;
  // together they make the count of 2.
  EXPECT_FALSE(g->is_api_supported(plugin, "Cocoa", false));
  EXPECT_FALSE(g->is_api_supported(plugin, nullptr, false));
  EXPECT_EQ(capture.count("gui.is_api_supported: invalid API pointer"), 2u);
  const char* api = nullptr;
  // Starts as true so that the false expected below must have been written by the call.
  bool floating = true;
  ASSERT_TRUE(g->get_preferred_api(plugin, &api, &floating));
  EXPECT_STREQ(api, "cocoa");
  EXPECT_FALSE(floating);
  EXPECT_FALSE(g->get_preferred_api(plugin, nullptr, &floating));
  EXPECT_TRUE(capture.contains("gui.get_preferred_api: invalid output pointers api_is_null=true floating_is_null=false"));

  EXPECT_FALSE(g->create(plugin, "metal", false));
  EXPECT_TRUE(capture.contains("gui.create: invalid API pointer"));
  EXPECT_TRUE(g->create(plugin, "cocoa", false));
  EXPECT_FALSE(g->set_parent(plugin, nullptr));
  EXPECT_TRUE(capture.contains("gui.set_parent: null window pointer"));
  // The API name is right but the view pointer is still null, which is refused just like an
  // unsupported API. Setting the pointer alone makes the same window acceptable.
  clap_window_t window{"cocoa", {}};
  EXPECT_FALSE(g->set_parent(plugin, &window));
  EXPECT_TRUE(capture.contains("gui.set_parent: unsupported or invalid window API"));
  // Only the address matters: the fake ignores the window it is given.
  int view = 0;
  window.cocoa = &view;
  EXPECT_TRUE(g->set_parent(plugin, &window));

  std::uint32_t w = 10, h = 20;
  EXPECT_FALSE(g->adjust_size(plugin, &w, &h));
  EXPECT_EQ(w, 10u);
  EXPECT_EQ(h, 20u) << "a failed adjust leaves the host's values";
  EXPECT_TRUE(capture.contains("gui.adjust_size: plugin adjust_size failed: no sizes"));
  ASSERT_TRUE(g->get_size(plugin, &w, &h));
  EXPECT_EQ(w, 800u);
  clap_gui_resize_hints hints{};
  EXPECT_TRUE(g->get_resize_hints(plugin, &hints));
  EXPECT_TRUE(hints.can_resize_vertically);
  EXPECT_FALSE(g->set_transient(plugin, &window));
  g->suggest_title(plugin, "title");
  EXPECT_TRUE(g->show(plugin));
  EXPECT_TRUE(g->hide(plugin));
  g->destroy(plugin);
  // The refused create and set_parent calls are absent, so bad arguments are stopped before they
  // reach the plugin.
  EXPECT_EQ(gui->calls, (std::vector<std::string>{"create", "set_parent", "show", "hide", "destroy"}));
}

TEST_F(GuiExtensionTest, RefusesReentrantCallsButLetsQueriesThrough) {
  ASSERT_TRUE(plugin->init(plugin));
  const auto* g = ext();
  ASSERT_TRUE(g->create(plugin, "cocoa", false));
  // Starts as true, so that only a real refusal turns it false.
  bool nested_size = true;
  std::uint32_t w = 0, h = 0;
  bool query = false;
  gui->hook = [&](const std::string& name) {
    // Acting on "show" alone also matters after the test: TearDown closes the editor, which runs
    // the hook once more when the locals it refers to no longer exist.
    if (name == "show") {
      nested_size = g->set_size(plugin, 100, 100);
      query = g->get_size(plugin, &w, &h);
    }
  };
  EXPECT_TRUE(g->show(plugin));
  EXPECT_FALSE(nested_size);
  EXPECT_TRUE(query);
  EXPECT_TRUE(capture.contains("rejecting reentrant or concurrent CLAP GUI callback: set_size"));
}

// The thread that creates the editor becomes its owner. Another thread may ask for the size but
// not show the editor, until a destroy ends the binding.
TEST_F(GuiExtensionTest, BindsTheEditorToTheThreadThatDroveItFirst) {
  ASSERT_TRUE(plugin->init(plugin));
  const auto* g = ext();
  ASSERT_TRUE(g->create(plugin, "cocoa", false));
  std::thread other([&] {
    EXPECT_FALSE(g->show(plugin));
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(g->get_size(plugin, &w, &h));
  });
  other.join();
  EXPECT_TRUE(capture.contains("rejecting CLAP GUI main-thread callback from a different thread: callback=show"));
  g->destroy(plugin);
  std::thread next([&] {
    EXPECT_TRUE(g->create(plugin, "cocoa", false)) << "a new editor binds afresh";
    EXPECT_TRUE(g->show(plugin));
  });
  next.join();
  // The ownership has moved to the second thread, so this one, which owned the first editor, is
  // now refused.
  EXPECT_FALSE(g->show(plugin));
}

// The plugin's destroy would normally close the editor, but show is still active on it, so that
// step is skipped and logged. The core must nevertheless be released exactly once by the time show
// has returned.
TEST_F(GuiExtensionTest, DestroyFromInsideAGuiCallbackKeepsTheGuardsAlive) {
  ASSERT_TRUE(plugin->init(plugin));
  const auto* g = ext();
  ASSERT_TRUE(g->create(plugin, "cocoa", false));
  // The fixture's pointer is cleared beforehand, because the hook destroys the plugin and TearDown
  // must not do so again.
  const clap_plugin* doomed = plugin;
  plugin = nullptr;
  gui->hook = [&](const std::string& name) {
    if (name == "show") {
      doomed->destroy(doomed);  // the host tears the instance down from inside show
    }
  };
  EXPECT_TRUE(g->show(doomed));  // returns and unlocks without touching freed memory
  EXPECT_TRUE(capture.contains(
      "skipping GUI destroy during plugin destruction because another GUI callback is active"));
  EXPECT_EQ(product.log->count("core.released"), 1u);
  EXPECT_EQ(product.state.instance_count(), 0u);
}

// The host never closes the editor here. Destroying the plugin on the editor's own thread has to
// do it, leaving "destroy" as the last recorded call.
TEST_F(GuiExtensionTest, PluginDestroyClosesTheEditorOnItsThread) {
  ASSERT_TRUE(plugin->init(plugin));
  ASSERT_TRUE(ext()->create(plugin, "cocoa", false));
  plugin->destroy(plugin);
  plugin = nullptr;
  EXPECT_EQ(gui->calls.back(), "destroy");
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
