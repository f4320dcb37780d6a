/*
 * Calls the adapter's audio-port, note-port and configurable-audio-port tables through their C
 * function pointers, as a CLAP host does, and checks the answers, the filled records and the log
 * lines. The fixture gives the fake port objects their data, lets its base create the plugin and
 * then fetches the three tables. The tests reach the core's side through `objects`, the log
 * through `capture` and the instance's locks through `instance()`. A test that needs other port
 * objects has to destroy the plugin and create it again.
 */
#include <gtest/gtest.h>

#include <clap/ext/audio_ports.h>
#include <clap/ext/configurable_audio_ports.h>
#include <clap/ext/note_ports.h>

#include <cstring>
#include <thread>

#include "support/ext_fakes.hpp"

namespace tesk_clap_adapter::testing {
namespace {

class Ports : public ExtFixture {
 protected:
  // The port data must be in place before ExtFixture::SetUp, because after that call the instance
  // exists and can be asked for its tables. The ASSERTs end the test here if a table is not
  // offered, before a null pointer is called.
  void SetUp() override {
    // The four bools turn into flags: true, true, false, true gives main, 64-bit support and
    // common sample size. The trailing 2 becomes in_place_pair.
    AudioPortInfo main_in{1, "Main In", 2, true, true, false, true, AudioPortType::Stereo, 2};
    // Covers three conversions at once: a 300-character name that exceeds CLAP's 256-byte field,
    // the 64-bit preference as the only flag, and an absent pair, which has to come out as
    // CLAP_INVALID_ID.
    AudioPortInfo side{2, std::string(300, 's'), 1, false, false, true, false, AudioPortType::Mono, std::nullopt};
    AudioPortInfo wide{3, "Wide", 3, false, false, false, false, AudioPortType::Unspecified, std::nullopt};
    objects->audio_ports->inputs = {main_in, side, wide};
    objects->audio_ports->outputs = {main_in};
    objects->note_ports->outputs = {NotePortInfo{1, 11, 1, "Notes Out"}};
    ExtFixture::SetUp();
    audio = static_cast<const clap_plugin_audio_ports*>(extension(CLAP_EXT_AUDIO_PORTS));
    notes = static_cast<const clap_plugin_note_ports*>(extension(CLAP_EXT_NOTE_PORTS));
    config = static_cast<const clap_plugin_configurable_audio_ports*>(extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(config, nullptr);
  }

  // The tables are not bound to one plugin: AbsentPortObjectsAnswerNothing recreates the plugin
  // without port objects and still calls through these pointers.
  const clap_plugin_audio_ports* audio = nullptr;
  const clap_plugin_note_ports* notes = nullptr;
  const clap_plugin_configurable_audio_ports* config = nullptr;
};

TEST_F(Ports, AudioPortsCopyTheCoresRecords) {
  EXPECT_EQ(audio->count(plugin, true), 3u);
  EXPECT_EQ(audio->count(plugin, false), 1u);
  // One expected record per input port. The second row expects 255 characters, since the name is
  // cut to leave room for the terminating zero.
  struct Case {
    std::uint32_t index;
    clap_id id;
    std::string name;
    std::uint32_t flags;
    std::uint32_t channels;
    const char* type;
    clap_id pair;
  } cases[] = {
      {0, 1, "Main In", CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS |
                            CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE, 2, CLAP_PORT_STEREO, 2},
      {1, 2, std::string(255, 's'), CLAP_AUDIO_PORT_PREFERS_64BITS, 1, CLAP_PORT_MONO, CLAP_INVALID_ID},
      {2, 3, "Wide", 0, 3, nullptr, CLAP_INVALID_ID},
  };
  for (const auto& c : cases) {
    clap_audio_port_info info;
    // The 0x5a filling exposes fields that get leaves unwritten. The third port, for instance,
    // only passes if port_type is actively set to null.
    std::memset(&info, 0x5a, sizeof info);
    // Fatal on failure, because the filled name has no terminating zero to end the string built
    // from it below.
    ASSERT_TRUE(audio->get(plugin, c.index, true, &info)) << c.index;
    EXPECT_EQ(info.id, c.id);
    EXPECT_EQ(std::string(info.name), c.name);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.channel_count, c.channels);
    if (c.type == nullptr) {
      EXPECT_EQ(info.port_type, nullptr);
    } else {
      EXPECT_STREQ(info.port_type, c.type);
    }
    EXPECT_EQ(info.in_place_pair, c.pair);
  }
  clap_audio_port_info info{};
  // With three inputs, index 3 is the first one past the end.
  EXPECT_FALSE(audio->get(plugin, 3, true, &info));
  EXPECT_TRUE(capture.contains("audio_ports.get: invalid index=3 is_input=true"));
  EXPECT_FALSE(audio->get(plugin, 0, false, nullptr));
  EXPECT_TRUE(capture.contains("audio_ports.get: null output pointer index=0 is_input=false"));
  // The orphan plugin has no instance behind it, so get answers false and count answers 0 instead
  // of reaching any port object.
  EXPECT_FALSE(audio->get(orphan_plugin(), 0, false, &info));
  EXPECT_TRUE(capture.contains("audio_ports.get: missing plugin instance index=0 is_input=false"));
  EXPECT_EQ(audio->count(orphan_plugin(), true), 0u);
  EXPECT_TRUE(capture.contains("audio_ports.count: missing plugin instance is_input=true"));
}

// The fixture defines an output note port but no input one, so the input count is 0. Even so, get
// on input 0 returns the output's record when the host process is the validator.
TEST_F(Ports, NotePortsAnswerInputFromOutputOnlyForTheValidator) {
  EXPECT_EQ(notes->count(plugin, false), 1u);
  EXPECT_EQ(notes->count(plugin, true), 0u);
  clap_note_port_info info{};
  ASSERT_TRUE(notes->get(plugin, 0, false, &info));
  EXPECT_EQ(info.id, 1u);
  EXPECT_EQ(info.supported_dialects, 11u);
  EXPECT_EQ(info.preferred_dialect, 1u);
  EXPECT_STREQ(info.name, "Notes Out");

  // The process name is matched as a case-sensitive substring: "my-clap-validator-2" contains
  // "clap-validator" and is answered, "CLAP-Validator" is not.
  struct Case {
    std::string process;
    bool answered;
  } cases[] = {{"tesk_tests", false}, {"clap-validator", true}, {"my-clap-validator-2", true}, {"CLAP-Validator", false}};
  for (const auto& c : cases) {
    // The name is changed on the running instance, which shows that get looks at it on each call
    // and not once at creation.
    instance().host_context->stored_host.process_name = c.process;
    clap_note_port_info in{};
    EXPECT_EQ(notes->get(plugin, 0, true, &in), c.answered) << c.process;
    if (c.answered) {
      EXPECT_STREQ(in.name, "Notes Out");
    }
  }
  capture.clear();
  EXPECT_FALSE(notes->get(plugin, 1, false, &info));
  EXPECT_TRUE(capture.contains("note_ports.get: invalid index=1 is_input=false"));
}

// The old plugin goes first, so that the new one is built with no port objects at all. The
// extensions are then no longer offered, yet the tables fetched earlier must still answer 0 or
// false.
TEST_F(Ports, AbsentPortObjectsAnswerNothing) {
  destroy();
  objects->audio_ports = nullptr;
  objects->note_ports = nullptr;
  objects->configurable = nullptr;
  create_and_init();
  EXPECT_EQ(extension(CLAP_EXT_AUDIO_PORTS), nullptr);
  EXPECT_EQ(extension(CLAP_EXT_NOTE_PORTS), nullptr);
  EXPECT_EQ(extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS), nullptr);
  EXPECT_EQ(audio->count(plugin, true), 0u);
  EXPECT_TRUE(capture.contains("audio_ports.count: plugin has no audio ports is_input=true"));
  clap_audio_port_info info{};
  EXPECT_FALSE(audio->get(plugin, 0, false, &info));
  EXPECT_TRUE(capture.contains("audio_ports.get: plugin has no audio ports index=0 is_input=false"));
  // The audio calls above have logged, so the log must be emptied before the note calls can be
  // shown to add nothing.
  capture.clear();
  clap_note_port_info note{};
  EXPECT_EQ(notes->count(plugin, true), 0u);
  EXPECT_FALSE(notes->get(plugin, 0, true, &note));
  EXPECT_TRUE(capture.lines().empty()) << "note ports without an object are silent";
  EXPECT_FALSE(config->can_apply_configuration(plugin, nullptr, 0));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.can_apply: plugin has no configurable audio ports"));
  EXPECT_FALSE(config->apply_configuration(plugin, nullptr, 0));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.apply: plugin has no configurable audio ports"));
}

TEST_F(Ports, ConfigurationRequestsAreConverted) {
  // The compat identifier yields the very same table, so a host may ask under either name.
  EXPECT_EQ(extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT), config);
  // Port types are matched by text and case: the literal "mono" becomes Mono, while "Stereo" with
  // a capital and a null pointer both become Unspecified instead of failing the call.
  const clap_audio_port_configuration_request requests[] = {
      {true, 0, 2, CLAP_PORT_STEREO, nullptr},
      {false, 1, 1, "mono", nullptr},
      {true, 2, 2, "Stereo", nullptr},
      {false, 3, 6, nullptr, nullptr},
  };
  ASSERT_TRUE(config->can_apply_configuration(plugin, requests, 4));
  // A reference into the fake, which keeps the requests of the latest call; the next call replaces
  // what is seen here.
  const auto& seen = objects->configurable->seen;
  ASSERT_EQ(seen.size(), 4u);
  const AudioPortType types[] = {AudioPortType::Stereo, AudioPortType::Mono, AudioPortType::Unspecified,
                                 AudioPortType::Unspecified};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].is_input, requests[i].is_input);
    EXPECT_EQ(seen[i].port_index, requests[i].port_index);
    EXPECT_EQ(seen[i].channel_count, requests[i].channel_count);
    EXPECT_EQ(seen[i].port_type, types[i]) << i;
  }
  EXPECT_TRUE(capture.contains("configurable_audio_ports.can_apply: request_count=4 result=true"));

  // An empty request still reaches the plugin: the four requests seen before are replaced by none.
  ASSERT_TRUE(config->apply_configuration(plugin, nullptr, 0)) << "count 0 ignores the pointer";
  EXPECT_TRUE(objects->configurable->seen.empty());
  EXPECT_TRUE(capture.contains("configurable_audio_ports.apply: applied request_count=0"));

  // From here the plugin itself says no, which apply must report as its own kind of rejection.
  objects->configurable->answer = false;
  EXPECT_FALSE(config->can_apply_configuration(plugin, requests, 1));
  EXPECT_FALSE(config->apply_configuration(plugin, requests, 1));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.apply: rejected by plugin: invalid state"));
}

