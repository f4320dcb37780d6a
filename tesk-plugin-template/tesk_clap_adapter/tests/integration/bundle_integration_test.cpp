// The pass-through test bundle, loaded through its exported entry by the CLAP test host.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <clap/clap.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kalvor_test_support/run_program.hpp"

namespace {

using Outcome = kalvor_test_support::RunOutcome;

// Runs the CLAP test host program on `args`.
Outcome run(std::vector<std::string> args) {
  // The vector is a by-value copy, so putting the program path in front leaves the caller's
  // arguments unchanged.
  args.insert(args.begin(), CLI_PATH);
  return kalvor_test_support::run_program(args);
}

TEST(PassThroughBundle, ExportsABalancedEntry) {
  void* library = dlopen(PASSTHROUGH_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
  using GetEntry = const clap_plugin_entry_t* (*)(const void*);
  // clap_entry is data and get_clap_entry is a function, so only the latter needs reinterpret_cast
  // from dlsym's void pointer.
  const auto get_entry = reinterpret_cast<GetEntry>(dlsym(library, "get_clap_entry"));
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(get_entry, nullptr);
  EXPECT_EQ(get_entry(nullptr), entry);
  EXPECT_EQ(entry->clap_version.major, 1u);
  EXPECT_EQ(entry->clap_version.minor, 2u);
  EXPECT_EQ(entry->clap_version.revision, 2u);
  // Two inits are paired with two deinits below, and the factory is used only between them.
  ASSERT_TRUE(entry->init(PASSTHROUGH_PATH));
  ASSERT_TRUE(entry->init(PASSTHROUGH_PATH));
  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  EXPECT_EQ(entry->get_factory("clap.plugin-factory-info-as-vst3/0"), nullptr) << "no VST3 part";
  entry->deinit();
  entry->deinit();
  // The library may be unmapped here, so entry, get_entry and factory must not be used afterwards.
  dlclose(library);
}

TEST(PassThroughBundle, TestHostDrivesTheWholeLifecycle) {
  // The process id keeps test processes that run at the same time from deleting each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("adapter-bundle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Outcome list = run({"list", PASSTHROUGH_PATH});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("com.marrowick.test.passthrough"), std::string::npos) << list.out;
  // The first pass adds no options. In the second, 0.2 s at 44100 Hz is 8820 frames, which is not
  // a multiple of the 100-frame block.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--block", "100", "--rate", "44100"}}) {
    std::vector<std::string> args = {"render", PASSTHROUGH_PATH, "--signal", "sine:1000:-6", "--seconds", "0.2",
                                     "--out", (dir / "out.wav").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome render = run(args);
    // EXPECT rather than ASSERT, so that a failed render still reaches the next pass and the
    // directory removal.
    EXPECT_EQ(render.exit_code, 0) << render.err << render.out;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
