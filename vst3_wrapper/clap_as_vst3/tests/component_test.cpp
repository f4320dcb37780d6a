// The wrapped component against the in-process fake CLAP plug-in and fake host objects.
#include "clap_as_vst3/component.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tesk_log/file_logger.hpp>
#include <tesk_log/rt_ring.hpp>

#include "clap_as_vst3/text.hpp"
#include "kalvor_test_support/temp_home.hpp"
#include "support/fake_plugin.hpp"
#include "support/vst3_fakes.hpp"

using namespace clap_as_vst3;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Fixture for one component on the fake plug-in. The fake's config and record are shared globals,
// so SetUp() resets them; a test then adjusts config, calls make() and reads record. object_ is a
// raw pointer whose reference the fixture holds, and a test that gives this reference up itself
// must set object_ to null.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override {
    if (object_) {
      // terminate() comes before release(), as a host would do it. Both run before library_, which
      // the component was given as a raw pointer, is destroyed with the fixture.
      object_->terminate();
      object_->release();
    }
  }

  // Builds the component and, by default, initializes it and connects the handler. Calling it
  // again replaces library_ and object_, so an earlier object has to be released first.
  ClapAsVst3& make(bool initialize = true) {
    library_ = fake::library();
    object_ = new ClapAsVst3(library_.get(), 0, nullptr);
    if (initialize) {
      // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
      // void.
      EXPECT_EQ(object_->initialize(&host_), kResultOk);
      object_->setComponentHandler(&handler_);
    }
    return *object_;
  }

  // The component implements several interfaces. These casts choose the one a call goes through,
  // as a host that holds only that interface would do.
  IComponent* component() { return static_cast<IComponent*>(object_); }
  IEditController* controller() { return static_cast<IEditController*>(object_); }
  IAudioProcessor* processor() { return static_cast<IAudioProcessor*>(object_); }

  // Takes the component from inactive to processing in the order a host uses: setup, activation,
  // then processing. Setup is refused while active, so a test that wants other values must first
  // stop and deactivate. A failed ASSERT here leaves only this helper, not the calling test.
  void activate(int32 maxBlock = 512, int32 sampleSize = kSample32) {
    ProcessSetup setup{kRealtime, sampleSize, maxBlock, 48000.0};
    ASSERT_EQ(processor()->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component()->setActive(true), kResultOk);
    ASSERT_EQ(processor()->setProcessing(true), kResultOk);
  }

  // One stereo block of `frames` 32-bit samples: input 0.5, output pre-filled with 9.
  struct Block32 {
    std::vector<float> in[2], out[2];
    // The buses point to these arrays rather than to the vectors, so a test can set one entry to
    // null to make a channel without a buffer.
    float* inPtr[2];
    float* outPtr[2];
    AudioBusBuffers inBus{}, outBus{};
    ProcessData data{};
    // The buses and data hold addresses of members of this object, so a Block32 must be used in
    // place: a copy would still point into the original. Passing outChannels 1 makes the bus
    // disagree with the declared stereo port, although both channel buffers exist.
    explicit Block32(int32 frames, int32 outChannels = 2) {
      for (int c = 0; c < 2; ++c) {
        in[c].assign(static_cast<std::size_t>(frames), 0.5f);
        out[c].assign(static_cast<std::size_t>(frames), 9.f);
        inPtr[c] = in[c].data();
        outPtr[c] = out[c].data();
      }
      inBus.numChannels = 2;
      inBus.channelBuffers32 = inPtr;
      outBus.numChannels = outChannels;
      outBus.channelBuffers32 = outPtr;
      // One input and one output bus. The five nulls are the input and output parameter changes,
      // the input and output events and the process context, which tests fill in as they need
      // them.
      data = ProcessData{kRealtime, kSample32, frames, 1, 1, &inBus, &outBus, nullptr, nullptr, nullptr, nullptr, nullptr};
    }
  };

  fakes::HostApplication host_;
  fakes::Handler handler_;
  std::unique_ptr<Clap::Library> library_;
  ClapAsVst3* object_ = nullptr;
};

}  // namespace