// Each refusal must come before the plugin is asked, which the zero apply count at the end
// confirms. A null pointer is refused only with a count above zero; count 0 with null is accepted
// in the test above.
TEST_F(Ports, ConfigurationRefusals) {
  const clap_audio_port_configuration_request request{true, 0, 2, CLAP_PORT_STEREO, nullptr};
  // 1025 is one more than the largest accepted count, and the last line applies 1024 of the same
  // requests to pin the limit from both sides.
  const std::vector<clap_audio_port_configuration_request> flood(1025, request);
  struct Case {
    std::function<bool()> call;
    std::string line;
  } cases[] = {
      {[&] { return config->can_apply_configuration(orphan_plugin(), &request, 1); },
       "configurable_audio_ports.can_apply: missing plugin instance"},
      {[&] { return config->apply_configuration(orphan_plugin(), &request, 1); },
       "configurable_audio_ports.apply: missing plugin instance"},
      {[&] { return config->can_apply_configuration(plugin, nullptr, 2); },
       "configurable_audio_ports.can_apply: invalid request pointer count=2"},
      {[&] { return config->apply_configuration(plugin, nullptr, 2); },
       "configurable_audio_ports.apply: invalid request pointer count=2"},
      {[&] { return config->can_apply_configuration(plugin, flood.data(), 1025); },
       "configurable_audio_ports.can_apply: too many requests count=1025"},
      {[&] { return config->apply_configuration(plugin, flood.data(), 1025); },
       "configurable_audio_ports.apply: too many requests count=1025"},
  };
  for (const auto& c : cases) {
    capture.clear();
    EXPECT_FALSE(c.call()) << c.line;
    EXPECT_TRUE(capture.contains(c.line)) << c.line;
  }
  EXPECT_EQ(objects->configurable->applies, 0);
  EXPECT_TRUE(config->apply_configuration(plugin, flood.data(), 1024)) << "the largest count taken";
}

