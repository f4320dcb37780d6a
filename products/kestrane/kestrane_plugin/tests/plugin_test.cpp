/*
 * Checks the plugin's factory and entry from the host's side, with a diagnostics object that only
 * counts its calls. The fixture shares one CountingDiagnostics with the factories and entries a
 * test builds, so the counters show which hooks were reached and whether they balance. Tests run
 * with HOME set to a fresh temporary folder and the XDG folder variables unset; TearDown puts the
 * old environment back and then removes the folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrane_plugin/plugin.hpp"
#include "tesk_clap_adapter/descriptor.hpp"
#include "tesk_clap_adapter/gui.hpp"

namespace kestrane_plugin {
namespace {

using tesk_clap_adapter::ClapFeature;

// live and attached go up and down, so zero means every retain or attach had its counterpart;
// reported and resets only grow. The counters are plain ints without a lock, so the hooks must not
// run on several threads at once.
class CountingDiagnostics final : public PluginDiagnostics {
 public:
  void retain_instance(const tesk_clap_adapter::HostContext&, bool refused) override {
    ++live;
    last_refused = refused;
  }
  marrowick_plugin_diagnostics::InstanceDiagnostics instance(const tesk_clap_adapter::HostContext&) override {
    ++reported;
    return {};
  }
  void release_instance() override { --live; }
  void attach_main_thread() override { ++attached; }
  void detach_main_thread() override { --attached; }
  void reset_main_thread_state() override { ++resets; }

  int live = 0, reported = 0, attached = 0, resets = 0;
  bool last_refused = false;
};

class KestranePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array; afterwards it holds
    // the folder's real path.
    char pattern[] = "/tmp/kestrane-plugin-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      // The optional keeps an unset variable apart from one set to an empty string, so TearDown
      // knows whether to set or unset it. The text is copied before unsetenv, which may invalidate
      // the pointer from getenv.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::filesystem::remove_all(root_);
  }
  std::shared_ptr<CountingDiagnostics> diagnostics_ = std::make_shared<CountingDiagnostics>();
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(KestranePluginTest, DescriptorDescribesTheProduct) {
  KestranePluginFactory factory(diagnostics_);
  EXPECT_EQ(factory.plugin_count(), 1U);
  // The index is zero-based: with one plugin, 1 is already past the end and gives no descriptor.
  EXPECT_FALSE(factory.descriptor(1));
  auto d = factory.descriptor(0);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Kestrane");
  EXPECT_EQ(d->vendor, "Marrowick");
  EXPECT_EQ(d->version, "1.1.1");
  EXPECT_EQ(d->description, "Next-generation clipper with graph-based curve control and detailed metering");
  // Compared as a sequence, so the order counts too; the converter check at the end relies on
  // Limiter being at index 2.
  EXPECT_EQ(std::vector<ClapFeature>(d->features.begin(), d->features.end()),
            (std::vector<ClapFeature>{ClapFeature::AudioEffect, ClapFeature::Distortion, ClapFeature::Limiter,
                                      ClapFeature::Mono, ClapFeature::Stereo}));
  EXPECT_EQ(d->vst3->subcategories, "Fx|Dynamics");
  EXPECT_EQ(d->au->subtype, (tesk_clap_adapter::FourCharCode{'K', 's', 't', 'r'}));
  ASSERT_TRUE(d->aax);
  EXPECT_EQ(d->aax->stem_config_count(), 2U);
  EXPECT_STREQ(d->aax->stem_config(1)->name, "Stereo");
  EXPECT_EQ(d->aax->stem_config(1)->input_stem_format, 65538U);
  // With two configurations the valid indexes are 0 and 1; one past the end gives null instead of
  // failing.
  EXPECT_EQ(d->aax->stem_config(2), nullptr);
  // The adapter's converter accepts it.
  auto converted = tesk_clap_adapter::convert_descriptor(*d);
  ASSERT_TRUE(converted) << converted.error().display();
  EXPECT_STREQ(converted->get()->clap_descriptor()->features[2], "limiter");
}

TEST_F(KestranePluginTest, CreationMatchesTheIdExactlyAndBalancesDiagnostics) {
  using tesk_clap_adapter::PluginHostServices;
  KestranePluginFactory factory(diagnostics_, [] { return kestrane_core_device::CrashReportingConsent::Unset; });
  const std::string id(kKestraneClapId);
  // One character too long, one too short, empty, and the id with a NUL appended. The last is a
  // std::string one longer than the id, which a comparison as C strings would wrongly accept.
  for (const std::string& wrong : {id + "x", id.substr(0, id.size() - 1), std::string(), id + '\0'}) {
    EXPECT_EQ(factory.create_plugin(wrong, PluginHostServices{}), nullptr) << wrong;
  }
  // A wrong id must be turned away before diagnostics hears of an instance, or the live count
  // would never come back to zero.
  EXPECT_EQ(diagnostics_->live, 0);
  EXPECT_EQ(diagnostics_->reported, 0);

  auto first = factory.create_plugin(id, PluginHostServices{});
  auto second = factory.create_plugin(id, PluginHostServices{});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(diagnostics_->live, 2);
  EXPECT_EQ(diagnostics_->reported, 2);
  EXPECT_TRUE(diagnostics_->last_refused);  // an unset consent counts as refused
  // The editor and every other extension are there.
  ASSERT_NE(first->gui(), nullptr);
  EXPECT_TRUE(first->gui()->api_support().is_api_supported(tesk_clap_adapter::GuiApi::X11, false));
  EXPECT_NE(first->params(), nullptr);
  EXPECT_NE(first->state(), nullptr);
  EXPECT_NE(first->audio_ports(), nullptr);
  EXPECT_NE(first->configurable_audio_ports(), nullptr);
  // Destroying and dropping the first instance must take away its own count only: live goes from 2
  // to 1 while the second still exists.
  first->destroy();
  first.reset();
  EXPECT_EQ(diagnostics_->live, 1);
  second->destroy();
  second.reset();
  EXPECT_EQ(diagnostics_->live, 0);

  KestranePluginFactory consenting(diagnostics_, [] { return kestrane_core_device::CrashReportingConsent::Granted; });
  // The returned handle is a temporary that dies at the end of this statement, without an explicit
  // destroy(). The live count of 0 below thus shows that dropping the handle is enough to release
  // the instance. last_refused can still be read because release_instance leaves it alone.
  EXPECT_NE(consenting.create_plugin(id, PluginHostServices{}), nullptr);
  EXPECT_FALSE(diagnostics_->last_refused);
  EXPECT_EQ(diagnostics_->live, 0);
}

TEST_F(KestranePluginTest, EntryHooksReachDiagnostics) {
  KestranePluginEntry entry(diagnostics_);
  auto config = entry.log_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->application_name, "Kestrane");
  EXPECT_EQ(config->mode, tesk_log::LogConfigMode::DefaultFolder);
  ASSERT_TRUE(entry.init(std::nullopt));
  // init resets the main thread's state once; attaching and detaching are counted apart from it.
  EXPECT_EQ(diagnostics_->resets, 1);
  entry.attach_main_thread();
  EXPECT_EQ(diagnostics_->attached, 1);
  entry.detach_main_thread();
  EXPECT_EQ(diagnostics_->attached, 0);
  // Two calls must hand out the same factory, not a new one each time.
  EXPECT_EQ(entry.plugin_factory(), entry.plugin_factory());
  EXPECT_EQ(entry.plugin_factory()->plugin_count(), 1U);
}

}  // namespace
}  // namespace kestrane_plugin
