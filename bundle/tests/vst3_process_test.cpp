// Kestrane.vst3 driven as careless hosts drive it: blocks longer than the maximum the host
// set up, an activation without a setup, a null channel pointer, a setup while active. Every
// output channel the host gave must come back as silence with its silence flag set whenever
// the plug-in could not process the block; the host's old audio must never pass for sound.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vst3/vst3.hpp>

#include "kalvor_test_support/temp_home.hpp"
#include "support/vst3_fakes.hpp"

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fs = std::filesystem;

namespace {

constexpr float kStale = 7.0f;  // what the host's output buffers held before the call

// The bundle loaded once for all tests, with a home, a TMPDIR and XDG folders of its own.
class Module final : public ::testing::Environment {
 public:
  static Module* instance;
  IPluginFactory* factory() const { return factory_; }
  const std::string& error() const { return error_; }

  void SetUp() override {
    home_.enter("kestrane_vst3_process");
    const auto folder = [&](const kalvor_test_support::ScopedEnv& env, const char* name) {
      fs::create_directories(home_.root() / name);
      env.set((home_.root() / name).string());
    };
    folder(configHome_, "config");
    folder(stateHome_, "state");
    folder(cacheHome_, "cache");
    handle_ = dlopen(VST3_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      error_ = dlerror();
      return;
    }
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(handle_, "ModuleEntry"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle_, "GetPluginFactory"));
    moduleExit_ = reinterpret_cast<bool (*)()>(dlsym(handle_, "ModuleExit"));
    if (!moduleEntry || !getFactory || !moduleExit_ || !moduleEntry(handle_)) {
      error_ = "the module's entry points failed";
      return;
    }
    factory_ = getFactory();
    if (!factory_) error_ = "no factory";
  }
  void TearDown() override {
    if (factory_) factory_->release();
    if (moduleExit_ && error_.empty()) moduleExit_();
    if (handle_) dlclose(handle_);
    home_.leave();
  }

 private:
  kalvor_test_support::TempHome home_;
  kalvor_test_support::ScopedEnv configHome_{"XDG_CONFIG_HOME"};
  kalvor_test_support::ScopedEnv stateHome_{"XDG_STATE_HOME"};
  kalvor_test_support::ScopedEnv cacheHome_{"XDG_CACHE_HOME"};
  void* handle_ = nullptr;
  bool (*moduleExit_)() = nullptr;
  IPluginFactory* factory_ = nullptr;
  std::string error_;
};
Module* Module::instance = static_cast<Module*>(::testing::AddGlobalTestEnvironment(new Module));

// One stereo block of 32-bit samples: a quiet sine in, kStale in every output sample.
struct Block {
  std::vector<float> in[2], out[2];
  float* inPtr[2];
  float* outPtr[2];
  AudioBusBuffers inBus{}, outBus{};
  ProcessData data{};

  explicit Block(int32 frames) {
    for (int c = 0; c < 2; ++c) {
      in[c].resize(static_cast<std::size_t>(frames));
      for (int32 i = 0; i < frames; ++i) in[c][static_cast<std::size_t>(i)] = 0.25f * std::sin(0.05f * static_cast<float>(i));
      out[c].assign(static_cast<std::size_t>(frames), kStale);
      inPtr[c] = in[c].data();
      outPtr[c] = out[c].data();
    }
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inPtr;
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outPtr;
    outBus.silenceFlags = 0;
    data = ProcessData{kRealtime, kSample32, frames, 1, 1, &inBus, &outBus, nullptr, nullptr, nullptr, nullptr, nullptr};
  }
  // Samples of output channel c that still hold the host's old audio.
  std::size_t stale(int c) const {
    return static_cast<std::size_t>(std::count(out[c].begin(), out[c].end(), kStale));
  }
  bool silent(int c) const {
    return std::all_of(out[c].begin(), out[c].end(), [](float v) { return v == 0.0f; });
  }
};

class Vst3Process : public ::testing::Test {
 protected:
  void SetUp() override {
    IPluginFactory* factory = Module::instance->factory();
    ASSERT_NE(factory, nullptr) << Module::instance->error();
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid.bytes, reinterpret_cast<void**>(&component_)), kResultOk);
    ASSERT_EQ(component_->initialize(&host_), kResultOk);
    ASSERT_EQ(component_->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&processor_)), kResultOk);
    BusInfo bus{};
    ASSERT_EQ(component_->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
    ASSERT_EQ(bus.channelCount, 2);
    ASSERT_EQ(component_->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    ASSERT_EQ(bus.channelCount, 2);
    ASSERT_EQ(component_->activateBus(kAudio, kInput, 0, true), kResultOk);
    ASSERT_EQ(component_->activateBus(kAudio, kOutput, 0, true), kResultOk);
  }
  void TearDown() override {
    if (processor_) {
      processor_->setProcessing(false);
      processor_->release();
    }
    if (component_) {
      component_->setActive(false);
      component_->terminate();
      component_->release();
    }
  }
  tresult setup(int32 maxBlock) {
    ProcessSetup setup{kRealtime, kSample32, maxBlock, 48000.0};
    return processor_->setupProcessing(setup);
  }
  void start() {
    ASSERT_EQ(component_->setActive(true), kResultOk);
    ASSERT_EQ(processor_->setProcessing(true), kResultOk);
  }

  fakes::HostApplication host_;
  IComponent* component_ = nullptr;
  IAudioProcessor* processor_ = nullptr;
};