// Tries both calls against three kinds of business: an active plugin, a held processor lock and a
// held lifecycle. Each must fail at once instead of waiting, and can_apply has one message for all
// three where apply tells processor and lifecycle apart.
TEST_F(Ports, ConfigurationWaitsForNothing) {
  const clap_audio_port_configuration_request request{true, 0, 2, CLAP_PORT_STEREO, nullptr};
  const std::string can_apply_busy = "configurable_audio_ports.can_apply: rejected while processor/lifecycle is busy";
  const std::string apply_processor_busy = "configurable_audio_ports.apply: rejected while processor is busy";

  // Active, with nobody holding the processor lock.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 64));
  // Being active is enough to count as busy, even though no process call is running.
  EXPECT_FALSE(config->can_apply_configuration(plugin, &request, 1));
  EXPECT_TRUE(capture.contains(can_apply_busy));
  EXPECT_FALSE(config->apply_configuration(plugin, &request, 1));
  EXPECT_TRUE(capture.contains(apply_processor_busy));
  plugin->deactivate(plugin);

  // The processor lock held (as by a running process call).
  capture.clear();
  ASSERT_TRUE(instance().try_processor());
  EXPECT_FALSE(config->can_apply_configuration(plugin, &request, 1));
  EXPECT_FALSE(config->apply_configuration(plugin, &request, 1));
  EXPECT_TRUE(capture.contains(can_apply_busy));
  EXPECT_TRUE(capture.contains(apply_processor_busy));
  instance().release_processor();
  // The one clearing belongs to the explicit release above. A refused call that cleared a lock it
  // never got would add a second.
  EXPECT_EQ(capture.count("processor.busy clear"), 1u);

  // The lifecycle held by another thread.
  capture.clear();
  {
    // The guard is taken on a second thread and moved out here, so the lifecycle stays held after
    // that thread has ended and this thread is not its holder. The end of the block gives it back.
    std::optional<PluginInstanceState::LifecycleGuard> held;
    std::thread([&] {
      if (auto guard = instance().try_lifecycle()) {
        held.emplace(std::move(*guard));
      }
    }).join();
    EXPECT_FALSE(config->can_apply_configuration(plugin, &request, 1));
    EXPECT_TRUE(capture.contains(can_apply_busy));
    EXPECT_FALSE(config->apply_configuration(plugin, &request, 1));
    EXPECT_TRUE(capture.contains("configurable_audio_ports.apply: rejected while lifecycle is busy"));
  }
  EXPECT_EQ(objects->configurable->applies, 0);
  EXPECT_FALSE(instance().lifecycle_busy.load()) << "every refusal gives the lifecycle back";

  // The request refused throughout now succeeds, so the refusals were due to the busy state alone.
  // can_apply does not count as an apply, hence the total of 1.
  EXPECT_TRUE(config->can_apply_configuration(plugin, &request, 1));
  EXPECT_TRUE(config->apply_configuration(plugin, &request, 1));
  EXPECT_EQ(objects->configurable->applies, 1);
  EXPECT_FALSE(instance().lifecycle_busy.load());
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