TEST_F(ComponentTest, AnswersItsInterfacesAsOneObject) {
  make();
  void* obj = nullptr;
  ASSERT_EQ(object_->queryInterface(IEditController::iid.bytes, &obj), kResultOk);
  EXPECT_EQ(obj, static_cast<IEditController*>(object_));
  // A successful queryInterface adds a reference, so each one is paired with a release() to leave
  // the count as make() set it.
  object_->release();
  ASSERT_EQ(object_->queryInterface(IPluginBase::iid.bytes, &obj), kResultOk);
  // IPluginBase is a base of both IComponent and IEditController. The answer has to be one fixed
  // pointer, and it is the one on the component side.
  EXPECT_EQ(obj, static_cast<void*>(static_cast<IComponent*>(object_)));
  object_->release();
  TUID cid{};
  // The component is its own controller, so there is no separate controller class to name.
  EXPECT_EQ(component()->getControllerClassId(cid), kNotImplemented);
  // Without the track-info extension the channel-context listener is not offered.
  EXPECT_EQ(object_->queryInterface(ChannelContext::IInfoListener::iid.bytes, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
}

TEST_F(ComponentTest, HostNameCarriesTheWrapperSuffix) {
  make();
  EXPECT_EQ(fake::record.hostName, "Ardour (CLAP-as-VST3)");
  EXPECT_STREQ(object_->host_get_name(), "Ardour (CLAP-as-VST3)");
  // Asked a second time to show that the suffix is not appended again to a name that already has
  // it.
  EXPECT_STREQ(object_->host_get_name(), "Ardour (CLAP-as-VST3)");
  EXPECT_FALSE(object_->request_latency_change(64));
}

TEST_F(ComponentTest, BusesFromTheAudioPorts) {
  make();
  EXPECT_EQ(component()->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(component()->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(component()->getBusCount(kEvent, kInput), 0);
  BusInfo info{};
  ASSERT_EQ(component()->getBusInfo(kAudio, kInput, 0, info), kResultOk);
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_EQ(info.busType, kMain);
  EXPECT_EQ(utf16_to_utf8(info.name, 128), "Main In");
  EXPECT_EQ(component()->getBusInfo(kAudio, kInput, 1, info), kResultFalse);
  SpeakerArrangement arr = 0;
  ASSERT_EQ(processor()->getBusArrangement(kOutput, 0, arr), kResultTrue);
  EXPECT_EQ(arr, SpeakerArr::kStereo);
  SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
  // The fake has one bus in each direction. Two inputs are refused with kResultFalse, a negative
  // count is an invalid argument, and the layout the ports already have is accepted.
  EXPECT_EQ(processor()->setBusArrangements(two, 2, two, 1), kResultFalse);
  EXPECT_EQ(processor()->setBusArrangements(two, -1, two, 1), kInvalidArgument);
  EXPECT_EQ(processor()->setBusArrangements(two, 1, two, 1), kResultTrue);
}

// The valid directions and media types are 0 and 1, so 2 lies just past both. The calls run while
// the table is being initialized; the loop afterwards only compares their answers. The "event in
// 0" case has valid enum values, but the plug-in has no event bus.
TEST_F(ComponentTest, BusQueriesOutsideTheBusListsAnswerAsTheBaseClassesDo) {
  make();
  constexpr BusDirection kNoDirection = 2;
  constexpr MediaType kNoMediaType = 2;
  SpeakerArrangement arr = 0;
  BusInfo info{};
  struct Case {
    const char* call;
    tresult answer;
  };
  const Case cases[] = {
      {"getBusArrangement out 1", processor()->getBusArrangement(kOutput, 1, arr)},
      {"getBusArrangement in -1", processor()->getBusArrangement(kInput, -1, arr)},
      {"getBusArrangement dir 2", processor()->getBusArrangement(kNoDirection, 0, arr)},
      {"getBusInfo audio dir 2", component()->getBusInfo(kAudio, kNoDirection, 0, info)},
      {"getBusInfo event dir 2", component()->getBusInfo(kEvent, kNoDirection, 0, info)},
      {"getBusInfo media 2", component()->getBusInfo(kNoMediaType, kOutput, 0, info)},
      {"getBusInfo event in 0", component()->getBusInfo(kEvent, kInput, 0, info)},
      {"activateBus audio dir 2", component()->activateBus(kAudio, kNoDirection, 0, true)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, kInvalidArgument) << c.call;
  // getBusCount() returns a number and not a result code, so unknown values count as no buses.
  EXPECT_EQ(component()->getBusCount(kAudio, kNoDirection), 0);
  EXPECT_EQ(component()->getBusCount(kNoMediaType, kOutput), 0);
}

TEST_F(ComponentTest, ArrangementsForTheFirstBusesOnlyAreTakenAfterAConfiguration) {
  fake::reset();
  // Set before make(), so that the component meets the configurable plug-in when it initializes.
  fake::config.configurable = true;
  make();
  SpeakerArrangement mono[1] = {SpeakerArr::kMono};
  ASSERT_EQ(processor()->setBusArrangements(mono, 1, nullptr, 0), kResultTrue);
  // Only the bus the host named is part of the request. The output is not mentioned and keeps its
  // stereo arrangement, as checked below.
  EXPECT_EQ(fake::record.configurationCalls, (std::vector<std::string>{"in0:mono:1 "}));
  SpeakerArrangement arr = 0;
  ASSERT_EQ(processor()->getBusArrangement(kInput, 0, arr), kResultTrue);
  EXPECT_EQ(arr, SpeakerArr::kMono);
  ASSERT_EQ(processor()->getBusArrangement(kOutput, 0, arr), kResultTrue);
  EXPECT_EQ(arr, SpeakerArr::kStereo);
  // More arrangements than buses are still refused.
  SpeakerArrangement two[2] = {SpeakerArr::kMono, SpeakerArr::kMono};
  EXPECT_EQ(processor()->setBusArrangements(two, 2, nullptr, 0), kResultFalse);
}

TEST_F(ComponentTest, SampleSizesLatencyAndTail) {
  make();
  EXPECT_EQ(processor()->canProcessSampleSize(kSample32), kResultOk);
  EXPECT_EQ(processor()->canProcessSampleSize(kSample64), kResultOk);
  // Changed after make(), so the answer has to follow the plug-in's current state and not a value
  // stored at creation.
  fake::config.supports64 = false;
  EXPECT_EQ(processor()->canProcessSampleSize(kSample64), kResultFalse);
  fake::config.supports64 = true;

  // Both values change after initialization. The inactive component still reports 0 and takes over
  // the new values with the activation below.
  fake::config.latency = 37;
  fake::config.tail = 0x7FFFFFFF;
  EXPECT_EQ(processor()->getLatencySamples(), 0u);  // inactive: the cached value
  EXPECT_EQ(processor()->getTailSamples(), 0u);
  activate();
  // The latency asked while inactive is announced once the plug-in is active.
  EXPECT_EQ(std::count(handler_.calls.begin(), handler_.calls.end(), "restart 8"), 1);
  EXPECT_EQ(processor()->getLatencySamples(), 37u);
  // CLAP treats a tail of INT32_MAX or more as infinite, so 0x7FFFFFFF is reported as the VST3
  // constant and not as a number of samples.
  EXPECT_EQ(processor()->getTailSamples(), kInfiniteTail);
}

TEST_F(ComponentTest, ActivationCoversEveryBlockTheHostMaySend) {
  make();
  activate(16);
  // The minimum is 1 and not the maximum, because a host may send any shorter block, for example
  // when it splits one at a loop point.
  EXPECT_EQ(fake::record.minFrames, 1u);
  EXPECT_EQ(fake::record.maxFrames, 16u);
  // A second activation is refused before it reaches the plug-in, so the count stays at 1.
  EXPECT_EQ(component()->setActive(true), kResultFalse);
  EXPECT_EQ(fake::record.activations, 1);
  // Processing stops before deactivation, and the component must be inactive for activate(512) to
  // be allowed its new setup.
  processor()->setProcessing(false);
  component()->setActive(false);
  activate(512);
  EXPECT_EQ(fake::record.minFrames, 1u);
  EXPECT_EQ(fake::record.maxFrames, 512u);
  EXPECT_EQ(fake::record.sampleRate, 48000.0);
}

TEST_F(ComponentTest, RenderModeFollowsTheProcessMode) {
  fake::reset();
  make();
  fake::config.render = true;
  // The render extension is read when the plug-in is created: build anew.
  object_->terminate();
  ASSERT_EQ(object_->initialize(&host_), kResultOk);
  // Prefetch is not offline rendering, so the plug-in is asked for its realtime mode.
  ProcessSetup setup{kPrefetch, kSample32, 256, 44100.0};
  EXPECT_EQ(processor()->setupProcessing(setup), kResultOk);
  EXPECT_EQ(fake::record.renderMode, CLAP_RENDER_REALTIME);
  // A plug-in bound to hard realtime cannot render offline, so the offline setup has to fail
  // instead of being quietly accepted.
  fake::config.hardRealtime = true;
  setup.processMode = kOffline;
  EXPECT_EQ(processor()->setupProcessing(setup), kResultFalse);
}

TEST_F(ComponentTest, OutputsAreSilencedWheneverThePlugInDoesNotProcessThem) {
  make();
  // Not processing yet: 32-bit and 64-bit outputs are zeros with every silence flag.
  Block32 block(64);
  // The call reports an error and still clears the outputs, so a host that ignores the result does
  // not play what was in the buffers. The 9s written beforehand prove that the zeros come from the
  // component.
  EXPECT_EQ(processor()->process(block.data), kNotInitialized);
  EXPECT_EQ(block.out[0][10], 0.f);
  // One bit per channel: 1 for the left plus 2 for the right gives 3.
  EXPECT_EQ(block.outBus.silenceFlags, 3u);

  std::vector<double> out64(64, 9.0);
  // Both channels share one buffer, which is enough because only zeros are expected in it.
  double* out64Ptr[2] = {out64.data(), out64.data()};
  AudioBusBuffers bus64{};
  bus64.numChannels = 2;
  bus64.channelBuffers64 = out64Ptr;
  ProcessData data64{kRealtime, kSample64, 64, 0, 1, nullptr, &bus64, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(processor()->process(data64), kNotInitialized);
  EXPECT_EQ(out64[5], 0.0);
  EXPECT_EQ(bus64.silenceFlags, 3u);

  // A block whose output bus does not match the declared one goes to the parameter flush.
  activate();
  Block32 mismatched(64, 1);
  EXPECT_EQ(processor()->process(mismatched.data), kResultOk);
  EXPECT_EQ(fake::record.processes, 0);
  EXPECT_EQ(fake::record.flushes, 1);
  EXPECT_EQ(mismatched.out[0][3], 0.f);
  // The flags cover the channels the host's bus really has: one channel, one bit.
  EXPECT_EQ(mismatched.outBus.silenceFlags, 1u);
}

// Each case builds a new component and sends one block that must end in silence. They differ in
// why: the block is too long, no maximum was ever set, a channel pointer is null, or the plug-in
// itself fails. In the last case process is reached, so the separate parameter flush must not
// happen.
TEST_F(ComponentTest, EveryBlockThePlugInFailsOrCannotTakeIsSilenceWithItsFlagsSet) {
  struct Case {
    const char* name;
    int32 maxBlock;  // 0: activated without setupProcessing
    int32 frames;
    bool failProcess;
    int nullInput, nullOutput;  // the channel whose pointer is null, or -1
    int processCalls;           // calls that reach the plug-in's process
  };
  const Case cases[] = {
      {"65 frames after a maximum of 64", 64, 65, false, -1, -1, 0},
      {"128 frames after a maximum of 64", 64, 128, false, -1, -1, 0},
      {"4096 frames after a maximum of 64", 64, 4096, false, -1, -1, 0},
      {"activated without setupProcessing", 0, 64, false, -1, -1, 0},
      {"a null output channel", 512, 64, false, -1, 1, 0},
      {"a null input channel", 512, 64, false, 0, -1, 0},
      {"the plug-in fails the block", 512, 64, true, -1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    make();
    fake::config.failProcess = c.failProcess;
    if (c.maxBlock > 0) {
      activate(c.maxBlock);
    } else {
      // Activated by hand, because activate() would call setupProcessing(), the very step this
      // case leaves out.
      ASSERT_EQ(component()->setActive(true), kResultOk);
      ASSERT_EQ(processor()->setProcessing(true), kResultOk);
    }
    fakes::Changes changes;
    // Gives the block a parameter change, parameter 1 to 0.5 at offset 0, which must not get lost
    // together with the audio.
    changes.add(1, {{0, 0.5}});
    Block32 block(c.frames);
    block.data.inputParameterChanges = &changes;
    if (c.nullInput >= 0) block.inPtr[c.nullInput] = nullptr;
    if (c.nullOutput >= 0) block.outPtr[c.nullOutput] = nullptr;
    // Silencing is not reported as an error: the host gets kResultOk in all of these cases, even
    // when the plug-in failed.
    EXPECT_EQ(processor()->process(block.data), kResultOk);
    for (int ch = 0; ch < 2; ++ch) {
      // The component was given no pointer to this channel, so its buffer keeps the 9s and cannot
      // be checked for zeros.
      if (ch == c.nullOutput) continue;
      EXPECT_EQ(std::count(block.out[ch].begin(), block.out[ch].end(), 0.f), c.frames) << "channel " << ch;
    }
    // Both bits are expected even when one of the two channels had a null pointer.
    EXPECT_EQ(block.outBus.silenceFlags, 3u);
    EXPECT_EQ(fake::record.processes, c.processCalls);
    // A block the plug-in is not given still brings it the host's parameter changes.
    EXPECT_EQ(fake::record.flushes, c.processCalls == 0 ? 1 : 0);
    // The next case calls make() again, which overwrites object_, so this one is ended here. The
    // null after it keeps TearDown() from releasing the object a second time after the last case.
    object_->terminate();
    object_->release();
    object_ = nullptr;
  }
}

// Sends blocks of every silenced kind several times and expects one log line for each kind. The
// audio thread's records go into a ring, and nothing becomes a line until drain() is called, so
// the lines are collected at the end.
TEST_F(ComponentTest, TheFirstSilencedBlockOfEachKindIsLoggedOnce) {
  kalvor_test_support::TempHome home;
  ASSERT_NO_FATAL_FAILURE(home.enter("clap_as_vst3_log"));
  ASSERT_TRUE(tesk_log::install_file_logger(tesk_log::LogConfig::file(home.tmp() / "test.log")));
  tesk_log::enable_rt_log();
  std::vector<std::string> lines;
  const auto drain = [&] {
    tesk_log::drain_rt_log([&](std::string_view line) { lines.emplace_back(line); }, [] { return std::string("t"); });
  };
  // Discards the records that are already in the ring, so that only those of this test are
  // counted.
  drain();
  lines.clear();

  make();
  // Two blocks of the same kind before activation: the second must add no line.
  for (int i = 0; i < 2; ++i) {
    Block32 early(32);  // before processing starts
    processor()->process(early.data);
  }
  activate(64);
  // Three rounds of the four remaining kinds. The good block in each round shows that a success
  // does not make a kind be logged again, and the block of 0 frames shows that a pure parameter
  // flush is not taken for a fault.
  for (int i = 0; i < 3; ++i) {
    Block32 large(100);
    processor()->process(large.data);
    Block32 mismatched(32, 1);
    processor()->process(mismatched.data);
    Block32 holed(32);
    holed.outPtr[0] = nullptr;
    processor()->process(holed.data);
    fake::config.failProcess = true;
    Block32 failed(32);
    processor()->process(failed.data);
    fake::config.failProcess = false;
    Block32 fine(32);
    processor()->process(fine.data);
    Block32 flushOnly(0);
    processor()->process(flushOnly.data);
  }
  drain();
  tesk_log::disable_rt_log();

  std::vector<std::string> messages;
  for (const auto& line : lines) {
    const auto at = line.find("clap_as_vst3::process] ");
    if (at == std::string::npos) continue;
    EXPECT_NE(line.find(" WARN "), std::string::npos) << line;
    // at + 22 lies behind the closing bracket of the tag just found, so the search gives the next
    // "] " in the line, and the message starts two characters after it.
    messages.push_back(line.substr(line.find("] ", at + 22) + 2));
  }
  // One line from before activation and one for each of the four kinds in the loop. ASSERT,
  // because the loop below uses the index on an array of five texts.
  ASSERT_EQ(messages.size(), 5u) << ::testing::PrintToString(lines);
  const char* expected[] = {"process called while the component is not active and processing",
                            "a block of 100 frames is above the 64 frames the plug-in was activated for",
                            "the host's audio buffers do not match the declared buses",
                            "the host gave a null channel pointer",
                            "the plug-in failed a block of 32 frames"};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_NE(messages[i].find(expected[i]), std::string::npos) << messages[i];
  }
}

// A silenced block whose line the audio-thread log did not take (it took no records then)
// leaves its kind to be logged with the next such block.
TEST_F(ComponentTest, ASilencedBlockTheLogDidNotTakeIsLoggedWithTheNextOfItsKind) {
  kalvor_test_support::TempHome home;
  ASSERT_NO_FATAL_FAILURE(home.enter("clap_as_vst3_log_refused"));
  ASSERT_TRUE(tesk_log::install_file_logger(tesk_log::LogConfig::file(home.tmp() / "test.log")));
  // With the log off, the first block of this kind has nowhere to put its record.
  tesk_log::disable_rt_log();
  make();
  Block32 refused(32);  // before processing starts, while the log takes no records
  processor()->process(refused.data);

  tesk_log::enable_rt_log();
  std::vector<std::string> lines;
  Block32 taken(32);
  processor()->process(taken.data);
  tesk_log::drain_rt_log([&](std::string_view line) { lines.emplace_back(line); }, [] { return std::string("t"); });
  tesk_log::disable_rt_log();
  const auto logged = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("process called while the component is not active and processing") != std::string::npos;
  });
  // One line shows that the kind was not marked as logged by the refused attempt. Had it been, the
  // second block would have stayed silent and the count would be 0.
  EXPECT_EQ(logged, 1) << ::testing::PrintToString(lines);
}

TEST_F(ComponentTest, SetupWhileActiveIsRefusedAndChangesNothing) {
  make();
  activate(64);
  // Every value differs from the active setup, so any of them that leaked into the stored one
  // would show in the next activation.
  ProcessSetup larger{kOffline, kSample32, 4096, 96000.0};
  EXPECT_EQ(processor()->setupProcessing(larger), kResultFalse);
  processor()->setProcessing(false);
  component()->setActive(false);
  // The next activation still has the setup the host gave while inactive.
  ASSERT_EQ(component()->setActive(true), kResultOk);
  EXPECT_EQ(fake::record.activations, 2);
  EXPECT_EQ(fake::record.maxFrames, 64u);
  EXPECT_EQ(fake::record.sampleRate, 48000.0);
  ASSERT_EQ(processor()->setProcessing(true), kResultOk);
  // 128 frames are above the 64 still in force. The block is silenced, which shows that the
  // component's own limit has not grown to the refused 4096 either.
  Block32 block(128);
  EXPECT_EQ(processor()->process(block.data), kResultOk);
  EXPECT_EQ(fake::record.processes, 0);
  EXPECT_EQ(block.outBus.silenceFlags, 3u);
}

// The plug-in here copies its input: a channel of a processed block whose samples are all zero
// carries its silence flag (a host may then skip what follows), any other does not.
TEST_F(ComponentTest, SilentOutputChannelsOfAProcessedBlockCarryTheirSilenceFlags) {
  struct Case {
    const char* name;
    float left, right;  // every input sample of the channel
    int loud_at;        // a sample of the right channel set to 0.25 (-1: none)
    std::uint64_t flags;
  };
  // Bit 0 is the left channel and bit 1 the right, so only the right silent gives 2. The sound at
  // sample 63, the last of the block, requires the whole channel to be examined. Negative zero
  // compares equal to zero and therefore counts as silent.
  const Case cases[] = {
      {"both silent", 0.f, 0.f, -1, 3u},
      {"left silent", 0.f, 0.5f, -1, 1u},
      {"right silent", 0.5f, 0.f, -1, 2u},
      {"one sound at the end of the right", 0.f, 0.f, 63, 1u},
      {"negative zero is silence", -0.f, -0.f, -1, 3u},
      {"both sound", 0.5f, 0.5f, -1, 0u},
  };
  make();
  activate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block32 block(64);
    std::fill(block.in[0].begin(), block.in[0].end(), c.left);
    std::fill(block.in[1].begin(), block.in[1].end(), c.right);
    if (c.loud_at >= 0) block.in[1][static_cast<std::size_t>(c.loud_at)] = 0.25f;
    // Stale bits outside the two channels must disappear: the flags are replaced, not merged.
    block.outBus.silenceFlags = 0xF0;  // what the host left there says nothing
    ASSERT_EQ(processor()->process(block.data), kResultOk);
    EXPECT_EQ(block.outBus.silenceFlags, c.flags);
  }
  // The same with 64-bit samples.
  processor()->setProcessing(false);
  component()->setActive(false);
  activate(512, kSample64);
  std::vector<double> in64(64, 0.0), out64[2] = {std::vector<double>(64, 9.0), std::vector<double>(64, 9.0)};
  // A single sample of the right channel sounds, so only the left bit remains set in the flags.
  in64[10] = 0.5;
  std::vector<double> silent64(64, 0.0);
  double* inPtr[2] = {silent64.data(), in64.data()};
  double* outPtr[2] = {out64[0].data(), out64[1].data()};
  AudioBusBuffers inBus{}, outBus{};
  inBus.numChannels = 2;
  inBus.channelBuffers64 = inPtr;
  outBus.numChannels = 2;
  outBus.channelBuffers64 = outPtr;
  ProcessData data64{kRealtime, kSample64, 64, 1, 1, &inBus, &outBus, nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(processor()->process(data64), kResultOk);
  EXPECT_EQ(outBus.silenceFlags, 1u);
}

TEST_F(ComponentTest, Processes32And64BitBlocksWithOurOwnSteadyTime) {
  make();
  // Activated for 64-bit samples, yet the first two blocks are 32-bit: each block is handled by
  // the sample size it carries itself.
  activate(512, kSample64);
  Block32 block(128);
  ProcessContext ctx{};
  ctx.sampleRate = 48000;
  // 96000 samples at 48000 Hz are 2 seconds, the song position expected below in CLAP's
  // fixed-point seconds. The musical position of 2.5 quarter notes is scaled by the beat factor in
  // the same way.
  ctx.projectTimeSamples = 96000;
  ctx.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
              ProcessContext::kProjectTimeMusicValid;
  ctx.tempo = 90;
  ctx.timeSigNumerator = 3;
  ctx.timeSigDenominator = 4;
  ctx.projectTimeMusic = 2.5;
  block.data.processContext = &ctx;
  ASSERT_EQ(processor()->process(block.data), kResultOk);
  EXPECT_FLOAT_EQ(block.out[1][7], 0.5f);  // gain 0 dB
  EXPECT_EQ(block.outBus.silenceFlags, 0u);
  const auto& t = fake::record.transport;
  EXPECT_TRUE(t.flags & CLAP_TRANSPORT_IS_PLAYING);
  EXPECT_TRUE(t.flags & CLAP_TRANSPORT_HAS_TEMPO);
  EXPECT_TRUE(t.flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE);
  EXPECT_EQ(t.tempo, 90.0);
  EXPECT_EQ(t.tsig_num, 3);
  EXPECT_EQ(t.song_pos_seconds, 2LL * CLAP_SECTIME_FACTOR);
  EXPECT_EQ(t.song_pos_beats, static_cast<std::int64_t>(2.5 * CLAP_BEATTIME_FACTOR));

  // The host loops back: the steady time still only moves forward.
  ctx.projectTimeSamples = 0;
  block.data.processContext = nullptr;
  ASSERT_EQ(processor()->process(block.data), kResultOk);
  // Without a process context there is nothing to tell about the transport, so no flag may remain
  // from the block before.
  EXPECT_EQ(fake::record.transport.flags, 0u);
  ASSERT_EQ(fake::record.steadyTimes.size(), 2u);
  EXPECT_EQ(fake::record.steadyTimes[0], 0);
  // The steady time is the sum of the frames processed so far: 0 for the first block, then its 128
  // frames. It does not depend on the host's project position.
  EXPECT_EQ(fake::record.steadyTimes[1], 128);

  std::vector<double> in64(32, 0.25), out64(32, 9.0);
  double* inPtr[2] = {in64.data(), in64.data()};
  double* outPtr[2] = {out64.data(), out64.data()};
  AudioBusBuffers inBus{}, outBus{};
  inBus.numChannels = outBus.numChannels = 2;
  inBus.channelBuffers64 = inPtr;
  outBus.channelBuffers64 = outPtr;
  ProcessData data64{kRealtime, kSample64, 32, 1, 1, &inBus, &outBus, nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(processor()->process(data64), kResultOk);
  // Shows that the plug-in was handed the 64-bit buffers themselves and not a converted 32-bit
  // copy.
  EXPECT_TRUE(fake::record.used64.back());
  EXPECT_DOUBLE_EQ(out64[31], 0.25);
}

// Mixes parameter queues and a note in one block and checks the single event list the plug-in
// receives. CLAP expects input events sorted by time, whereas VST3 delivers one queue per
// parameter and a separate event list, so they have to be merged.
TEST_F(ComponentTest, SampleAccurateParameterChangesInTimeOrder) {
  make();
  activate();
  fakes::Changes changes;
  changes.add(1, {{0, 0.1}, {64, 0.2}, {128, 0.25}});  // only the last point counts
  changes.add(2, {{10, 0.6}});
  // The plug-in has no parameter 77, so this change must be dropped. That leaves three events: two
  // parameter values and the note.
  changes.add(77, {{5, 0.5}});
  fakes::Events events;
  Event noteOn{};
  noteOn.sampleOffset = 128;
  noteOn.type = Event::kNoteOnEvent;
  // Channel 0, pitch 60, no detuning, velocity 0.5, no length, note id 7.
  noteOn.noteOn = NoteOnEvent{0, 60, 0.f, 0.5f, 0, 7};
  events.events.push_back(noteOn);
  Block32 block(256);
  block.data.inputParameterChanges = &changes;
  block.data.inputEvents = &events;
  ASSERT_EQ(processor()->process(block.data), kResultOk);

  const auto& in = fake::record.inputEvents;
  ASSERT_EQ(in.size(), 3u);
  // Events are recorded as raw bytes because their types differ in size. The common header comes
  // first in each of them and tells which type to read.
  const auto* first = reinterpret_cast<const clap_event_param_value_t*>(in[0].data());
  EXPECT_EQ(first->header.type, CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(first->header.time, 10u);
  EXPECT_EQ(first->param_id, 2u);
  // 0.6 times the range of 4 is 2.4: the value is passed on without rounding to a step.
  EXPECT_DOUBLE_EQ(first->value, 2.4);  // stepped 0..4 at 0.6
  // A note and a parameter change at the same offset: the note first.
  EXPECT_EQ(reinterpret_cast<const clap_event_header_t*>(in[1].data())->type, CLAP_EVENT_NOTE_ON);
  const auto* second = reinterpret_cast<const clap_event_param_value_t*>(in[2].data());
  EXPECT_EQ(second->header.time, 128u);
  // -12 + 0.25 * 48 = 0, taken from the last of the three points at offset 128.
  EXPECT_DOUBLE_EQ(second->value, 0.0);  // -12..36 at 0.25
}

// The plug-in's edits take two paths. During process() the values go straight into the host's
// output queues, while the gestures and values for the handler wait until onIdle().
TEST_F(ComponentTest, PlugInEditsReachTheHostAsOutputChangesAndGestures) {
  make();
  activate();
  const auto header = [](std::uint16_t type, std::uint32_t size) {
    return clap_event_header_t{size, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
  };
  const clap_event_param_gesture_t begin{header(CLAP_EVENT_PARAM_GESTURE_BEGIN, sizeof begin), 1};
  // On the range -12..36 the plain values 12 and 24 become (12 + 12) / 48 = 0.5 and (24 + 12) / 48
  // = 0.75.
  const clap_event_param_value_t v1{header(CLAP_EVENT_PARAM_VALUE, sizeof v1), 1, nullptr, -1, -1, -1, -1, 12.0};
  const clap_event_param_value_t v2{header(CLAP_EVENT_PARAM_VALUE, sizeof v2), 1, nullptr, -1, -1, -1, -1, 24.0};
  const clap_event_param_gesture_t end{header(CLAP_EVENT_PARAM_GESTURE_END, sizeof end), 1};
  // An end without a begin, for another parameter. It must not reach the host, whose handler
  // expects the two in pairs.
  const clap_event_param_gesture_t stray{header(CLAP_EVENT_PARAM_GESTURE_END, sizeof stray), 2};
  fake::config.outputEvents = {fake::bytes_of(begin), fake::bytes_of(v1), fake::bytes_of(v2), fake::bytes_of(end),
                               fake::bytes_of(stray)};
  fakes::Changes out;
  Block32 block(64);
  block.data.outputParameterChanges = &out;
  ASSERT_EQ(processor()->process(block.data), kResultOk);
  ASSERT_EQ(out.queues.size(), 1u);
  ASSERT_EQ(out.queues[0].points.size(), 2u);
  EXPECT_DOUBLE_EQ(out.queues[0].points[1].second, 0.75);

  // Until this call the handler has heard nothing of the edits. They arrive here in the order the
  // plug-in made them.
  object_->onIdle();
  const std::vector<std::string> expected{"begin 1", "perform 1 0.5000", "perform 1 0.7500", "end 1"};
  EXPECT_EQ(handler_.calls, expected);
  EXPECT_DOUBLE_EQ(controller()->getParamNormalized(1), 0.75);
}

TEST_F(ComponentTest, HostAutomationIsIgnoredWhileThePlugInHoldsAGesture) {
  make();
  activate();
  const clap_event_param_gesture_t begin{{sizeof begin, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0},
                                         1};
  // Only a begin is sent, so the gesture stays open across the following blocks.
  fake::config.outputEvents = {fake::bytes_of(begin)};
  Block32 first(32);
  processor()->process(first.data);
  fakes::Changes changes;
  changes.add(1, {{0, 1.0}});
  Block32 second(32);
  second.data.inputParameterChanges = &changes;
  processor()->process(second.data);
  // The user is holding the control, so the host's value 1.0 is not passed on and the plug-in sees
  // no event at all.
  EXPECT_TRUE(fake::record.inputEvents.empty());
  // Deactivation ends the open gesture towards the host.
  component()->setActive(false);
  // The begin and the end added by deactivation. onIdle() has not run, so both are still waiting
  // in the ring.
  EXPECT_EQ(object_->ringFill(), 2u);
}

TEST_F(ComponentTest, AFullRingStillCarriesTheBeginAndEndOfEveryEdit) {
  make();
  const clap_event_param_value_t value{{sizeof value, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
                                       1, nullptr, -1, -1, -1, -1, 0.0};
  object_->onBeginEdit(1);
  // Nothing empties the ring during this loop. Values may be lost when it is full, but a lost end
  // would leave the host with an edit that never finishes.
  for (int i = 0; i < 20000; ++i) object_->onPerformEdit(&value);
  object_->onEndEdit(1);
  object_->onBeginEdit(2);
  object_->onEndEdit(2);
  object_->onIdle();
  // Only a minimum is checked, because how many of the values in between survive depends on the
  // size of the ring.
  ASSERT_GE(handler_.calls.size(), 4u);
  EXPECT_EQ(handler_.calls.front(), "begin 1");
  const auto tail = std::vector<std::string>(handler_.calls.end() - 3, handler_.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"end 1", "begin 2", "end 2"}));
}

TEST_F(ComponentTest, StateIsExactlyThePlugInsBytesAndRoundTrips) {
  make();
  fakes::MemoryStream saved;
  ASSERT_EQ(component()->getState(&saved), kResultOk);
  EXPECT_EQ(saved.data.rfind("FAKE 1=", 0), 0u);  // no header of the wrapper's own
  fakes::MemoryStream viaController;
  ASSERT_EQ(controller()->getState(&viaController), kResultOk);
  EXPECT_EQ(viaController.data, saved.data);

  // The value is changed inside the plug-in, so the component can learn of it only by asking
  // again.
  fake::config.params[0].value = 24.0;  // what the plug-in holds now
  fakes::MemoryStream edited;
  component()->getState(&edited);
  fake::config.params[0].value = 0.0;
  ASSERT_EQ(component()->setState(&edited), kResultOk);
  EXPECT_EQ(fake::record.loadedState, edited.data);
  // 24 on the range -12..36 is 36 / 48 = 0.75. The component read it back after loading; the host
  // started the load itself, so no handler call is expected.
  EXPECT_DOUBLE_EQ(controller()->getParamNormalized(1), 0.75);  // read back, host not told
  EXPECT_TRUE(handler_.calls.empty());
  // The load above has read the stream, so it is rewound before the same bytes are used again.
  edited.pos = 0;
  ASSERT_EQ(controller()->setComponentState(&edited), kResultOk);

  fakes::MemoryStream garbage;
  garbage.data = "nope";
  EXPECT_EQ(component()->setState(&garbage), kResultFalse);
  fakes::MemoryStream failing;
  failing.failWrites = true;
  EXPECT_EQ(component()->getState(&failing), kResultFalse);
}

TEST_F(ComponentTest, ParameterListUnitsAndTextConversions) {
  make();
  ASSERT_EQ(controller()->getParameterCount(), 2);
  ParameterInfo info{};
  ASSERT_EQ(controller()->getParameterInfo(1, info), kResultOk);
  EXPECT_EQ(info.id, 2u);
  EXPECT_EQ(utf16_to_utf8(info.title, 128), "Mode");
  // The range 0..4 has five values and therefore four steps. The default of 0.25 is one step up,
  // plain value 1.
  EXPECT_EQ(info.stepCount, 4);
  EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.25);
  EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
  // Module "Shape/Curve": Root, Shape, Curve below Shape.
  auto* units = static_cast<IUnitInfo*>(object_);
  ASSERT_EQ(units->getUnitCount(), 3);
  UnitInfo unit{};
  units->getUnitInfo(2, unit);
  // Units are numbered in the order they are found: 0 for the root, 1 for Shape, 2 for Curve. The
  // parameter belongs to the innermost one.
  EXPECT_EQ(unit.parentUnitId, 1);
  EXPECT_EQ(info.unitId, 2);

  String128 text{};
  ASSERT_EQ(controller()->getParamStringByValue(1, 0.25, text), kResultOk);
  EXPECT_EQ(utf16_to_utf8(text, 128), "0.0 dB");
  ParamValue normalized = 0;
  std::u16string typed = u"24";
  ASSERT_EQ(controller()->getParamValueByString(1, typed.data(), normalized), kResultOk);
  EXPECT_DOUBLE_EQ(normalized, 0.75);
  std::u16string empty = u"";
  // Text the plug-in cannot read as a value is refused, just like the unknown parameter id 99
  // below.
  EXPECT_EQ(controller()->getParamValueByString(1, empty.data(), normalized), kResultFalse);
  EXPECT_EQ(controller()->getParamStringByValue(99, 0.5, text), kResultFalse);

  EXPECT_DOUBLE_EQ(controller()->normalizedParamToPlain(1, 0.25), 0.0);
  EXPECT_DOUBLE_EQ(controller()->plainParamToNormalized(1, 24.0), 0.75);
  EXPECT_DOUBLE_EQ(controller()->normalizedParamToPlain(2, 0.6), 2.4);
  EXPECT_EQ(controller()->setParamNormalized(1, 0.5), kResultTrue);
  EXPECT_DOUBLE_EQ(controller()->getParamNormalized(1), 0.5);
}

TEST_F(ComponentTest, CollidingParameterIdsKeepEveryParameter) {
  fake::reset();
  // VST3 leaves the upper half of the 32-bit range to the host. With the top bit cleared,
  // 0x80000001 becomes 1, which the first parameter already has.
  fake::config.params.push_back({0x80000001u, "Shadow", "", 0, 1, 0, CLAP_PARAM_IS_AUTOMATABLE, 0.5});
  make();
  ASSERT_EQ(controller()->getParameterCount(), 3);
  ParameterInfo a{}, b{};
  controller()->getParameterInfo(0, a);
  controller()->getParameterInfo(2, b);
  EXPECT_EQ(a.id, 1u);
  // Which id the moved parameter gets is left open; it only has to differ. The test therefore uses
  // b.id from here on.
  EXPECT_NE(b.id, a.id);
  activate();
  // The moved parameter still reaches its own CLAP id.
  fakes::Changes changes;
  changes.add(b.id, {{0, 1.0}});
  Block32 block(16);
  block.data.inputParameterChanges = &changes;
  processor()->process(block.data);
  ASSERT_EQ(fake::record.inputEvents.size(), 1u);
  EXPECT_EQ(reinterpret_cast<const clap_event_param_value_t*>(fake::record.inputEvents[0].data())->param_id,
            0x80000001u);
}

TEST_F(ComponentTest, TerminateStopsAndDeactivatesAndInitializeStartsClean) {
  make();
  activate();
  // Called while still processing, so terminate() itself has to stop and deactivate the plug-in
  // before destroying it.
  ASSERT_EQ(object_->terminate(), kResultOk);
  EXPECT_EQ(fake::record.stops, 1);
  EXPECT_EQ(fake::record.deactivations, 1);
  EXPECT_EQ(fake::record.destroys, 1);
  EXPECT_FALSE(object_->isActive());
  EXPECT_FALSE(object_->isProcessing());
  Block32 block(32);
  // A call after terminate() must be answered without touching the destroyed plug-in.
  EXPECT_EQ(processor()->process(block.data), kNotInitialized);

  ASSERT_EQ(object_->initialize(&host_), kResultOk);
  // Buses and parameters are counted again to show that the second initialization does not append
  // to the lists of the first.
  EXPECT_EQ(component()->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(controller()->getParameterCount(), 2);
  activate();
  Block32 again(32);
  EXPECT_EQ(processor()->process(again.data), kResultOk);
  // The record was not reset in between, so it covers the activations before and after
  // terminate().
  EXPECT_EQ(fake::record.activations, 2);
}

TEST_F(ComponentTest, DeferredRequestsAndTimersRunOnTheIdleTick) {
  make();
  activate();
  // Both requests are only noted here and carried out by onIdle(), since a plug-in may make them
  // from another thread.
  object_->request_callback();
  object_->restartPlugin();
  object_->onIdle();
  EXPECT_EQ(fake::record.mainThreadCallbacks, 1);
  EXPECT_EQ(handler_.calls.back(), "restart 10");

  clap_id id = 0;
  ASSERT_TRUE(object_->register_timer(10, &id));
  EXPECT_EQ(id, 1000u);
  ASSERT_TRUE(object_->unregister_timer(1000));
  // The id was given back one line earlier, so it is unknown now. The next registration may then
  // use 1000 again.
  EXPECT_FALSE(object_->unregister_timer(1000));
  ASSERT_TRUE(object_->register_timer(50, &id));
  EXPECT_EQ(id, 1000u);

  // Changed text alone causes no restart, so the last recorded call is still the earlier one.
  object_->param_rescan(CLAP_PARAM_RESCAN_TEXT);
  EXPECT_EQ(handler_.calls.back(), "restart 10");
  object_->param_rescan(CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_INFO);
  EXPECT_EQ(handler_.calls.back(), "restart 20");
  object_->param_rescan(CLAP_PARAM_RESCAN_ALL);
  EXPECT_EQ(handler_.calls.back(), "restart 32");

  EXPECT_FALSE(object_->gui_request_resize(70000, 100));
  EXPECT_TRUE(object_->gui_request_show());
  EXPECT_EQ(handler_.calls.back(), "open editor");
}

TEST_F(ComponentTest, ChannelContextNameIsTerminatedAndCut) {
  fake::reset();
  // Needed before make(): without the track-info extension the component does not offer the
  // listener used below.
  fake::config.trackInfo = true;
  make();
  // A host attribute list with only a name and a color. It lives on the stack, so its reference
  // counting does nothing and release() never deletes it.
  class Attributes final : public IAttributeList {
   public:
    std::u16string name;
    bool hasName = true;
    tresult queryInterface(const TUID, void** obj) override {
      *obj = nullptr;
      return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult setInt(AttrID, int64) override { return kResultFalse; }
    tresult getInt(AttrID id, int64& value) override {
      if (std::string_view(id) != "channel color") return kResultFalse;
      value = 0xFF112233;
      return kResultOk;
    }
    tresult setFloat(AttrID, double) override { return kResultFalse; }
    tresult getFloat(AttrID, double&) override { return kResultFalse; }
    tresult setString(AttrID, const TChar*) override { return kResultFalse; }
    tresult getString(AttrID id, TChar* out, uint32 bytes) override {
      if (!hasName || std::string_view(id) != "channel name") return kResultFalse;
      // A host that fills the whole buffer and leaves no terminator.
      for (uint32 i = 0; i < bytes / 2; ++i) out[i] = i < name.size() ? name[i] : u'x';
      return kResultOk;
    }
    tresult setBinary(AttrID, const void*, uint32) override { return kResultFalse; }
    tresult getBinary(AttrID, const void*&, uint32&) override { return kResultFalse; }
  } list;
  list.name = u"Vocals \u00e9";
  auto* listener = static_cast<ChannelContext::IInfoListener*>(object_);
  ASSERT_EQ(listener->setChannelContextInfos(&list), kResultOk);
  ASSERT_TRUE(fake::record.trackInfoFetched);
  const auto& info = fake::record.trackInfo;
  EXPECT_EQ(info.flags, std::uint64_t{CLAP_TRACK_INFO_HAS_TRACK_NAME | CLAP_TRACK_INFO_HAS_TRACK_COLOR});
  // The color is packed as alpha, red, green, blue from the top byte down: 0xFF112233 has alpha
  // 0xFF and blue 0x33.
  EXPECT_EQ(info.color.alpha, 0xFF);
  EXPECT_EQ(info.color.blue, 0x33);
  // The CLAP name field has 256 bytes, so index 255 must hold the terminator however long the
  // host's text was.
  EXPECT_EQ(info.name[255], '\0');
  EXPECT_EQ(std::string(info.name).rfind("Vocals \xc3\xa9xx", 0), 0u);
  list.hasName = false;
  listener->setChannelContextInfos(&list);
  // The second notification replaces the first completely: the earlier name must not be reported
  // as still valid.
  EXPECT_EQ(fake::record.trackInfo.flags, std::uint64_t{CLAP_TRACK_INFO_HAS_TRACK_COLOR});
}

TEST_F(ComponentTest, ConfigurablePortsTakeTheHostsArrangements) {
  fake::reset();
  fake::config.configurable = true;
  make();
  SpeakerArrangement mono[1] = {SpeakerArr::kMono};
  ASSERT_EQ(processor()->setBusArrangements(mono, 1, mono, 1), kResultTrue);
  ASSERT_EQ(fake::record.configurationCalls.size(), 1u);
  // Inputs and outputs go to the plug-in in one request, so it can judge the combination instead
  // of each port by itself.
  EXPECT_EQ(fake::record.configurationCalls[0], "in0:mono:1 out0:mono:1 ");
  SpeakerArrangement arr = 0;
  processor()->getBusArrangement(kInput, 0, arr);
  EXPECT_EQ(arr, SpeakerArr::kMono);

  // An ambisonic arrangement is described as such first, then offered plain.
  SpeakerArrangement ambi[1] = {0xF00000ull};
  EXPECT_EQ(processor()->setBusArrangements(ambi, 1, ambi, 1), kResultFalse);
  ASSERT_EQ(fake::record.configurationCalls.size(), 3u);
  EXPECT_EQ(fake::record.configurationCalls[1], "in0:ambisonic:4 out0:ambisonic:4 ");
  EXPECT_EQ(fake::record.configurationCalls[2], "in0::4 out0::4 ");
  // 5.1 is a surround channel map.
  SpeakerArrangement surround[1] = {0x3F};
  processor()->setBusArrangements(surround, 1, surround, 1);
  EXPECT_EQ(fake::record.configurationCalls[3], "in0:surround:6 out0:surround:6 ");
}

// A host may drop its last reference without calling terminate(). The destructor then has to make
// the same steps, each exactly once.
TEST_F(ComponentTest, ReleasedWithoutTerminateTheActivePlugInIsDeactivatedBeforeDestruction) {
  make();
  activate();
  object_->release();
  // The object is gone, so TearDown() must not call into it.
  object_ = nullptr;
  EXPECT_EQ(fake::record.stops, 1);
  EXPECT_EQ(fake::record.deactivations, 1);
  EXPECT_EQ(fake::record.destroys, 1);
}