TEST_F(Vst3Process, ABlockWithinTheMaximumIsProcessed) {
  ASSERT_EQ(setup(64), kResultOk);
  start();
  Block block(64);
  ASSERT_EQ(processor_->process(block.data), kResultOk);
  EXPECT_EQ(block.stale(0) + block.stale(1), 0U);
  EXPECT_FALSE(block.silent(0));
  EXPECT_EQ(block.outBus.silenceFlags, 0U);
}

// What a validator's silence test does: silent input (flagged so) before and after a sound. A
// block whose output channels are silent carries their silence flags, and one with sound does not.
TEST_F(Vst3Process, SilentOutputCarriesItsSilenceFlags) {
  ASSERT_EQ(setup(256), kResultOk);
  start();
  const auto quiet = [] {
    auto block = std::make_unique<Block>(256);
    for (auto& channel : block->in) std::fill(channel.begin(), channel.end(), 0.0f);
    block->inBus.silenceFlags = 3;
    return block;
  };
  auto first = quiet();
  ASSERT_EQ(processor_->process(first->data), kResultOk);
  EXPECT_TRUE(first->silent(0) && first->silent(1));
  EXPECT_EQ(first->outBus.silenceFlags, 3U);

  Block sound(256);
  ASSERT_EQ(processor_->process(sound.data), kResultOk);
  EXPECT_EQ(sound.outBus.silenceFlags, 0U);
  // The filters ring out; every block says of each channel what it holds. Within a second of
  // silence the output is silent again.
  bool silent_again = false;
  for (int i = 0; i < 200 && !silent_again; ++i) {
    auto block = quiet();
    ASSERT_EQ(processor_->process(block->data), kResultOk);
    for (int c = 0; c < 2; ++c) EXPECT_EQ((block->outBus.silenceFlags >> c) & 1, block->silent(c) ? 1U : 0U) << i;
    silent_again = block->outBus.silenceFlags == 3U;
  }
  EXPECT_TRUE(silent_again);
}

TEST_F(Vst3Process, ABlockAboveTheMaximumIsSilence) {
  ASSERT_EQ(setup(64), kResultOk);
  start();
  for (const int32 frames : {65, 128, 4096}) {
    SCOPED_TRACE(frames);
    Block block(frames);
    EXPECT_EQ(processor_->process(block.data), kResultOk);
    EXPECT_TRUE(block.silent(0) && block.silent(1)) << block.stale(0) << " stale samples";
    EXPECT_EQ(block.outBus.silenceFlags, 3U);
  }
  // Blocks that fit are processed again.
  Block block(64);
  ASSERT_EQ(processor_->process(block.data), kResultOk);
  EXPECT_FALSE(block.silent(0));
  EXPECT_EQ(block.outBus.silenceFlags, 0U);
}

TEST_F(Vst3Process, AnActivationWithoutSetupGivesSilence) {
  start();
  Block block(64);
  EXPECT_EQ(processor_->process(block.data), kResultOk);
  EXPECT_TRUE(block.silent(0) && block.silent(1)) << block.stale(0) << " stale samples";
  EXPECT_EQ(block.outBus.silenceFlags, 3U);
}

TEST_F(Vst3Process, ANullChannelPointerSilencesTheChannelsThatAreThere) {
  ASSERT_EQ(setup(512), kResultOk);
  start();
  Block output(64);
  output.outPtr[1] = nullptr;
  EXPECT_EQ(processor_->process(output.data), kResultOk);
  EXPECT_TRUE(output.silent(0)) << output.stale(0) << " stale samples";
  EXPECT_EQ(output.outBus.silenceFlags, 3U);

  Block input(64);
  input.inPtr[0] = nullptr;
  EXPECT_EQ(processor_->process(input.data), kResultOk);
  EXPECT_TRUE(input.silent(0) && input.silent(1)) << input.stale(0) << " stale samples";
  EXPECT_EQ(input.outBus.silenceFlags, 3U);
}

TEST_F(Vst3Process, SetupWhileActiveIsRefusedAndTheNextActivationTakesANewOne) {
  ASSERT_EQ(setup(64), kResultOk);
  start();
  EXPECT_EQ(setup(4096), kResultFalse);
  Block large(128);
  EXPECT_EQ(processor_->process(large.data), kResultOk);
  EXPECT_TRUE(large.silent(0) && large.silent(1));
  EXPECT_EQ(large.outBus.silenceFlags, 3U);

  ASSERT_EQ(processor_->setProcessing(false), kResultOk);
  ASSERT_EQ(component_->setActive(false), kResultOk);
  ASSERT_EQ(setup(4096), kResultOk);
  start();
  Block again(128);
  ASSERT_EQ(processor_->process(again.data), kResultOk);
  EXPECT_FALSE(again.silent(0));
  EXPECT_EQ(again.stale(0) + again.stale(1), 0U);
  EXPECT_EQ(again.outBus.silenceFlags, 0U);
}

}  // namespace
